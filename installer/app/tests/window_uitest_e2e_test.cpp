// An outside UI-testing driver inspects and operates the built installer's window: the run starts
// with --gui_test inside the install sandbox (see window_sandbox.h) on a screen of its own, and the
// test's driver (uitest_driver.py on python3-websockets, listening on the port the run is given)
// proves itself with the run's token. What the driver is told is checked against the X tools
// (xwininfo) and the probe's elements.json and frame.png; a click through the driver installs.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "appcore/graphics/tests/support/reference_image.h"
#include "core/text/tests/support/python_oracle.h"
#include "data/serialization/json_object_reader.h"
#include "installer/app/tests/installer_window_run.h"
#include "installer/app/tests/update_server_harness.h"
#include "installer/app/tests/window_sandbox.h"
#include "uitest/message_reader.h"
#include "uitest/tests/support/driver_harness.h"

namespace {

using namespace quor::shared::setup::web::testing;
using quor::appcore::DecodedTestingMessage;
using quor::appcore::uitest_testing::DriverProcess;
using quor::testing::InstallerWindowRun;
namespace messages = quor::appcore::messages;

constexpr char kAppId[] = "org.kavro.installer.uitest";
// Answers come within a frame or two; a busy machine with llvmpipe may take many seconds.
constexpr std::chrono::seconds kAnswerLimit(60);

std::string Quoted(const std::string& text) { return DriverProcess::JsonString(text); }

// The driver's requests as the protocol writes them.
std::string Request(int type, const std::string& data = {}) {
  return "{\"type_id\":" + std::to_string(type) + ",\"data\":{" + data + "}}";
}
std::string PathRequest(int type, const std::string& field, const std::string& path) {
  return Request(type, Quoted(field) + ":" + Quoted(path));
}

// The window's place and size on the screen as xwininfo reports them.
struct XWindow {
  int x = -1;
  int y = -1;
  int width = -1;
  int height = -1;
};

XWindow XWindowOf(const InstallerWindowRun& run) {
  const quor::appcore::test::ToolResult info =
      run.Screen().RunTool({"xwininfo", "-id", run.WindowId()});
  const auto value = [&](const std::string& label) {
    const std::size_t at = info.output.find(label);
    return at == std::string::npos ? -1 : std::atoi(info.output.c_str() + at + label.size());
  };
  return {value("Absolute upper-left X:"), value("Absolute upper-left Y:"), value("Width:"),
          value("Height:")};
}

// Base64 with line feeds as the run sends screenshots: python3 decodes the text without them,
// refusing any character outside the alphabet; the PNG's bytes, empty when it refused.
std::string DecodeScreenshot(const std::string& base64) {
  std::string joined;
  for (const char c : base64) {
    if (c != '\n') joined += c;
  }
  const std::vector<std::string> out = quor::testing_support::RunPython(
      "import base64, sys\n"
      "try:\n"
      "    print(base64.b64decode(sys.stdin.readline().strip(), validate=True).hex())\n"
      "except Exception:\n"
      "    print('')\n",
      {joined});
  std::string bytes;
  if (out.empty()) return bytes;
  for (std::size_t i = 0; i + 1 < out[0].size(); i += 2) {
    bytes += static_cast<char>(std::stoi(out[0].substr(i, 2), nullptr, 16));
  }
  return bytes;
}

// Lines of at most 72 characters, only the last one shorter, no line feed at the end.
bool CutInto72(const std::string& base64) {
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = base64.find('\n', start);
    if (end == std::string::npos) return base64.size() - start <= 72 && base64.size() > start;
    if (end - start != 72) return false;
    start = end + 1;
  }
}

class WindowUiTestTest : public WindowSandboxTest {
 protected:
  // Publishes the package, starts the driver and the run (UI testing in Russian on the driver's
  // port, `edit` applied to the configuration) and waits for the welcome page's Install. The
  // driver first answers without a proof, greeting every connection with an ElementList request:
  // no rejected connection may get an answer. Once attempts were rejected it proves itself with
  // the run's token; the first answer is then the greeting's.
  void StartProven(const std::string& edit) {
    ASSERT_TRUE(server_.Started());
    sandbox_.Publish(server_);
    driver_ = std::make_unique<DriverProcess>(
        std::vector<std::string>{"--proof", "none", "--greet", Request(23)});
    ASSERT_GT(driver_->Port(), 0);
    run_ = sandbox_.Start(sandbox_.WriteConfig(server_, edit),
                          {"--gui_test", std::string("--gui_test_app_id=") + kAppId, "--lang=ru"},
                          {"QUOR_UITEST_DRIVER_PORT=" + std::to_string(driver_->Port())});
    ASSERT_TRUE(run_->Started()) << run_->Failure();
    ASSERT_TRUE(run_->WaitUntilViewable()) << run_->Failure() << Log();
    ASSERT_TRUE(run_->WaitForElement("InstallButton")) << run_->ElementsJson() << Log();

    ASSERT_GE(driver_->WaitFor("attempt", 2, kAnswerLimit).size(), 2u) << Log();
    EXPECT_TRUE(driver_->Messages().empty()) << "a driver without the proof was served";
    EXPECT_NE(sandbox_.AllLogs().find("UI-testing driver rejected: bad proof"), std::string::npos)
        << sandbox_.AllLogs();
    // The token the run wrote before its window showed.
    const std::vector<std::string> token =
        InstallerSandbox::FilesEndingWith(sandbox_.Box().Logs(), "/uitest.token");
    ASSERT_EQ(token.size(), 1u) << Log();
    token_ = ReadFile(token[0]);
    ASSERT_GE(token_.size(), 64u);
    ASSERT_EQ(token_.find_first_not_of("0123456789abcdef\n"), std::string::npos);
    driver_->Command("{\"proof\": \"token\", \"token_file\": " + Quoted(token[0]) + "}");
    ASSERT_EQ(driver_->WaitFor("message", 1, kAnswerLimit).size(), 1u) << run_->Failure() << Log();
    answered_ = 1;
  }

  // No log of the run holds the token.
  void ExpectTokenUnlogged() const {
    EXPECT_EQ(sandbox_.AllLogs().find(token_.substr(0, 64)), std::string::npos);
  }

  // Sends the request and returns the next answer, read as the protocol reads it.
  DecodedTestingMessage Ask(const std::string& request) {
    driver_->SendText(request);
    const std::vector<std::string> answers = [&] {
      driver_->WaitFor("message", answered_ + 1, kAnswerLimit);
      return driver_->Messages();
    }();
    if (answers.size() <= answered_) {
      ADD_FAILURE() << "no answer to " << request << "\n" << Log();
      return quor::appcore::SerializationError{};
    }
    return Read(answers[answered_++]);
  }

  static DecodedTestingMessage Read(const std::string& text) {
    auto root = quor::rpc::JsonParseUtf8(text.data(), text.size(), 0);
    return quor::appcore::ReadTestingMessage(*root);
  }

  // The answer as its kind; a test failure (and an empty record) when it is of another.
  template <typename T>
  T AskFor(const std::string& request) {
    const DecodedTestingMessage answer = Ask(request);
    if (const T* found = std::get_if<T>(&answer)) return *found;
    // Alternative n + 1 holds type id n; 0 is a message that could not be read.
    ADD_FAILURE() << request << " was answered with the alternative " << answer.index();
    return T{};
  }

  // The single full path the query finds.
  std::string Find(const std::string& query) {
    const auto found = AskFor<messages::FindElementsResponse>(PathRequest(13, "Query", query));
    return found.Result.size() == 1 ? found.Result[0] : std::string();
  }

  std::optional<bool> Enabled(const std::string& path) {
    return AskFor<messages::GetElementEnabledResponse>(PathRequest(19, "ElementPath", path))
        .Enabled;
  }

  // Asks until the element's Enabled is `wanted` (the field's check runs on the logic thread
  // after the typed Enter), for up to 20 s; the last answer.
  std::optional<bool> EnabledSettles(InstallerWindowRun& run, const std::string& path,
                                     bool wanted) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    std::optional<bool> enabled = Enabled(path);
    while (enabled != wanted && std::chrono::steady_clock::now() < give_up) {
      if (!run.RequestFrame()) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      enabled = Enabled(path);
    }
    return enabled;
  }

  UpdateServer server_;
  std::unique_ptr<DriverProcess> driver_;
  std::unique_ptr<InstallerWindowRun> run_;
  std::string token_;
  std::size_t answered_ = 0;
};

// The configuration of the runs that type an install path.
constexpr char kChoosablePath[] =
    "app['SetupSettings']['InstallTypes']['Types'][0]['CanSelectInstallPath'] = True\n";

TEST_F(WindowUiTestTest, TheDriverInspectsMovesAndShootsTheWindow) {
  StartProven(kChoosablePath);
  if (HasFatalFailure()) return;
  const std::unique_ptr<InstallerWindowRun>& run = run_;

  // The greeting's element list: the root first, the installer's window below it.
  const DecodedTestingMessage listed = Read(driver_->Messages()[0]);
  const auto* list = std::get_if<messages::ElementListResponse>(&listed);
  ASSERT_NE(list, nullptr) << driver_->Messages()[0];
  ASSERT_FALSE(list->ElementPaths.empty());
  EXPECT_EQ(list->ElementPaths[0], "/");
  bool installer = false;
  for (const std::string& path : list->ElementPaths) installer |= path.rfind("/Installer", 0) == 0;
  EXPECT_TRUE(installer) << driver_->Messages()[0];

  // The install button: found by a wildcard, its text, its place on the screen (the probe's
  // window coordinates plus the window's place), enabled.
  const std::string install = Find("/**/InstallButton");
  ASSERT_NE(install, "");
  EXPECT_EQ(install.rfind("/Installer", 0), 0u) << install;
  EXPECT_EQ(install.substr(install.size() - 14), "/InstallButton") << install;
  const std::optional<std::string> text =
      AskFor<messages::GetElementTextResponse>(PathRequest(15, "ElementPath", install)).Text;
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, "Установить");
  ASSERT_TRUE(run->RequestFrame()) << run->Failure();
  const std::optional<InstallerWindowRun::ElementRect> drawn = run->FindElement("InstallButton");
  ASSERT_TRUE(drawn && drawn->placed) << run->ElementsJson();
  const XWindow window = XWindowOf(*run);
  ASSERT_GE(window.x, 0);
  const std::optional<messages::ElementRect> rect =
      AskFor<messages::GetElementRectResponse>(PathRequest(17, "ElementPath", install)).Rect;
  ASSERT_TRUE(rect);
  EXPECT_NEAR(rect->X, window.x + drawn->x, 1);
  EXPECT_NEAR(rect->Y, window.y + drawn->y, 1);
  EXPECT_NEAR(rect->Width, drawn->width, 1);
  EXPECT_NEAR(rect->Height, drawn->height, 1);
  EXPECT_NE(drawn->state, 2) << run->ElementsJson();
  EXPECT_EQ(Enabled(install), std::optional<bool>(true));

  // The one window, as xwininfo sees it, with the run's application id.
  const auto windows = AskFor<messages::WindowListResponse>(Request(8)).Windows;
  ASSERT_EQ(windows.size(), 1u);
  const std::string path = windows[0];
  EXPECT_EQ(path.rfind("/Installer", 0), 0u) << path;
  const auto info = AskFor<messages::WindowInfoResponse>(PathRequest(10, "Window", path));
  EXPECT_TRUE(info.Success);
  EXPECT_EQ(info.AppId, kAppId);
  EXPECT_FALSE(info.Title.empty());
  EXPECT_EQ(info.X, window.x);
  EXPECT_EQ(info.Y, window.y);
  EXPECT_EQ(info.Width, window.width);
  EXPECT_EQ(info.Height, window.height);

  // The window's screenshot: Base64 cut into lines, a PNG of the window's size that looks like
  // the frame the probe saves.
  const auto shot = AskFor<messages::ScreenShotResponse>(PathRequest(4, "WindowPath", path));
  EXPECT_EQ(shot.Error, "");
  EXPECT_TRUE(CutInto72(shot.Base64Result));
  const std::optional<quor::appcore::test::RgbaPicture> picture =
      quor::appcore::test::DecodePngPicture(DecodeScreenshot(shot.Base64Result));
  ASSERT_TRUE(picture) << "no PNG in the screenshot";
  EXPECT_EQ(picture->width, window.width);
  EXPECT_EQ(picture->height, window.height);
  ASSERT_TRUE(run->RequestFrame()) << run->Failure();
  EXPECT_TRUE(quor::appcore::test::MatchesReference(*picture, run->FramePath()));

  // The install button alone.
  const auto button_shot =
      AskFor<messages::ScreenShotResponse>(PathRequest(5, "ElementPath", install));
  EXPECT_EQ(button_shot.Error, "");
  const std::optional<quor::appcore::test::RgbaPicture> button =
      quor::appcore::test::DecodePngPicture(DecodeScreenshot(button_shot.Base64Result));
  ASSERT_TRUE(button) << "no PNG in the element's screenshot";
  EXPECT_NEAR(button->width, rect->Width, 1);
  EXPECT_NEAR(button->height, rect->Height, 1);
  // It shows what the window's screenshot shows at the button's place.
  quor::appcore::test::RgbaPicture part;
  part.width = button->width;
  part.height = button->height;
  for (int y = 0; y < part.height; ++y) {
    const int row = static_cast<int>(drawn->y) + y;
    for (int x = 0; x < part.width * 4; ++x) {
      const int column = static_cast<int>(drawn->x) * 4 + x;
      const bool inside = row < picture->height && column < picture->width * 4;
      part.pixels.push_back(
          inside ? picture->pixels[static_cast<std::size_t>(row * picture->width * 4 + column)]
                 : 0);
    }
  }
  const quor::appcore::test::PictureDifference difference =
      quor::appcore::test::ComparePictures(*button, part);
  EXPECT_TRUE(difference.Within({})) << difference.Describe();

  // A move: the X window goes where the driver asked.
  const float to_x = static_cast<float>(window.x + 40);
  const float to_y = static_cast<float>(window.y + 30);
  const auto moved = AskFor<messages::GenericResponse>(
      Request(12, "\"Window\":" + Quoted(path) + ",\"X\":" + std::to_string(to_x) +
                      ",\"Y\":" + std::to_string(to_y)));
  EXPECT_TRUE(moved.Success) << moved.Error;
  XWindow there = XWindowOf(*run);
  for (int i = 0; i < 100 && (there.x != window.x + 40 || there.y != window.y + 30); ++i) {
    ASSERT_TRUE(run->RequestFrame()) << run->Failure();
    there = XWindowOf(*run);
  }
  EXPECT_EQ(there.x, window.x + 40);
  EXPECT_EQ(there.y, window.y + 30);
  EXPECT_EQ(there.width, window.width);
  const auto after = AskFor<messages::WindowInfoResponse>(PathRequest(10, "Window", path));
  EXPECT_EQ(after.X, there.x);
  EXPECT_EQ(after.Y, there.y);
  ExpectTokenUnlogged();
}

TEST_F(WindowUiTestTest, TheDriverTypesTheInstallPathAndInstallsThroughTheWindow) {
  StartProven(kChoosablePath);
  if (HasFatalFailure()) return;
  const std::unique_ptr<InstallerWindowRun>& run = run_;
  const std::string install = Find("/**/InstallButton");
  ASSERT_NE(install, "");
  EXPECT_EQ(Enabled(install), std::optional<bool>(true));

  // Typing into the install path. A folder without free space is refused and disables Install; a
  // relative one is not taken, so Install stays disabled; a usable absolute one enables it. The
  // shown path is no item of the test layer: a click opens the field's text input, which is.
  const auto type_path = [&](const std::string& value) {
    ASSERT_TRUE(ClickWhenThere(*run, "PathChild")) << run->ElementsJson() << Log();
    ASSERT_TRUE(run->WaitForElement("##internal_input", "PathChild")) << run->ElementsJson();
    const std::string field = Find("/**/PathChild/**/##internal_input");
    ASSERT_NE(field, "") << run->ElementsJson();
    const auto typed = AskFor<messages::GenericResponse>(
        Request(2, "\"ElementPath\":" + Quoted(field) + ",\"Value\":" + Quoted(value)));
    EXPECT_TRUE(typed.Success) << typed.Error << Log();
  };
  type_path("/proc/kavro");
  EXPECT_EQ(EnabledSettles(*run, install, false), std::optional<bool>(false)) << Log();
  type_path("relative/dir");
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(run->RequestFrame()) << run->Failure();
  EXPECT_NE(Log().find("relative/dir"), std::string::npos) << Log();
  EXPECT_EQ(Enabled(install), std::optional<bool>(false));
  ASSERT_TRUE(run->RequestFrame()) << run->Failure();
  const std::optional<InstallerWindowRun::ElementRect> refused = run->FindElement("InstallButton");
  ASSERT_TRUE(refused) << run->ElementsJson();
  EXPECT_EQ(refused->state, 2) << "the probe sees another state";
  const std::string typed = sandbox_.Box().Root() + "/typed";
  type_path(typed);
  EXPECT_EQ(EnabledSettles(*run, install, true), std::optional<bool>(true)) << Log();

  // The application's id through its action.
  const auto app_id =
      AskFor<messages::AppActionResponse>(Request(27, "\"Name\":\"app_id\",\"Params\":\"{}\""));
  EXPECT_EQ(app_id.Error, "");
  EXPECT_EQ(app_id.Data, std::optional<std::string>(std::string("\"") + kAppId + "\""));

  // A click through the driver installs into the typed folder; the finish page's button ends
  // the run.
  const auto clicked = AskFor<messages::GenericResponse>(PathRequest(1, "ElementPath", install));
  EXPECT_TRUE(clicked.Success) << clicked.Error;
  ASSERT_TRUE(run->WaitForElement("FinishButton", "", std::chrono::seconds(90)))
      << run->ElementsJson() << Log();
  // The package was told the typed folder and put the program there.
  const std::string argv = ReadFile(sandbox_.Box().Package().record + "/argv");
  const std::string marker = "INSTALLLOCATION\n";
  const std::size_t at = argv.find(marker);
  ASSERT_NE(at, std::string::npos) << argv;
  const std::string location =
      argv.substr(at + marker.size(), argv.find('\n', at + marker.size()) - at - marker.size());
  EXPECT_EQ(location.rfind(typed + "/", 0), 0u) << location;
  EXPECT_TRUE(std::filesystem::exists(location + "/bin/kavro-desktop")) << Log();
  const std::string finish = Find("/**/FinishButton");
  ASSERT_NE(finish, "") << run->ElementsJson();
  // The run may end before its answer to this click goes out.
  driver_->SendText(PathRequest(1, "ElementPath", finish));
  EXPECT_EQ(ExitCode(*run, Log()), 0) << Log();

  ExpectTokenUnlogged();
}

// An install type that needs an administrator starts the elevated copy through pkexec, whose
// arguments carry no UI testing; the stand-in pkexec refuses, and Kill then ends the run with 0.
TEST_F(WindowUiTestTest, TheElevatedCopyIsNoUiTestingRunAndKillEndsTheRun) {
  StartProven("app['SetupSettings']['InstallTypes']['Types'][0]['RequireElevation'] = True\n");
  if (HasFatalFailure()) return;
  const std::unique_ptr<InstallerWindowRun>& run = run_;

  const std::string install = Find("/**/InstallButton");
  ASSERT_NE(install, "");
  EXPECT_TRUE(AskFor<messages::GenericResponse>(PathRequest(1, "ElementPath", install)).Success);
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (sandbox_.Box().StandInCalls("pkexec").empty() &&
         std::chrono::steady_clock::now() < give_up) {
    ASSERT_TRUE(run->RequestFrame()) << run->Failure() << Log();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  const std::string pkexec = sandbox_.Box().StandInCalls("pkexec");
  EXPECT_NE(pkexec.find("--force_use_uac_privilege"), std::string::npos) << pkexec << Log();
  EXPECT_EQ(pkexec.find("gui_test"), std::string::npos) << pkexec;

  const auto killed = AskFor<messages::GenericResponse>(Request(25));
  EXPECT_TRUE(killed.Success);
  EXPECT_EQ(killed.Error, "");
  EXPECT_EQ(ExitCode(*run, Log()), 0) << Log();
  EXPECT_FALSE(sandbox_.Installed());
  ExpectTokenUnlogged();
}

}  // namespace
