// The built web-installer installing a deb with the real dpkg, its database a private folder
// mounted over /var/lib/dpkg in the run's own mount namespace, stopped twice while the package's
// postinst sleeps: the second signal ends the run's wait with 143, and its one line on standard
// error begins with the stop's words and names dpkg as still running, however long the machine's
// folders make the package's path. dpkg itself (its process, then its database read by
// dpkg-query once it has ended) is the oracle.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

#include "core/text/tests/support/eventually.h"
#include "installer/app/tests/update_server_harness.h"

namespace stop_during_dpkg_e2e {
namespace {

namespace fs = std::filesystem;
using namespace quor::shared::setup::web::testing;
using quor::Process;

constexpr char kDebName[] = "kavro-stop";
constexpr char kDebFile[] = "kavro-stop_1.0_all.deb";

// A deb without files whose postinst says it has started and sleeps until the test lets it go
// (after two minutes at most: that bound only ends a hang).
std::string BuildDeb(const InstallerSandbox& box) {
  const std::string tree = box.Root() + "/deb-tree";
  fs::create_directories(tree + "/DEBIAN");
  WriteFile(tree + "/DEBIAN/control", std::string("Package: ") + kDebName +
                                          "\nVersion: 1.0\nArchitecture: all\n"
                                          "Maintainer: Kavro <kavro@example.org>\n"
                                          "Description: sleeps in its postinst\n");
  const std::string record = box.Records();
  WriteFile(tree + "/DEBIAN/postinst",
            "#!/bin/sh\n"
            ": > '" +
                record +
                "/started'\n"
                "i=0\n"
                "while [ ! -e '" +
                record +
                "/release' ] && [ $i -lt 2400 ]; do\n"
                "  sleep 0.05; i=$((i + 1))\n"
                "done\n"
                "exit 0\n");
  fs::permissions(tree + "/DEBIAN/postinst", fs::perms::owner_all | fs::perms::group_read |
                                                 fs::perms::group_exec | fs::perms::others_read |
                                                 fs::perms::others_exec);
  const std::string deb = box.Root() + "/" + kDebFile;
  std::string output;
  EXPECT_EQ(RunTool({FindTool("dpkg-deb"), "--root-owner-group", "-Znone", "--build", tree, deb},
                    &output),
            0)
      << output;
  return ReadFile(deb);
}

// An empty dpkg database, and a folder for dpkg's log, in the sandbox.
std::string PrivateDpkg(const InstallerSandbox& box) {
  const std::string admin = box.Root() + "/dpkg";
  for (const char* folder : {"/info", "/updates", "/triggers", "/log"}) {
    fs::create_directories(admin + folder);
  }
  WriteFile(admin + "/status", "");
  WriteFile(admin + "/available", "");
  return admin;
}

// Whether the process has ended: gone, or a zombie nobody has reaped yet.
bool Ended(int pid) {
  if (::kill(pid, 0) == -1 && errno == ESRCH) return true;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const std::size_t close = text.rfind(')');
  return close == std::string::npos || text.compare(close + 2, 1, "Z") == 0;
}

// Lets the postinst go however the test ends, so that dpkg finishes its transaction.
struct Release {
  std::string file;
  ~Release() { WriteFile(file, ""); }
};

TEST(StopDuringDpkgE2eTest, ASecondSigtermEndsWith143AndNamesDpkgStillRunning) {
  UpdateServer server;
  ASSERT_TRUE(server.Started());
  InstallerSandbox box("Kavro Stop During Dpkg");
  const Release release{box.Records() + "/release"};
  fs::create_directories(box.Records());
  server.PublishRules("kavro-desktop");
  server.PublishPackage("kavro-desktop", kDebFile, BuildDeb(box));
  const std::string config = box.WriteConfig(
      server.Domain(), std::string("deb = app['SetupSettings']['InstallTypes']['Types'][0]\n"
                                   "deb['Id'] = 'kavro-desktop-deb'\n"
                                   "deb['PackageType'] = 'deb'\n"
                                   "deb['Url'] = '/linux/") +
                           kDebFile + "'\n");
  const std::string admin = PrivateDpkg(box);
  const std::string err = box.Root() + "/installer.err";
  // In the run's mount namespace: the private database where dpkg looks for its own, then the
  // installer with its standard error in a file.
  const std::string mount =
      "admin=$1; err=$2; shift 2\n"
      "mount --bind \"$admin\" /var/lib/dpkg && mount --bind \"$admin/log\" /var/log || "
      "{ echo 'the private dpkg database could not be mounted' >&2; exit 125; }\n"
      "exec \"$@\" 2> \"$err\"\n";
  Process installer = box.Start(
      "/bin/sh", {"-c", mount, "sh", admin, err, QUOR_WEB_INSTALLER, "--silent", "--multi_start",
                  "--log_path=" + box.Logs(), "--config_path=" + config});
  ASSERT_TRUE(quor::testing_support::Eventually(
      [&] { return fs::exists(box.Records() + "/started") || !installer.IsRunning(); }));
  ASSERT_TRUE(fs::exists(box.Records() + "/started"))
      << ReadFile(err) << box.LogText("-events.log");

  ASSERT_EQ(::kill(installer.Pid(), SIGTERM), 0);
  // dpkg never gets the stop: the run waits for it, and a second signal ends the wait.
  const std::string waiting = "stopped by signal 15; waiting up to 30 s";
  quor::testing_support::Eventually(
      [&] { return CountOf(box.LogText("-events.log"), waiting) == 1 || !installer.IsRunning(); });
  ASSERT_TRUE(installer.IsRunning()) << ReadFile(err) << box.LogText("-events.log");
  ASSERT_EQ(::kill(installer.Pid(), SIGTERM), 0);
  EXPECT_EQ(InstallerSandbox::Finish(installer), 143);

  const std::string line = ReadFile(err);
  std::smatch named;
  ASSERT_TRUE(std::regex_search(
      line, named,
      std::regex("^web-installer: stopped by signal 15; (/[^ ]*/)?dpkg --status-fd=[0-9]+ -i "
                 "[^\n]+\\.deb \\(pid ([0-9]+)\\) still runs; [^\n]+ \\(error type 22\\); log: "
                 "/[^\n]+\n$")))
      << line;
  const int dpkg = std::stoi(named[2].str());
  // The line tells the truth: that process is dpkg, and it still runs its postinst.
  EXPECT_FALSE(Ended(dpkg)) << line;
  EXPECT_EQ(ReadFile("/proc/" + std::to_string(dpkg) + "/comm"), "dpkg\n");

  WriteFile(release.file, "");
  EXPECT_TRUE(quor::testing_support::Eventually([&] { return Ended(dpkg); }));
  std::string status;
  EXPECT_EQ(RunTool({FindTool("dpkg-query"), "--admindir=" + admin, "-W", "-f=${Status}", kDebName},
                    &status),
            0)
      << status;
  EXPECT_EQ(status, "install ok installed") << "dpkg did not finish its transaction";
}

}  // namespace
}  // namespace stop_during_dpkg_e2e
