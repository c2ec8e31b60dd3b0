// What the pipelines' tests share: scripted applications, a scripted re-launch with
// administrator rights, the process-wide configuration for one test, and the positions of the
// stages a road is expected to run.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <initializer_list>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "appcore/deploy/elevation.h"
#include "appcore/deploy/option_argument.h"
#include "core/text/encoding.h"
#include "installer/pipeline/pipeline_controllers.h"
#include "installer/stages/entry.h"
#include "installer/stages/pipeline_context.h"
#include "installer/startup/parse_config.h"
#include "installer/startup/tests/controller_context_fixture.h"

namespace quor::shared::setup::web::testing {

inline std::vector<int> Range(int first, int last) {
  std::vector<int> positions;
  for (int i = first; i <= last; ++i) positions.push_back(i);
  return positions;
}

inline std::vector<int> Join(std::initializer_list<std::vector<int>> parts) {
  std::vector<int> all;
  for (const std::vector<int>& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// An application whose phases succeed, or fail with the code the test gives them.
class ScriptedEntry final : public IEntry {
 public:
  ScriptedEntry(std::wstring name, std::wstring product)
      : name_(std::move(name)), product_(std::move(product)) {}

  std::wstring ProductName() const override { return product_; }
  std::wstring InternalName() const override { return name_; }
  bool Init(PipelineContext&) override { return true; }
  bool CheckEnvironment(PipelineContext&) override { return Phase(check); }
  bool BeforeSetup(PipelineContext&, EntryList&, EntryList& installs) override {
    installs.emplace_back(name_, 0);
    return Phase(ErrorTypes::None);
  }
  bool Download(PipelineContext&, const DownloadProgress*) override { return Phase(download); }
  bool Setup(PipelineContext&, std::int64_t&, const SetupProgress*) override {
    ++setups;
    return Phase(setup);
  }
  bool BreakSetup() override { return true; }
  bool AfterSetup() override { return true; }
  bool Run() override { return true; }
  bool Rollback() override { return true; }
  void GetErrorInfo(ErrorInfo& info) const override {
    info = ErrorInfo{code_, {}, ToUtf8(name_), {}};
  }
  void SetErrorType(ErrorTypes type) override { code_ = type; }
  bool SetInstallType(const std::wstring& type) override {
    types.push_back(type);
    return acceptChoices;
  }
  bool SetInstallLocation(const std::wstring& location) override {
    locations.push_back(location);
    return acceptChoices;
  }
  bool Analyze(PipelineContext&) override { return true; }

  // Each phase's code on its next calls; None succeeds.
  ErrorTypes check = ErrorTypes::None;
  ErrorTypes download = ErrorTypes::None;
  ErrorTypes setup = ErrorTypes::None;
  int setups = 0;
  // What the run handed the entry, and whether the entry takes it.
  std::vector<std::wstring> types;
  std::vector<std::wstring> locations;
  bool acceptChoices = true;

 private:
  bool Phase(ErrorTypes code) {
    code_ = code;
    return code == ErrorTypes::None;
  }
  std::wstring name_;
  std::wstring product_;
  ErrorTypes code_ = ErrorTypes::None;
};

// What the re-launch was asked, and its scripted answer.
struct ScriptedElevation {
  installer::ElevateFunction Function() {
    return [this](std::uint32_t request, const std::vector<appcore::OptionArgument>& arguments)
               -> std::optional<appcore::elevation::ElevationResult> {
      EXPECT_NE(std::this_thread::get_id(), logic) << "asked on the logic thread";
      requests.push_back(request);
      this->arguments = arguments;
      if (failure) throw std::runtime_error(*failure);
      return answer;
    };
  }
  // The value of one option of the last request; nothing when it was not passed.
  std::optional<std::wstring> Option(const std::wstring& name) const {
    for (const appcore::OptionArgument& argument : arguments) {
      if (argument.name == name && argument.hasValue) return argument.valueText;
    }
    return std::nullopt;
  }

  std::thread::id logic = std::this_thread::get_id();
  std::optional<appcore::elevation::ElevationResult> answer =
      appcore::elevation::ElevationResult::NotNeeded;
  std::optional<std::string> failure;
  std::vector<std::uint32_t> requests;
  std::vector<appcore::OptionArgument> arguments;
};

class ScopedConfig {
 public:
  explicit ScopedConfig(ParseConfig config) : saved_(ParseConfig::Instance()) {
    ParseConfig::Instance() = std::move(config);
  }
  ~ScopedConfig() { ParseConfig::Instance() = std::move(saved_); }

 private:
  ParseConfig saved_;
};

// Runs the logic queue until the condition holds (the stage bodies run on the worker), then
// drains it; fails the test when that takes more than 20 seconds.
inline void RunUntil(ControllerContextFixture& f, const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!done() && std::chrono::steady_clock::now() < deadline) {
    if (f.queue.IsEmpty()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    f.queue.ProcessTasks();
  }
  EXPECT_TRUE(done()) << "the run did not get there";
  f.Drain();
}

}  // namespace quor::shared::setup::web::testing
