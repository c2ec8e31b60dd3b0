// Helpers of the run tests (context, entries, runner): a controller environment whose logic
// queue the test drains, a private log_path, configured applications built in code, and a
// stand-in entry.
#pragma once

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "appcore/framework/coroutine_task.h"
#include "appcore/framework/tests/framework_test_support.h"
#include "installer/stages/entry.h"
#include "rpc/tests/support/test_servers.h"
#include "installer/startup/parse_config.h"
#include "installer/startup/tests/controller_context_fixture.h"

namespace quor::shared::setup::web::testing {

inline InstallPackage Package(const std::wstring& type, PackageType kind, const std::wstring& url,
                              bool optional = false) {
  InstallPackage package;
  package.OS = TargetPlatform::kLinux;
  package.Type = type;
  package.PackageType = kind;
  package.Url = url;
  package.Optional = optional;
  return package;
}

inline AppSettings App(const std::wstring& internalName, std::vector<InstallPackage> packages,
                       const std::wstring& defaultType = L"simple") {
  AppSettings app;
  app.Manufacturer = L"Acme";
  app.InternalName = internalName;
  app.ProductName = L"Product " + internalName;
  app.UpdateUrlName = L"upd-" + internalName;
  app.SetupSettings.InstallTypes.Types = std::move(packages);
  app.SetupSettings.InstallTypes.DefaultType = defaultType;
  return app;
}

// A configuration of these applications whose primary one is the first.
inline ParseConfig Config(std::vector<AppSettings> apps) {
  ParseConfig config;
  config.Apps = std::move(apps);
  if (!config.Apps.empty()) {
    config.PrimaryIndex = 0;
    config.WebSetupSettings.Primary = config.Apps.front().InternalName;
  }
  return config;
}

// An entry that only answers its names and a preset error; its phases succeed without work.
class FakeEntry : public IEntry {
 public:
  FakeEntry(std::wstring internalName, ErrorTypes type = ErrorTypes::None)
      : internalName_(std::move(internalName)), type_(type) {}
  std::wstring ProductName() const override { return L"Product " + internalName_; }
  std::wstring InternalName() const override { return internalName_; }
  bool Init(PipelineContext&) override { return true; }
  bool CheckEnvironment(PipelineContext&) override { return true; }
  bool BeforeSetup(PipelineContext&, EntryList&, EntryList&) override { return true; }
  bool Download(PipelineContext&, const DownloadProgress*) override { return true; }
  bool Setup(PipelineContext&, std::int64_t&, const SetupProgress*) override { return true; }
  bool BreakSetup() override { return true; }
  bool AfterSetup() override { return true; }
  bool Run() override { return true; }
  bool Rollback() override { return true; }
  void GetErrorInfo(ErrorInfo& info) const override {
    info = ErrorInfo{type_, {}, std::string(internalName_.begin(), internalName_.end()), {}};
  }
  void SetErrorType(ErrorTypes type) override { type_ = type; }
  bool SetInstallType(const std::wstring&) override { return true; }
  bool SetInstallLocation(const std::wstring&) override { return true; }
  bool Analyze(PipelineContext&) override {
    ++analysed;
    return true;
  }
  SetupCourse Course() const override { return course; }

  int analysed = 0;
  SetupCourse course = SetupCourse::kRunsTool;

 private:
  std::wstring internalName_;
  ErrorTypes type_;
};

// The controller environment with log_path in a private folder.
class RunTest : public appcore::testing::LogCaptureTest {
 protected:
  void SetUp() override {
    LogCaptureTest::SetUp();
    f.options.log_path.value = std::wstring(dir.Path().begin(), dir.Path().end());
  }
  // The worker ends first, so that its last records are captured too.
  void TearDown() override {
    f.worker.reset();
    LogCaptureTest::TearDown();
  }

  // Runs the function as a coroutine task on the logic queue (the first step at once).
  std::shared_ptr<appcore::CoroutineTask> Spawn(appcore::task_queue::Work function) {
    auto task = std::make_shared<appcore::CoroutineTask>(std::move(function), f.coroutines,
                                                         L"stage", f.queue);
    f.queue.Post(task);
    f.queue.ProcessTasks();
    return task;
  }
  // Runs logic-queue tasks as they come until the condition holds.
  template <class Done>
  void DrainUntil(Done done) {
    while (!done()) {
      f.queue.Wait();
      f.queue.ProcessTasks();
    }
  }
  // Waits until every item submitted to the worker so far has run.
  void SettleWorker() {
    std::promise<void> reached;
    f.worker->Submit([&] { reached.set_value(); });
    reached.get_future().wait();
  }

  TempDir dir;
  ControllerContextFixture f;
};

}  // namespace quor::shared::setup::web::testing
