// The deployer factory and results, and the three kinds driven as the setup phase drives them:
// created for the package type, Install on the asynchronous worker, progress from a pump thread.
#include "appcore/deploy/deployer.h"

#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <future>
#include <mutex>

#include "appcore/deploy/deb_deployer.h"
#include "appcore/deploy/rpm_deployer.h"
#include "appcore/deploy/sh_deployer.h"
#include "appcore/deploy/tests/deploy_test_support.h"
#include "appcore/framework/async_thread.h"

namespace quor::remotehelper::deployers {
namespace {

using test_support::ReadFile;
using test_support::TempFolder;

// The type comes in as a plain integer, so values around the accepted 2, 3 and 6 can be tried, -1
// included. For the others the factory has to answer with a null pointer, not an exception.
TEST(CreateDeployerTest, OnlyRpmDebAndShHaveADeployer) {
  struct Case {
    int type;
    const std::type_info* made;  // null: no deployer
  };
  const Case cases[] = {
      {0, nullptr},  {1, nullptr}, {2, &typeid(RpmDeployer)}, {3, &typeid(DebDeployer)},
      {4, nullptr},  {5, nullptr}, {6, &typeid(ShDeployer)},  {7, nullptr},
      {-1, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    // Nothing on disk is looked at: the package need not exist.
    const std::unique_ptr<Deployer> deployer =
        CreateDeployer(static_cast<PackageType>(c.type), "/nonexistent/package", {{"-a", "b"}});
    if (c.made == nullptr) {
      EXPECT_EQ(deployer, nullptr);
    } else {
      ASSERT_NE(deployer, nullptr);
      // Applied to the object, typeid gives the class that was really made, not Deployer. The
      // ASSERT above has to come first, because typeid of a dereferenced null pointer throws
      // std::bad_typeid.
      EXPECT_EQ(typeid(*deployer), *c.made);
    }
  }
}

TEST(CreateDeployerTest, ExtractOfDebAndShTouchesNothing) {
  TempFolder folder;
  const std::string target = folder / "target";
  // The deployer is a temporary that is gone after this statement, so the result checked below has
  // to stand on its own.
  const DeployResult deb =
      CreateDeployer(PackageType::kDeb, "/nonexistent.deb", {})->Extract(target);
  ASSERT_TRUE(deb.Succeeded());
  EXPECT_EQ(deb.Text(), "");
  const DeployResult sh = CreateDeployer(PackageType::kSh, "/nonexistent.sh", {})->Extract(target);
  ASSERT_TRUE(sh.Succeeded());
  // The script's kind reports the target it was given, while the deb kind reports an empty text.
  // Neither creates the folder, as the last check shows.
  EXPECT_EQ(sh.Text(), target);
  EXPECT_FALSE(std::filesystem::exists(target));
}

TEST(DeployResultTest, HoldsATextOrACodeNeverBoth) {
  const DeployResult success = DeployResult::Success("/opt/app");
  EXPECT_TRUE(success.Succeeded());
  EXPECT_EQ(success.Text(), "/opt/app");
  // The code of a success is 0 and the text of a failure is empty, so a caller tells the two apart
  // with Succeeded(), not by looking at the text.
  EXPECT_EQ(success.ErrorCode(), 0);
  const DeployResult failure = DeployResult::Failure(2);
  EXPECT_FALSE(failure.Succeeded());
  EXPECT_EQ(failure.Text(), "");
  EXPECT_EQ(failure.ErrorCode(), 2);
}

TEST(InstallTest, AnInstallLogFolderThatCannotBeMadeThrowsBeforeAnyToolRuns) {
  TempFolder folder, tools;
  test_support::SeamsGuard seams;
  seams.ToolFolders({test_support::Wide(tools.Path())});
  test_support::WriteStandInTool(tools.Path(), "rpm", "");
  test_support::WriteStandInTool(tools.Path(), "dpkg", "");
  test_support::WriteFile(folder / "install.sh", "#!/bin/sh\ntouch \"$0.ran\"\n");
  // A regular file stands where the log path needs a folder. Creating "file/logs" then fails even
  // for root, whom missing write permission would not stop.
  test_support::WriteFile(folder / "file", "not a folder");
  const std::pair<PackageType, std::string> cases[] = {{PackageType::kRpm, "/tmp/p.rpm"},
                                                       {PackageType::kDeb, "/tmp/p.deb"},
                                                       {PackageType::kSh, folder / "install.sh"}};
  for (const auto& [type, package] : cases) {
    SCOPED_TRACE(package);
    InstallParams params;
    params.log_file = folder / "file/logs/install.log";
    EXPECT_THROW(CreateDeployer(type, package, {}, test_support::TestTools())->Install(params),
                 std::filesystem::filesystem_error);
  }
  EXPECT_FALSE(std::filesystem::exists(tools / "rpm.args"));
  EXPECT_FALSE(std::filesystem::exists(tools / "dpkg.args"));
  EXPECT_FALSE(std::filesystem::exists(folder / "install.sh.ran"));
}

// The kernel's own thread number is a plain integer, so it can be stored, compared and printed in
// a failed check.
int KernelTid() { return static_cast<int>(::syscall(SYS_gettid)); }

// What the setup phase does for one application: the deployer of its package type, Install on
// the asynchronous worker with the run's progress callback and install log.
struct Outcome {
  // Starts as a failure, so an outcome that Install never filled in cannot pass for a successful
  // one.
  DeployResult result = DeployResult::Failure(-1);
  std::vector<int> progress;
  std::vector<int> progress_threads;
  int worker_thread = 0;
};

// The task captures the locals by reference, so this function must not return before the task is
// through with them. They are declared ahead of the worker's block and therefore outlive the
// worker as well.
Outcome RunSetupPhase(PackageType type, const std::string& package, const std::string& log) {
  Outcome outcome;
  std::mutex mutex;
  std::promise<void> done;
  {
    appcore::AsyncThread worker("setup");
    worker.Submit([&] {
      outcome.worker_thread = KernelTid();
      const std::unique_ptr<Deployer> deployer =
          CreateDeployer(type, package, {{"-scheme", "file"}, {"-version", "1.0"}},
                         test_support::TestTools());
      InstallParams params;
      params.local_run = true;
      params.local_run_allowed = true;
      params.log_file = log;
      params.progress = [&](int value) {
        // Progress arrives on a different thread from the one running Install. One lock covers
        // both pushes, so entry i of the two vectors belongs to the same call.
        std::lock_guard lock(mutex);
        outcome.progress.push_back(value);
        outcome.progress_threads.push_back(KernelTid());
      };
      outcome.result = deployer->Install(params);
      // Comes after the result is stored: the promise hands the finished outcome over to the
      // waiting test thread, which reads it without the mutex.
      done.set_value();
    });
    done.get_future().wait();
  }
  return outcome;
}

TEST(SetupPhaseTest, TheThreeKindsInstallOnTheWorkerWithProgressFromTheirPumps) {
  TempFolder folder;
  test_support::SeamsGuard seams;
  seams.HomeFolder(folder / "home");

  struct Case {
    PackageType type;
    std::string package;
    std::vector<int> progress;  // empty: strictly rising up to 100
  };
  // The script writes its arguments to a relative path. The test later finds that file beside the
  // script, so this also checks that the script runs with its own folder as the working directory.
  test_support::WriteFile(folder / "sh/install.sh",
                          "#!/bin/sh\necho 'install progress: 30'\necho \"$@\" >installed.txt\n"
                          "echo 'install progress: 100'\n");
  const std::vector<Case> cases = {
      {PackageType::kRpm, test_support::BuildRpm(folder / "rpm"), {}},
      {PackageType::kDeb, test_support::BuildDeb(folder / "deb"), {20, 40, 60, 80}},
      {PackageType::kSh, folder / "sh/install.sh", {30, 100}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.package);
    // Each package tool in a private root of its own (the script has none).
    const std::string root = folder / ("root" + std::to_string(static_cast<int>(c.type)));
    // dpkg keeps its database in this folder below its root. The folder is made on each pass,
    // though only the deb case needs it.
    std::filesystem::create_directories(root + "/var/lib/dpkg");
    seams.PackageRoot(root);
    const Outcome outcome = RunSetupPhase(c.type, c.package, folder / "logs/install.log");
    ASSERT_TRUE(outcome.result.Succeeded()) << outcome.result.ErrorCode();
    EXPECT_EQ(outcome.result.Text(), "");
    ASSERT_FALSE(outcome.progress.empty());
    if (c.progress.empty()) {
      // With less_equal a repeated value counts as out of order: 30, 50 passes, but 30, 30 fails
      // because 30 <= 30 holds for the later value against the earlier one.
      EXPECT_TRUE(
          std::is_sorted(outcome.progress.begin(), outcome.progress.end(), std::less_equal<>()));
      EXPECT_EQ(outcome.progress.back(), 100);
    } else {
      EXPECT_EQ(outcome.progress, c.progress);
    }
    for (const int tid : outcome.progress_threads) {
      EXPECT_NE(tid, outcome.worker_thread) << "progress came from the worker, not a pump";
      // Here KernelTid() is the test's own thread, so progress must come from a third thread,
      // neither this one nor the worker.
      EXPECT_NE(tid, KernelTid());
    }
    if (c.type != PackageType::kSh) {
      EXPECT_EQ(ReadFile(root + "/opt/quortest/hello.txt"), "hello\n");
    }
  }
  // The option pairs reach the script as four separate arguments, in the order given, and echo
  // joins them with spaces.
  EXPECT_EQ(ReadFile(folder / "sh/installed.txt"), "-scheme file -version 1.0\n");
  // Every tool's lines went to the one install log the setup phase named.
  const std::vector<std::string> out =
      test_support::Lines(test_support::ReadRecords(folder / "logs/install.log"), 'o');
  // rpm ran first and all three installs named the same log, so finding its line now also shows
  // that the later installs added to the file and did not start it over.
  EXPECT_NE(std::find(out.begin(), out.end(), "%% 100.000000"), out.end());
  // dpkg's status lines come through a descriptor of their own.
  const std::vector<std::string> status =
      test_support::Lines(test_support::ReadRecords(folder / "logs/install.log"), 's');
  EXPECT_NE(std::find(status.begin(), status.end(), "status: quortest: installed"), status.end());
  EXPECT_NE(std::find(out.begin(), out.end(), "install progress: 30"), out.end());
}

}  // namespace
}  // namespace quor::remotehelper::deployers
