// The built web-installer installing a deb with the real dpkg (a private database bound over the
// machine's in the run's own mount namespace) whose postinst writes to its standard output and
// error: what it prints reaches the install log, once and in order, however it names its stream,
// and however much it writes; a small temporary folder never fails it. dpkg's database and the
// postinst's own marks are the oracles.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "core/text/tests/support/eventually.h"

#include "installer/app/tests/private_dpkg.h"
#include "installer/app/tests/update_server_harness.h"

namespace tool_output_e2e {
namespace {

namespace fs = std::filesystem;
using namespace quor::shared::setup::web::testing;
using quor::Process;

constexpr char kDebName[] = "kavro-out";
constexpr char kDebFile[] = "kavro-out.deb";

// The deb "kavro-out" without files, its postinst `postinst`; built by dpkg-deb, its bytes.
std::string BuildDeb(const InstallerSandbox& box, const std::string& postinst) {
  const std::string tree = box.Root() + "/debtree";
  fs::create_directories(tree + "/DEBIAN");
  WriteFile(tree + "/DEBIAN/control", std::string("Package: ") + kDebName +
                                          "\nVersion: 1.0\nArchitecture: all\n"
                                          "Maintainer: Kavro <dev@kavro.example>\n"
                                          "Description: writes in its postinst\n");
  WriteFile(tree + "/DEBIAN/postinst", postinst);
  fs::permissions(tree + "/DEBIAN/postinst", fs::perms::owner_all | fs::perms::group_read |
                                                 fs::perms::group_exec | fs::perms::others_read |
                                                 fs::perms::others_exec);
  const std::string deb = box.Root() + "/" + kDebFile;
  std::string output;
  EXPECT_EQ(RunTool({"/usr/bin/dpkg-deb", "--root-owner-group", "-Znone", "--build", tree, deb},
                    &output),
            0)
      << output;
  return ReadFile(deb);
}

std::string WriteConfig(const InstallerSandbox& box, const UpdateServer& server) {
  return box.WriteConfig(
      server.Domain(),
      "app['SetupSettings']['InstallTypes']['Types'][0]['PackageType'] = 'deb'\n"
      "app['SetupSettings']['InstallTypes']['Types'][0]['Url'] = '/linux/" +
          std::string(kDebFile) +
          "'\n"
          "app['SetupSettings']['InstallTypes']['Types'][0]['RequireElevation'] = False\n"
          "app['InstallLogName'] = 'kavro_out_install'\n");
}

// The text of the run's install logs (their names hold the configuration's InstallLogName).
std::string InstallLog(const InstallerSandbox& box) {
  std::string text;
  for (const std::string& file : InstallerSandbox::FilesEndingWith(box.Logs(), "")) {
    if (fs::path(file).filename().string().find("kavro_out_install") != std::string::npos) {
      text += ReadFile(file);
    }
  }
  return text;
}

struct Case {
  const char* name;
  // The postinst after "#!/bin/sh\nset -e\n"; "@MARKS@" stands for a folder of the test's.
  std::string script;
  // The lines the install log holds, each once, in this order.
  std::vector<std::string> lines;
  // A file the postinst makes in the marks folder as its last act, or empty.
  std::string marker;
  // Whether the run's TMPDIR is a 4 MiB tmpfs.
  bool smallTmp;
};

std::vector<Case> Cases() {
  std::vector<Case> cases;
  cases.push_back({"three lines on standard output",
                   "echo 'kavro-out says one'\necho 'kavro-out says two'\n"
                   "echo 'kavro-out says three'\n",
                   {"kavro-out says one", "kavro-out says two", "kavro-out says three"},
                   "",
                   false});
  Case alternating{"forty lines to >&2 and >/dev/stderr in turn, then one more to >&2", "", {}, "",
                   false};
  for (int i = 1; i <= 40; ++i) {
    const std::string line = "kavro-out error line " + std::to_string(i) + " of 41";
    alternating.script +=
        "echo '" + line + "' " + (i % 2 == 1 ? ">&2" : ">/dev/stderr") + "\n";
    alternating.lines.push_back(line);
  }
  // On the same stream: lines on two pipes have no order between them.
  alternating.script += "echo 'kavro-out error line 41 of 41' >&2\n";
  alternating.lines.push_back("kavro-out error line 41 of 41");
  cases.push_back(alternating);
  cases.push_back({"50 MB on standard error with a 4 MiB temporary folder",
                   "head -c 52428800 /dev/zero | tr '\\000' 'x' | fold -w 999 >&2\n"
                   ": > '@MARKS@/after-output'\n",
                   {},
                   "after-output",
                   true});
  return cases;
}

// Whether each line occurs once, after the one before; `why` says which did not.
bool InOrderOnce(const std::string& log, const std::vector<std::string>& lines,
                 std::string* why) {
  std::size_t from = 0;
  for (const std::string& line : lines) {
    if (CountOf(log, line + "\n") != 1) {
      *why = "\"" + line + "\" occurs " + std::to_string(CountOf(log, line + "\n")) + " times";
      return false;
    }
    const std::size_t at = log.find(line + "\n", from);
    if (at == std::string::npos) {
      *why = "\"" + line + "\" is out of order";
      return false;
    }
    from = at + line.size();
  }
  return true;
}

TEST(ToolOutputE2eTest, WhatThePostinstWritesReachesTheInstallLogAndTheInstallSucceeds) {
  UpdateServer server;
  ASSERT_TRUE(server.Started());
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    InstallerSandbox box("Kavro Tool Output");
    const PrivateDpkg dpkg(box);
    const std::string marks = box.Records() + "/marks";
    fs::create_directories(marks);
    std::string script = "#!/bin/sh\nset -e\n" + c.script;
    for (std::size_t at; (at = script.find("@MARKS@")) != std::string::npos;) {
      script.replace(at, 7, marks);
    }
    server.PublishRules("kavro-desktop");
    server.PublishPackage("kavro-desktop", kDebFile, BuildDeb(box, script));
    const std::string config = WriteConfig(box, server);
    std::vector<std::string> environment;
    std::string tmp;
    if (c.smallTmp) {
      tmp = box.Root() + "/small-tmp";
      fs::create_directories(tmp);
      environment.push_back("TMPDIR=" + tmp);
    }
    // The tmpfs lives in the run's own mount namespace and goes with it.
    Process run = dpkg.Start({"--silent", "--config_path=" + config}, environment, tmp);
    EXPECT_EQ(InstallerSandbox::Finish(run), 0) << dpkg.Stderr() << box.LogText("-events.log");
    EXPECT_EQ(dpkg.Status(kDebName), "install ok installed");
    const std::string log = InstallLog(box);
    std::string why;
    EXPECT_TRUE(InOrderOnce(log, c.lines, &why)) << why << "\n" << log.substr(0, 20000);
    if (!c.marker.empty()) {
      EXPECT_TRUE(fs::exists(marks + "/" + c.marker));
    }
  }
}

// The bytes of the regular files under `folder`.
std::uintmax_t FolderBytes(const std::string& folder) {
  std::uintmax_t bytes = 0;
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(folder, error);
       !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
    std::error_code size_error;
    if (it->is_regular_file(size_error)) bytes += it->file_size(size_error);
  }
  return bytes;
}

// The bytes of the deleted files the process holds open (none once it has gone).
std::uintmax_t DeletedFilesHeld(int pid) {
  std::uintmax_t bytes = 0;
  std::error_code error;
  const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
  for (auto it = fs::directory_iterator(fds, error); !error && it != fs::directory_iterator();
       it.increment(error)) {
    std::error_code link_error;
    const std::string target = fs::read_symlink(it->path(), link_error).string();
    if (link_error || !target.ends_with(" (deleted)")) continue;
    std::error_code size_error;
    const std::uintmax_t size = fs::file_size(it->path(), size_error);
    if (!size_error) bytes += size;
  }
  return bytes;
}

// Ends the process the postinst left, however the test ends.
struct KillLeft {
  std::string pidFile;
  ~KillLeft() {
    const std::string text = ReadFile(pidFile);
    if (!text.empty()) ::kill(std::stoi(text), SIGKILL);
  }
};

// A postinst that leaves a process of its own session behind, holding its output and writing
// without end: the run ends 0 once dpkg has ended, and afterwards what the left process writes
// lands nowhere: neither the run's temporary folder nor a deleted file it holds grows.
TEST(ToolOutputE2eTest, AProcessThePostinstLeavesWritingNeitherHoldsTheRunNorFillsAFile) {
  UpdateServer server;
  ASSERT_TRUE(server.Started());
  InstallerSandbox box("Kavro Tool Output Left");
  const PrivateDpkg dpkg(box);
  const std::string marks = box.Records() + "/marks";
  fs::create_directories(marks);
  const KillLeft left{marks + "/left-pid"};
  server.PublishRules("kavro-desktop");
  server.PublishPackage(
      "kavro-desktop", kDebFile,
      BuildDeb(box, "#!/bin/sh\nset -e\n"
                    "setsid sh -c 'echo $$ > \"$1\"; exec yes kavro-out-left' left '" +
                        left.pidFile +
                        "' &\n"
                        "while [ ! -s '" +
                        left.pidFile +
                        "' ]; do sleep 0.01; done\n"
                        "echo 'kavro-out postinst ends'\n"));
  const std::string tmp = box.Root() + "/run-tmp";
  fs::create_directories(tmp);
  Process run = dpkg.Start({"--silent", "--config_path=" + WriteConfig(box, server)},
                           {"TMPDIR=" + tmp});
  EXPECT_EQ(InstallerSandbox::Finish(run), 0) << dpkg.Stderr() << box.LogText("-events.log");
  EXPECT_EQ(dpkg.Status(kDebName), "install ok installed");
  EXPECT_EQ(CountOf(InstallLog(box), "kavro-out postinst ends\n"), 1u) << InstallLog(box);
  const std::string pidText = ReadFile(left.pidFile);
  ASSERT_FALSE(pidText.empty());
  const int pid = std::stoi(pidText);

  const std::uintmax_t tmpBefore = FolderBytes(tmp);
  const std::uintmax_t heldBefore = DeletedFilesHeld(pid);
  // An interval in which the left process, if it still runs, goes on writing.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  EXPECT_LE(FolderBytes(tmp), tmpBefore);
  EXPECT_LE(DeletedFilesHeld(pid), heldBefore);
}

// A postinst flooding its output while the run is killed, or stopped twice: dpkg is never
// passed the stop, its output's channel outlives the run, and its transaction ends whole.
TEST(ToolOutputE2eTest, ARunKilledOrStoppedTwiceWhileThePostinstFloodsLeavesThePackageInstalled) {
  struct StopCase {
    const char* name;
    bool kill;
    int code;
  };
  const StopCase cases[] = {{"SIGKILL", true, 1009}, {"SIGTERM twice", false, 143}};
  UpdateServer server;
  ASSERT_TRUE(server.Started());
  for (const StopCase& c : cases) {
    SCOPED_TRACE(c.name);
    InstallerSandbox box("Kavro Tool Output Stop");
    const PrivateDpkg dpkg(box);
    const std::string marks = box.Records() + "/marks";
    fs::create_directories(marks);
    struct Release {
      std::string file;
      ~Release() { WriteFile(file, ""); }
    } const release{marks + "/release"};
    // The flood goes on until the test lets it go (a bound on its rounds only ends a hang).
    server.PublishRules("kavro-desktop");
    server.PublishPackage(
        "kavro-desktop", kDebFile,
        BuildDeb(box, "#!/bin/sh\nset -e\n: > '" + marks +
                          "/flooding'\n"
                          "i=0\n"
                          "while [ ! -e '" +
                          release.file +
                          "' ] && [ $i -lt 200000 ]; do\n"
                          "  yes kavro-out-flood | head -c 65536; yes kavro-out-err | head -c "
                          "65536 >&2; i=$((i + 1)); echo $i > '" +
                          marks + "/rounds'\n"
                          "done\n"
                          ": > '" +
                          marks + "/postinst-ends'\n"));
    Process run = dpkg.Start({"--silent", "--config_path=" + WriteConfig(box, server)});
    ASSERT_TRUE(quor::testing_support::Eventually(
        [&] { return fs::exists(marks + "/flooding") || !run.IsRunning(); }));
    ASSERT_TRUE(fs::exists(marks + "/flooding")) << dpkg.Stderr() << box.LogText("-events.log");
    if (c.kill) {
      ASSERT_EQ(::kill(run.Pid(), SIGKILL), 0);
    } else {
      ASSERT_EQ(::kill(run.Pid(), SIGTERM), 0);
      quor::testing_support::Eventually([&] {
        return CountOf(box.LogText("-events.log"), "stopped by signal 15; waiting up to") == 1 ||
               !run.IsRunning();
      });
      ASSERT_TRUE(run.IsRunning()) << dpkg.Stderr() << box.LogText("-events.log");
      ASSERT_EQ(::kill(run.Pid(), SIGTERM), 0);
    }
    EXPECT_EQ(InstallerSandbox::Finish(run), c.code) << dpkg.Stderr();
    // The postinst still floods after the run's end, and its writes do not fail (set -e).
    const long rounds = std::atol(ReadFile(marks + "/rounds").c_str());
    EXPECT_TRUE(quor::testing_support::Eventually(
        [&] { return std::atol(ReadFile(marks + "/rounds").c_str()) > rounds; }));
    WriteFile(release.file, "");
    EXPECT_TRUE(quor::testing_support::Eventually(
        [&] { return dpkg.Status(kDebName) == "install ok installed"; }))
        << dpkg.Status(kDebName);
    EXPECT_TRUE(fs::exists(marks + "/postinst-ends"));
  }
}

}  // namespace
}  // namespace tool_output_e2e
