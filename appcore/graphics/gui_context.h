// One GUI: the window, the graphics device and the immediate-mode UI parts made for one back-end,
// with the UI scale and the frame loop's two requests: redraw and present.
//   context.SetRequestFlag(1);   // during a frame: discard it and draw another at once
//   context.RequestPresent();    // any thread: the next frame goes to the screen, even unchanged
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

#include "appcore/graphics/adapters.h"
#include "appcore/graphics/element.h"
#include "appcore/graphics/font_context.h"
#include "appcore/graphics/graphics_device.h"
#include "appcore/graphics/gui_context_backend.h"
#include "appcore/graphics/interface_context.h"
#include "appcore/graphics/interface_test_context.h"
#include "appcore/graphics/window.h"

namespace quor::appcore {

enum class UiScalingMode : std::int32_t { kConstant = 0, kPerMonitor = 1 };

class GUIContext {
 public:
  // Takes the parts, then starts the test context with back-end, window, device and fonts; when
  // that throws, the parts are released in reverse order and the error passes on.
  GUIContext(GUIContextBackend backend, std::unique_ptr<IWindow> window,
             std::unique_ptr<IGraphicsDevice> device, std::unique_ptr<IFontContext> fonts,
             std::unique_ptr<IInterfaceTestContext> test_context,
             std::unique_ptr<IInterfaceContext> interface_context,
             std::unique_ptr<IPlatform> platform, std::unique_ptr<IRenderer> renderer,
             std::unique_ptr<ITextClipboard> clipboard, std::unique_ptr<Element> root);
  GUIContext(GUIContext&& other) noexcept;
  GUIContext& operator=(GUIContext&&) = delete;
  GUIContext(const GUIContext&) = delete;
  GUIContext& operator=(const GUIContext&) = delete;
  // Clears the window's message handlers and stops the test context, then releases the parts,
  // the element tree first and the window last.
  ~GUIContext();

  IWindow& Window() const noexcept { return *window_; }
  IGraphicsDevice& Device() const noexcept { return *device_; }
  IFontContext& Fonts() const noexcept { return *fonts_; }
  IInterfaceTestContext& TestContext() const noexcept { return *test_context_; }
  IInterfaceContext& Interface() const noexcept { return *interface_; }
  IPlatform& Platform() const noexcept { return *platform_; }
  IRenderer& Renderer() const noexcept { return *renderer_; }
  ITextClipboard& Clipboard() const noexcept { return *clipboard_; }
  Element& Root() const noexcept { return *root_; }
  const GUIContextBackend& Backend() const noexcept { return backend_; }

  // Logs "set scaling mode %1%" and stores the mode (anything but 0 is PER_MONITOR).
  void SetUiScalingMode(std::int32_t mode);
  // Logs "set scale %1%", stores it, tells the renderer; with constant scaling also rescales the
  // platform and the fonts.
  void SetWindowScale(float scale);
  // Sets the redraw request.
  void SetRequestFlag(std::int32_t value) noexcept;

  // The frame loop's side of the redraw request: true when it was set, which clears it.
  bool TakeRedrawRequest() noexcept { return redraw_request_.exchange(false); }
  // Any thread: the next frame is rendered and presented even when it draws what the screen
  // already shows (the window was exposed, a reader of the back buffer waits for a frame).
  void RequestPresent() noexcept { present_request_.store(true); }
  // The frame loop's side of the present request: true when it was set, which clears it.
  bool TakePresentRequest() noexcept { return present_request_.exchange(false); }
  std::optional<float> UiScale() const noexcept { return ui_scale_; }
  UiScalingMode ScalingMode() const noexcept { return scaling_mode_; }

 private:
  std::unique_ptr<IWindow> window_;
  std::unique_ptr<IGraphicsDevice> device_;
  std::unique_ptr<IFontContext> fonts_;
  std::unique_ptr<IInterfaceTestContext> test_context_;
  std::unique_ptr<IInterfaceContext> interface_;
  std::unique_ptr<IPlatform> platform_;
  std::unique_ptr<IRenderer> renderer_;
  std::unique_ptr<ITextClipboard> clipboard_;
  std::unique_ptr<Element> root_;
  GUIContextBackend backend_;
  std::atomic<bool> redraw_request_{false};
  std::atomic<bool> present_request_{false};
  std::optional<float> ui_scale_;
  UiScalingMode scaling_mode_ = UiScalingMode::kConstant;
};

}  // namespace quor::appcore
