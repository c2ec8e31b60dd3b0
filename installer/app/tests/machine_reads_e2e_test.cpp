// The built web-installer where the machine itself answers with endless bytes: a 100 GB sparse or
// a growing /etc/os-release (bind-mounted over the real one in the run's own mount namespace) and
// an lsb_release first on PATH that prints 200 MB. Each run ends as a plain run does, and its
// peak memory (getrusage of the child of a small wrapper) stays far below what it read would take.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/text/encoding.h"
#include "installer/app/tests/program_run.h"
#include "installer/app/tests/update_server_harness.h"

// A namespace of its own: the unity build joins this file's anonymous namespace with others'.
namespace machine_reads_e2e {
namespace {

namespace fs = std::filesystem;
using namespace quor::shared::setup::web::testing;
using quor::Process;
using quor::ProcessStartOptions;

constexpr std::uint64_t kPeakLimitKb = 64 * 1024;
constexpr char kPlainOsRelease[] = "NAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\n";
// Without NAME and VERSION_ID, so that the run asks lsb_release.
constexpr char kNamelessOsRelease[] = "ID=nameless\n";

// In the run's mount namespace `os_release` stands at /etc/os-release; the installer runs as the
// child of a Python wrapper that writes the peak resident memory of its children (in KiB) into
// `report`. 125 when the bind mount could not be made.
const char kWrapper[] =
    "mount --bind \"$1\" /etc/os-release || exit 125\n"
    "report=$2; shift 2\n"
    "exec /usr/bin/python3 -c 'import resource, subprocess, sys\n"
    "code = subprocess.call(sys.argv[2:])\n"
    "open(sys.argv[1], \"w\").write(str(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss))\n"
    "sys.exit(code if code >= 0 else 128 - code)' \"$report\" \"$@\"\n";

struct MachineRun {
  int code = -1;
  std::optional<std::uint64_t> peak_kb;
  std::string log;
};

class MachineReadsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.Started());
    server_.PublishRules("kavro-desktop");
    server_.PublishPackage("kavro-desktop", "kavro-desktop.sh", MakePackage(box_.Package()));
    // Every OS text is supported, the empty one too: what the run learns of the OS never decides
    // its outcome here, only how it reads it.
    config_ = box_.WriteConfig(server_.Domain(), "d['WebSetupSettings']['SupportedOS'] = ['.*']\n");
  }

  std::string OsRelease() const { return box_.Root() + "/os-release"; }

  MachineRun Run() {
    MachineRun run;
    const std::string report = box_.Root() + "/peak";
    fs::remove(report);
    fs::remove_all(box_.Logs());
    // Each run is a whole install: nothing of the one before stays.
    fs::remove_all(box_.Package().record);
    fs::remove_all(box_.InstallLocation());
    fs::remove_all(box_.UsrShareLayer() + "/Kavro");
    Process process = box_.Start(
        "/bin/sh", {"-c", kWrapper, "sh", OsRelease(), report, QUOR_WEB_INSTALLER, "--silent",
                    "--multi_start", "--log_path=" + box_.Logs(), "--config_path=" + config_});
    run.code = InstallerSandbox::Finish(process);
    if (fs::exists(report)) run.peak_kb = std::stoull(quor::testing::ReadFileBytes(report));
    run.log = box_.LogText("-events.log");
    return run;
  }

  InstallerSandbox box_{"Kavro Machine Reads"};
  UpdateServer server_;
  std::string config_;
};

// A run over a plain os-release: the outcome and the peak that the cases below keep to.
TEST_F(MachineReadsTest, APlainOsReleaseInstalls) {
  WriteFile(OsRelease(), kPlainOsRelease);
  const MachineRun plain = Run();
  if (plain.code == 125) GTEST_SKIP() << "no bind mount over /etc/os-release can be made here";
  ASSERT_EQ(plain.code, 0) << plain.log;
  ASSERT_TRUE(plain.peak_kb);
  EXPECT_TRUE(fs::exists(box_.Package().record));
}

// A 100 GB file of one endless line.
TEST_F(MachineReadsTest, AHundredGigabyteOsReleaseIsRefusedByItsSize) {
  WriteFile(OsRelease(), "");
  ASSERT_EQ(::truncate(OsRelease().c_str(), 100ll << 30), 0);
  const MachineRun sparse = Run();
  if (sparse.code == 125) GTEST_SKIP() << "no bind mount over /etc/os-release can be made here";
  EXPECT_EQ(sparse.code, 0) << sparse.log;
  ASSERT_TRUE(sparse.peak_kb);
  EXPECT_LT(*sparse.peak_kb, kPeakLimitKb);
  EXPECT_NE(sparse.log.find("/etc/os-release is not read: larger than 65536 bytes "
                            "(107374182400 bytes)"),
            std::string::npos)
      << sparse.log;
  EXPECT_TRUE(fs::exists(box_.Package().record));
}

// A file that another process keeps growing (sparse, so that no disk fills) for the whole run.
TEST_F(MachineReadsTest, AGrowingOsReleaseIsRefused) {
  const std::string os_release = OsRelease();
  WriteFile(os_release, kNamelessOsRelease);
  Process writer = Process::Start(
      ProcessStartOptions(L"/bin/sh", {L"-c", L"while truncate -s +1M \"$0\"; do :; done",
                                       quor::PathBytesToWide(os_release)})
          .SetFlags(0));
  const MachineRun growing = Run();
  ::kill(writer.Pid(), SIGKILL);
  writer.Wait();
  if (growing.code == 125) GTEST_SKIP() << "no bind mount over /etc/os-release can be made here";
  EXPECT_EQ(growing.code, 0) << growing.log;
  ASSERT_TRUE(growing.peak_kb);
  EXPECT_LT(*growing.peak_kb, kPeakLimitKb);
  EXPECT_NE(growing.log.find("/etc/os-release is not read: "), std::string::npos) << growing.log;
  EXPECT_TRUE(fs::exists(box_.Package().record));
}

// An os-release without a name sends the run to lsb_release, which prints 200 MB.
TEST_F(MachineReadsTest, AnLsbReleaseThatPrintsWithoutEndIsNamedAndCutOff) {
  WriteFile(OsRelease(), kNamelessOsRelease);
  const std::string lsb = box_.Root() + "/bin/lsb_release";
  WriteFile(lsb, "#!/bin/sh\nhead -c 209715200 /dev/zero | tr '\\0' x\n");
  fs::permissions(lsb, fs::perms::owner_all);
  const MachineRun chatty = Run();
  if (chatty.code == 125) GTEST_SKIP() << "no bind mount over /etc/os-release can be made here";
  EXPECT_EQ(chatty.code, 0) << chatty.log;
  ASSERT_TRUE(chatty.peak_kb);
  EXPECT_LT(*chatty.peak_kb, kPeakLimitKb);
  EXPECT_NE(chatty.log.find("\"lsb_release -a\" is not used: the output passed 65536 bytes"),
            std::string::npos)
      << chatty.log;
  EXPECT_TRUE(fs::exists(box_.Package().record));
}

}  // namespace
}  // namespace machine_reads_e2e
