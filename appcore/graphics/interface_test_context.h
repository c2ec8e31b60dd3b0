// The UI-test hook of a GUI context: acts on the window as a user would (clicks, typing, pointer
// and key chains, window moves) and reads back what it shows (item and window rectangles,
// screen captures). Each action is one test, played during the window's frames while the caller
// waits in the test-wait function; one test runs at a time.
//   context.SetTestFinishedCallback([&](std::uint64_t) { Post(Resume{}); });
//   context.SetTestWaitFunction([&] { Suspend(); });
//   bool clicked = context.RunClickTest("/Installer/Ok", ItemId{ok_id});
// Coordinates given and reported are screen pixels.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "appcore/framework/unique_function.h"
#include "appcore/graphics/action_chains.h"
#include "appcore/graphics/gui_context_backend.h"
#include "appcore/graphics/image.h"

namespace quor::appcore {

class IWindow;
class IGraphicsDevice;
class IFontContext;

// A numeric item id, or an item path ("Window/label").
using ItemId = std::variant<std::uint32_t, std::string>;

// An item's or a window's full rectangle in screen pixels, with the item's status flags.
struct TestItemInfo {
  float x = 0.0f;
  float y = 0.0f;
  float width = 0.0f;
  float height = 0.0f;
  std::int32_t statusFlags = 0;
};

// How interface units of the last drawn frame map to screen pixels:
// screen = origin + point × scale.
struct ScreenTransform {
  float x = 0.0f;
  float y = 0.0f;
  float scale = 1.0f;
};

// Called on the window thread once a test that ran has finished, with the test's sequence number.
using TestFinishedCallback = UniqueFunction<void(std::uint64_t sequence)>;
// Called by a test operation right after it queued its test; returns once the test has finished.
using TestWaitFunction = UniqueFunction<void()>;

class IInterfaceTestContext {
 public:
  using Point = std::pair<float, float>;

  virtual ~IInterfaceTestContext() = default;
  // With the GUI context's parts, right after the context has been built.
  virtual void Start(const GUIContextBackend& backend, IWindow& window, IGraphicsDevice& device,
                     IFontContext& fonts) = 0;
  // Before the GUI context's parts go away.
  virtual void Stop() = 0;
  // Window thread, each frame: after the platform back-end began the frame, before the library's.
  virtual void OnFrame() = 0;
  // Window thread, each frame: after the renderer drew the frame, before it is presented.
  virtual void OnPostSwap() = 0;
  virtual void SetTestFinishedCallback(TestFinishedCallback callback) = 0;
  virtual void SetTestWaitFunction(TestWaitFunction wait) = 0;

  virtual bool RunClickTest(const std::string& name, const ItemId& item) = 0;
  // The chains are read while the test plays: they must outlive the call.
  virtual bool RunActionChainTest(const std::string& name,
                                  const std::vector<ActionChains>& chains) = 0;
  virtual bool RunWindowMove(const std::string& name, const ItemId& item, Point position) = 0;
  virtual bool RunWindowResize(const std::string& name, const ItemId& item, Point size) = 0;
  virtual bool RunWindowMaximize(const std::string& name, const ItemId& item) = 0;
  // Replaces the item's whole text with the UTF-8 value and presses Enter.
  virtual bool RunInputValue(const std::string& name, const ItemId& item,
                             const std::string& value) = 0;
  virtual std::optional<TestItemInfo> GetWindowInfo(const std::string& name,
                                                    const ItemId& item) = 0;
  virtual std::optional<TestItemInfo> GetElementInfo(const std::string& name,
                                                     const ItemId& item) = 0;
  // RGBA pixels of the screen rectangle as the window draws it.
  virtual std::optional<ImageByteArray> ScreenCapture(const std::string& name, const ItemId& item,
                                                      float x, float y, float width,
                                                      float height) = 0;
  // Ends the running test as failed (its wait returns through the finished callback); nothing
  // when none runs. Any thread.
  virtual void AbortTest() = 0;
  // The sequence number of the test that runs now, as its finished callback will report it;
  // none when no test runs. Any thread.
  virtual std::optional<std::uint64_t> RunningTestSequence() { return std::nullopt; }
  // The window's mapping as of its last frame; identity without a window. Any thread.
  virtual ScreenTransform LastScreenTransform() { return {}; }
};

// Without UI testing: each action writes one DEBUG line and succeeds, reads give nothing, and
// nothing waits.
class InterfaceTestContextNull final : public IInterfaceTestContext {
 public:
  void Start(const GUIContextBackend&, IWindow&, IGraphicsDevice&, IFontContext&) override {}
  void Stop() override {}
  void OnFrame() override {}
  void OnPostSwap() override {}
  void SetTestFinishedCallback(TestFinishedCallback) override {}
  void SetTestWaitFunction(TestWaitFunction) override {}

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
  void AbortTest() override {}
};

}  // namespace quor::appcore
