// Stops at random instants while a package manager's transaction runs: real dpkg in a private
// root, real rpm with the run's private database, each with a package whose scripts take a while
// (some of them failing). The run is a child process that really ends, as the silent run's last
// package would (stop_child.h). The tool ends well within the wait, so its own outcome decides:
// a success ends the run 0 with the package installed, a failure ends it as that failure does
// without a stop (the install returns its failure), and the database, read by the real tools
// once the child has ended, never holds a package half-installed, unpacked or needing
// reinstallation.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>

#include "appcore/deploy/stop_signals.h"
#include "appcore/deploy/tests/deploy_test_support.h"
#include "appcore/deploy/tests/stop_child.h"
#include "appcore/framework/tests/framework_test_support.h"
#include "core/runtime/quick_exit.h"

namespace quor::remotehelper {
namespace {

using deployers::PackageType;
using test_support::ChildAwait;
using test_support::ChildAwaitEnd;
using test_support::CommandOutput;
using test_support::Into;
using test_support::ReadFile;
using test_support::Shell;
using test_support::Tell;
using test_support::TellAtChildEnd;
using test_support::Told;
using test_support::WriteFile;
namespace fs = std::filesystem;

// The death test's child runs the test again from its start: it takes the parent's folder, and
// the packages built there, from this variable.
constexpr char kFolderVariable[] = "QUOR_TEST_TRANSACTION_FOLDER";
constexpr int kTransactionStopSignals[] = {SIGTERM, SIGINT, SIGHUP};
// How long each of the package's two scripts takes, and the span after the first one began in
// which the stop lands: well inside the transaction.
constexpr char kScriptPause[] = "0.4";
constexpr int kStopSpanUs = 500000;
// A failing package's run ends after its first script: its stops land within that script.
constexpr int kFailingStopSpanUs = 300000;
// Every fourth run's package fails in its first script, after its pause.
constexpr int kFailingEvery = 4;

// A maintainer script: marks its start, pauses, and fails when asked.
std::string SlowScript(const std::string& mark, const std::string& pause, bool fails) {
  return ": > " + mark + "\nsleep " + pause + "\n" + (fails ? "exit 1\n" : "exit 0\n");
}

// The package "quorslow": its version, and how its first and second scripts (preinst and
// postinst, %pre and %post) pause, the first one failing when asked.
struct SlowPackage {
  std::string version = "1.0";
  bool fails = false;
  std::string first_pause = kScriptPause;
  std::string second_pause = kScriptPause;
};

// A deb of the package, built in `folder`, holding /opt/quorslow/hello.txt (its version); the
// preinst marks `began` inside the root dpkg runs it in.
std::string BuildQuorslowDeb(const std::string& folder, const std::string& began,
                             const SlowPackage& package) {
  const std::string tree = folder + "/debtree";
  WriteFile(tree + "/DEBIAN/control", "Package: quorslow\nVersion: " + package.version +
                                          "\nArchitecture: all\nMaintainer: Test <t@example.org>\n"
                                          "Description: test package\n");
  WriteFile(tree + "/DEBIAN/preinst",
            "#!/bin/sh\n" + SlowScript(began, package.first_pause, package.fails), 0755);
  WriteFile(tree + "/DEBIAN/postinst",
            "#!/bin/sh\n" + SlowScript("/configured", package.second_pause, false), 0755);
  WriteFile(tree + "/opt/quorslow/hello.txt", package.version + "\n");
  return test_support::RunDpkgDeb(tree, folder + "/quorslow.deb");
}

// A relocatable rpm of the package, built in `folder`, holding <prefix>/hello.txt (its
// version); %pre marks `began`.
std::string BuildQuorslowRpm(const std::string& folder, const std::string& began,
                             const SlowPackage& package) {
  WriteFile(folder + "/quorslow.recipe",
            "Name: quorslow\nVersion: " + package.version +
                "\nRelease: 1\nSummary: test package\nLicense: MIT\n"
                "BuildArch: noarch\nPrefix: /opt/quorslow\n%description\ntest package\n"
                "%pre\n" +
                SlowScript(began, package.first_pause, package.fails) + "%post\n" +
                SlowScript(folder + "/configured", package.second_pause, false) +
                "%install\nmkdir -p %{buildroot}/opt/quorslow\n"
                "echo " +
                package.version +
                " > %{buildroot}/opt/quorslow/hello.txt\n"
                "%files\n/opt/quorslow/hello.txt\n");
  test_support::RunRpmbuild(folder, "quorslow");
  return folder + "/top/RPMS/noarch/quorslow-" + package.version + "-1.noarch.rpm";
}

// A deb "quorslow" 1.0 whose preinst and postinst pause; the preinst marks /began.
std::string BuildSlowDeb(const std::string& folder, bool fails) {
  return BuildQuorslowDeb(folder, "/began", {.fails = fails});
}

// A rpm "quorslow" 1.0 whose %pre and %post pause; %pre marks <folder>/began.
std::string BuildSlowRpm(const std::string& folder, bool fails) {
  return BuildQuorslowRpm(folder, folder + "/began", {.fails = fails});
}

// In the run's child: the stop's records are told as the child ends; the package is installed
// (per-user for rpm) on a thread of its own that goes on to the run's end as the pipeline's would,
// "returned" telling how the install came back; and this returns once the package's first script
// has marked `began`.
template <class StopRecords>
void InstallInChild(StopRecords stop_records, PackageType type, const std::string& package,
                    const std::string& prefix, const std::string& log, const std::string& began) {
  TellAtChildEnd([stop_records] {
    for (const std::wstring& line : stop_records()) Tell("log", ToUtf8(line));
  });
  std::thread([type, package, prefix, log] {
    const deployers::DeployResult result =
        test_support::InstallPackage(type, package, {}, type == PackageType::kRpm, prefix, log);
    Tell("returned", result.Succeeded() ? "installed" : "failed");
    QuickExit(result.Succeeded() ? 0 : 1);
  }).detach();
  ChildAwait([&] { return fs::exists(began); }, "the package's first script");
}

struct TransactionCase {
  PackageType type;
  int run;
  std::uint32_t Seed() const { return 20261217u + static_cast<std::uint32_t>(run); }
  int Signal() const { return kTransactionStopSignals[run % 3]; }
  bool Fails() const { return run % kFailingEvery == kFailingEvery - 1; }
  const char* Tool() const { return type == PackageType::kDeb ? "dpkg" : "rpm"; }
};

// A test whose run is a death test's child: the parent makes the folder and what goes into it
// (Prepare), the child takes them over from kFolderVariable.
class ChildRunTest : public appcore::testing::LogCaptureTest,
                     public ::testing::WithParamInterface<std::tuple<PackageType, int>> {
 protected:
  void SetUp() override {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    LogCaptureTest::SetUp();
    if (const char* given = std::getenv(kFolderVariable)) {
      folder_ = given;
    } else {
      own_.emplace();
      folder_ = own_->Path();
      ::setenv(kFolderVariable, folder_.c_str(), 1);
      Prepare();
    }
  }
  void TearDown() override {
    if (own_) ::unsetenv(kFolderVariable);
    LogCaptureTest::TearDown();
  }
  virtual void Prepare() = 0;

  std::optional<testing_support::TempDir> own_;
  std::string folder_;
};

class StopTransactionTest : public ChildRunTest {
 protected:
  void SetUp() override {
    ChildRunTest::SetUp();
    seams_.PackageRoot(Case().type == PackageType::kDeb ? Root() : std::string());
    seams_.HomeFolder(Home());
  }
  void Prepare() override {
    const TransactionCase c = Case();
    if (c.type == PackageType::kDeb) {
      test_support::MakeScriptRoot(Root());
      BuildSlowDeb(folder_, c.Fails());
    } else {
      fs::create_directories(Home());
      BuildSlowRpm(folder_, c.Fails());
    }
  }

  TransactionCase Case() const {
    return {std::get<0>(GetParam()), std::get<1>(GetParam())};
  }
  std::string Root() const { return folder_ + "/root"; }
  std::string Home() const { return folder_ + "/home"; }
  std::string Prefix() const { return folder_ + "/prefix"; }
  std::string Package() const {
    return Case().type == PackageType::kDeb ? folder_ + "/quorslow.deb"
                                            : folder_ + "/top/RPMS/noarch/quorslow-1.0-1.noarch.rpm";
  }
  // Where the package's first script marks its start.
  std::string Began() const {
    return Case().type == PackageType::kDeb ? Root() + "/began" : folder_ + "/began";
  }

  // dpkg's status of the package in the root ("install ok installed"); empty when it knows none.
  std::string DebStatus() const {
    return CommandOutput("dpkg-query --admindir='" + Root() +
                  "/var/lib/dpkg' --show --showformat='${Status}' quorslow 2>/dev/null");
  }
  bool RpmInstalled() const {
    return Shell("rpm --dbpath '" + Home() +
                 "/.local/share/local_rpm_db' --query quorslow >/dev/null 2>&1") == 0;
  }
  std::string InstalledFile() const {
    return Case().type == PackageType::kDeb ? Root() + "/opt/quorslow/hello.txt"
                                            : Prefix() + "/hello.txt";
  }

  test_support::SeamsGuard seams_;
};

TEST_P(StopTransactionTest, AStopWhileTheToolRunsEndsAsTheToolEnds) {
  const TransactionCase c = Case();
  std::mt19937 random(c.Seed());
  const std::chrono::microseconds at(random() % (c.Fails() ? kFailingStopSpanUs : kStopSpanUs));
  const int signal = c.Signal();
  SCOPED_TRACE(std::string(c.Tool()) + ", seed " + std::to_string(c.Seed()) + ", signal " +
               std::to_string(signal) + " " + std::to_string(at.count()) +
               " us after the first script began" + (c.Fails() ? ", failing package" : ""));
  int status = -1;
  std::string told;
  EXPECT_EXIT(
      {
        // As a silent run's last package: its success is the run's.
        StopOnSignals();
        ClaimEndWhenInstalled();
        InstallInChild([this] { return Log().Matching(L"<StopOnSignals>"); }, c.type, Package(),
                       Prefix(), folder_ + "/install.log", Began());
        std::this_thread::sleep_for(at);
        ::kill(::getpid(), signal);
        ChildAwaitEnd();
      },
      [&status](int exit_status) {
        status = exit_status;
        return true;
      },
      Into(told));
  ASSERT_TRUE(WIFEXITED(status)) << status << "\n" << told;
  const int code = WEXITSTATUS(status);
  const bool installed =
      c.type == PackageType::kDeb ? DebStatus() == "install ok installed" : RpmInstalled();
  std::printf("[ outcome  ] %s, signal %d after %lld us%s: exit %d, %s\n", c.Tool(), signal,
              static_cast<long long>(at.count()), c.Fails() ? " (failing package)" : "", code,
              installed ? "installed" : "absent");
  const std::vector<std::string> log = Told(told, "log");
  // The stop met the tool running: the run waited for it.
  EXPECT_EQ(log.empty() ? "" : log.front(),
            "INFO <StopOnSignals> stopped by signal " + std::to_string(signal) +
                "; waiting up to 30 s for the package's processes")
      << told;
  if (!c.Fails()) {
    EXPECT_EQ(code, 0) << "the tool succeeded within the wait, but the run ended as stopped\n"
                       << told;
    EXPECT_EQ(log.empty() ? "" : log.back(),
              "INFO <StopOnSignals> signal " + std::to_string(signal) + ": " +
                  ToUtf8(kInstalledStopText))
        << told;
    EXPECT_TRUE(fs::exists(InstalledFile()));
    // A success ends the run where the stop is: the install never returns into it.
    EXPECT_EQ(Told(told, "returned"), std::vector<std::string>{}) << told;
  } else {
    // The tool's failure is the run's, as without a stop: the install returns it.
    EXPECT_EQ(code, 1) << "the tool failed, but the run did not end as that failure\n" << told;
    EXPECT_EQ(Told(told, "returned"), std::vector<std::string>{"failed"}) << told;
    const std::string last = log.empty() ? "" : log.back();
    EXPECT_NE(last.find("failed with code 1; the run ends as that failure"), std::string::npos)
        << told;
    EXPECT_FALSE(fs::exists(InstalledFile()));
  }
  EXPECT_EQ(installed, !c.Fails()) << "a stop changed what the package's own run gives";
  if (c.type == PackageType::kDeb) {
    const std::string state = DebStatus();
    for (const char* cut : {"half-installed", "unpacked", "half-configured", "reinstreq"}) {
      EXPECT_EQ(state.find(cut), std::string::npos) << state;
    }
  }
}

// One run a test: 22 stops for each tool, the signals in turn, every fourth package failing.
INSTANTIATE_TEST_SUITE_P(
    RandomInstants, StopTransactionTest,
    ::testing::Combine(::testing::Values(PackageType::kDeb, PackageType::kRpm),
                       ::testing::Range(0, 22)),
    [](const ::testing::TestParamInfo<std::tuple<PackageType, int>>& info) {
      return std::string(std::get<0>(info.param) == PackageType::kDeb ? "Dpkg" : "Rpm") +
             std::to_string(std::get<1>(info.param));
    });

// What happens to the run in one of the outcome tests, the package's tool being a real dpkg or
// rpm behind a wrapper that notes the tool's own exit code once it ends, whenever that is.
enum class Scene {
  kOneStop,           // one stop; the tool succeeds well within the wait
  kOneStopFailing,    // one stop; a fresh install whose first script fails
  kSecondSignal,      // a stop, and a second signal a moment later
  kKilled,            // the run is killed (SIGKILL) while the tool works
  kPastTheBound,      // one stop; the second script sleeps past the (shortened) wait
  kReinstallFailing,  // one stop; the same version again, its first script failing
  kUpgradeFailing,    // one stop; a newer version over the installed one, its first script failing
  kNotLast,           // one stop; the tool succeeds, but entries after its package are still to do
};
constexpr int kScenes = 8;
const char* const kSceneNames[kScenes] = {"OneStop",        "OneStopFailing", "SecondSignal",
                                          "Killed",         "PastTheBound",   "ReinstallFailing",
                                          "UpgradeFailing", "NotLast"};
// The shortened wait of kPastTheBound, and how long its second script sleeps.
constexpr std::chrono::milliseconds kShortWait{300};
constexpr char kLongPause[] = "1.5";

struct OutcomeCase {
  PackageType type;
  int run;
  Scene Kind() const { return static_cast<Scene>(run % kScenes); }
  std::uint32_t Seed() const { return 20261218u + static_cast<std::uint32_t>(run); }
  int Signal() const { return kTransactionStopSignals[run % 3]; }
  int SecondSignal() const { return kTransactionStopSignals[(run + 1) % 3]; }
  const char* Tool() const { return type == PackageType::kDeb ? "dpkg" : "rpm"; }
  // The package the run installs fails in its first script.
  bool Fails() const {
    return Kind() == Scene::kOneStopFailing || Kind() == Scene::kReinstallFailing ||
           Kind() == Scene::kUpgradeFailing;
  }
  // A version is installed before the run.
  bool Preinstalled() const {
    return Kind() == Scene::kReinstallFailing || Kind() == Scene::kUpgradeFailing;
  }
  std::string Version() const { return Kind() == Scene::kUpgradeFailing ? "2.0" : "1.0"; }
  // The span after the first script began in which the stop (or the kill) lands: inside the
  // tool's work.
  std::chrono::microseconds Span() const {
    return std::chrono::microseconds(Fails() ? kFailingStopSpanUs : kStopSpanUs);
  }
};

// The stops of the tool's own outcome: the tool runs behind a wrapper (the tools' folder seam)
// that writes "<its pid> <the tool's exit code> <alive|gone>" to <folder>/tool-end when the tool
// has ended, whether the run still lives or not: the last word says whether the run (the
// wrapper's parent, which sees the tool's end only once the wrapper exits) had ended by then. The test waits for that, then holds the run's exit against
// the tool's own word and the database against half states.
class StopOutcomeTest : public ChildRunTest {
 protected:
  void SetUp() override {
    ChildRunTest::SetUp();
    seams_.PackageRoot(Case().type == PackageType::kDeb ? Root() : std::string());
    seams_.HomeFolder(Home());
    seams_.ToolFolders({test_support::Wide(folder_ + "/tools")});
  }

  // The packages, the wrapped tools and the version installed before the run.
  void Prepare() override {
    const OutcomeCase c = Case();
    const std::string tools = folder_ + "/tools";
    const std::string real = CommandOutput(std::string("command -v ") + c.Tool());
    ASSERT_FALSE(real.empty()) << c.Tool();
    WriteFile(tools + "/" + c.Tool(),
              "#!/bin/sh\n'" + real.substr(0, real.size() - 1) +
                  "' \"$@\"\ncode=$?\n"
                  "state=$(sed 's/.*) //' /proc/$PPID/stat 2>/dev/null | cut -c1)\n"
                  "case \"$state\" in ''|Z|X) run=gone ;; *) run=alive ;; esac\n"
                  "echo \"$$ $code $run\" >'" + folder_ + "/tool-end.new'\nmv '" +
                  folder_ + "/tool-end.new' '" + folder_ + "/tool-end'\nexit $code\n",
              0755);
    SlowPackage package{.version = c.Version(), .fails = c.Fails()};
    if (c.Kind() == Scene::kPastTheBound) package.second_pause = kLongPause;
    const SlowPackage first{.first_pause = "0", .second_pause = "0"};
    if (c.type == PackageType::kDeb) {
      test_support::MakeScriptRoot(Root());
      BuildQuorslowDeb(folder_ + "/run", "/began", package);
      if (c.Preinstalled()) {
        const std::string deb = BuildQuorslowDeb(folder_ + "/first", "/began", first);
        ASSERT_EQ(
            Shell("PATH=$PATH:/sbin:/usr/sbin dpkg --root='" + Root() + "' --admindir='" + Root() +
                  "/var/lib/dpkg' --log='" + Root() + "/dpkg.log' --force-not-root -i '" + deb +
                  "' >'" + folder_ + "/first.log' 2>&1"),
            0)
            << ReadFile(folder_ + "/first.log");
      }
    } else {
      fs::create_directories(Database());
      fs::permissions(Home() + "/.local", fs::perms::owner_all);
      fs::permissions(Home() + "/.local/share", fs::perms::owner_all);
      fs::permissions(Database(), fs::perms::owner_all);
      const std::string rpmdb = CommandOutput("command -v rpmdb");
      fs::create_symlink(rpmdb.substr(0, rpmdb.size() - 1), tools + "/rpmdb");
      BuildQuorslowRpm(folder_ + "/run", Began(), package);
      if (c.Preinstalled()) {
        const std::string rpm = BuildQuorslowRpm(folder_ + "/first", Began(), first);
        ASSERT_EQ(Shell("rpm --dbpath '" + Database() + "' --initdb && rpm --dbpath '" +
                        Database() + "' --prefix '" + Prefix() + "' --upgrade --nodeps '" + rpm +
                        "' >'" + folder_ + "/first.log' 2>&1"),
                  0)
            << ReadFile(folder_ + "/first.log");
      }
    }
    // The first version's script marked its start too.
    fs::remove(Began());
  }

  OutcomeCase Case() const { return {std::get<0>(GetParam()), std::get<1>(GetParam())}; }
  std::string Root() const { return folder_ + "/root"; }
  std::string Home() const { return folder_ + "/home"; }
  std::string Database() const { return Home() + "/.local/share/local_rpm_db"; }
  std::string Prefix() const { return folder_ + "/prefix"; }
  std::string Package() const {
    return Case().type == PackageType::kDeb
               ? folder_ + "/run/quorslow.deb"
               : folder_ + "/run/top/RPMS/noarch/quorslow-" + Case().Version() + "-1.noarch.rpm";
  }
  std::string Began() const {
    return Case().type == PackageType::kDeb ? Root() + "/began" : folder_ + "/began";
  }
  // The database's word on the package: dpkg's "<status> <version>", rpm's "<version>"; empty
  // when it knows none.
  std::string DatabaseWord() const {
    if (Case().type == PackageType::kDeb) {
      return CommandOutput("dpkg-query --admindir='" + Root() +
                           "/var/lib/dpkg' --show --showformat='${Status} ${Version}' quorslow "
                           "2>/dev/null");
    }
    // rpm tells of a package it does not know on standard output, with exit code 1.
    return CommandOutput("known=$(rpm --dbpath '" + Database() +
                         "' --query --queryformat '%{VERSION}' quorslow 2>/dev/null) && "
                         "printf %s \"$known\"");
  }
  // What the database holds once the tool's transaction is whole: the run's version after the
  // tool's success, else the version before the run (or nothing).
  std::string Expected(bool succeeded) const {
    const OutcomeCase c = Case();
    const std::string version = succeeded ? c.Version() : c.Preinstalled() ? "1.0" : "";
    if (version.empty()) return c.type == PackageType::kDeb ? "not-installed" : "";
    return c.type == PackageType::kDeb ? "install ok installed " + version : version;
  }

  test_support::SeamsGuard seams_;
};

TEST_P(StopOutcomeTest, TheRunEndsAsTheToolsOwnWordAndTheTransactionStaysWhole) {
  const OutcomeCase c = Case();
  std::mt19937 random(c.Seed());
  const std::chrono::microseconds at(random() % c.Span().count());
  const std::chrono::microseconds second_at(random() % kFailingStopSpanUs);
  const int signal = c.Signal();
  SCOPED_TRACE(std::string(c.Tool()) + " " + kSceneNames[static_cast<int>(c.Kind())] + ", seed " +
               std::to_string(c.Seed()) + ", signal " + std::to_string(signal) + " " +
               std::to_string(at.count()) + " us after the first script began");
  int status = -1;
  std::string told;
  EXPECT_EXIT(
      {
        StopOptions options;
        if (c.Kind() == Scene::kPastTheBound) options.wait_limit = kShortWait;
        StopOnSignals(options);
        // As a silent run's last package: its success is the run's (but for a package with
        // entries after it).
        if (c.Kind() != Scene::kNotLast) ClaimEndWhenInstalled();
        InstallInChild([this] { return Log().Matching(L"<StopOnSignals>"); }, c.type, Package(),
                       Prefix(), folder_ + "/install.log", Began());
        std::this_thread::sleep_for(at);
        if (c.Kind() == Scene::kKilled) ::kill(::getpid(), SIGKILL);
        ::kill(::getpid(), signal);
        if (c.Kind() == Scene::kSecondSignal) {
          std::this_thread::sleep_for(second_at);
          ::kill(::getpid(), c.SecondSignal());
        }
        ChildAwaitEnd();
      },
      [&status](int exit_status) {
        status = exit_status;
        return true;
      },
      Into(told));
  // The tool goes on to its own end whatever became of the run.
  const std::string end_file = folder_ + "/tool-end";
  ASSERT_TRUE(testing_support::Eventually([&] { return fs::exists(end_file); }))
      << "the tool never ended\n"
      << told;
  std::istringstream end(ReadFile(end_file));
  int tool_pid = 0;
  int tool_code = -1;
  std::string run_at_tool_end;
  end >> tool_pid >> tool_code >> run_at_tool_end;
  const std::string word = DatabaseWord();
  const std::vector<std::string> log = Told(told, "log");
  std::string all_log;
  for (const std::string& line : log) all_log += line + "\n";
  std::printf("[ outcome  ] %s %s, signal %d after %lld us: run %s %d, tool %d, database \"%s\"\n",
              c.Tool(), kSceneNames[static_cast<int>(c.Kind())], signal,
              static_cast<long long>(at.count()), WIFEXITED(status) ? "exit" : "signal",
              WIFEXITED(status) ? WEXITSTATUS(status) : WTERMSIG(status), tool_code, word.c_str());

  // The tool was never cut: its exit is what its package's scripts make it (a tool killed by a
  // write into a pipe nobody reads would end 141), and the database holds the transaction whole.
  EXPECT_EQ(tool_code, c.Fails() ? 1 : 0) << told;
  for (const char* cut : {"half-installed", "unpacked", "half-configured", "reinstreq"}) {
    EXPECT_EQ(word.find(cut), std::string::npos) << word;
  }
  if (c.type == PackageType::kRpm || tool_code == 0 || c.Preinstalled()) {
    EXPECT_EQ(word, Expected(tool_code == 0));
  } else {
    // dpkg may keep or forget the record of a package whose first install failed.
    EXPECT_TRUE(word.empty() || word.starts_with("install ok not-installed") ||
                word.starts_with("deinstall ok config-files") ||
                word.starts_with("unknown ok not-installed"))
        << word;
  }

  if (c.Kind() == Scene::kKilled) {
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status << "\n" << told;
    return;
  }
  ASSERT_TRUE(WIFEXITED(status)) << status << "\n" << told;
  const int code = WEXITSTATUS(status);
  // The order of the two ends: the tool's word (0, or its failure) decides only a run that still
  // lived when the tool ended; a run that had ended first ended 128 + N.
  ASSERT_TRUE(run_at_tool_end == "alive" || run_at_tool_end == "gone") << run_at_tool_end;
  if (code == 0 || code == 1) {
    EXPECT_EQ(run_at_tool_end, "alive") << "the run ended " << code << " before its tool\n"
                                        << told;
  }
  if (run_at_tool_end == "gone") {
    EXPECT_GE(code, 128) << told;
  }
  const std::string still_runs = "signal " + std::to_string(signal) + ": ";
  const std::string unknown = "(pid " + std::to_string(tool_pid) +
                              ") still runs; whether the package gets installed is not known yet";
  if (code == 0) {
    // 0 only from the tool's own success within the wait, as the last package.
    EXPECT_EQ(tool_code, 0) << told;
    EXPECT_EQ(
        log.empty() ? "" : log.back(),
        "INFO <StopOnSignals> signal " + std::to_string(signal) + ": " + ToUtf8(kInstalledStopText))
        << told;
  } else if (code == 1) {
    // The tool's failure, as it ends without a stop.
    EXPECT_NE(tool_code, 0) << told;
    EXPECT_EQ(Told(told, "returned"), std::vector<std::string>{"failed"}) << told;
    EXPECT_NE(all_log.find("failed with code 1; the run ends as that failure"), std::string::npos)
        << told;
  } else {
    // An unfinished wait: 128 + N, the tool named as still running, its outcome unknown; or a
    // later signal once the tool's failure had become the run's.
    const bool named = all_log.find(still_runs) != std::string::npos &&
                       (all_log.find(unknown) != std::string::npos ||
                        (c.Kind() == Scene::kNotLast && tool_code == 0));
    const bool after_failure =
        tool_code != 0 && all_log.find("the run ends as that failure") != std::string::npos;
    EXPECT_TRUE(code == 128 + signal ||
                (c.Kind() == Scene::kSecondSignal && code == 128 + c.SecondSignal()))
        << code << "\n"
        << told;
    EXPECT_TRUE(named || after_failure) << "the run ended " << code << " without naming the tool\n"
                                        << told;
  }
  // Where the tool's end fell is known: the scene decides the run's exit exactly.
  switch (c.Kind()) {
    case Scene::kOneStop:
      EXPECT_EQ(code, 0) << told;
      break;
    case Scene::kOneStopFailing:
    case Scene::kReinstallFailing:
    case Scene::kUpgradeFailing:
      EXPECT_EQ(code, 1) << told;
      break;
    case Scene::kSecondSignal:
      // The second signal ends the wait at once: the run outlives the tool only when the tool
      // ended before the second signal came, and then the tool's word is the run's.
      if (run_at_tool_end == "alive" && code < 128) {
        EXPECT_EQ(code, tool_code == 0 ? 0 : 1) << told;
      }
      break;
    case Scene::kPastTheBound:
      EXPECT_EQ(code, 128 + signal) << told;
      EXPECT_NE(all_log.find(unknown), std::string::npos) << told;
      break;
    case Scene::kNotLast:
      // Installed, but the run is not done: stopped, naming what installed.
      EXPECT_EQ(code, 128 + signal) << told;
      EXPECT_NE(all_log.find("(pid " + std::to_string(tool_pid) +
                             ") ended 0: its package is installed; the entries after it are not "
                             "set up"),
                std::string::npos)
          << told;
      break;
    default:
      break;
  }
}

// 48 runs a tool, six of each scene, the signals in turn.
INSTANTIATE_TEST_SUITE_P(Scenes, StopOutcomeTest,
                         ::testing::Combine(::testing::Values(PackageType::kDeb, PackageType::kRpm),
                                            ::testing::Range(0, 6 * kScenes)),
                         [](const ::testing::TestParamInfo<std::tuple<PackageType, int>>& info) {
                           const int run = std::get<1>(info.param);
                           return std::string(std::get<0>(info.param) == PackageType::kDeb
                                                  ? "Dpkg"
                                                  : "Rpm") +
                                  kSceneNames[run % kScenes] + std::to_string(run);
                         });

}  // namespace
}  // namespace quor::remotehelper
