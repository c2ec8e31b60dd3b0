// The built web-installer installing a deb with the real dpkg (a private database bound over the
// machine's in the run's own mount namespace) whose postinst writes to its standard output and
// error: what it prints reaches the install log, once and in order, however it names its stream,
// and however much it writes; a small temporary folder never fails it. dpkg's database and the
// postinst's own marks are the oracles.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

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
  Case alternating{"forty lines to >&2 and >/dev/stderr in turn, then one more", "", {}, "",
                   false};
  for (int i = 1; i <= 40; ++i) {
    const std::string line = "kavro-out error line " + std::to_string(i) + " of 41";
    alternating.script +=
        "echo '" + line + "' " + (i % 2 == 1 ? ">&2" : ">/dev/stderr") + "\n";
    alternating.lines.push_back(line);
  }
  alternating.script += "echo 'kavro-out error line 41 of 41'\n";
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

}  // namespace
}  // namespace tool_output_e2e
