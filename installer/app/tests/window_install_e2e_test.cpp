// A user installs through the built installer's window: the run starts inside the install sandbox
// (private /usr/share, stand-ins on PATH, the local HTTPS update server trusted through the test
// CA) on a screen of its own, and the test finds the window's elements by name in the probe's
// elements.json (python3's json reads it) and clicks them with xdotool, closes the window through
// openbox with wmctrl, and compares each page it visits with its reference picture.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "installer/app/tests/window_install_fixture.h"

namespace {

using namespace quor::shared::setup::web::testing;
using quor::appcore::test::PictureTolerance;
using quor::testing::InstallerWindowRun;

const std::string kWindowInstallReferences = QUOR_WINDOW_REFERENCES;

class WindowInstallTest : public WindowInstallFixture {
 protected:
  // A fresh frame of the page against the page's reference picture.
  ::testing::AssertionResult PageMatches(InstallerWindowRun& run, const std::string& page,
                                         const PictureTolerance& tolerance = {}) {
    return FrameMatches(run, kWindowInstallReferences + "/window_install_" + page + ".png",
                        tolerance);
  }
};

TEST_F(WindowInstallTest, InstallThenFinishEndsWithZeroAndThePackageInstalled) {
  UpdateServer server;
  ASSERT_TRUE(server.Started());
  Publish(server);
  std::unique_ptr<InstallerWindowRun> run = Start(server);
  ASSERT_TRUE(run->Started()) << run->Failure();
  ASSERT_TRUE(run->WaitUntilViewable()) << run->Failure() << Log();

  const std::optional<ElementPlace> install = WaitFor(*run, "InstallButton");
  ASSERT_TRUE(install) << run->ElementsJson() << Log();
  EXPECT_TRUE(PageMatches(*run, "welcome"));
  Click(*run, *install);
  // The progress pages pass by on the way to the finish page (too fast to look at here: the
  // slowed download shows one below), each asked for by the pipeline.
  ASSERT_TRUE(WaitFor(*run, "FinishButton")) << run->ElementsJson() << Log();
  EXPECT_TRUE(PageMatches(*run, "finish"));
  EXPECT_TRUE(Installed()) << Log();
  for (const char* slot : {"Download", "Setup", "Finish"}) {
    EXPECT_EQ(CountOf(Log(), std::string("RECEIVED EVENT: quor::shared::setup::web::UI::Slot::") +
                                 slot + "\n"),
              1u)
        << slot;
  }
  ASSERT_TRUE(ClickWhenThere(*run, "FinishButton")) << Log();
  EXPECT_EQ(ExitCode(*run), 0) << Log();
  EXPECT_NE(ReadFile(box_.Package().record + "/argv").find(box_.InstallLocation()),
            std::string::npos);
}

TEST_F(WindowInstallTest, AWrongPackageHashShowsTheErrorAndRetryInstallsOnceTheServerIsMended) {
  UpdateServer server;
  ASSERT_TRUE(server.Started());
  const std::string path = Publish(server);
  const std::string published = quor::shared::setup::web::testing::ReadFile(server.Server().Root() + path + ".sha256");
  ASSERT_FALSE(published.empty());
  server.ReplaceSideFile(path, ".sha256",
                         std::string(64, 'a') + "  " + kWindowPackageFile + "\n");
  std::unique_ptr<InstallerWindowRun> run = Start(server);
  ASSERT_TRUE(run->Started()) << run->Failure();
  ASSERT_TRUE(run->WaitUntilViewable()) << run->Failure() << Log();

  ASSERT_TRUE(ClickWhenThere(*run, "InstallButton")) << run->ElementsJson() << Log();
  const std::optional<ElementPlace> retry = WaitFor(*run, "RetryButton");
  ASSERT_TRUE(retry) << run->ElementsJson() << Log();
  EXPECT_TRUE(PageMatches(*run, "error"));
  EXPECT_FALSE(Installed()) << "a package without its published digest was run";

  server.ReplaceSideFile(path, ".sha256", published);
  Click(*run, *retry);
  const std::optional<ElementPlace> install = WaitFor(*run, "InstallButton");
  ASSERT_TRUE(install) << run->ElementsJson() << Log();
  EXPECT_TRUE(PageMatches(*run, "welcome"));
  Click(*run, *install);
  ASSERT_TRUE(WaitFor(*run, "FinishButton")) << run->ElementsJson() << Log();
  EXPECT_TRUE(Installed()) << Log();
  ASSERT_TRUE(ClickWhenThere(*run, "FinishButton")) << Log();
  EXPECT_EQ(ExitCode(*run), 0) << Log();
}

TEST_F(WindowInstallTest, ClosingTheWelcomePageAsksAndYesEndsWithOne) {
  UpdateServer server;
  ASSERT_TRUE(server.Started());
  Publish(server);
  std::unique_ptr<InstallerWindowRun> run = Start(server);
  ASSERT_TRUE(run->Started()) << run->Failure();
  ASSERT_TRUE(run->WaitUntilViewable()) << run->Failure() << Log();
  ASSERT_TRUE(WaitFor(*run, "InstallButton")) << run->ElementsJson() << Log();

  CloseThroughWindowManager(*run);
  // The popup's own close button, not the top bar's of the same name.
  const std::optional<ElementPlace> yes = WaitFor(*run, "CloseButton", "Close popup");
  ASSERT_TRUE(yes) << run->ElementsJson() << Log();
  EXPECT_TRUE(PageMatches(*run, "cancel_popup"));
  Click(*run, *yes);
  EXPECT_EQ(ExitCode(*run), 1) << Log();
  EXPECT_FALSE(Installed());
}

TEST_F(WindowInstallTest, ClosingDuringTheDownloadChangesNothing) {
  // Eight MiB at 64 KiB a second: the download stays near its start while the test looks.
  constexpr std::size_t kRate = 64 * 1024;
  UpdateServer server(kRate);
  ASSERT_TRUE(server.Started());
  Publish(server, 8 * 1024 * 1024);
  std::unique_ptr<InstallerWindowRun> run = Start(server);
  ASSERT_TRUE(run->Started()) << run->Failure();
  ASSERT_TRUE(run->WaitUntilViewable()) << run->Failure() << Log();
  ASSERT_TRUE(ClickWhenThere(*run, "InstallButton")) << run->ElementsJson() << Log();
  ASSERT_TRUE(WaitFor(*run, "ProgressBar")) << run->ElementsJson() << Log();
  // The bar and its figure move a little while the page is looked at.
  PictureTolerance moving;
  moving.pixel_share = 0.01;
  EXPECT_TRUE(PageMatches(*run, "download", moving));

  CloseThroughWindowManager(*run);
  // The top bar's close is drawn disabled: a click on it asks nothing either.
  const std::optional<ElementPlace> top_close =
      Find(*run, "CloseButton", "FormTopControlsButtons");
  ASSERT_TRUE(top_close) << run->ElementsJson();
  Click(*run, *top_close);
  // Frames drawn well after the closes: still the download, no question, the run goes on.
  for (int i = 0; i < 5; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_TRUE(run->RequestFrame()) << run->Failure() << Log();
  }
  EXPECT_TRUE(Find(*run, "ProgressBar", "")) << run->ElementsJson();
  EXPECT_FALSE(Find(*run, "CloseButton", "Close popup")) << run->ElementsJson();
  EXPECT_TRUE(run->Running());
  EXPECT_TRUE(PageMatches(*run, "download", moving));
  EXPECT_FALSE(Installed());
}

}  // namespace
