// The built installer's window on a screen of its own: the frame the probe captured matches the
// reference picture and what the X server shows (ImageMagick's import as the oracle), the element
// tree holds the window's element stamped with the captured frame, and the window manager sees
// the window's class, role, size and place (xprop, xwininfo); under a compositing manager the
// window wears its shadow ring and lets clicks on it through to the window below.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "appcore/graphics/tests/support/reference_image.h"
#include "core/text/tests/support/eventually.h"
#include "installer/app/tests/installer_window_run.h"
#include "installer/app/tests/x_client.h"

namespace {

namespace fs = std::filesystem;
using quor::appcore::test::ComparePictures;
using quor::appcore::test::DecodePngPicture;
using quor::appcore::test::MatchesReference;
using quor::appcore::test::PictureDifference;
using quor::appcore::test::PictureTolerance;
using quor::appcore::test::ReadPngPicture;
using quor::appcore::test::ToolResult;
using quor::testing::InstallerWindowRun;

const std::string kReferences = QUOR_WINDOW_REFERENCES;

// The value of one property in xprop's output ("NAME(TYPE) = value"), or empty.
std::string Property(const std::string& xprop, const std::string& name) {
  const std::size_t at = xprop.find(name + "(");
  if (at == std::string::npos) return {};
  const std::size_t value = xprop.find(" = ", at);
  const std::size_t end = xprop.find('\n', at);
  return value == std::string::npos || value > end ? std::string()
                                                   : xprop.substr(value + 3, end - value - 3);
}

TEST(InstallerWindowTest, TheCapturedFrameMatchesTheReferenceAndTheScreen) {
  InstallerWindowRun run;
  ASSERT_TRUE(run.Started()) << run.Failure();
  ASSERT_TRUE(run.WaitUntilViewable()) << run.Failure();
  // The window follows the pipeline: without an update server the run ends on the error page,
  // which is what the reference shows.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  do {
    ASSERT_TRUE(run.RequestFrame()) << run.Failure();
  } while (run.ElementsJson().find("RetryButton") == std::string::npos &&
           std::chrono::steady_clock::now() < give_up);
  ASSERT_NE(run.ElementsJson().find("RetryButton"), std::string::npos) << run.Failure();

  const std::optional<quor::appcore::test::RgbaPicture> frame = ReadPngPicture(run.FramePath());
  ASSERT_TRUE(frame) << "no frame.png" << run.Failure();
  EXPECT_EQ(frame->width, 640);
  EXPECT_EQ(frame->height, 560);
  EXPECT_TRUE(MatchesReference(*frame, kReferences + "/installer_window.png"));

  // What the X server holds for the window is the frame presented after the capture; nothing
  // changes on the least view, so it is the same picture. X keeps no alpha to compare.
  const ToolResult shot = run.Screen().RunTool({"import", "-window", run.WindowId(), "png:-"});
  ASSERT_EQ(shot.exit_code, 0) << shot.error;
  const std::optional<quor::appcore::test::RgbaPicture> screen = DecodePngPicture(shot.output);
  ASSERT_TRUE(screen);
  PictureTolerance colours_only;
  colours_only.alpha = false;
  const PictureDifference difference = ComparePictures(*frame, *screen, colours_only);
  EXPECT_TRUE(difference.Within(colours_only)) << difference.Describe();
}

TEST(InstallerWindowTest, ElementsWindowManagerPropertiesAndSizeAndEverythingStops) {
  int installer = 0;
  int window_manager = 0;
  int server = 0;
  {
    InstallerWindowRun run;
    ASSERT_TRUE(run.Started()) << run.Failure();
    ASSERT_TRUE(run.WaitUntilViewable()) << run.Failure();
    ASSERT_TRUE(run.RequestFrame()) << run.Failure();

    // python3's json reads the tree: the root and the window, the window stamped with the
    // frame that was captured.
    const fs::path elements = run.ProbeFolder() / "elements.json";
    const fs::path listed = run.ProbeFolder() / "listed.txt";
    const std::string script =
        "import json, sys\n"
        "d = json.load(open(sys.argv[1], encoding='utf-8'))\n"
        "stamps = {e['path']: e['frame'] for e in d['elements']}\n"
        "print('/' in stamps, stamps.get('/Installer') == d['frame'], d['frame'] > 0)\n";
    std::ofstream(run.ProbeFolder() / "read.py") << script;
    ASSERT_EQ(std::system(("python3 '" + (run.ProbeFolder() / "read.py").string() + "' '" +
                           elements.string() + "' > '" + listed.string() + "'")
                              .c_str()),
              0)
        << run.ElementsJson();
    std::ifstream in(listed);
    std::string answer;
    std::getline(in, answer);
    EXPECT_EQ(answer, "True True True") << run.ElementsJson();

    const ToolResult xprop = run.Screen().RunTool(
        {"xprop", "-id", run.WindowId(), "WM_CLASS", "WM_WINDOW_ROLE", "_NET_WM_NAME"});
    ASSERT_EQ(xprop.exit_code, 0) << xprop.error;
    EXPECT_EQ(Property(xprop.output, "_NET_WM_NAME"), "\"Installer\"") << xprop.output;
    EXPECT_EQ(Property(xprop.output, "WM_CLASS"), "\"Installer\", \"Installer\"") << xprop.output;
    EXPECT_EQ(Property(xprop.output, "WM_WINDOW_ROLE"), "\"tarvel-window-Installer\"")
        << xprop.output;

    const ToolResult info = run.Screen().RunTool({"xwininfo", "-id", run.WindowId()});
    ASSERT_EQ(info.exit_code, 0) << info.error;
    EXPECT_NE(info.output.find("  Width: 640\n"), std::string::npos) << info.output;
    EXPECT_NE(info.output.find("  Height: 560\n"), std::string::npos) << info.output;
    // The installer reads its size from the X server once a frame: frames until it has read
    // what the server holds now (the window manager may have placed the window after the last
    // one); the limit only ends a hang.
    const auto give_up = std::chrono::steady_clock::now() + quor::testing_support::kHangLimit;
    while ((run.WindowFact("width") != 640 || run.WindowFact("height") != 560) &&
           std::chrono::steady_clock::now() < give_up && run.RequestFrame()) {
    }
    EXPECT_EQ(run.WindowFact("width"), 640);
    EXPECT_EQ(run.WindowFact("height"), 560);

    // Without a compositor the window is made at its body's size, 640 × 560, and its first frame
    // centres it in the work area.
    const ToolResult area = run.Screen().RunTool({"xprop", "-root", "_NET_WORKAREA"});
    ASSERT_EQ(area.exit_code, 0) << area.error;
    long long x = 0;
    long long y = 0;
    long long width = 0;
    long long height = 0;
    ASSERT_EQ(std::sscanf(Property(area.output, "_NET_WORKAREA").c_str(), "%lld, %lld, %lld, %lld",
                          &x, &y, &width, &height),
              4)
        << area.output;
    EXPECT_NE(info.output.find(
                  "  Absolute upper-left X:  " + std::to_string(x + (width - 640) / 2) + "\n"),
              std::string::npos)
        << area.output << info.output;
    EXPECT_NE(info.output.find(
                  "  Absolute upper-left Y:  " + std::to_string(y + (height - 560) / 2) + "\n"),
              std::string::npos)
        << area.output << info.output;

    installer = run.Pid();
    window_manager = run.Screen().WindowManagerPid();
    server = run.Screen().ServerPid();
    ASSERT_GT(window_manager, 0);
    ASSERT_GT(server, 0);
    ASSERT_TRUE(run.Running());
  }
  ASSERT_GT(installer, 0);
  EXPECT_EQ(::kill(installer, 0), -1) << "web-installer still runs";
  EXPECT_EQ(::kill(window_manager, 0), -1) << "openbox still runs";
  EXPECT_EQ(::kill(server, 0), -1) << "Xvfb still runs";
}

// The window's place on the screen, from xwininfo.
std::pair<int, int> WindowOrigin(const std::string& xwininfo) {
  const auto value = [&](const std::string& label) {
    const std::size_t at = xwininfo.find(label);
    return at == std::string::npos ? -1 : std::atoi(xwininfo.c_str() + at + label.size());
  };
  return {value("Absolute upper-left X:"), value("Absolute upper-left Y:")};
}

TEST(InstallerWindowTest, UnderACompositorTheWindowWearsItsShadowAndClicksOnItGoThrough) {
  InstallerWindowRun run({}, [](const quor::appcore::test::XTestScreen& screen) {
    // A compositing manager until the screen goes; the window learns that its background may be
    // transparent when it is made.
    return screen.StartCompositor();
  });
  ASSERT_TRUE(run.Started()) << run.Failure();
  ASSERT_TRUE(run.WaitUntilViewable()) << run.Failure();
  ASSERT_TRUE(run.RequestFrame()) << run.Failure();

  const ToolResult info = run.Screen().RunTool({"xwininfo", "-id", run.WindowId()});
  ASSERT_EQ(info.exit_code, 0) << info.error;
  EXPECT_NE(info.output.find("  Width: 676\n"), std::string::npos) << info.output;
  EXPECT_NE(info.output.find("  Height: 596\n"), std::string::npos) << info.output;

  // The shadow ring fades out to nothing; the body's corners are rounded by 8.
  const std::optional<quor::appcore::test::RgbaPicture> frame = ReadPngPicture(run.FramePath());
  ASSERT_TRUE(frame) << run.Failure();
  ASSERT_EQ(frame->width, 676);
  ASSERT_EQ(frame->height, 596);
  const auto alpha = [&](int x, int y) {
    return frame->pixels[(static_cast<std::size_t>(y) * frame->width + x) * 4 + 3];
  };
  EXPECT_EQ(alpha(0, 0), 0);
  EXPECT_EQ(alpha(2, 298), 0);
  EXPECT_LT(alpha(18, 18), 128) << "the body's corner is cut off";
  EXPECT_EQ(alpha(18 + 8, 18 + 8), 255);
  EXPECT_EQ(alpha(18, 298), 255) << "the body's edge";
  EXPECT_LT(alpha(16, 298), 128) << "the shadow beside it";

  // A window under the whole screen, which the window manager leaves alone, catches the clicks
  // that the installer's window lets through.
  quor::testing::XClient x_client(run.Screen().Display());
  ASSERT_TRUE(x_client.Connected());
  const unsigned long below = x_client.MapClickCatcherBelow();
  // The input shape another client sees: the body only.
  const unsigned long installer = std::strtoul(run.WindowId().c_str(), nullptr, 16);
  const std::vector<quor::testing::XClient::Rect> shape = x_client.InputShape(installer);
  ASSERT_EQ(shape.size(), 1u);
  EXPECT_EQ(shape[0].x, 18);
  EXPECT_EQ(shape[0].y, 18);
  EXPECT_EQ(shape[0].width, 640u);
  EXPECT_EQ(shape[0].height, 560u);
  const auto [left, top] = WindowOrigin(info.output);
  // Whether a click at (x, y) reaches the window below. A second click, on the shadow, follows
  // it: the server hands presses over in order, so once that one's press is there, a press of
  // the first click that reached below is there too (a generous limit ends a hang).
  const auto click = [&](int x, int y) {
    const ToolResult done =
        run.Screen().RunTool({"xdotool", "mousemove", "--sync", std::to_string(left + x),
                              std::to_string(top + y), "click", "1"});
    EXPECT_EQ(done.exit_code, 0) << done.error;
  };
  const auto reaches_below = [&](int x, int y) {
    constexpr int kSentinelX = 6;
    constexpr int kSentinelY = 200;
    click(x, y);
    click(kSentinelX, kSentinelY);
    bool seen = false;
    bool sentinel = false;
    EXPECT_TRUE(quor::testing_support::Eventually([&] {
      for (const quor::testing::XClient::Point press : x_client.TakeButtonPresses(below)) {
        seen = seen || (press.x == left + x && press.y == top + y);
        sentinel = sentinel || (press.x == left + kSentinelX && press.y == top + kSentinelY);
      }
      return sentinel;
    })) << "the click on the shadow never reached below";
    return seen;
  };
  EXPECT_TRUE(reaches_below(6, 298)) << "a click on the shadow";
  EXPECT_FALSE(reaches_below(18 + 300, 18 + 300)) << "a click on the body";
}

}  // namespace
