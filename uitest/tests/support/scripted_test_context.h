// A scripted interface test context for the UI-inspection tests: records each call as a line,
// answers with the scripted results, and in the waiting mode hands every test to the wait
// function and ends it only when the test says so, as the window's frames would.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "appcore/graphics/interface_test_context.h"

namespace quor::appcore::uitest_testing {

class ScriptedTestContext final : public IInterfaceTestContext {
 public:
  // Scripted answers.
  bool result = true;
  std::optional<TestItemInfo> window_info;
  std::optional<ImageByteArray> capture;
  ScreenTransform transform;
  // What moves and resizes answer after they ran.
  bool move_result = true;
  // Tests wait in the wait function until Finish (or an abort) ends them.
  bool waiting = false;

  std::vector<std::string> calls;
  bool aborted = false;

  void Start(const GUIContextBackend&, IWindow&, IGraphicsDevice&, IFontContext&) override {}
  void Stop() override {}
  void OnFrame() override {}
  void OnPostSwap() override {}
  void SetTestFinishedCallback(TestFinishedCallback callback) override {
    finished_ = std::move(callback);
  }
  void SetTestWaitFunction(TestWaitFunction wait) override { wait_ = std::move(wait); }

  bool RunClickTest(const std::string& name, const ItemId& item) override {
    return Run("click " + name + " " + Id(item));
  }
  bool RunActionChainTest(const std::string& name,
                          const std::vector<ActionChains>& chains) override {
    std::string line = "chains " + name;
    for (const ActionChains& chain : chains) {
      for (const InputAction& action : chain.actions) {
        if (const auto* pointer = std::get_if<PointerInputAction>(&action)) {
          line += " " + pointer->origin + "=" + std::to_string(pointer->targetElementId);
        }
      }
    }
    return Run(line);
  }
  bool RunWindowMove(const std::string& name, const ItemId& item, Point position) override {
    return Run("move " + name + " " + Id(item) + " " + Number(position.first) + "," +
               Number(position.second)) &&
           move_result;
  }
  bool RunWindowResize(const std::string& name, const ItemId& item, Point size) override {
    return Run("resize " + name + " " + Id(item) + " " + Number(size.first) + "," +
               Number(size.second)) &&
           move_result;
  }
  bool RunWindowMaximize(const std::string& name, const ItemId& item) override {
    return Run("maximize " + name + " " + Id(item));
  }
  bool RunInputValue(const std::string& name, const ItemId& item,
                     const std::string& value) override {
    return Run("input " + name + " " + Id(item) + " '" + value + "'");
  }
  std::optional<TestItemInfo> GetWindowInfo(const std::string& name, const ItemId& item) override {
    if (!Run("window info " + name + " " + Id(item))) return std::nullopt;
    return window_info;
  }
  std::optional<TestItemInfo> GetElementInfo(const std::string& name,
                                             const ItemId& item) override {
    if (!Run("element info " + name + " " + Id(item))) return std::nullopt;
    return window_info;
  }
  std::optional<ImageByteArray> ScreenCapture(const std::string& name, const ItemId& item,
                                              float x, float y, float width,
                                              float height) override {
    if (!Run("capture " + name + " " + Id(item) + " " + Number(x) + "," + Number(y) + " " +
             Number(width) + "x" + Number(height))) {
      return std::nullopt;
    }
    return capture;
  }
  void AbortTest() override { aborted = true; }
  std::optional<std::uint64_t> RunningTestSequence() override {
    if (!running_) return std::nullopt;
    return sequence_;
  }
  ScreenTransform LastScreenTransform() override { return transform; }

  // Reports the running test finished, as the window thread would, with its number (or another).
  void Finish(std::optional<std::uint64_t> sequence = std::nullopt) {
    if (finished_) finished_(sequence.value_or(sequence_));
  }
  bool Running() const { return running_; }

 private:
  static std::string Id(const ItemId& item) {
    if (const auto* id = std::get_if<std::uint32_t>(&item)) return "#" + std::to_string(*id);
    return std::get<std::string>(item);
  }
  static std::string Number(float value) {
    std::string text = std::to_string(value);
    text.erase(text.find_last_not_of('0') + 1);
    if (!text.empty() && text.back() == '.') text.pop_back();
    return text;
  }

  bool Run(std::string line) {
    if (running_) throw std::logic_error("Test is already running");
    calls.push_back(std::move(line));
    if (!waiting) return result;
    running_ = true;
    ++sequence_;
    aborted = false;
    try {
      if (wait_) wait_();
    } catch (...) {
      running_ = false;
      throw;
    }
    running_ = false;
    return result && !aborted;
  }

  TestFinishedCallback finished_;
  TestWaitFunction wait_;
  bool running_ = false;
  std::uint64_t sequence_ = 0;
};

}  // namespace quor::appcore::uitest_testing
