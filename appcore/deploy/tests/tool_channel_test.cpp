// What a package's scripts write reaches the install log, and never fails them: real dpkg in a
// private root and real rpm with the run's private database install packages whose scripts print
// to standard output under `set -e`, reopen /dev/stderr between lines, write 50 MB with a 4 MiB
// temporary folder, or leave a process behind that writes without end; and the tool goes on to
// its end when the run is killed, or stopped twice, while a script writes.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "appcore/deploy/stop_signals.h"
#include "appcore/deploy/tests/deploy_test_support.h"
#include "appcore/deploy/tests/stop_child.h"
#include "appcore/framework/tests/framework_test_support.h"
#include "core/runtime/quick_exit.h"
#include "core/text/tests/support/eventually.h"

namespace quor::remotehelper {
namespace {

using deployers::PackageType;
using test_support::CommandOutput;
using test_support::Into;
using test_support::Lines;
using test_support::ReadFile;
using test_support::ReadRecords;
using test_support::Shell;
using test_support::Tell;
using test_support::Told;
using test_support::WriteFile;
namespace fs = std::filesystem;

constexpr char kChannelFolderVariable[] = "QUOR_TEST_TOOL_CHANNEL_FOLDER";

// Three lines to standard output under `set -e` (each would end the script if its write failed),
// then 40 lines to standard error alternating its descriptor and a new open of /dev/stderr, then
// one more.
constexpr char kPrintingScript[] =
    "set -e\necho one\necho two\necho three\ni=1\nwhile [ $i -le 40 ]; do\n"
    "  if [ $((i % 2)) = 1 ]; then echo \"line $i\" >&2; else echo \"line $i\" >/dev/stderr; fi\n"
    "  i=$((i + 1))\ndone\necho last >&2\n";

// `lines` lines of 1000 bytes and a line feed to standard error, with shell built-ins only.
std::string FloodScript(int lines) {
  return "l=0123456789\nl=$l$l$l$l$l$l$l$l$l$l\nl=$l$l$l$l$l$l$l$l$l$l\ni=0\n"
         "while [ $i -lt " +
         std::to_string(lines) + " ]; do echo \"$l\" >&2; i=$((i + 1)); done\n";
}
constexpr int kFiftyMegabytes = 52429;

// A package named "quorchan" of the type whose (post-)install script is `script`; paths in the
// script are below `place` ("" for dpkg's root, which it runs its scripts in).
struct ChannelPackage {
  PackageType type;
  std::string folder;

  std::string Root() const { return folder + "/root"; }
  std::string Home() const { return folder + "/home"; }
  std::string Log() const { return folder + "/install.log"; }
  // Where a script's absolute path `path` is seen from outside.
  std::string Outside(const std::string& path) const {
    return (type == PackageType::kDeb ? Root() : folder) + path;
  }
  // What the script calls `path`.
  std::string Inside(const std::string& path) const {
    return type == PackageType::kDeb ? path : folder + path;
  }
  const char* Tool() const { return type == PackageType::kDeb ? "dpkg" : "rpm"; }

  std::string Build(const std::string& script) const {
    if (type == PackageType::kDeb) {
      test_support::MakeScriptRoot(Root());
      // /dev/stderr and /dev/stdout as the scripts' own descriptors, through the root's /proc.
      fs::create_directories(Root() + "/dev");
      fs::create_directories(Root() + "/proc");
      for (const char* stream : {"stdout", "stderr"}) {
        std::error_code exists;
        fs::create_symlink(std::string("/proc/self/fd/") + (stream[3] == 'o' ? "1" : "2"),
                           Root() + "/dev/" + stream, exists);
      }
      // A background job of the script reads /dev/null.
      ::mknod((Root() + "/dev/null").c_str(), S_IFCHR | 0666, makedev(1, 3));
      if (!fs::exists(Root() + "/proc/self")) {
        EXPECT_EQ(::mount("/proc", (Root() + "/proc").c_str(), nullptr, MS_BIND, nullptr), 0)
            << std::strerror(errno);
      }
      const std::string tree = folder + "/debtree";
      WriteFile(tree + "/DEBIAN/control",
                "Package: quorchan\nVersion: 1.0\nArchitecture: all\n"
                "Maintainer: Test <t@example.org>\nDescription: test package\n");
      WriteFile(tree + "/DEBIAN/postinst", "#!/bin/sh\n" + script, 0755);
      return test_support::RunDpkgDeb(tree, folder + "/quorchan.deb");
    }
    fs::create_directories(Home());
    return test_support::BuildScriptRpm(folder, "quorchan", script);
  }
  // The tool's own word that the package is installed.
  bool Installed() const {
    if (type == PackageType::kDeb) {
      return CommandOutput("dpkg-query --admindir='" + Root() +
                           "/var/lib/dpkg' --show --showformat='${Status}' quorchan "
                           "2>/dev/null") == "install ok installed";
    }
    return Shell("rpm --dbpath '" + Home() +
                 "/.local/share/local_rpm_db' --query quorchan >/dev/null 2>&1") == 0;
  }
  deployers::DeployResult Install(const std::string& package) const {
    return test_support::InstallPackage(type, package, {}, type == PackageType::kRpm,
                                        std::nullopt, Log());
  }
};

// True while the process exists and is no zombie.
bool Running(int pid) {
  const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
  const std::size_t close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

// The lines among `lines` that start with one of the prefixes, in order.
std::vector<std::string> Starting(const std::vector<std::string>& lines,
                                  std::initializer_list<const char*> prefixes) {
  std::vector<std::string> kept;
  for (const std::string& line : lines) {
    for (const char* prefix : prefixes) {
      if (line.starts_with(prefix)) {
        kept.push_back(line);
        break;
      }
    }
  }
  return kept;
}

// A 4 MiB tmpfs as $TMPDIR while it lives.
class SmallTemporaryFolder {
 public:
  explicit SmallTemporaryFolder(const std::string& path) : path_(path) {
    fs::create_directories(path_);
    if (::mount("tmpfs", path_.c_str(), "tmpfs", 0, "size=4m,mode=0777") != 0) {
      refusal_ = std::string("mounting a tmpfs was refused: ") + std::strerror(errno);
      return;
    }
    if (const char* old = std::getenv("TMPDIR")) previous_ = old;
    ::setenv("TMPDIR", path_.c_str(), 1);
  }
  ~SmallTemporaryFolder() {
    if (!refusal_.empty()) return;
    if (previous_) {
      ::setenv("TMPDIR", previous_->c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
    ::umount2(path_.c_str(), MNT_DETACH);
  }
  const std::string& Refusal() const { return refusal_; }

 private:
  std::string path_;
  std::string refusal_;
  std::optional<std::string> previous_;
};

class ToolChannelTest : public appcore::testing::LogCaptureTest,
                        public ::testing::WithParamInterface<PackageType> {
 protected:
  void SetUp() override {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    LogCaptureTest::SetUp();
    // A death test's child runs the test again from its start: it takes the parent's folder.
    if (const char* given = std::getenv(kChannelFolderVariable)) {
      package_.folder = given;
    } else {
      own_.emplace();
      package_.folder = own_->Path();
      ::setenv(kChannelFolderVariable, package_.folder.c_str(), 1);
    }
    package_.type = GetParam();
    seams_.PackageRoot(package_.type == PackageType::kDeb ? package_.Root() : std::string());
    seams_.HomeFolder(package_.Home());
  }
  void TearDown() override {
    ::umount2((package_.Root() + "/proc").c_str(), MNT_DETACH);
    if (own_) ::unsetenv(kChannelFolderVariable);
    LogCaptureTest::TearDown();
  }

  std::optional<test_support::TempFolder> own_;
  ChannelPackage package_;
  test_support::SeamsGuard seams_;
};

TEST_P(ToolChannelTest, EveryLineAScriptPrintsReachesTheLogOnceAndInOrder) {
  const std::string package = package_.Build(kPrintingScript);
  const deployers::DeployResult result = package_.Install(package);
  ASSERT_TRUE(result.Succeeded()) << ReadFile(package_.Log());
  EXPECT_TRUE(package_.Installed());
  const std::vector<test_support::Record> records = ReadRecords(package_.Log());
  EXPECT_EQ(Starting(Lines(records, 'o'), {"one", "two", "three"}),
            (std::vector<std::string>{"one", "two", "three"}));
  std::vector<std::string> expected;
  for (int i = 1; i <= 40; ++i) expected.push_back("line " + std::to_string(i));
  expected.push_back("last");
  EXPECT_EQ(Starting(Lines(records, 'e'), {"line ", "last"}), expected);
}

TEST_P(ToolChannelTest, FiftyMegabytesOfOutputNeverFailTheScriptOnASmallTemporaryFolder) {
  const SmallTemporaryFolder temporary(package_.folder + "/tmp");
  if (!temporary.Refusal().empty()) GTEST_SKIP() << temporary.Refusal();
  const std::string package = package_.Build("set -e\n" + FloodScript(kFiftyMegabytes) +
                                             ": > " + package_.Inside("/marker") + "\n");
  const deployers::DeployResult result = package_.Install(package);
  ASSERT_TRUE(result.Succeeded());
  EXPECT_TRUE(fs::exists(package_.Outside("/marker")));
  EXPECT_TRUE(package_.Installed());
  const std::vector<test_support::Record> records = ReadRecords(package_.Log());
  EXPECT_EQ(Starting(Lines(records, 'e'), {"0123456789"}).size(),
            static_cast<std::size_t>(kFiftyMegabytes));
  EXPECT_EQ(Lines(records, 'i'), std::vector<std::string>{}) << "nothing was left out";
}

// The script leaves a process writing without end: the run ends at the tail limit after the
// tool's end, saying so, and the process then meets a closed pipe; nothing of the run's (no file,
// deleted or not) takes what it writes meanwhile.
TEST_P(ToolChannelTest, AProcessLeftWritingEndsTheRunAtTheTailLimitAndThenMeetsAClosedPipe) {
  seams_.OutputTailLimit(std::chrono::milliseconds(300));
  const std::string pid_file = package_.Inside("/left");
  const std::string package = package_.Build("( while echo left >&2; do :; done ) &\necho $! > " +
                                             pid_file + "\nexit 0\n");
  std::packaged_task<bool()> install([&] { return package_.Install(package).Succeeded(); });
  std::future<bool> installed = install.get_future();
  std::thread run(std::move(install));
  const bool ended = installed.wait_for(testing_support::kHangLimit) == std::future_status::ready;
  const int left = std::stoi(ReadFile(package_.Outside("/left")));
  // Only what a hang needs: the run did not end while the process wrote.
  std::vector<std::string> holds;
  for (const char* fd : {"1", "2"}) {
    std::error_code error;
    holds.push_back(
        fs::read_symlink("/proc/" + std::to_string(left) + "/fd/" + fd, error).string());
  }
  if (!ended) ::kill(left, SIGKILL);
  run.join();
  ASSERT_TRUE(ended) << "the run waited for the process its package left";
  EXPECT_TRUE(installed.get());
  EXPECT_TRUE(package_.Installed());
  EXPECT_EQ(Log().Count(L"WARNING <LogProcess> The tool has ended, but a process it left behind "
                        L"still holds its standard error: reading it stops with "),
            1u)
      << test_support::ToString(Log().Matching(L"WARNING"));
  for (const std::string& hold : holds) {
    EXPECT_EQ(hold.find("(deleted)"), std::string::npos) << hold;
  }
  EXPECT_TRUE(testing_support::Eventually([&] { return !Running(left); }))
      << "the left process still writes into an open channel";
  if (Running(left)) ::kill(left, SIGKILL);
}

// How the run ends while a script writes.
struct Ending {
  int signal;
  int signals;
};

// The run ends while a script writes 20 MB: the script waits for the run to be gone, then writes
// on, the tool ends well and the package is installed.
void EndTheRunWhileAScriptWrites(const ChannelPackage& channel, Ending ending) {
  const std::string package =
      channel.Build("set -e\n: > " + channel.Inside("/began") + "\n" + FloodScript(10000) +
                    "while [ ! -e " + channel.Inside("/go") + " ]; do sleep 0.05; done\n" +
                    FloodScript(10000) + ": > " + channel.Inside("/flooded") + "\n");
  int status = -1;
  std::string told;
  EXPECT_EXIT(
      {
        StopOnSignals();
        ClaimEndWhenInstalled();
        std::thread([&channel, package] {
          const bool installed = channel.Install(package).Succeeded();
          Tell("returned", installed ? "installed" : "failed");
          QuickExit(installed ? 0 : 1);
        }).detach();
        test_support::ChildAwait([&] { return fs::exists(channel.Outside("/began")); },
                                 "the script's start");
        for (int i = 0; i < ending.signals; ++i) ::kill(::getpid(), ending.signal);
        test_support::ChildAwaitEnd();
      },
      [&status](int exit_status) {
        status = exit_status;
        return true;
      },
      Into(told));
  if (ending.signal == SIGKILL) {
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status << told;
  } else {
    // The second signal ends the wait for the tool: the run ends as stopped, the tool runs on.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 128 + SIGTERM) << status << told;
  }
  EXPECT_EQ(Told(told, "returned"), std::vector<std::string>{}) << told;
  EXPECT_FALSE(channel.Installed());
  // The script goes on only now, with the run gone.
  WriteFile(channel.Outside("/go"), "");
  EXPECT_TRUE(testing_support::Eventually([&] { return fs::exists(channel.Outside("/flooded")); }))
      << "the script's writes failed once the run was gone";
  EXPECT_TRUE(testing_support::Eventually([&] { return channel.Installed(); }));
}

TEST_P(ToolChannelTest, TheToolEndsWellWhenTheRunIsKilledWhileAScriptWrites) {
  EndTheRunWhileAScriptWrites(package_, {SIGKILL, 1});
}

TEST_P(ToolChannelTest, TheToolEndsWellWhenASecondStopEndsTheRunWhileAScriptWrites) {
  EndTheRunWhileAScriptWrites(package_, {SIGTERM, 2});
}

INSTANTIATE_TEST_SUITE_P(Tools, ToolChannelTest,
                         ::testing::Values(PackageType::kDeb, PackageType::kRpm),
                         [](const ::testing::TestParamInfo<PackageType>& info) {
                           return std::string(info.param == PackageType::kDeb ? "Dpkg" : "Rpm");
                         });

}  // namespace
}  // namespace quor::remotehelper
