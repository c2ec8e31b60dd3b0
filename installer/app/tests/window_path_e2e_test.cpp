// A user chooses where the built installer puts the application, in its window inside the install
// sandbox (see window_sandbox.h): types a path the controller refuses and sees why with
// Install disabled, closes and reopens the warning's cloud, types a relative path that is ignored,
// types a good one; in a run of its own, picks a folder through a stand-in `zenity` on PATH, then
// installs while the update server slows the download, so the download page shows its size line and
// bar before the installation's page; the package is told to install into the picked folder. A
// location given on the command line whose bytes are not UTF-8 installs where it names when the
// user leaves the field as it was shown.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "installer/app/tests/closed_port.h"
#include "installer/app/tests/installer_window_run.h"
#include "installer/app/tests/update_server_harness.h"
#include "installer/app/tests/window_sandbox.h"

namespace {

namespace fs = std::filesystem;
using namespace quor::shared::setup::web::testing;
using quor::appcore::test::PictureTolerance;
using quor::testing::InstallerWindowRun;

const std::string kPathE2eReferences = QUOR_WINDOW_REFERENCES;

class WindowPathTest : public WindowSandboxTest {
 protected:
  // The configuration lets the user choose the folder; the sandbox's install type (the right
  // card) shows the configured slides.
  std::unique_ptr<InstallerWindowRun> StartChoosing(const UpdateServer& server,
                                                    const std::vector<std::string>& options = {}) {
    return sandbox_.Start(sandbox_.WriteConfig(server,
                                               "app['SetupSettings']['InstallTypes']['Types'][0]['"
                                               "CanSelectInstallPath'] = True\n"
                                               "w = d['WebSetupSettings']\n"
                                               "w['ExtraPreviewInfo'] = w['PreviewInfo']\n"),
                          options);
  }

  // A stand-in folder dialog that answers `folder`, first on the sandbox's PATH; it records each
  // call as the sandbox's stand-ins do.
  void AnswerFolderDialogWith(const std::string& folder) {
    const std::string zenity = sandbox_.Box().Root() + "/bin/zenity";
    std::ofstream(zenity) << "#!/bin/sh\necho \"zenity $*\" >> '" << sandbox_.Box().Records()
                          << "/zenity.calls'\necho '" << folder << "'\n";
    ::chmod(zenity.c_str(), 0755);
  }

  // Clicks the path field, types the text over the shown one with xdotool and ends with the key
  // (Return, Escape).
  void TypeIntoPathField(InstallerWindowRun& run, const std::string& text,
                         const std::string& key = "Return") {
    ASSERT_TRUE(ClickWhenThere(run, "PathChild")) << run.ElementsJson() << Log();
    // The press turns the field into the text input on the next frame.
    ASSERT_TRUE(run.WaitForElement("##path", "PathChild")) << run.ElementsJson();
    for (int i = 0; i < 2; ++i) ASSERT_TRUE(run.RequestFrame()) << run.Failure();
    // The field starts with the shown path: the typed text replaces all of it.
    ASSERT_TRUE(run.PressKey("ctrl+a")) << run.Failure();
    // The toolkit queues what it did not take in a frame: the key after the text comes after it.
    ASSERT_TRUE(run.TypeText(text)) << run.Failure();
    ASSERT_TRUE(run.PressKey(key)) << run.Failure();
  }

  // Asks for frames until the element is there (true) or gone (false), for up to 20 s.
  bool Settles(InstallerWindowRun& run, const std::string& name, bool there) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < give_up) {
      if (!run.RequestFrame()) return false;
      if (run.FindElement(name).has_value() == there) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
};

// Whether any frame so far drew an element of that name: the tree keeps the elements of every
// frame, stamped with the last one that drew them.
bool EverDrawn(const InstallerWindowRun& run, const std::string& name) {
  const std::string tree = run.ElementsJson();
  return tree.find("/" + name + "\"") != std::string::npos ||
         tree.find("/" + name + "/") != std::string::npos;
}

// The pipeline held in its environment check, whose update server takes the connection and never
// answers: the window shows the checking page, and no frame drawn since the start holds the
// welcome page, its path or the path's warning.
TEST_F(WindowPathTest, NoFrameShowsTheWelcomePageBeforeTheEnvironmentCheckSendsThePath) {
  quor::testing::ClosedPort held(true);
  ASSERT_NE(held.Port(), 0);
  std::unique_ptr<InstallerWindowRun> run = sandbox_.Start(sandbox_.Box().WriteConfig(
      held.Address(),
      "app['SetupSettings']['InstallTypes']['Types'][0]['RequireElevation'] = False\n"
      "app['SetupSettings']['InstallTypes']['Types'][0]['CanSelectInstallPath'] = True\n"));
  ASSERT_TRUE(run->Started()) << run->Failure();
  ASSERT_TRUE(held.WaitForCaller(std::chrono::seconds(60))) << Log();
  ASSERT_TRUE(run->WaitUntilViewable()) << run->Failure() << Log();
  ASSERT_TRUE(run->WaitForElement("StatusText")) << run->ElementsJson() << Log();
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(run->RequestFrame()) << run->Failure();
  // Still held when the frames were drawn: the check publishes the welcome page only after it.
  ASSERT_EQ(CountOf(Log(), "UI::Slot::Welcome\n"), 0u) << "the check was no longer held\n" << Log();
  for (const char* name : {"InstallButton", "InstallPath", "PathChild", "DangerExclamationButton",
                           "DangerCloudInfo", "WelcomeText", "FooterChild"}) {
    EXPECT_FALSE(EverDrawn(*run, name)) << name << "\n" << run->ElementsJson();
  }

  // Refused, the check fails: the run goes from the checking page to the error page, and the
  // welcome page was never drawn.
  held.Refuse();
  ASSERT_TRUE(run->WaitForElement("RetryButton")) << run->ElementsJson() << Log();
  for (const char* name : {"InstallButton", "InstallPath", "DangerExclamationButton"}) {
    EXPECT_FALSE(EverDrawn(*run, name)) << name << "\n" << run->ElementsJson();
  }
}

// The pipeline held in its environment check, nothing on the checking page changes: the window
// builds no frame but for the probe's own requests, where a redraw ticker would build five a
// second (none of which would show, as nothing changes).
TEST_F(WindowPathTest, TheCheckingPageHeldDrawsNoFrameOfItsOwn) {
  quor::testing::ClosedPort held(true);
  ASSERT_NE(held.Port(), 0);
  std::unique_ptr<InstallerWindowRun> run = sandbox_.Start(sandbox_.Box().WriteConfig(
      held.Address(),
      "app['SetupSettings']['InstallTypes']['Types'][0]['RequireElevation'] = False\n"));
  ASSERT_TRUE(run->Started()) << run->Failure();
  ASSERT_TRUE(held.WaitForCaller(std::chrono::seconds(60))) << Log();
  ASSERT_TRUE(run->WaitUntilViewable()) << run->Failure() << Log();
  ASSERT_TRUE(run->WaitForElement("StatusText")) << run->ElementsJson() << Log();
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(run->RequestFrame()) << run->Failure();
  const long long frames = run->WindowFact("built_frames");
  // Time for a ticker to show; nothing is measured against it.
  std::this_thread::sleep_for(std::chrono::seconds(2));
  ASSERT_TRUE(run->RequestFrame()) << run->Failure();
  ASSERT_EQ(CountOf(Log(), "UI::Slot::Welcome\n"), 0u) << "the check was no longer held\n" << Log();
  // The request's own frame, and one more where its answer asks for a redraw.
  EXPECT_LE(run->WindowFact("built_frames") - frames, 2);
}

TEST_F(WindowPathTest, ARefusedPathSaysWhyARelativeOneIsIgnoredAndAGoodOneEnablesInstall) {
  UpdateServer server;
  ASSERT_TRUE(server.Started());
  sandbox_.Publish(server);
  std::unique_ptr<InstallerWindowRun> run = StartChoosing(server);
  ASSERT_TRUE(run->Started()) << run->Failure();
  ASSERT_TRUE(run->WaitUntilViewable()) << run->Failure() << Log();
  ASSERT_TRUE(run->WaitForElement("InstallButton")) << run->ElementsJson() << Log();
  EXPECT_FALSE(run->FindElement("DangerExclamationButton"));

  // No free space under /proc: the controller refuses the path, the block warns and Install is
  // disabled.
  TypeIntoPathField(*run, "/proc/kavro");
  ASSERT_TRUE(run->WaitForElement("DangerExclamationButton", "", std::chrono::seconds(20)))
      << run->ElementsJson() << Log();
  ASSERT_TRUE(run->WaitForElement("DangerCloudInfo", "", std::chrono::seconds(20)))
      << run->ElementsJson();
  const std::optional<InstallerWindowRun::ElementRect> refused = run->FindElement("InstallButton");
  ASSERT_TRUE(refused) << run->ElementsJson();
  EXPECT_EQ(refused->state, 2) << run->ElementsJson();
  // The pointer leaves the field, whose cut path would show its tooltip.
  ASSERT_EQ(run->Screen().RunTool({"xdotool", "mousemove", "0", "0"}).exit_code, 0);
  EXPECT_TRUE(PageMatches(*run, kPathE2eReferences + "/window_path_warning.png"));
  // A click on the disabled Install starts nothing.
  ASSERT_TRUE(ClickWhenThere(*run, "InstallButton"));
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(run->RequestFrame()) << run->Failure();
  EXPECT_EQ(CountOf(Log(), "UI::Slot::Download\n"), 0u) << Log();

  // The cloud's close hides it; the exclamation shows it again.
  ASSERT_TRUE(ClickWhenThere(*run, "CloseButton", "DangerCloudInfo")) << run->ElementsJson();
  EXPECT_TRUE(Settles(*run, "DangerCloudInfo", false)) << run->ElementsJson();
  ASSERT_TRUE(ClickWhenThere(*run, "DangerExclamationButton")) << run->ElementsJson();
  EXPECT_TRUE(Settles(*run, "DangerCloudInfo", true)) << run->ElementsJson();

  // A relative path is not taken: the refused one stays, with its warning.
  TypeIntoPathField(*run, "relative/folder");
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(run->RequestFrame()) << run->Failure();
  EXPECT_NE(Log().find("relative/folder"), std::string::npos) << Log();
  EXPECT_TRUE(run->FindElement("DangerExclamationButton")) << run->ElementsJson();

  // A good path: the warning goes and Install is enabled again.
  TypeIntoPathField(*run, sandbox_.Box().Root() + "/typed");
  EXPECT_TRUE(Settles(*run, "DangerExclamationButton", false)) << run->ElementsJson() << Log();
  const std::optional<InstallerWindowRun::ElementRect> enabled = run->FindElement("InstallButton");
  ASSERT_TRUE(enabled) << run->ElementsJson();
  EXPECT_NE(enabled->state, 2) << run->ElementsJson();
}

// With both install types and every option the options scroll above the path. The refused path's
// cloud stays open while the user clicks the field again, near its top edge, and types a good
// path: the click opens the field (nothing that scrolls lies over the path's row), and the good
// path clears the warning and enables Install.
TEST_F(WindowPathTest, ARefusedPathIsCorrectedWhileItsCloudIsShown) {
  UpdateServer server;
  ASSERT_TRUE(server.Started());
  sandbox_.Publish(server);
  std::unique_ptr<InstallerWindowRun> run = sandbox_.Start(sandbox_.WriteConfig(
      server,
      "app['SetupSettings']['InstallTypes']['Types'][0]['CanSelectInstallPath'] = True\n"
      "info = d['WebSetupSettings']['WelcomeInfo']\n"
      "info['LeftVersionInfo'] = {'Icon': '\\ue317', 'PrimaryText': 'Простая установка',\n"
      "                           'SecondaryText': 'Основные возможности'}\n"
      "info['RightVersionInfo'] = {'Icon': '\\ue317', 'PrimaryText': 'Полная установка',\n"
      "                            'SecondaryText': 'Все возможности и сервисы'}\n"
      "info['DrawAutoStart'] = True\n"
      "info['DrawCreateShortcut'] = True\n"
      "info['DrawReplaceUserInit'] = True\n"));
  ASSERT_TRUE(run->Started()) << run->Failure();
  ASSERT_TRUE(run->WaitUntilViewable()) << run->Failure() << Log();
  ASSERT_TRUE(run->WaitForElement("InstallButton")) << run->ElementsJson() << Log();

  TypeIntoPathField(*run, "/proc/kavro");
  ASSERT_TRUE(run->WaitForElement("DangerCloudInfo", "", std::chrono::seconds(20)))
      << run->ElementsJson() << Log();
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(run->RequestFrame()) << run->Failure();
  ASSERT_TRUE(run->FindElement("DangerCloudInfo")) << run->ElementsJson();

  // The field's upper part, 3 pixels below its top edge.
  const std::optional<InstallerWindowRun::ElementRect> field = run->FindElement("PathChild");
  ASSERT_TRUE(field && field->placed) << run->ElementsJson();
  ASSERT_TRUE(run->ClickAt(field->x + field->width / 2, field->y + 3)) << run->Failure();
  ASSERT_TRUE(run->WaitForElement("##path", "PathChild")) << run->ElementsJson();
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(run->RequestFrame()) << run->Failure();
  ASSERT_TRUE(run->PressKey("ctrl+a")) << run->Failure();
  ASSERT_TRUE(run->TypeText(sandbox_.Box().Root() + "/typed")) << run->Failure();
  ASSERT_TRUE(run->PressKey("Return")) << run->Failure();

  EXPECT_TRUE(Settles(*run, "DangerExclamationButton", false)) << run->ElementsJson() << Log();
  EXPECT_FALSE(run->FindElement("DangerCloudInfo")) << run->ElementsJson();
  const std::optional<InstallerWindowRun::ElementRect> enabled = run->FindElement("InstallButton");
  ASSERT_TRUE(enabled) << run->ElementsJson();
  EXPECT_NE(enabled->state, 2) << run->ElementsJson();
  EXPECT_NE(Log().find(sandbox_.Box().Root() + "/typed"), std::string::npos) << Log();
}

TEST_F(WindowPathTest, TheDialogsFolderIsWhereThePackageInstallsAfterTheDownloadPage) {
  // Three MiB at 512 KiB a second: the download page stays a few seconds.
  UpdateServer server(512 * 1024);
  ASSERT_TRUE(server.Started());
  sandbox_.Publish(server, 3 * 1024 * 1024);
  const std::string chosen = sandbox_.Box().Root() + "/chosen";
  fs::create_directories(chosen);
  AnswerFolderDialogWith(chosen);
  std::unique_ptr<InstallerWindowRun> run = StartChoosing(server);
  ASSERT_TRUE(run->Started()) << run->Failure();
  ASSERT_TRUE(run->WaitUntilViewable()) << run->Failure() << Log();
  ASSERT_TRUE(run->WaitForElement("InstallButton")) << run->ElementsJson() << Log();

  // The select button asks the dialog; its folder becomes the install path.
  ASSERT_TRUE(ClickWhenThere(*run, "SelectFolderButton")) << run->ElementsJson();
  const auto answered = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (sandbox_.Box().StandInCalls("zenity").empty() &&
         std::chrono::steady_clock::now() < answered) {
    ASSERT_TRUE(run->RequestFrame()) << run->Failure();
  }
  EXPECT_EQ(sandbox_.Box().StandInCalls("zenity").rfind("zenity --file-selection --directory", 0),
            0u)
      << sandbox_.Box().StandInCalls("zenity");
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(run->RequestFrame()) << run->Failure();
  EXPECT_FALSE(run->FindElement("DangerExclamationButton")) << run->ElementsJson();

  // Install: the download with its size line and bar while the server holds it back, then the
  // installation.
  ASSERT_TRUE(ClickWhenThere(*run, "InstallButton")) << run->ElementsJson();
  ASSERT_TRUE(run->WaitForElement("SizeText")) << run->ElementsJson() << Log();
  EXPECT_TRUE(run->FindElement("ProgressBar")) << run->ElementsJson();
  EXPECT_TRUE(run->FindElement("PageDots")) << run->ElementsJson();
  ASSERT_TRUE(run->WaitForElement("FinishButton", "", std::chrono::seconds(90)))
      << run->ElementsJson() << Log();
  EXPECT_EQ(CountOf(Log(), "UI::Slot::Setup\n"), 1u) << Log();
  const std::string argv = ReadFile(sandbox_.Box().Package().record + "/argv");
  EXPECT_NE(argv.find(chosen), std::string::npos) << argv;
  ASSERT_TRUE(ClickWhenThere(*run, "FinishButton")) << Log();
  EXPECT_EQ(ExitCode(*run, Log()), 0) << Log();
}

// Paths are bytes: a location given with --install_path whose bytes are not UTF-8 (0xFF 0xFE, a
// Latin-1 "é") is shown with U+FFFD; the field opened and left as it is still names those bytes,
// and the package installs there.
TEST_F(WindowPathTest, AnInstallPathThatIsNotUtf8InstallsWhereItNamesWhenLeftAsShown) {
  UpdateServer server;
  ASSERT_TRUE(server.Started());
  sandbox_.Publish(server);
  const std::string given = sandbox_.Box().Root() + "/caf\xE9-\xFF\xFE";
  fs::create_directories(given);
  std::unique_ptr<InstallerWindowRun> run = StartChoosing(server, {"--install_path=" + given});
  ASSERT_TRUE(run->Started()) << run->Failure();
  ASSERT_TRUE(run->WaitUntilViewable()) << run->Failure() << Log();
  ASSERT_TRUE(run->WaitForElement("InstallButton")) << run->ElementsJson() << Log();
  EXPECT_FALSE(run->FindElement("DangerExclamationButton")) << run->ElementsJson();

  // Opened and left with Return, nothing typed. The press turns the field into the text input
  // on the next frame; a Return before that would commit nothing.
  ASSERT_TRUE(ClickWhenThere(*run, "PathChild")) << run->ElementsJson() << Log();
  ASSERT_TRUE(run->WaitForElement("##path", "PathChild")) << run->ElementsJson();
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(run->RequestFrame()) << run->Failure();
  ASSERT_TRUE(run->PressKey("Return")) << run->Failure();
  const std::string shown = sandbox_.Box().Root() + "/caf\xEF\xBF\xBD-\xEF\xBF\xBD\xEF\xBF\xBD";
  // Only ends a hang: the commit is logged within frames.
  const auto committed = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (Log().find("SetInstallPath: " + shown) == std::string::npos &&
         std::chrono::steady_clock::now() < committed) {
    ASSERT_TRUE(run->RequestFrame()) << run->Failure();
  }
  EXPECT_NE(Log().find("SetInstallPath: " + shown + "/"), std::string::npos) << Log();
  EXPECT_FALSE(run->FindElement("DangerExclamationButton")) << run->ElementsJson();

  ASSERT_TRUE(ClickWhenThere(*run, "InstallButton")) << run->ElementsJson();
  ASSERT_TRUE(run->WaitForElement("FinishButton", "", std::chrono::seconds(90)))
      << run->ElementsJson() << Log();
  const std::string argv = ReadFile(sandbox_.Box().Package().record + "/argv");
  EXPECT_NE(argv.find("INSTALLLOCATION\n" + given + "/"), std::string::npos) << argv;
  EXPECT_EQ(argv.find("caf?"), std::string::npos) << argv;
  EXPECT_EQ(argv.find("\xEF\xBF\xBD"), std::string::npos) << argv;
  ASSERT_TRUE(ClickWhenThere(*run, "FinishButton")) << Log();
  EXPECT_EQ(ExitCode(*run, Log()), 0) << Log();
}

}  // namespace
