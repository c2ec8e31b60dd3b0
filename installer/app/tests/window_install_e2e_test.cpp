// A user installs through the built installer's window: the run starts inside the install sandbox
// (private /usr/share, stand-ins on PATH, the local HTTPS update server trusted through the test
// CA) on a screen of its own, and the test finds the window's elements by name in the probe's
// elements.json (python3's json reads it) and clicks them with xdotool, closes the window through
// openbox with wmctrl, and compares each page it visits with its reference picture. The whole
// install runs in Russian, English and Kazakh.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "appcore/graphics/tests/support/reference_image.h"
#include "installer/app/tests/installer_window_run.h"
#include "installer/app/tests/update_server_harness.h"
#include "installer/app/tests/window_sandbox.h"

namespace {

using namespace quor::shared::setup::web::testing;
using quor::appcore::test::PictureTolerance;
using quor::testing::InstallerWindowRun;

const std::string kWindowInstallReferences = QUOR_WINDOW_REFERENCES;

class WindowInstallTest : public WindowSandboxTest {
 protected:
  ::testing::AssertionResult PageMatches(InstallerWindowRun& run, const std::string& page,
                                         const PictureTolerance& tolerance = {}) {
    return quor::shared::setup::web::testing::PageMatches(
        run, kWindowInstallReferences + "/window_install_" + page + ".png", tolerance);
  }

  int ExitCode(InstallerWindowRun& run) {
    return quor::shared::setup::web::testing::ExitCode(run, Log());
  }

  bool Installed() const { return sandbox_.Installed(); }
};

// The window's language and the labels its welcome and finish pages show in it.
struct InstallLanguage {
  const char* code;
  const char* install;
  const char* finish;
};

void PrintTo(const InstallLanguage& language, std::ostream* out) { *out << language.code; }

// The install in each language the language popup offers: the welcome and finish pages show
// their buttons in it, and the pages match their references in English.
class WindowInstallInEachLanguageTest : public WindowInstallTest,
                                        public ::testing::WithParamInterface<InstallLanguage> {
 protected:
  static bool Labelled(const InstallerWindowRun& run, const std::string& text) {
    return run.ElementsJson().find("\"text\": \"" + text + "\"") != std::string::npos;
  }
};

TEST_P(WindowInstallInEachLanguageTest, InstallThenFinishEndsWithZeroAndThePackageInstalled) {
  const std::string lang = GetParam().code;
  UpdateServer server;
  ASSERT_TRUE(server.Started());
  sandbox_.Publish(server);
  std::unique_ptr<InstallerWindowRun> run =
      sandbox_.Start(sandbox_.WriteConfig(server), {"--lang=" + lang});
  ASSERT_TRUE(run->Started()) << run->Failure();
  ASSERT_TRUE(run->WaitUntilViewable()) << run->Failure() << Log();

  const std::optional<InstallerWindowRun::ElementRect> install = run->WaitForElement("InstallButton");
  ASSERT_TRUE(install) << run->ElementsJson() << Log();
  EXPECT_TRUE(Labelled(*run, GetParam().install)) << run->ElementsJson();
  if (lang == "en") {
    EXPECT_TRUE(PageMatches(*run, "welcome", SandboxPathShown()));
  }
  ASSERT_TRUE(run->ClickElement("InstallButton")) << run->Failure();
  // The progress pages pass by on the way to the finish page (too fast to look at here: the
  // slowed download shows one below), each asked for by the pipeline.
  ASSERT_TRUE(run->WaitForElement("FinishButton")) << run->ElementsJson() << Log();
  EXPECT_TRUE(Labelled(*run, GetParam().finish)) << run->ElementsJson();
  if (lang == "en") {
    EXPECT_TRUE(PageMatches(*run, "finish"));
  }
  EXPECT_TRUE(Installed()) << Log();
  ASSERT_TRUE(ClickWhenThere(*run, "FinishButton")) << Log();
  EXPECT_EQ(ExitCode(*run), 0) << Log();
  // Read once the run has ended and written its whole log.
  for (const char* slot : {"Download", "Setup", "Finish"}) {
    EXPECT_EQ(CountOf(Log(), std::string("RECEIVED EVENT: quor::shared::setup::web::UI::Slot::") +
                                 slot + "\n"),
              1u)
        << slot;
  }
  EXPECT_NE(ReadFile(sandbox_.Box().Package().record + "/argv").find(sandbox_.Box().InstallLocation()),
            std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Languages, WindowInstallInEachLanguageTest,
                         ::testing::Values(InstallLanguage{"ru", "Установить", "Начать работу"},
                                           InstallLanguage{"en", "Install", "Get started"},
                                           InstallLanguage{"kk", "Орнату", "Жұмысты бастау"}),
                         [](const ::testing::TestParamInfo<InstallLanguage>& info) {
                           return std::string(info.param.code);
                         });

TEST_F(WindowInstallTest, AWrongPackageHashShowsTheErrorAndRetryInstallsOnceTheServerIsMended) {
  UpdateServer server;
  ASSERT_TRUE(server.Started());
  const std::string path = sandbox_.Publish(server);
  const std::string published = ReadFile(server.Server().Root() + path + ".sha256");
  ASSERT_FALSE(published.empty());
  server.ReplaceSideFile(path, ".sha256",
                         std::string(64, 'a') + "  " + kWindowPackageFile + "\n");
  std::unique_ptr<InstallerWindowRun> run = sandbox_.Start(server);
  ASSERT_TRUE(run->Started()) << run->Failure();
  ASSERT_TRUE(run->WaitUntilViewable()) << run->Failure() << Log();

  ASSERT_TRUE(ClickWhenThere(*run, "InstallButton")) << run->ElementsJson() << Log();
  const std::optional<InstallerWindowRun::ElementRect> retry = run->WaitForElement("RetryButton");
  ASSERT_TRUE(retry) << run->ElementsJson() << Log();
  EXPECT_TRUE(PageMatches(*run, "error"));
  EXPECT_FALSE(Installed()) << "a package without its published digest was run";

  server.ReplaceSideFile(path, ".sha256", published);
  ASSERT_TRUE(run->ClickElement("RetryButton")) << run->Failure();
  const std::optional<InstallerWindowRun::ElementRect> install = run->WaitForElement("InstallButton");
  ASSERT_TRUE(install) << run->ElementsJson() << Log();
  EXPECT_TRUE(PageMatches(*run, "welcome", SandboxPathShown()));
  ASSERT_TRUE(run->ClickElement("InstallButton")) << run->Failure();
  ASSERT_TRUE(run->WaitForElement("FinishButton")) << run->ElementsJson() << Log();
  EXPECT_TRUE(Installed()) << Log();
  ASSERT_TRUE(ClickWhenThere(*run, "FinishButton")) << Log();
  EXPECT_EQ(ExitCode(*run), 0) << Log();
}

TEST_F(WindowInstallTest, ClosingTheWelcomePageAsksAndYesEndsWithOne) {
  UpdateServer server;
  ASSERT_TRUE(server.Started());
  sandbox_.Publish(server);
  std::unique_ptr<InstallerWindowRun> run = sandbox_.Start(server);
  ASSERT_TRUE(run->Started()) << run->Failure();
  ASSERT_TRUE(run->WaitUntilViewable()) << run->Failure() << Log();
  ASSERT_TRUE(run->WaitForElement("InstallButton")) << run->ElementsJson() << Log();

  CloseThroughWindowManager(*run);
  // The popup's own close button, not the top bar's of the same name.
  const std::optional<InstallerWindowRun::ElementRect> yes = run->WaitForElement("CloseButton", "Close popup");
  ASSERT_TRUE(yes) << run->ElementsJson() << Log();
  EXPECT_TRUE(PageMatches(*run, "cancel_popup", SandboxPathShown()));
  ASSERT_TRUE(run->ClickElement("CloseButton", "Close popup")) << run->Failure();
  EXPECT_EQ(ExitCode(*run), 1) << Log();
  EXPECT_FALSE(Installed());
}

TEST_F(WindowInstallTest, ClosingDuringTheDownloadChangesNothing) {
  // Eight MiB at 64 KiB a second: the download stays near its start while the test looks.
  constexpr std::size_t kRate = 64 * 1024;
  UpdateServer server(kRate);
  ASSERT_TRUE(server.Started());
  sandbox_.Publish(server, 8 * 1024 * 1024);
  std::unique_ptr<InstallerWindowRun> run = sandbox_.Start(server);
  ASSERT_TRUE(run->Started()) << run->Failure();
  ASSERT_TRUE(run->WaitUntilViewable()) << run->Failure() << Log();
  ASSERT_TRUE(ClickWhenThere(*run, "InstallButton")) << run->ElementsJson() << Log();
  ASSERT_TRUE(run->WaitForElement("ProgressBar")) << run->ElementsJson() << Log();
  // The bar and its figure move a little while the page is looked at.
  PictureTolerance moving;
  moving.pixel_share = 0.01;
  EXPECT_TRUE(PageMatches(*run, "download", moving));

  CloseThroughWindowManager(*run);
  // The top bar's close is drawn disabled: a click on it asks nothing either.
  ASSERT_TRUE(run->ClickElement("CloseButton", "FormTopControlsButtons")) << run->Failure();
  // Frames drawn well after the closes: still the download, no question, the run goes on.
  for (int i = 0; i < 5; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_TRUE(run->RequestFrame()) << run->Failure() << Log();
  }
  EXPECT_TRUE(run->FindElement("ProgressBar")) << run->ElementsJson();
  EXPECT_FALSE(run->FindElement("CloseButton", "Close popup")) << run->ElementsJson();
  EXPECT_TRUE(run->Running());
  EXPECT_TRUE(PageMatches(*run, "download", moving));
  EXPECT_FALSE(Installed());
}

}  // namespace
