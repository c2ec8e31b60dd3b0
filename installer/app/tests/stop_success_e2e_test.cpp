// The built web-installer stopped once its package tool has succeeded: the run's end is claimed
// the moment the success is read, so SIGTERM or SIGINT 0.02 to 0.3 s after the events log shows
// "Installation result:", or while the run still reads the output of a child the package left
// holding it, ends 0 at once with the package installed and says why in the log; nothing more is
// started (the application a run with --run_after_install launches). The trigger is what the run
// wrote (its log line, the package's own record), and the verdict the order of the run's records,
// never a measured time.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <random>
#include <string>
#include <thread>

#include "core/text/tests/support/eventually.h"
#include "installer/app/tests/update_server_harness.h"

namespace stop_success_e2e {
namespace {

namespace fs = std::filesystem;
using namespace quor::shared::setup::web::testing;
using quor::Process;
using quor::shared::setup::web::testing::CountOf;

constexpr char kInstalledStop[] = "the package is installed; the run ends as it succeeded";
constexpr char kToolSucceeded[] = "Installation result:";

class StopSuccessE2eTest : public ::testing::Test {
 protected:
  // Publishes the sandbox's package; with `holder`, it leaves a child holding its output as it
  // exits 0, after recording its pid.
  void Publish(const InstallerSandbox& box, bool holder) {
    ASSERT_TRUE(server.Started());
    std::string script = MakePackage(box.Package());
    if (holder) {
      const std::string end = "exit 0\n";
      ASSERT_TRUE(script.ends_with(end));
      script.resize(script.size() - end.size());
      script += "(exec sleep 4) &\necho $$ > \"$record/exiting\"\n" + end;
    }
    server.PublishRules("kavro-desktop");
    server.PublishPackage("kavro-desktop", "kavro-desktop.sh", script);
  }

  Process Start(const InstallerSandbox& box) {
    return box.StartInstaller({"--config_path=" + box.WriteConfig(server.Domain())});
  }

  // The run's one outcome: 0 with the package installed, the stop told as outranked by the
  // package's success when the run met it, and never as a stop that ended the run.
  static void CheckSucceeded(const InstallerSandbox& box, int code, int signal) {
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(fs::exists(box.InstallLocation() + "/bin/integrity.checked"));
    const std::string log = box.LogText("-events.log");
    EXPECT_EQ(CountOf(log, "stopped by signal"), 0u) << log;
    EXPECT_LE(CountOf(log, "signal " + std::to_string(signal) + ": " + kInstalledStop), 1u)
        << log;
  }

  UpdateServer server;
  std::mt19937 random{20261217};
};

// The test process's children, over all its threads.
std::set<int> ChildrenOfTheTest() {
  std::set<int> children;
  for (const auto& task : fs::directory_iterator("/proc/self/task")) {
    std::ifstream list(task.path() / "children");
    for (int pid = 0; list >> pid;) children.insert(pid);
  }
  return children;
}

// While it lives, the test adopts what a run leaves behind when it ends: a program the run
// started that had not been reaped by the run shows among the test's children (running, or ended
// and not reaped) once the run has ended. Left() waits for those and reaps them, so that after it
// every program the run started has ended (one that ended early may have been reaped by the run
// itself, and is counted from its own record instead).
class AdoptedPrograms {
 public:
  AdoptedPrograms() : before_(ChildrenOfTheTest()) { ::prctl(PR_SET_CHILD_SUBREAPER, 1); }
  ~AdoptedPrograms() { ::prctl(PR_SET_CHILD_SUBREAPER, 0); }
  // The children the test did not have before the run, each waited for and reaped.
  std::size_t Left() {
    std::size_t count = 0;
    for (const int pid : ChildrenOfTheTest()) {
      if (before_.count(pid) != 0) continue;
      ++count;
      int status = 0;
      ::waitpid(pid, &status, 0);
    }
    return count;
  }

 private:
  std::set<int> before_;
};

// A run with --run_after_install whose package installs: it launches the sandbox's program,
// which writes its pid into the records at once.
class LaunchAfterSuccessTest : public StopSuccessE2eTest {
 protected:
  Process StartLaunching(const InstallerSandbox& box) {
    const std::string folder = box.Root() + "/app";
    fs::create_directories(folder);
    const std::string program = folder + "/launched.sh";
    WriteFile(program, "#!/bin/sh\necho $$ >> '" + Launches(box) + "'\n");
    fs::permissions(program, fs::perms::owner_all);
    const std::string edit =
        "app['SetupSettings']['InstallTypes']['Types'][0]['RunAfterInstall'] = "
        "{'BinaryName': 'launched.sh', 'FullBinaryPath': '" + folder + "'}\n";
    return box.StartInstaller(
        {"--config_path=" + box.WriteConfig(server.Domain(), edit), "--run_after_install"});
  }
  static std::string Launches(const InstallerSandbox& box) {
    return box.Records() + "/launches";
  }
  // How often the program started: each start writes its line at once, and AdoptedPrograms::Left
  // has waited for every start that was still running.
  static std::size_t Started(const InstallerSandbox& box) {
    return CountOf(ReadFile(Launches(box)), "\n");
  }
};

// Without a stop the program starts once. A stop of any kind soon after the package's success
// ends the run 0, and what it launched is read from the order of the run's records: the stop's
// record is written once it holds the run's end, the launch's before the program starts. A stop
// recorded before any launch leaves nothing launched; one recorded after the launch's record
// finds the program started at most once; a run that ended before the stop came started it once.
// A run whose stop did not come before its launch is tried again, until one did.
TEST_F(LaunchAfterSuccessTest, AStopAfterThePackageInstalledLaunchesNothing) {
  {
    InstallerSandbox box("Kavro Stop Launch");
    Publish(box, false);
    AdoptedPrograms adopted;
    Process run = StartLaunching(box);
    EXPECT_EQ(InstallerSandbox::Finish(run), 0);
    EXPECT_LE(adopted.Left(), 1u);
    EXPECT_EQ(Started(box), 1u) << "the program was not started once";
  }
  constexpr char kLaunchRecord[] = "[LaunchApp] run program: ";
  for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
    const std::string stopRecord = "signal " + std::to_string(signal) + ": ";
    bool beforeLaunch = false;
    for (int attempt = 0; attempt < 10 && !beforeLaunch; ++attempt) {
      // Spreads the stop's instants; which came first is read from the log, never from this.
      const std::chrono::milliseconds after(static_cast<int>(random() % 101));
      SCOPED_TRACE("signal " + std::to_string(signal) + " " + std::to_string(after.count()) +
                   " ms after the success, attempt " + std::to_string(attempt));
      InstallerSandbox box("Kavro Stop Launch");
      Publish(box, false);
      AdoptedPrograms adopted;
      Process run = StartLaunching(box);
      ASSERT_TRUE(quor::testing_support::Eventually([&] {
        return CountOf(box.LogText("-events.log"), kToolSucceeded) > 0 || !run.IsRunning();
      }));
      std::this_thread::sleep_for(after);
      ::kill(run.Pid(), signal);
      const int code = InstallerSandbox::Finish(run);
      const std::string log = box.LogText("-events.log");
      const std::size_t launch = log.find(kLaunchRecord);
      const std::size_t stop = log.find(stopRecord);
      EXPECT_LE(adopted.Left(), 1u);
      const std::size_t launched = Started(box);
      EXPECT_EQ(code, 0) << log;
      EXPECT_TRUE(fs::exists(box.InstallLocation() + "/bin/integrity.checked"));
      EXPECT_EQ(CountOf(log, "stopped by signal"), 0u) << log;
      EXPECT_LE(CountOf(log, kLaunchRecord), 1u) << log;
      if (stop == std::string::npos) {
        // The run ended before the stop came (or the stop waited for the run's own end).
        EXPECT_EQ(launched, 1u) << log;
        continue;
      }
      EXPECT_EQ(CountOf(log, stopRecord + kInstalledStop), 1u) << log;
      if (launch != std::string::npos && launch < stop) {
        EXPECT_LE(launched, 1u) << log;
        continue;
      }
      beforeLaunch = true;
      EXPECT_EQ(launch, std::string::npos) << "a launch after the stop's record: " << log;
      EXPECT_EQ(launched, 0u) << "a stop after the success launched the program: " << log;
    }
    EXPECT_TRUE(beforeLaunch) << "no stop of signal " << signal << " came before the launch";
  }
}

// SIGTERM and SIGINT from 0.02 to 0.3 s after the tool's success shows in the events log.
TEST_F(StopSuccessE2eTest, AStopJustAfterThePackageInstalledEndsTheRunAsItSucceeded) {
  struct Case {
    int signal;
    std::chrono::milliseconds after;
  };
  std::vector<Case> cases = {{SIGTERM, std::chrono::milliseconds(20)},
                             {SIGINT, std::chrono::milliseconds(100)},
                             {SIGTERM, std::chrono::milliseconds(300)}};
  for (int i = 0; i < 3; ++i) {
    cases.push_back({i % 2 == 0 ? SIGINT : SIGTERM,
                     std::chrono::milliseconds(20 + static_cast<int>(random() % 281))});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE("signal " + std::to_string(c.signal) + " " + std::to_string(c.after.count()) +
                 " ms after the success");
    InstallerSandbox box("Kavro Stop Success");
    Publish(box, false);
    Process run = Start(box);
    ASSERT_TRUE(quor::testing_support::Eventually([&] {
      return CountOf(box.LogText("-events.log"), kToolSucceeded) > 0 || !run.IsRunning();
    }));
    std::this_thread::sleep_for(c.after);
    ::kill(run.Pid(), c.signal);
    CheckSucceeded(box, InstallerSandbox::Finish(run), c.signal);
  }
}

// The package exits 0 leaving a child that holds its output, which the run reads on: a stop
// while it does ends 0, installed, the stop told and nothing of the package's waited for.
TEST_F(StopSuccessE2eTest, AStopWhileTheRunReadsWhatThePackageLeftEndsTheRunAsItSucceeded) {
  for (const int signal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE("signal " + std::to_string(signal));
    InstallerSandbox box("Kavro Stop Success");
    Publish(box, true);
    Process run = Start(box);
    const std::string exiting = box.Package().record + "/exiting";
    // The whole line: the shell makes the file before it writes the pid.
    ASSERT_TRUE(quor::testing_support::Eventually(
        [&] { return ReadFile(exiting).ends_with('\n') || !run.IsRunning(); }));
    // The package's script has ended (a zombie, or reaped) while its child holds the output.
    const std::string stat = "/proc/" + ReadFile(exiting).substr(0, ReadFile(exiting).find('\n')) +
                             "/stat";
    ASSERT_TRUE(quor::testing_support::Eventually([&] {
      const std::string line = ReadFile(stat);
      return line.empty() || line.find(") Z ") != std::string::npos;
    }));
    std::this_thread::sleep_for(std::chrono::milliseconds(20 + random() % 281));
    ::kill(run.Pid(), signal);
    const int code = InstallerSandbox::Finish(run);
    CheckSucceeded(box, code, signal);
    const std::string log = box.LogText("-events.log");
    EXPECT_EQ(CountOf(log, "signal " + std::to_string(signal) + ": " + kInstalledStop), 1u)
        << log;
  }
}

}  // namespace
}  // namespace stop_success_e2e
