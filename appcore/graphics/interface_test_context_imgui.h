// The test context that plays UI tests in the window's own frames: items are known from the
// toolkit's item reports, windows from the library; input goes into the library's io after the
// platform back-end's frame start, one script step a frame, as a user's input would arrive.
//   auto context = InterfaceTestContextImGui::Create(settings.ui_testing);   // null when off
// A test's operation runs on one thread (the logic thread) while the window thread plays it.
#pragma once

#include <cstdint>
#include <memory>

#include "appcore/graphics/gui_context_settings.h"
#include "appcore/graphics/interface_test_context.h"

namespace quor::appcore {

// The GLFW key code of a WebDriver key value (a code point; the named keys from U+E000);
// 0 for a value that names no key (capital letters among them).
int WebDriverKeyMap(std::int32_t value);

// Normal: a pause lets frames pass until as much frame time has gone by; Fast: one frame.
enum class TestRunSpeed : std::int32_t { kFast = 0, kNormal = 1 };

class InterfaceTestContextImGui final : public IInterfaceTestContext {
 public:
  // Null when UI testing is off. Modes 1 and 2 play at Normal speed, the others at Fast.
  static std::unique_ptr<InterfaceTestContextImGui> Create(const UiTestingSettings& settings);
  ~InterfaceTestContextImGui() override;
  InterfaceTestContextImGui(const InterfaceTestContextImGui&) = delete;
  InterfaceTestContextImGui& operator=(const InterfaceTestContextImGui&) = delete;

  TestRunSpeed Speed() const noexcept;

  void Start(const GUIContextBackend& backend, IWindow& window, IGraphicsDevice& device,
             IFontContext& fonts) override;
  // Ends a running test as failed and reports it, then stops taking the toolkit's item reports.
  void Stop() override;
  void OnFrame() override;
  void OnPostSwap() override;
  void SetTestFinishedCallback(TestFinishedCallback callback) override;
  void SetTestWaitFunction(TestWaitFunction wait) override;

  // Each of these throws std::logic_error "Test is already running" (and logs it) while another
  // test runs.
  bool RunClickTest(const std::string& name, const ItemId& item) override;
  bool RunActionChainTest(const std::string& name,
                          const std::vector<ActionChains>& chains) override;
  bool RunWindowMove(const std::string& name, const ItemId& item, Point position) override;
  bool RunWindowResize(const std::string& name, const ItemId& item, Point size) override;
  bool RunWindowMaximize(const std::string& name, const ItemId& item) override;
  bool RunInputValue(const std::string& name, const ItemId& item,
                     const std::string& value) override;
  std::optional<TestItemInfo> GetWindowInfo(const std::string& name, const ItemId& item) override;
  std::optional<TestItemInfo> GetElementInfo(const std::string& name,
                                             const ItemId& item) override;
  std::optional<ImageByteArray> ScreenCapture(const std::string& name, const ItemId& item,
                                              float x, float y, float width,
                                              float height) override;
  void AbortTest() override;
  std::optional<std::uint64_t> RunningTestSequence() override;
  ScreenTransform LastScreenTransform() override;

  class Impl;

 private:
  explicit InterfaceTestContextImGui(TestRunSpeed speed);

  std::unique_ptr<Impl> impl_;
};

}  // namespace quor::appcore
