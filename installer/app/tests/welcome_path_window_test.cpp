// The install path block of the built installer's welcome page on a screen of its own
// (`--ui_testing --page=3`) in Russian, English and Kazakh: the path the user may change, the
// path the configuration fixes, and a typed path the controller refuses (no free space under
// /proc), whose warning opens the danger cloud with the controller's message; the frame the test probe captured is compared with the pages' references
// (QUOR_UPDATE_REFERENCES=1 rewrites them).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "appcore/graphics/tests/support/reference_image.h"
#include "installer/app/tests/installer_window_run.h"
#include "installer/app/tests/page_references.h"
#include "installer/app/tests/readable_folder.h"
#include "installer/app/tests/window_checks.h"

namespace {

using quor::testing::InstallerWindowRun;
using quor::testing::kPageReferences;
using quor::testing::PageLanguageName;
using quor::testing::PageLanguageParam;
using quor::testing::PageLanguageParams;

// The default configuration whose install type lets the user choose the folder, in a folder any
// user may read (a run as root runs the installer as nobody); removed at the end.
class ChoosablePathConfig {
 public:
  ChoosablePathConfig() {
    const std::string script = folder_.Write("edit.py",
                                             "import json, sys\n"
                                             "d = json.load(open(sys.argv[1], encoding='utf-8'))\n"
                                             "for t in d['AppSettings'][0]['SetupSettings']"
                                             "['InstallTypes']['Types']:\n"
                                             "    t['CanSelectInstallPath'] = True\n"
                                             "json.dump(d, open(sys.argv[2], 'w', encoding='utf-8'),"
                                             " ensure_ascii=False)\n");
    const std::string command =
        "python3 '" + script + "' '" + QUOR_DEFAULT_CONFIG + "' '" + Path() + "'";
    ready_ = std::system(command.c_str()) == 0;
    ::chmod(Path().c_str(), 0644);
  }
  bool Ready() const { return ready_; }
  std::string Path() const { return folder_.File("config.json"); }

 private:
  quor::testing::ReadableFolder folder_{"quor-path-block"};
  bool ready_ = false;
};

struct PathBlockCase {
  const char* name;
  // The configuration lets the user choose the folder.
  bool choosable;
  // Typed into the field and committed with Enter, when not empty.
  const char* typed;
  // An element that shows the case has settled, and one that must have gone by then (or none).
  const char* marker;
  const char* gone;
};

const PathBlockCase kPathBlockCases[] = {
    // A UI-testing run has no install location: the field is empty, in its warning state, until
    // a usable path is typed.
    {"welcome_path_choosable", true, "/tmp/kavro", "SelectFolderButton", "DangerExclamationButton"},
    {"welcome_path_fixed", false, "", "InstallButton", nullptr},
    // /proc has no free space: the controller refuses the path and says why in the cloud.
    {"welcome_path_warning", true, "/proc/kavro", "DangerCloudInfo", nullptr},
};


// Asks for frames until the answered frame draws an element whose path ends so (`drawn`) or
// none (`!drawn`); false when the time ran out.
bool PathBlockSettles(InstallerWindowRun& run, const std::string& suffix, bool drawn = true) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  do {
    if (!run.RequestFrame()) return false;
  } while (run.FindElement(suffix).has_value() != drawn &&
           std::chrono::steady_clock::now() < give_up);
  return run.FindElement(suffix).has_value() == drawn;
}

class PathBlockWindowTest : public ::testing::TestWithParam<PageLanguageParam<PathBlockCase>> {};

TEST_P(PathBlockWindowTest, TheFrameMatchesItsReference) {
  const PathBlockCase& block = *GetParam().page;
  const std::string lang = GetParam().lang;
  ChoosablePathConfig config;
  ASSERT_TRUE(config.Ready());
  std::vector<std::string> options = {"--ui_testing", "--page=3", "--lang=" + lang};
  if (block.choosable) options.push_back("--config_path=" + config.Path());
  InstallerWindowRun run(options);
  ASSERT_TRUE(run.Started()) << run.Failure();
  ASSERT_TRUE(run.WaitUntilViewable()) << run.Failure();
  ASSERT_TRUE(PathBlockSettles(run, "InstallButton")) << run.Failure();
  if (*block.typed != '\0') {
    ASSERT_TRUE(run.ClickElement("InstallPath/PathChild")) << run.Failure();
    ASSERT_TRUE(PathBlockSettles(run, "PathChild/##path")) << run.ElementsJson();
    // The keys go to the activated window, whatever the window manager did with the click.
    ASSERT_TRUE(run.TypeText(block.typed)) << run.Failure();
    ASSERT_TRUE(run.PressKey("Return")) << run.Failure();
  }
  ASSERT_TRUE(PathBlockSettles(run, block.marker)) << run.ElementsJson();
  if (block.gone != nullptr) {
    ASSERT_TRUE(PathBlockSettles(run, block.gone, false)) << run.ElementsJson();
  }
  // The cloud measures its text on its first frame; the pointer leaves the field.
  ASSERT_EQ(run.Screen().RunTool({"xdotool", "mousemove", "0", "0"}).exit_code, 0);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(run.RequestFrame()) << run.Failure();
  const std::string reference = kPageReferences + "/" + block.name + "_" + lang + ".png";
  EXPECT_TRUE(quor::appcore::test::MatchesReference(run.FramePath(), reference));
}

// A refused path is corrected with one click that comes straight from outside the window, as a
// pointer warp, a touch tap or a remote desktop brings it: the pointer's move and the press reach
// the window together, the warning cloud shows, and the field opens for editing all the same.
class PathFirstClickTest : public ::testing::TestWithParam<const char*> {};

TEST_P(PathFirstClickTest, AClickFromOutsideTheWindowOpensTheRefusedPathsField) {
  ChoosablePathConfig config;
  ASSERT_TRUE(config.Ready());
  InstallerWindowRun run({"--ui_testing", "--page=3", std::string("--lang=") + GetParam(),
                          "--config_path=" + config.Path()});
  ASSERT_TRUE(run.Started()) << run.Failure();
  ASSERT_TRUE(run.WaitUntilViewable()) << run.Failure();
  ASSERT_TRUE(PathBlockSettles(run, "InstallButton")) << run.Failure();
  ASSERT_TRUE(run.ClickElement("InstallPath/PathChild")) << run.Failure();
  ASSERT_TRUE(PathBlockSettles(run, "PathChild/##path/##internal_input")) << run.ElementsJson();
  ASSERT_TRUE(run.TypeText("/proc/kavro")) << run.Failure();
  ASSERT_TRUE(run.PressKey("Return")) << run.Failure();
  ASSERT_TRUE(PathBlockSettles(run, "DangerCloudInfo")) << run.ElementsJson();
  ASSERT_TRUE(PathBlockSettles(run, "PathChild/##path/##internal_input", false)) << run.ElementsJson();
  // The pointer leaves the window, and the window draws its frames without it.
  const std::string window = run.WindowId();
  ASSERT_EQ(run.Screen().RunTool({"xdotool", "mousemove", "--sync", "0", "0"}).exit_code, 0);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(run.RequestFrame()) << run.Failure();
  const auto field = run.FindElement("InstallPath/PathChild");
  ASSERT_TRUE(field && field->placed) << run.ElementsJson();
  ASSERT_TRUE(run.FindElement("DangerCloudInfo")) << run.ElementsJson();
  const std::string x = std::to_string(static_cast<int>(field->x + field->width / 2));
  const std::string y = std::to_string(static_cast<int>(field->y + field->height / 2));
  const auto clicked =
      run.Screen().RunTool({"xdotool", "mousemove", "--window", window, x, y, "click", "1"});
  ASSERT_EQ(clicked.exit_code, 0) << clicked.error;
  EXPECT_TRUE(PathBlockSettles(run, "PathChild/##path/##internal_input")) << run.ElementsJson();
}

// The path field edited by real keys; what the open field holds is read back through the
// clipboard: Ctrl+A, Ctrl+C, and xclip asks the installer for the text.
class PathFieldKeysTest : public ::testing::Test {
 protected:
  static constexpr char kInput[] = "PathChild/##path/##internal_input";

  void SetUp() override {
    ASSERT_TRUE(config_.Ready());
    run_ = std::make_unique<InstallerWindowRun>(std::vector<std::string>{
        "--ui_testing", "--page=3", "--lang=en", "--config_path=" + config_.Path()});
    ASSERT_TRUE(run_->Started()) << run_->Failure();
    ASSERT_TRUE(run_->WaitUntilViewable()) << run_->Failure();
    ASSERT_TRUE(PathBlockSettles(*run_, "InstallButton")) << run_->Failure();
  }

  // The text of the open field, as its copy gives it to another client.
  std::string FieldText() {
    if (!run_->PressKey("ctrl+a") || !run_->PressKey("ctrl+c")) return "(no keys) " + run_->Failure();
    const auto copied = run_->Screen().RunTool({"xclip", "-selection", "clipboard", "-o"});
    return copied.exit_code == 0 ? copied.output : "(xclip failed) " + copied.error;
  }

  ChoosablePathConfig config_;
  std::unique_ptr<InstallerWindowRun> run_;
};

// The click that opens the field and Ctrl+A reach the window together (the installer is stopped
// while xdotool sends them, so one poll reads both): the shortcut is the opened field's, and the
// typed path replaces the one the field showed.
TEST_F(PathFieldKeysTest, ACtrlAThatCameWithTheOpeningClickSelectsTheShownPath) {
  ASSERT_TRUE(run_->ClickElement("InstallPath/PathChild")) << run_->Failure();
  ASSERT_TRUE(PathBlockSettles(*run_, kInput)) << run_->ElementsJson();
  ASSERT_TRUE(run_->TypeText("/tmp/kavro-shown")) << run_->Failure();
  ASSERT_TRUE(run_->PressKey("Return")) << run_->Failure();
  ASSERT_TRUE(PathBlockSettles(*run_, kInput, false)) << run_->ElementsJson();

  const auto field = run_->FindElement("InstallPath/PathChild");
  ASSERT_TRUE(field && field->placed) << run_->ElementsJson();
  ASSERT_TRUE(run_->MoveTo(field->x + field->width / 4, field->y + field->height / 2))
      << run_->Failure();
  const auto active =
      run_->Screen().RunTool({"xdotool", "windowactivate", "--sync", run_->WindowId()});
  ASSERT_EQ(active.exit_code, 0) << active.error;
  ASSERT_EQ(::kill(run_->Pid(), SIGSTOP), 0);
  // xdotool's requests are all handled when it closes its display, before the installer goes on.
  const auto sent = run_->Screen().RunTool({"xdotool", "click", "1", "key", "ctrl+a"});
  ASSERT_EQ(::kill(run_->Pid(), SIGCONT), 0);
  ASSERT_EQ(sent.exit_code, 0) << sent.error;
  ASSERT_TRUE(PathBlockSettles(*run_, kInput)) << run_->ElementsJson();
  ASSERT_TRUE(run_->TypeText("/tmp/kavro-typed")) << run_->Failure();
  EXPECT_EQ(FieldText(), "/tmp/kavro-typed");
}

// A path of 5,000 bytes (served by xclip) pasted over the selected text: the field holds as much
// of it as fits, from its start, instead of losing the text.
TEST_F(PathFieldKeysTest, APastedPathLongerThanTheFieldIsCutToFit) {
  std::string pasted = "/tmp";
  while (pasted.size() < 5000) pasted += "/kavro-" + std::string(40, 'k');
  pasted.resize(5000);
  quor::testing::ReadableFolder folder("quor-path-paste");
  const std::string file = folder.Write("clipboard.txt", pasted);
  // xclip serves the clipboard from the background until another client takes it.
  const auto served = run_->Screen().RunTool(
      {"sh", "-c", "xclip -selection clipboard -i '" + file + "' </dev/null >/dev/null 2>&1 &"});
  ASSERT_EQ(served.exit_code, 0) << served.error;
  ASSERT_TRUE(run_->ClickElement("InstallPath/PathChild")) << run_->Failure();
  ASSERT_TRUE(PathBlockSettles(*run_, kInput)) << run_->ElementsJson();
  ASSERT_TRUE(run_->TypeText("/tmp/kavro-shown")) << run_->Failure();
  ASSERT_TRUE(run_->PressKey("ctrl+a")) << run_->Failure();
  ASSERT_TRUE(run_->PressKey("ctrl+v")) << run_->Failure();
  // The field takes 4,095 bytes and its terminator.
  EXPECT_EQ(FieldText(), pasted.substr(0, 4095));
}

INSTANTIATE_TEST_SUITE_P(Languages, PathFirstClickTest,
                         ::testing::ValuesIn(quor::testing::kPageLanguages),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           return std::string(info.param);
                         });

INSTANTIATE_TEST_SUITE_P(States, PathBlockWindowTest,
                         ::testing::ValuesIn(PageLanguageParams(kPathBlockCases)),
                         PageLanguageName<PathBlockCase>);

}  // namespace
