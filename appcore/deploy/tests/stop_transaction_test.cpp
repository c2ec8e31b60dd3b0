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

// The standard output of a shell command line; empty when it failed.
std::string CommandOutput(const std::string& command) {
  std::string text;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return text;
  char buffer[512];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) text.append(buffer, n);
  ::pclose(pipe);
  return text;
}

// A maintainer script: marks its start, pauses, and fails when asked.
std::string SlowScript(const std::string& mark, bool fails) {
  return ": > " + mark + "\nsleep " + kScriptPause + "\n" + (fails ? "exit 1\n" : "exit 0\n");
}

// A deb "quorslow" 1.0 holding /opt/quorslow/hello.txt whose preinst and postinst pause; the
// preinst marks /began inside the root dpkg runs it in.
std::string BuildSlowDeb(const std::string& folder, bool fails) {
  const std::string tree = folder + "/debtree";
  WriteFile(tree + "/DEBIAN/control",
            "Package: quorslow\nVersion: 1.0\nArchitecture: all\nMaintainer: Test <t@example.org>\n"
            "Description: test package\n");
  WriteFile(tree + "/DEBIAN/preinst", "#!/bin/sh\n" + SlowScript("/began", fails), 0755);
  WriteFile(tree + "/DEBIAN/postinst", "#!/bin/sh\n" + SlowScript("/configured", false), 0755);
  WriteFile(tree + "/opt/quorslow/hello.txt", "hello\n");
  return test_support::RunDpkgDeb(tree, folder + "/quorslow.deb");
}

// A relocatable rpm "quorslow" 1.0 holding <prefix>/hello.txt whose %pre and %post pause; %pre
// marks <folder>/began.
std::string BuildSlowRpm(const std::string& folder, bool fails) {
  WriteFile(folder + "/quorslow.recipe",
            "Name: quorslow\nVersion: 1.0\nRelease: 1\nSummary: test package\nLicense: MIT\n"
            "BuildArch: noarch\nPrefix: /opt/quorslow\n%description\ntest package\n"
            "%pre\n" +
                SlowScript(folder + "/began", fails) + "%post\n" +
                SlowScript(folder + "/configured", false) +
                "%install\nmkdir -p %{buildroot}/opt/quorslow\n"
                "echo hello > %{buildroot}/opt/quorslow/hello.txt\n"
                "%files\n/opt/quorslow/hello.txt\n");
  return test_support::RunRpmbuild(folder, "quorslow");
}

// A private root in which dpkg can run maintainer scripts: it runs them chrooted there, so the
// root holds the shell and sleep with the libraries they load.
void MakeScriptRoot(const std::string& root) {
  fs::create_directories(root + "/var/lib/dpkg");
  for (const char* program : {"/bin/sh", "/bin/sleep"}) {
    const std::string real = fs::canonical(program);
    std::string files = program;
    files += "\n" + CommandOutput("ldd '" + real + "' | grep -o '/[^ ]*'");
    std::size_t at = 0;
    while (at < files.size()) {
      std::size_t end = files.find('\n', at);
      if (end == std::string::npos) end = files.size();
      const std::string file = files.substr(at, end - at);
      at = end + 1;
      if (file.empty()) continue;
      fs::create_directories(fs::path(root + file).parent_path());
      fs::copy_file(fs::canonical(file), root + file, fs::copy_options::overwrite_existing);
      fs::permissions(root + file, fs::perms::owner_all | fs::perms::group_exec |
                                       fs::perms::others_exec);
    }
  }
}

struct TransactionCase {
  PackageType type;
  int run;
  std::uint32_t Seed() const { return 20261217u + static_cast<std::uint32_t>(run); }
  int Signal() const { return kTransactionStopSignals[run % 3]; }
  bool Fails() const { return run % kFailingEvery == kFailingEvery - 1; }
  const char* Tool() const { return type == PackageType::kDeb ? "dpkg" : "rpm"; }
};

class StopTransactionTest : public appcore::testing::LogCaptureTest,
                            public ::testing::WithParamInterface<std::tuple<PackageType, int>> {
 protected:
  void SetUp() override {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    LogCaptureTest::SetUp();
    const TransactionCase c = Case();
    if (const char* given = std::getenv(kFolderVariable)) {
      folder_ = given;
    } else {
      own_.emplace();
      folder_ = own_->Path();
      ::setenv(kFolderVariable, folder_.c_str(), 1);
      if (c.type == PackageType::kDeb) {
        MakeScriptRoot(Root());
        BuildSlowDeb(folder_, c.Fails());
      } else {
        fs::create_directories(Home());
        BuildSlowRpm(folder_, c.Fails());
      }
    }
    seams_.PackageRoot(c.type == PackageType::kDeb ? Root() : std::string());
    seams_.HomeFolder(Home());
  }
  void TearDown() override {
    if (own_) ::unsetenv(kFolderVariable);
    LogCaptureTest::TearDown();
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

  std::optional<testing_support::TempDir> own_;
  std::string folder_;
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
        TellAtChildEnd([this] {
          for (const std::wstring& line : Log().Matching(L"<StopOnSignals>")) {
            Tell("log", ToUtf8(line));
          }
        });
        const std::string package = Package();
        const bool per_user = c.type == PackageType::kRpm;
        const std::string prefix = Prefix();
        const std::string log = folder_ + "/install.log";
        std::thread([c, package, per_user, prefix, log] {
          const deployers::DeployResult result =
              test_support::InstallPackage(c.type, package, {}, per_user, prefix, log);
          // The run goes on to its end as the pipeline's would.
          Tell("returned", result.Succeeded() ? "installed" : "failed");
          QuickExit(result.Succeeded() ? 0 : 1);
        }).detach();
        const std::string began = Began();
        ChildAwait([&] { return fs::exists(began); }, "the package's first script");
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

}  // namespace
}  // namespace quor::remotehelper
