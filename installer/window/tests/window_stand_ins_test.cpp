// The window's outside programs through stand-ins on a private PATH: the desktop opener (gio or
// xdg-open, run in a child process as an ordinary user, who opens directly) and the folder dialog
// (zenity) that chooses, is cancelled, is missing, or is still open when the controller goes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "appcore/deploy/root_check.h"
#include "appcore/deploy/tests/stand_ins.h"
#include "core/runtime/tests/child_test_support.h"
#include "core/runtime/tests/scoped_environment.h"
#include "core/text/tests/support/eventually.h"
#include "core/text/tests/support/process_state.h"
#include "core/text/tests/support/temp_dir.h"
#include "installer/pages/window_view_events.h"
#include "installer/window/tests/window_test_support.h"
#include "installer/window/window_controller.h"
#include "installer/window/window_documents.h"
#include "installer/window/window_text.h"

namespace quor::shared::setup::web::installer {
namespace {

using appcore::test_support::StandInRecord;
using appcore::test_support::StandIns;
using window_testing::WindowConfig;
using window_testing::WindowControllerFixture;
namespace View = WindowViewEvents::Signal;

constexpr char kPwned[] = "/tmp/quor-window-pwned";
// One argument, whatever a shell would make of it (no blank: a blank is never opened).
constexpr char kHostileLink[] = "https://zemo.example/a$(touch${IFS}/tmp/quor-window-pwned)`id`'\"";

TEST(WindowDocumentsTest, OnlyAbsoluteWebAddressesWithAHostAreOpenable) {
  for (const char* url : {"https://zemo.example", "http://h/", "HTTPS://H.EXAMPLE/x?y#z",
                          "https://user@h:8080/p", "https://[::1]:8080/", kHostileLink}) {
    EXPECT_TRUE(IsOpenableUrl(url)) << url;
  }
  for (const char* url : {"", "zemo.example", "/etc/passwd", "relative/x", "file:///etc/passwd",
                          "javascript:alert(1)", "ftp://h/", "https://", "https:///path",
                          "https://:80/", "https://user@/", "https://[]/", "https://h/a b",
                          "https://h/\x01", "https://h/\x7f", "-https://h/", "https://h\n/x"}) {
    EXPECT_FALSE(IsOpenableUrl(url)) << url;
  }
}

// The child's entry point: the four document links and an error-text link, with hostile and
// unopenable configured addresses.
class WindowDocumentsChild : public WindowControllerFixture {
 protected:
  static ParseConfig Config() {
    ParseConfig config = WindowConfig();
    UrlsInfo& urls = config.WebSetupSettings.UrlsInfo;
    urls.LicenseAgreement = WideFromUtf8(kHostileLink);
    urls.PersonalData = L"file:///etc/passwd";
    urls.WhatRead = L"relative/x";
    urls.Requirements = L"https:///nohost";
    return config;
  }
  WindowDocumentsChild() : WindowControllerFixture(Config()) {}
};

TEST_F(WindowDocumentsChild, OpensTheLinks) {
  if (std::getenv("QUOR_WINDOW_OPEN_CHILD") == nullptr) {
    GTEST_SKIP() << "runs only as a child of the document tests";
  }
  {
    const auto controller = Make();
    appcore::Emit(base.bus, View::LicenseAgreementClickedEvent{});
    appcore::Emit(base.bus, View::PersonalDataClickedEvent{});
    appcore::Emit(base.bus, View::WhatReadClickedEvent{});
    appcore::Emit(base.bus, View::RequirementsClickedEvent{});
    WindowController::LinkContext link{
        controller.get(), L"", L"https://zemo.example/$(touch x)", {}};
    link.Message.Url = "javascript:alert(1)";
    WindowController::OnErrorTextLink(link, "url", {0, 0});
    WindowController::OnErrorTextLink(link, "download", {0, 0});
  }
  // The worker runs what was handed to it before it ends.
  base.worker.reset();
  EXPECT_EQ(Log().Count(L"Not an http(s) address, not opened"), 5u);
}

TEST(WindowDocumentsTest, OnlyWebAddressesReachTheOpenerAsOneArgument) {
  for (const bool gio : {true, false}) {
    ::unlink(kPwned);
    StandIns stand_ins;
    stand_ins.Add("which", "[ -x \"${0%/*}/$1\" ] && echo \"${0%/*}/$1\"");
    if (gio) stand_ins.Add("gio");
    stand_ins.Add("xdg-open");
    std::string prefix = "PATH='" + stand_ins.Folder() + "' QUOR_WINDOW_OPEN_CHILD=1";
    // As root the opener would go through runuser to the desktop user: an ordinary user opens.
    if (appcore::IsRoot()) prefix += " /usr/bin/setpriv --reuid=65534 --regid=65534 --clear-groups";
    EXPECT_TRUE(testing_support::RunChildTests("WindowDocumentsChild.*", prefix));
    const StandInRecord opened =
        gio ? StandInRecord{"gio", "open", kHostileLink} : StandInRecord{"xdg-open", kHostileLink};
    EXPECT_EQ(stand_ins.WaitFor(2), (std::vector<StandInRecord>{{"which", "gio"}, opened}))
        << "gio " << gio;
    EXPECT_NE(::access(kPwned, F_OK), 0) << "a link reached a shell";
  }
}

// ---- the folder dialog ------------------------------------------------------------------------

class WindowFolderDialogTest : public WindowControllerFixture {
 protected:
  // Only the stand-ins on PATH: every program a dialog runs is named by its full path.
  void UseDialog(const std::string& answer, int code = 0) {
    stand_ins_.Add("zenity", answer, code);
    path_.emplace("PATH", stand_ins_.Folder().c_str());
  }
  void NoDialog() { path_.emplace("PATH", stand_ins_.Folder().c_str()); }

  // Runs the logic queue until the dialog's outcome has been taken (a generous limit ends a hang).
  void WaitForOutcome(const WindowController& controller) {
    const auto give_up = std::chrono::steady_clock::now() + testing_support::kHangLimit;
    while (controller.Model().FolderDialogOpen && std::chrono::steady_clock::now() < give_up) {
      base.queue.Wait();
      base.queue.ProcessTasks();
    }
  }

  StandIns stand_ins_;
  std::optional<testing_support::ScopedEnv> path_;
};

TEST_F(WindowFolderDialogTest, AChosenFolderBecomesTheInstallLocation) {
  testing_support::TempDir chosen;
  UseDialog("printf '%s\\n' '" + chosen.Path() + "/'");
  const auto controller = Make();
  appcore::Emit(base.bus, UI::Signal::SetPreferences{"/opt", {}});
  appcore::Emit(base.bus, View::SelectFolderClickedEvent{});
  EXPECT_TRUE(controller->Model().FolderDialogOpen);
  // A second click while the dialog is open starts nothing.
  appcore::Emit(base.bus, View::SelectFolderClickedEvent{});
  WaitForOutcome(*controller);
  const WindowModel& m = controller->Model();
  EXPECT_FALSE(m.FolderDialogOpen);
  EXPECT_EQ(m.InstallLocation, chosen.Path());
  EXPECT_EQ(m.InstallDirectory, chosen.Path() + "/Zemo/Wexor Desktop");
  EXPECT_TRUE(m.InstallPathValid);
  EXPECT_EQ(stand_ins_.Read(),
            (std::vector<StandInRecord>{{"zenity", "--file-selection", "--directory", "--title",
                                         "Выберите папку для установки", "--filename", "/opt"}}));
}

TEST_F(WindowFolderDialogTest, ACancelledOrMissingDialogEnablesTheWindowAndChangesNoPath) {
  for (const bool missing : {false, true}) {
    if (missing) {
      NoDialog();
    } else {
      UseDialog("", 1);
    }
    const auto controller = Make();
    // An invalid current path: the dialog opens at its own default folder.
    appcore::Emit(base.bus, UI::Signal::SetPreferences{"", {}});
    ASSERT_FALSE(controller->Model().InstallPathValid);
    const std::string directory = controller->Model().InstallDirectory;
    appcore::Emit(base.bus, View::SelectFolderClickedEvent{});
    WaitForOutcome(*controller);
    EXPECT_FALSE(controller->Model().FolderDialogOpen) << "missing " << missing;
    EXPECT_EQ(controller->Model().InstallLocation, "");
    EXPECT_EQ(controller->Model().InstallDirectory, directory);
    if (!missing) {
      EXPECT_EQ(stand_ins_.Read(),
                (std::vector<StandInRecord>{{"zenity", "--file-selection", "--directory", "--title",
                                             "Выберите папку для установки"}}));
    }
  }
}

TEST_F(WindowFolderDialogTest, DestroyingTheControllerEndsADialogLeftOpen) {
  const std::string pid_file = stand_ins_.Folder() + "/pid";
  UseDialog("echo $$ > '" + pid_file + "'; exec /bin/sleep 600");
  auto controller = Make();
  appcore::Emit(base.bus, View::SelectFolderClickedEvent{});
  ASSERT_EQ(stand_ins_.WaitFor(1).size(), 1u);
  std::string pid_text;
  ASSERT_TRUE(testing_support::Eventually([&] {
    pid_text = remotehelper::test_support::ReadFile(pid_file);
    return pid_text.ends_with("\n");
  }));
  const pid_t dialog = std::stoi(pid_text);
  // The dialog would run for ten minutes, beyond the test's time limit: the destructor ended it
  // rather than wait for the user.
  controller.reset();
  EXPECT_TRUE(testing_support::Eventually([&] { return testing_support::ProcessGone(dialog); }))
      << "the dialog " << dialog << " still runs";
  // The result posted by the ended thread touches only the bus.
  base.Drain();
}

}  // namespace
}  // namespace quor::shared::setup::web::installer
