// The built web-installer stopped by a signal while its package's script runs: the signal reaches
// the script's process group, the run waits for that group to finish its own way out, then ends
// with 128 + the signal and says why in its log. The script's record of its group and of its own
// end are the oracles.
#include <gtest/gtest.h>
#include <signal.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "core/text/tests/support/eventually.h"
#include "installer/app/tests/update_server_harness.h"

namespace {

namespace fs = std::filesystem;
using namespace quor::shared::setup::web::testing;

// Writes its process group, starts a long wait that says it has started, and waits for it. On
// SIGTERM it takes a while to roll back, writes that it did, and ends. The long wait says so
// itself: a child that the signal met between its fork and the reset of the shell's trap would
// take the trap for its own and miss the signal.
std::string WaitingPackage(const std::string& record) {
  return "#!/bin/sh\n"
         "record='" +
         record +
         "'\n"
         "mkdir -p \"$record\"\n"
         "trap 'sleep 1; echo done > \"$record/rolled-back\"; exit 1' TERM\n"
         "cut -d' ' -f5 /proc/$$/stat > \"$record/group\"\n"
         "(echo started > \"$record/started\"; exec sleep 3600) &\n"
         "wait\n";
}

TEST(StopSignalE2eTest, SigtermDuringThePackageWaitsForItsGroupThenEndsWith143) {
  UpdateServer server;
  ASSERT_TRUE(server.Started());
  InstallerSandbox box("Kavro Stop Signal");
  const std::string record = box.Records() + "/package";
  server.PublishRules("kavro-desktop");
  server.PublishPackage("kavro-desktop", "kavro-desktop.sh", WaitingPackage(record));

  Process installer = box.StartInstaller({"--config_path=" + box.WriteConfig(server.Domain())});
  quor::testing_support::Eventually(
      [&] { return fs::exists(record + "/started") || !installer.IsRunning(); });
  ASSERT_TRUE(fs::exists(record + "/started")) << box.LogText("-events.log");
  const int group = std::stoi(ReadFile(record + "/group"));
  ASSERT_GT(group, 1);
  ASSERT_EQ(::kill(installer.Pid(), SIGTERM), 0);

  const int code = InstallerSandbox::Finish(installer);
  const bool group_gone = ::kill(-group, 0) == -1 && errno == ESRCH;
  if (!group_gone) ::kill(-group, SIGKILL);
  EXPECT_EQ(code, 143);
  EXPECT_TRUE(group_gone) << "the package's process group outlived the installer";
  EXPECT_TRUE(fs::exists(record + "/rolled-back")) << "the run ended before the package did";
  const std::string log = box.LogText("-events.log");
  EXPECT_EQ(CountOf(log, "stopped by signal 15"), 1u) << log;
}

}  // namespace
