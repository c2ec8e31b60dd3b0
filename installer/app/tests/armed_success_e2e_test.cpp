// The built web-installer with two applications: the run's success is armed before the last
// package tool that really runs, whatever the applications' places in the list. The second one
// already current runs no tool, so a stop right after the first one's tool succeeded ends 0 with
// it installed; when the second one still installs, the same stop ends 128 + N and the second
// one is never installed. The stop's moment is read from the run's log, never from a clock.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "core/text/tests/support/eventually.h"
#include "installer/app/tests/update_server_harness.h"

namespace armed_success_e2e {
namespace {

namespace fs = std::filesystem;
using namespace quor::shared::setup::web::testing;
using quor::Process;

constexpr char kInstalledStop[] = "the package is installed; the run ends as it succeeded";
constexpr char kToolSucceeded[] = "DEBUG <Entry::Setup> Installation result:";
constexpr char kSecondProduct[] = "Kavro Tools";  // as the configuration names it
// A stop that met the run is logged "signal N: ..." (a stop that ends it as it succeeded) or
// "stopped by signal N" (one that waits for the package's processes): either shows it came
// before the run's own end.
std::string StopRecords(const std::string& log, int signal) {
  const std::string n = std::to_string(signal);
  return std::to_string(CountOf(log, "signal " + n + ": ")) + "/" +
         std::to_string(CountOf(log, "stopped by signal " + n));
}

class ArmedSuccessE2eTest : public ::testing::Test {
 protected:
  // Kavro Desktop first, then Kavro Tools with its own rules and package, both served.
  std::string WriteConfig(const InstallerSandbox& box) const {
    return box.WriteConfig(server.Domain(),
                           "import copy\n"
                           "second = copy.deepcopy(app)\n"
                           "second['InternalName'] = 'KavroTools'\n"
                           "second['ProductName'] = 'Kavro Tools'\n"
                           "second['ExeName'] = 'kavro-tools'\n"
                           "second['UpdateUrlName'] = 'kavro-tools'\n"
                           "second['InstallLogName'] = 'kavro_tools_install'\n"
                           "second['AppVersions'] = ['/rules/kavro-tools.json']\n"
                           "second['SetupSettings']['InstallTypes']['Types'][0]['Url'] = "
                           "'/linux/kavro-tools.sh'\n"
                           "d['AppSettings'].append(second)\n");
  }

  static PackageScript SecondPackage(const InstallerSandbox& box) {
    PackageScript script = box.Package();
    script.record = box.Records() + "/tools";
    script.product = kSecondProduct;
    script.exe_name = "kavro-tools";
    return script;
  }
  static std::string Location(const InstallerSandbox& box, const std::string& product) {
    return box.Prefix() + "/Kavro/" + product;
  }

  // Both packages published; the second one, when `holds`, waits after its start until it is
  // stopped (a bound of a minute only ends a hang, and then it fails the install).
  void Publish(const InstallerSandbox& box, bool holds) {
    ASSERT_TRUE(server.Started());
    server.PublishRules("kavro-desktop");
    server.PublishRules("kavro-tools");
    server.PublishPackage("kavro-desktop", "kavro-desktop.sh", MakePackage(box.Package()));
    std::string second = MakePackage(SecondPackage(box));
    if (holds) {
      const std::string started = "echo 'install progress: 10'\n";
      const std::size_t at = second.find(started);
      ASSERT_NE(at, std::string::npos);
      second.insert(at + started.size(),
                    ": > \"$record/started\"\n"
                    "i=0\n"
                    "while [ $i -lt 1200 ]; do sleep 0.05; i=$((i + 1)); done\n"
                    "exit 9\n");
    }
    server.PublishPackage("kavro-tools", "kavro-tools.sh", second);
  }

  // Publishes both packages, the first one naming the version before the served one in the
  // updater file, and runs the installer without a stop: Kavro Tools is left current and Kavro
  // Desktop still to update. The run's records and logs go, so that only the next run's show.
  void InstallSecondAsCurrent(const InstallerSandbox& box) {
    PackageScript older = box.Package();
    older.version = "1.0.0.0";
    server.PublishPackage("kavro-desktop", "kavro-desktop.sh", MakePackage(older));
    ASSERT_EQ(box.RunInstaller({"--config_path=" + WriteConfig(box)}), 0)
        << box.LogText("-events.log");
    ASSERT_TRUE(fs::exists(box.Records() + "/tools/argv")) << box.LogText("-events.log");
    Publish(box, false);
    for (const std::string& folder : {box.Records() + "/package", box.Records() + "/tools"}) {
      fs::remove_all(folder);
    }
    for (const auto& file : fs::directory_iterator(box.Logs())) fs::remove_all(file.path());
  }

  // Starts the run, waits for the log's record of the first package tool's success and stops
  // the run at once; its exit code. `met` tells whether the stop came before the run's own end.
  int StopAfterFirstSuccess(const InstallerSandbox& box, int signal, bool& met) {
    Process run = box.StartInstaller({"--config_path=" + WriteConfig(box)});
    EXPECT_TRUE(quor::testing_support::Eventually([&] {
      return CountOf(box.LogText("-events.log"), kToolSucceeded) > 0 || !run.IsRunning();
    }));
    ::kill(run.Pid(), signal);
    const int code = InstallerSandbox::Finish(run);
    met = StopRecords(box.LogText("-events.log"), signal) != "0/0";
    return code;
  }

  UpdateServer server;
};

// The second application is current: the first one's tool is the last that runs, so its success
// is the run's, and a stop that meets the run after it ends 0 and says so. A run may end on its
// own before the stop arrives; then it ended 0 too and is tried again, until one stop met it.
class SecondCurrentTest : public ArmedSuccessE2eTest, public ::testing::WithParamInterface<int> {};

TEST_P(SecondCurrentTest, AStopAfterTheFirstToolSucceededEndsZero) {
  const int signal = GetParam();
  bool met = false;
  for (int attempt = 0; attempt < 10 && !met; ++attempt) {
    SCOPED_TRACE("attempt " + std::to_string(attempt));
    InstallerSandbox box;
    Publish(box, false);
    InstallSecondAsCurrent(box);
    if (HasFatalFailure()) return;
    const int code = StopAfterFirstSuccess(box, signal, met);
    const std::string log = box.LogText("-events.log");
    EXPECT_EQ(code, 0) << log;
    EXPECT_TRUE(fs::exists(box.InstallLocation() + "/bin/integrity.checked"));
    // The second package never ran: the check found it current.
    EXPECT_TRUE(fs::exists(box.Records() + "/package/argv"));
    EXPECT_FALSE(fs::exists(box.Records() + "/tools/argv"));
    EXPECT_EQ(CountOf(log, "DEBUG <Entry::Setup> Skip setup: is last version"), 1u) << log;
    EXPECT_EQ(CountOf(log, kToolSucceeded), 1u) << log;
    if (!met) continue;
    EXPECT_EQ(CountOf(log, "signal " + std::to_string(signal) + ": " + kInstalledStop), 1u) << log;
    EXPECT_EQ(CountOf(log, "stopped by signal"), 0u) << log;
  }
  EXPECT_TRUE(met) << "no stop met the run after the first package's success";
}

INSTANTIATE_TEST_SUITE_P(Signals, SecondCurrentTest, ::testing::Values(SIGTERM, SIGINT, SIGHUP),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return std::string(sigabbrev_np(info.param));
                         });

// Both applications install: the first one's success is not the run's, so the same stop ends
// 128 + N, with the first one installed and the second one, held after its start, never.
TEST_F(ArmedSuccessE2eTest, BothToInstallAStopAfterTheFirstToolSucceededEnds128PlusN) {
  for (const int signal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE("signal " + std::to_string(signal));
    InstallerSandbox box;
    Publish(box, true);
    bool met = false;
    const int code = StopAfterFirstSuccess(box, signal, met);
    const std::string log = box.LogText("-events.log");
    EXPECT_TRUE(met) << "the second package holds the run until the stop: " << log;
    EXPECT_EQ(code, 128 + signal) << log;
    EXPECT_EQ(CountOf(log, kInstalledStop), 0u) << log;
    EXPECT_EQ(CountOf(log, kToolSucceeded), 1u) << log;
    EXPECT_TRUE(fs::exists(box.InstallLocation() + "/bin/integrity.checked"));
    EXPECT_FALSE(fs::exists(Location(box, kSecondProduct) + "/bin/integrity.checked"));
  }
}

}  // namespace
}  // namespace armed_success_e2e
