// What the run's opener starts is never the package's, at any depth and in any session, once
// its parent has ended too; what a package's tool leaves in a session of its own still is. The
// real opener runs stand-ins for "which", "gio" and "runuser" from a private folder first on
// PATH, the "gio" leaving processes as a browser does, while a package step's tool leaves a
// setsid child of its own. Each scenario runs in a death test (stop_child.h), whose process is the
// run: the child subreaper that adopts what both leave.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "appcore/deploy/detail/process_tree.h"
#include "appcore/deploy/opener.h"
#include "appcore/deploy/root_check.h"
#include "appcore/deploy/stop_signals.h"
#include "appcore/deploy/tests/deploy_test_support.h"
#include "appcore/deploy/tests/fake_logind.h"
#include "appcore/deploy/tests/stop_child.h"
#include "appcore/framework/tests/framework_test_support.h"
#include "core/runtime/child_process.h"

namespace quor::remotehelper {
namespace {

using test_support::ChildAwait;
using test_support::ChildAwaitEnd;
using test_support::Into;
using test_support::ReadFile;
using test_support::Tell;
using test_support::TellAtChildEnd;
using test_support::TellLeft;
using test_support::Told;
using ::testing::ExitedWithCode;
namespace fs = std::filesystem;

// The variable that marks the opener's processes, as another run would have left it in this
// run's environment (a run started from a browser that an earlier run opened).
constexpr char kOpenerMarkVariable[] = "QUOR_OPENED_BY";
constexpr char kStaleOpenerMark[] = "1.1";

// A package tool that leaves a child in a session of its own ("escaped", its pid in the file of
// that name) whose parent ends at once, so that the run adopts it, and then sleeps.
constexpr char kToolLeavingASetsidChild[] =
    "sh -c \"setsid sh -c 'echo \\$\\$ > escaped.tmp; mv escaped.tmp escaped; exec sleep 300' "
    ">/dev/null 2>&1 &\"\n"
    "while [ ! -s escaped ]; do sleep 0.01; done\n"
    "exec sleep 300\n";

// The parent the kernel tells of a process, or nothing once it is gone.
std::optional<int> DescentParentOf(int pid) {
  const std::optional<detail::ProcessState> state = detail::ReadState(pid);
  return state ? std::optional<int>(state->parent) : std::nullopt;
}

class OpenerDescentTest : public appcore::testing::LogCaptureTest {
 protected:
  void SetUp() override {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    LogCaptureTest::SetUp();
  }

  // In the child: a folder of its own with the opener's stand-ins, first on PATH; "gio" runs
  // `opened` (a shell text run in the folder) and exits. As root the opener goes through
  // "runuser" for the desktop user (root, as logind's table says), whose stand-in becomes the
  // rest of its command line.
  static std::string OpenerStandIns(const std::string& opened) {
    auto* folder = new test_support::TempFolder;  // the run ends without destructors
    const std::string record = folder->Path();
    test_support::WriteFile(record + "/which", "#!/bin/sh\necho '" + record + "/gio'\n", 0755);
    test_support::WriteFile(record + "/gio",
                            "#!/bin/sh\ncd '" + record + "' || exit 9\n" + opened + "\nexit 0\n",
                            0755);
    test_support::WriteFile(record + "/runuser", "#!/bin/sh\nshift 3\nexec \"$@\"\n", 0755);
    ::setenv("PATH", (record + ":/usr/bin:/bin").c_str(), 1);
    ::unsetenv("PKEXEC_UID");
    return record;
  }

  // In the child: logind's table with root's graphical session on seat0, for good.
  static void RootsSession() {
    auto* logind = new appcore::test_support::FakeLogind;
    logind->seats = {"seat0"};
    logind->active_sessions["seat0"] = "c1";
    logind->sessions["c1"] = appcore::test_support::FakeSession{"x11", 1, 0};
  }

  // In the child: waits until the process in `file` has been adopted by the run.
  static int AwaitAdopted(const std::string& file, const char* what) {
    ChildAwait([&] { return fs::exists(file); }, what);
    const int pid = std::stoi(ReadFile(file));
    ChildAwait([&] { return DescentParentOf(pid) == ::getpid(); }, what);
    return pid;
  }
};

// A stop during a package step waits for the package's setsid child and names it; the browser
// the opener left in a session of its own, its opener gone, is neither waited for nor named, and
// runs on.
TEST_F(OpenerDescentTest, AStopNamesThePackagesSetsidChildButNotTheBrowserAnOpenerLeft) {
  std::string told;
  EXPECT_EXIT(
      {
        StopOnSignals({.wait_limit = std::chrono::seconds(1)});
        SetStopReport(&TellLeft);
        const std::string record = OpenerStandIns(
            "setsid sh -c 'echo $$ > browser.tmp; mv browser.tmp browser; sleep 300; exit' "
            ">/dev/null 2>&1 &\n"
            "while [ ! -s browser ]; do sleep 0.01; done");
        RootsSession();
        std::thread([record] {
          PackageStep step;
          Process tool = step.Start(
              ProcessStartOptions(L"/bin/sh", {L"-c", test_support::Wide(kToolLeavingASetsidChild)})
                  .SetFlags(0)
                  .SetWorkingDirectory(test_support::Wide(record)));
          tool.Wait(testing_support::kHangLimit);
          step.Ended();
          ::_exit(2);
        }).detach();
        const int escaped =
            AwaitAdopted(record + "/escaped", "the adoption of the package's child");
        Tell("escaped", std::to_string(escaped));
        Tell("opened", appcore::Opener::OpenWithResult(L"https://example.org/") ==
                               appcore::OpenResult::kStarted
                           ? "yes"
                           : "no");
        const int browser = AwaitAdopted(record + "/browser", "the adoption of the browser");
        Tell("browser's own session", ::getsid(browser) == browser ? "yes" : "no");
        TellAtChildEnd([escaped, browser, record] {
          Tell("browser", ::kill(browser, 0) == 0 ? "runs" : "gone");
          ::kill(escaped, SIGKILL);
          ::kill(-browser, SIGKILL);
          fs::remove_all(record);
        });
        ::kill(::getpid(), SIGTERM);
        ChildAwaitEnd();
      },
      ExitedWithCode(143), Into(told));
  ASSERT_EQ(Told(told, "escaped").size(), 1u) << told;
  EXPECT_EQ(Told(told, "opened"), std::vector<std::string>{"yes"}) << told;
  EXPECT_EQ(Told(told, "browser's own session"), std::vector<std::string>{"yes"}) << told;
  EXPECT_EQ(Told(told, "browser"), std::vector<std::string>{"runs"}) << told;
  EXPECT_EQ(Told(told, "left"), std::vector<std::string>{Told(told, "escaped")[0] + " sleep"})
      << told;
}

// However the opener's processes leave it (a setsid child, a double fork in the run's session,
// a setsid child with children of its own), none of them is the package's once the opener has
// ended; the package's setsid child is, although it carries another run's mark in its
// environment.
TEST_F(OpenerDescentTest, NothingAnOpenerLeftIsThePackagesWhateverItsSessionOrDepth) {
  // The processes listed do not exec after they are listed: a process's environment reads empty
  // for a moment while exec builds its new one, and the search made then would miss the mark.
  struct Case {
    const char* name;
    const char* opened;  // leaves the processes listed in "opened" and ends
  };
  const Case cases[] = {
      {"a setsid child",
       "setsid sh -c 'echo $$ >> opened; sleep 300; exit' >/dev/null 2>&1 &\n"
       "while [ ! -s opened ]; do sleep 0.01; done"},
      {"a double fork without setsid",
       "(sh -c 'echo $$ >> opened; sleep 300; exit' >/dev/null 2>&1 &)\n"
       "while [ ! -s opened ]; do sleep 0.01; done"},
      {"a double fork whose child then calls setsid",
       "(sh -c 'setsid sh -c \"echo \\$\\$ >> opened; sleep 300; exit\" & wait' >/dev/null 2>&1 "
       "&)\n"
       "while [ ! -s opened ]; do sleep 0.01; done"},
      {"a setsid child with a child of its own",
       "setsid sh -c 'sleep 300 & echo $! >> opened; echo $$ >> opened; wait' >/dev/null 2>&1 &\n"
       "while [ \"$(wc -l < opened 2>/dev/null)\" != 2 ]; do sleep 0.01; done"},
      {"a setsid grandchild whose parents both ended",
       "sh -c \"setsid sh -c 'echo \\$\\$ >> opened; sleep 300; exit' >/dev/null 2>&1 &\"\n"
       "while [ ! -s opened ]; do sleep 0.01; done"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string told;
    EXPECT_EXIT(
        {
          ::setenv(kOpenerMarkVariable, kStaleOpenerMark, 1);
          const std::string record = OpenerStandIns(c.opened);
          RootsSession();
          PackageStep step;
          Process tool = step.Start(
              ProcessStartOptions(L"/bin/sh", {L"-c", test_support::Wide(kToolLeavingASetsidChild)})
                  .SetFlags(0)
                  .SetWorkingDirectory(test_support::Wide(record)));
          const int escaped = AwaitAdopted(record + "/escaped", "the package's child");
          appcore::Opener::OpenWithResult(L"/tmp/some file.pdf");
          std::vector<int> opened;
          ChildAwait(
              [&] {
                std::ifstream pids(record + "/opened");
                opened.clear();
                for (int pid = 0; pids >> pid;) opened.push_back(pid);
                return !opened.empty() && std::all_of(opened.begin(), opened.end(), [](int pid) {
                  const std::optional<int> parent = DescentParentOf(pid);
                  return parent == ::getpid() || (parent && DescentParentOf(*parent) == ::getpid());
                }) && std::none_of(opened.begin(), opened.end(), [&](int pid) {
                  const std::optional<int> parent = DescentParentOf(pid);
                  return parent && IsStartedChild(*parent);
                });
              },
              "the adoption of what the opener left");
          const std::vector<detail::ProcessState> package =
              detail::PackageTree(detail::Descendants(::getpid()), tool.StartTime(), {tool.Pid()});
          const auto found = [&](int pid) {
            return std::any_of(package.begin(), package.end(),
                               [pid](const detail::ProcessState& p) { return p.pid == pid; });
          };
          Tell("package's child", found(escaped) ? "found" : "missed");
          Tell("tool", found(tool.Pid()) ? "found" : "missed");
          for (const int pid : opened) {
            Tell("opener's", std::to_string(pid) + (found(pid) ? " taken" : " left"));
          }
          for (const detail::ProcessState& process : detail::Descendants(::getpid())) {
            ::kill(process.pid, SIGKILL);
          }
          fs::remove_all(record);
          ::_exit(0);
        },
        ExitedWithCode(0), Into(told));
    EXPECT_EQ(Told(told, "package's child"), std::vector<std::string>{"found"}) << told;
    EXPECT_EQ(Told(told, "tool"), std::vector<std::string>{"found"}) << told;
    const std::vector<std::string> opened = Told(told, "opener's");
    EXPECT_FALSE(opened.empty()) << told;
    for (const std::string& line : opened) EXPECT_TRUE(line.ends_with(" left")) << told;
  }
}

}  // namespace
}  // namespace quor::remotehelper
