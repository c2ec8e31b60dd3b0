// A user chooses where the built installer puts the application, in its window inside the install
// sandbox (see window_install_fixture.h): types a path the controller refuses and sees why with
// Install disabled, closes and reopens the warning's cloud, types a relative path that is ignored,
// types a good one, picks a folder through a stand-in `zenity` on PATH, then installs while the
// update server slows the download, so the download page shows its size line and bar before the
// installation's page; the package is told to install into the picked folder.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "installer/app/tests/window_install_fixture.h"

namespace {

namespace fs = std::filesystem;
using namespace quor::shared::setup::web::testing;
using quor::appcore::test::PictureTolerance;
using quor::appcore::test::ToolResult;
using quor::testing::InstallerWindowRun;

const std::string kPathE2eReferences = QUOR_WINDOW_REFERENCES;

class WindowPathTest : public WindowInstallFixture {
 protected:
  // The configuration lets the user choose the folder; the sandbox's install type (the right
  // card) shows the configured slides.
  std::unique_ptr<InstallerWindowRun> StartChoosing(const UpdateServer& server) {
    return Start(server,
                 "app['SetupSettings']['InstallTypes']['Types'][0]['CanSelectInstallPath'] = "
                 "True\n"
                 "w = d['WebSetupSettings']\n"
                 "w['ExtraPreviewInfo'] = w['PreviewInfo']\n");
  }

  // A stand-in folder dialog that answers `folder`, first on the sandbox's PATH.
  void AnswerFolderDialogWith(const std::string& folder) {
    const std::string zenity = box_.Root() + "/bin/zenity";
    std::ofstream(zenity) << "#!/bin/sh\necho '" << folder << "'\n";
    ::chmod(zenity.c_str(), 0755);
  }

  // A field of the last frame's element of that name ("state": 2 for a disabled control), or
  // empty when the element or the field is missing.
  std::string ElementField(const InstallerWindowRun& run, const std::string& name,
                           const std::string& field) {
    const std::string script =
        "import json, sys\n"
        "d = json.load(open(sys.argv[1], encoding='utf-8'))\n"
        "found = [e for e in d['elements'] if e['path'].split('/')[-1] == sys.argv[2]\n"
        "         and e['frame'] == d['frame'] and sys.argv[3] in e]\n"
        "if found: print(found[-1][sys.argv[3]])\n";
    std::string output;
    if (RunTool({"/usr/bin/python3", "-c", script, (run.ProbeFolder() / "elements.json").string(),
                 name, field},
                &output) != 0) {
      return {};
    }
    while (!output.empty() && output.back() == '\n') output.pop_back();
    return output;
  }

  // Clicks the path field, types the text over the shown one with xdotool and ends with the key
  // (Return, Escape).
  void TypeIntoPathField(InstallerWindowRun& run, const std::string& text,
                         const std::string& key = "Return") {
    ASSERT_TRUE(ClickWhenThere(run, "PathChild")) << run.ElementsJson() << Log();
    // The press turns the field into the text input on the next frame.
    ASSERT_TRUE(WaitFor(run, "##path", "PathChild")) << run.ElementsJson();
    for (int i = 0; i < 2; ++i) ASSERT_TRUE(run.RequestFrame()) << run.Failure();
    // The field starts with the shown path: the typed text replaces all of it.
    const ToolResult selected = run.Screen().RunTool({"xdotool", "key", "ctrl+a"});
    ASSERT_EQ(selected.exit_code, 0) << selected.error;
    ASSERT_TRUE(run.RequestFrame()) << run.Failure();
    const ToolResult typed = run.Screen().RunTool({"xdotool", "type", "--delay", "30", text});
    ASSERT_EQ(typed.exit_code, 0) << typed.error;
    ASSERT_TRUE(run.RequestFrame()) << run.Failure();
    const ToolResult pressed = run.Screen().RunTool({"xdotool", "key", key});
    ASSERT_EQ(pressed.exit_code, 0) << pressed.error;
  }

  // Asks for frames until the element is there (true) or gone (false), for up to 20 s.
  bool Settles(InstallerWindowRun& run, const std::string& name, bool there) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < give_up) {
      if (!run.RequestFrame()) return false;
      if (Find(run, name, "").has_value() == there) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
};

TEST_F(WindowPathTest, ARefusedPathSaysWhyThenTheDialogsFolderIsWhereThePackageInstalls) {
  // Three MiB at 512 KiB a second: the download page stays a few seconds.
  UpdateServer server(512 * 1024);
  ASSERT_TRUE(server.Started());
  Publish(server, 3 * 1024 * 1024);
  const std::string chosen = box_.Root() + "/chosen";
  fs::create_directories(chosen);
  AnswerFolderDialogWith(chosen);
  std::unique_ptr<InstallerWindowRun> run = StartChoosing(server);
  ASSERT_TRUE(run->Started()) << run->Failure();
  ASSERT_TRUE(run->WaitUntilViewable()) << run->Failure() << Log();
  ASSERT_TRUE(WaitFor(*run, "InstallButton")) << run->ElementsJson() << Log();
  EXPECT_FALSE(Find(*run, "DangerExclamationButton", ""));

  // No free space under /proc: the controller refuses the path, the block warns and Install is
  // disabled.
  TypeIntoPathField(*run, "/proc/kavro");
  ASSERT_TRUE(WaitFor(*run, "DangerExclamationButton", "", std::chrono::seconds(20)))
      << run->ElementsJson() << Log();
  ASSERT_TRUE(WaitFor(*run, "DangerCloudInfo", "", std::chrono::seconds(20)))
      << run->ElementsJson();
  EXPECT_EQ(ElementField(*run, "InstallButton", "state"), "2") << run->ElementsJson();
  // The pointer leaves the field, whose cut path would show its tooltip.
  ASSERT_EQ(run->Screen().RunTool({"xdotool", "mousemove", "0", "0"}).exit_code, 0);
  EXPECT_TRUE(FrameMatches(*run, kPathE2eReferences + "/window_path_warning.png"));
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
  EXPECT_TRUE(Find(*run, "DangerExclamationButton", "")) << run->ElementsJson();

  // A good path: the warning goes and Install is enabled again.
  TypeIntoPathField(*run, box_.Root() + "/typed");
  EXPECT_TRUE(Settles(*run, "DangerExclamationButton", false)) << run->ElementsJson() << Log();
  EXPECT_NE(ElementField(*run, "InstallButton", "state"), "2") << run->ElementsJson();

  // The select button asks the dialog; its folder becomes the install path.
  ASSERT_TRUE(ClickWhenThere(*run, "SelectFolderButton")) << run->ElementsJson();
  const auto answered = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (box_.StandInCalls("zenity").empty() && std::chrono::steady_clock::now() < answered) {
    ASSERT_TRUE(run->RequestFrame()) << run->Failure();
  }
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(run->RequestFrame()) << run->Failure();
  EXPECT_FALSE(Find(*run, "DangerExclamationButton", "")) << run->ElementsJson();

  // Install: the download with its size line and bar while the server holds it back, then the
  // installation.
  ASSERT_TRUE(ClickWhenThere(*run, "InstallButton")) << run->ElementsJson();
  ASSERT_TRUE(WaitFor(*run, "SizeText")) << run->ElementsJson() << Log();
  EXPECT_TRUE(Find(*run, "ProgressBar", "")) << run->ElementsJson();
  EXPECT_TRUE(Find(*run, "PageDots", "")) << run->ElementsJson();
  ASSERT_TRUE(WaitFor(*run, "FinishButton", "", std::chrono::seconds(90)))
      << run->ElementsJson() << Log();
  EXPECT_EQ(CountOf(Log(), "UI::Slot::Setup\n"), 1u) << Log();
  const std::string argv = ReadFile(box_.Package().record + "/argv");
  EXPECT_NE(argv.find(chosen), std::string::npos) << argv;
  ASSERT_TRUE(ClickWhenThere(*run, "FinishButton")) << Log();
  EXPECT_EQ(ExitCode(*run), 0) << Log();
}

}  // namespace
