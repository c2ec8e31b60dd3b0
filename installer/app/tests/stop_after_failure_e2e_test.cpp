// The built web-installer with the real dpkg, stopped around a failure or before one: a stop never
// hides what the run knows, and never makes a run that will fail end as a success. dpkg works on
// a database of the run's own: the run's mount namespace has private folders bound over
// /var/lib/dpkg, /var/log and /opt, so the machine's database is never touched. The oracles are
// dpkg's own exit (its package's maintainer script records when it runs and when it ends), the
// unstopped run's exit code and stderr line, and the order of the run's records.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/text/tests/support/eventually.h"
#include "installer/app/tests/installer_window_run.h"
#include "installer/app/tests/private_dpkg.h"
#include "installer/app/tests/update_server_harness.h"

namespace stop_after_failure_e2e {
namespace {

namespace fs = std::filesystem;
using namespace quor::shared::setup::web::testing;
using quor::Process;

constexpr char kSucceededStop[] = "the run ends as it succeeded";
constexpr char kToolSucceeded[] = "DEBUG <Entry::Setup> Installation result:";
constexpr char kDebFile[] = "kavro-desktop.deb";

// How a package's maintainer script ends: at once with 1, or once the test lets it go (a file
// appears; a bound of a minute only ends a hang) with 0 or 1.
enum class Postinst { kFails, kWaitsThenSucceeds, kWaitsThenFails };

class StopAfterFailureE2eTest : public ::testing::Test {
 protected:
  // The deb "kavro-stop" 1.1.0.0 holding /opt/kavro-stop/hello.txt, whose postinst marks
  // Marks(box)/postinst, then ends as `postinst` says; built by dpkg-deb, its bytes.
  static std::string BuildDeb(const InstallerSandbox& box, Postinst postinst) {
    const std::string tree = box.Root() + "/debtree";
    fs::remove_all(tree);
    fs::create_directories(Marks(box));
    fs::create_directories(tree + "/DEBIAN");
    fs::create_directories(tree + "/opt/kavro-stop");
    WriteFile(tree + "/DEBIAN/control",
              "Package: kavro-stop\nVersion: 1.1.0.0\nArchitecture: all\n"
              "Maintainer: Kavro <dev@kavro.example>\nDescription: stop test package\n");
    std::string script = "#!/bin/sh\n: > '" + Marks(box) + "/postinst'\n";
    if (postinst != Postinst::kFails) {
      script += "i=0\nwhile [ ! -e '" + Marks(box) +
                "/go' ] && [ $i -lt 1200 ]; do sleep 0.05; i=$((i + 1)); done\n";
    }
    script += postinst == Postinst::kWaitsThenSucceeds ? "exit 0\n" : "echo 'postinst: the "
                                                                      "service cannot start' "
                                                                      ">&2\nexit 1\n";
    WriteFile(tree + "/DEBIAN/postinst", script);
    fs::permissions(tree + "/DEBIAN/postinst", fs::perms::owner_all | fs::perms::group_read |
                                                   fs::perms::group_exec | fs::perms::others_read |
                                                   fs::perms::others_exec);
    WriteFile(tree + "/opt/kavro-stop/hello.txt", "hello\n");
    const std::string deb = box.Root() + "/" + kDebFile;
    std::string output;
    EXPECT_EQ(RunTool({"/usr/bin/dpkg-deb", "--root-owner-group", "-Znone", "--build", tree, deb},
                      &output),
              0)
        << output;
    return ReadFile(deb);
  }
  static std::string Marks(const InstallerSandbox& box) { return box.Records() + "/marks"; }

  // The configuration's first application installs the deb; `edit` is more Python on `d` and
  // `app`.
  static std::string WriteConfig(const InstallerSandbox& box, const UpdateServer& server,
                                 const std::string& edit = {}) {
    return box.WriteConfig(server.Domain(),
                           "app['SetupSettings']['InstallTypes']['Types'][0]['PackageType'] = "
                           "'deb'\n"
                           "app['SetupSettings']['InstallTypes']['Types'][0]['Url'] = "
                           "'/linux/" +
                               std::string(kDebFile) +
                               "'\n"
                               "app['SetupSettings']['InstallTypes']['Types'][0]['RequireElevation']"
                               " = False\n" +
                               edit);
  }

  void Publish(const InstallerSandbox& box, Postinst postinst) {
    ASSERT_TRUE(server.Started());
    server.PublishRules("kavro-desktop");
    server.PublishPackage("kavro-desktop", kDebFile, BuildDeb(box, postinst));
  }

  // Waits for the postinst's mark; false when the run ended first.
  static bool AwaitPostinst(const InstallerSandbox& box, const Process& run) {
    return quor::testing_support::Eventually(
               [&] { return fs::exists(Marks(box) + "/postinst") || !run.IsRunning(); }) &&
           fs::exists(Marks(box) + "/postinst");
  }

  // The stderr line without its log's path, which names the run's own log file.
  static std::string LineWithoutLog(const std::string& line) {
    return line.substr(0, line.find("; log: "));
  }

  UpdateServer server;
};

// Two applications, the second failing before its tool (its package is not published and the
// configuration skips its download's failure, so its setup finds no package file): the first
// one's dpkg is not the run's last word. A SIGTERM while that dpkg works, which then ends 0, ends
// the run 128 + N (or as the failure), never 0, and nothing says the run succeeded. The same
// stop with the first application alone ends 0 as its dpkg does.
TEST_F(StopAfterFailureE2eTest, AStopDuringASuccessfulToolEndsZeroOnlyWhenNothingAfterItCanFail) {
  const std::string second =
      "import copy\n"
      "second = copy.deepcopy(app)\n"
      "second['InternalName'] = 'KavroTools'\n"
      "second['ProductName'] = 'Kavro Tools'\n"
      "second['ExeName'] = 'kavro-tools'\n"
      "second['UpdateUrlName'] = 'kavro-tools'\n"
      "second['InstallLogName'] = 'kavro_tools_install'\n"
      "second['AppVersions'] = ['/rules/kavro-tools.json']\n"
      "second['SetupSettings']['InstallTypes']['Types'][0]['PackageType'] = 'sh'\n"
      "second['SetupSettings']['InstallTypes']['Types'][0]['Url'] = '/linux/kavro-tools.sh'\n"
      "second['SetupSettings']['SkipOnError']['Download'] = True\n"
      "d['AppSettings'].append(second)\n";
  struct Case {
    const char* name;
    bool withSecond;
    int signal;
  };
  const Case cases[] = {
      {"the second fails before its tool, SIGTERM", true, SIGTERM},
      {"the second fails before its tool, SIGINT", true, SIGINT},
      {"one application, SIGTERM", false, SIGTERM},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InstallerSandbox box("Kavro Stop Armed");
    const PrivateDpkg dpkg(box);
    Publish(box, Postinst::kWaitsThenSucceeds);
    server.PublishRules("kavro-tools");
    const std::string config = WriteConfig(box, server, c.withSecond ? second : "");
    if (c.withSecond) {
      // Without a stop: the run fails at the second application, after the first installed.
      fs::create_directories(Marks(box));
      WriteFile(Marks(box) + "/go", "");
      Process unstopped = dpkg.Start({"--silent", "--config_path=" + config});
      EXPECT_EQ(InstallerSandbox::Finish(unstopped), 2) << box.LogText("-events.log");
      EXPECT_EQ(CountOf(box.LogText("-events.log"), "ERROR <Entry::Setup> Installer not found"),
                1u)
          << box.LogText("-events.log");
      EXPECT_NE(dpkg.Stderr().find("(error type 22)"), std::string::npos) << dpkg.Stderr();
      dpkg.Reset();
      fs::remove_all(Marks(box));
      fs::create_directories(Marks(box));
      for (const auto& file : fs::directory_iterator(box.Logs())) fs::remove_all(file.path());
    }
    Process run = dpkg.Start({"--silent", "--config_path=" + config});
    ASSERT_TRUE(AwaitPostinst(box, run)) << box.LogText("-events.log");
    ::kill(run.Pid(), c.signal);
    // dpkg goes on to its own end once the stop has been logged.
    ASSERT_TRUE(quor::testing_support::Eventually(
        [&] { return CountOf(box.LogText("-events.log"), "stopped by signal") > 0; }));
    WriteFile(Marks(box) + "/go", "");
    const int code = InstallerSandbox::Finish(run);
    const std::string log = box.LogText("-events.log");
    EXPECT_EQ(dpkg.Status(), "install ok installed") << "dpkg ended 0 within the wait";
    EXPECT_EQ(CountOf(log, "DEBUG <Entry::Setup> Setup: Kavro Tools"), 0u)
        << "nothing is set up after a stop: " << log;
    if (c.withSecond) {
      EXPECT_TRUE(code == 128 + c.signal || code == 2) << code << "\n" << log;
      EXPECT_EQ(CountOf(log, kSucceededStop), 0u) << log;
      EXPECT_EQ(CountOf(log, "Успех"), 0u) << log;
      EXPECT_EQ(dpkg.Stderr().find("succeeded"), std::string::npos) << dpkg.Stderr();
    } else {
      EXPECT_EQ(code, 0) << log;
      EXPECT_EQ(CountOf(log, "signal " + std::to_string(c.signal) + ": the package is installed; " +
                                 kSucceededStop),
                1u)
          << log;
      EXPECT_EQ(dpkg.Stderr(), "");
    }
  }
}

// A stop at an instant drawn from the test's seed, 0 to 0.5 s after dpkg's postinst has marked
// that it fails: the run ends 2 with the unstopped run's line, whether the stop met dpkg still
// running, the run after dpkg's exit, or no run at all (it had ended first, and as the failure).
class FailureInstantTest : public StopAfterFailureE2eTest,
                           public ::testing::WithParamInterface<int> {};

TEST_P(FailureInstantTest, AStopSoonAfterAFailingDpkgEndsAsTheFailure) {
  InstallerSandbox box("Kavro Stop Failure " + std::to_string(GetParam()));
  const PrivateDpkg dpkg(box);
  Publish(box, Postinst::kFails);
  const std::string config = WriteConfig(box, server);
  Process unstopped = dpkg.Start({"--silent", "--config_path=" + config});
  ASSERT_EQ(InstallerSandbox::Finish(unstopped), 2) << box.LogText("-events.log");
  const std::string expected = LineWithoutLog(dpkg.Stderr());
  ASSERT_NE(expected, "") << "an unstopped failure says why";
  ASSERT_EQ(dpkg.Status(), "install ok half-configured") << "dpkg's own word: postinst failed";

  dpkg.Reset();
  fs::remove_all(Marks(box));
  fs::create_directories(Marks(box));
  const std::uint32_t seed = 20261218u + static_cast<std::uint32_t>(GetParam());
  std::mt19937 draw(seed);
  const std::chrono::microseconds after(draw() % 500001);
  SCOPED_TRACE("seed " + std::to_string(seed) + ": SIGTERM " + std::to_string(after.count()) +
               " us after the postinst failed");
  Process run = dpkg.Start({"--silent", "--config_path=" + config});
  ASSERT_TRUE(AwaitPostinst(box, run)) << box.LogText("-events.log");
  std::this_thread::sleep_for(after);
  ::kill(run.Pid(), SIGTERM);
  const int code = InstallerSandbox::Finish(run);
  const std::string log = box.LogText("-events.log");
  EXPECT_EQ(code, 2) << log;
  EXPECT_EQ(LineWithoutLog(dpkg.Stderr()), expected) << log;
  EXPECT_EQ(dpkg.Status(), "install ok half-configured");
}

INSTANTIATE_TEST_SUITE_P(TwentyInstants, FailureInstantTest, ::testing::Range(0, 20));

// A run with its window on a screen of its own, told to update at once (no welcome page), its
// dpkg stopped while the failing postinst waits: once dpkg has failed, the run ends 2 with the
// failure's line. No page waits for Retry, and the stages never run again.
TEST_F(StopAfterFailureE2eTest, AWindowedRunStoppedDuringAFailingDpkgEndsAsTheFailure) {
  InstallerSandbox box("Kavro Stop Window");
  const PrivateDpkg dpkg(box);
  Publish(box, Postinst::kWaitsThenFails);
  const std::string config = WriteConfig(box, server);
  // The failure's line, from a run without a window and without a stop.
  WriteFile(Marks(box) + "/go", "");
  Process unstopped = dpkg.Start({"--silent", "--config_path=" + config});
  ASSERT_EQ(InstallerSandbox::Finish(unstopped), 2) << box.LogText("-events.log");
  const std::string expected = LineWithoutLog(dpkg.Stderr());
  ASSERT_NE(expected, "") << "an unstopped failure says why";
  dpkg.Reset();
  fs::remove_all(Marks(box));
  fs::create_directories(Marks(box));
  for (const auto& file : fs::directory_iterator(box.Logs())) fs::remove_all(file.path());
  // As root: dpkg refuses every other user. The probe answers no root process, and this run
  // needs none: it is judged by its exit, its log and dpkg's database.
  quor::testing::InstallerWindowRun window(
      [&](const std::vector<std::string>& environment, unsigned) {
        return std::make_unique<Process>(
            dpkg.Start({"--config_path=" + config, "--update_immediately"}, environment));
      });
  ASSERT_TRUE(window.Started()) << window.Failure();
  ASSERT_TRUE(quor::testing_support::Eventually(
      [&] { return fs::exists(Marks(box) + "/postinst") || !window.Running(); },
      std::chrono::seconds(90)))
      << box.LogText("-events.log");
  ASSERT_TRUE(fs::exists(Marks(box) + "/postinst")) << box.LogText("-events.log");
  ::kill(window.Pid(), SIGTERM);
  ASSERT_TRUE(quor::testing_support::Eventually(
      [&] { return CountOf(box.LogText("-events.log"), "stopped by signal 15") > 0; }));
  WriteFile(Marks(box) + "/go", "");
  const std::optional<int> code = window.WaitForExit(std::chrono::seconds(60));
  const std::string log = box.LogText("-events.log");
  ASSERT_TRUE(code.has_value()) << "the run still waits after its stop: " << log;
  EXPECT_EQ(*code, 2) << log;
  EXPECT_EQ(dpkg.Status(), "install ok half-configured");
  EXPECT_EQ(CountOf(log, "DEBUG <Entry::Setup> Setup: "), 1u) << "the stages ran again: " << log;
  EXPECT_EQ(LineWithoutLog(dpkg.Stderr()), expected) << log;
}

}  // namespace
}  // namespace stop_after_failure_e2e
