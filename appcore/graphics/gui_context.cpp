// The GUI context: ownership of the parts, UI scaling and the redraw request.
#include "appcore/graphics/gui_context.h"

#include "appcore/framework/generic_log.h"
#include "core/text/format.h"

namespace quor::appcore {

namespace logging = generic::logging;

// Holds the parts of one GUI and passes scale changes on to them, while a redraw request only sets
// a flag for the frame loop to take. The constructor starts the test context in its body, when the
// window, device and fonts it is given already sit in their members. A move empties the source's
// pointers, so the destructor has to cope with an object that owns nothing. SetWindowScale reads
// the stored scaling mode, so the mode has to be set before the scale.
GUIContext::GUIContext(GUIContextBackend backend, std::unique_ptr<IWindow> window,
                       std::unique_ptr<IGraphicsDevice> device, std::unique_ptr<IFontContext> fonts,
                       std::unique_ptr<IInterfaceTestContext> test_context,
                       std::unique_ptr<IInterfaceContext> interface_context,
                       std::unique_ptr<IPlatform> platform, std::unique_ptr<IRenderer> renderer,
                       std::unique_ptr<ITextClipboard> clipboard, std::unique_ptr<Element> root)
    : window_(std::move(window)),
      device_(std::move(device)),
      fonts_(std::move(fonts)),
      test_context_(std::move(test_context)),
      interface_(std::move(interface_context)),
      platform_(std::move(platform)),
      renderer_(std::move(renderer)),
      clipboard_(std::move(clipboard)),
      root_(std::move(root)),
      backend_(backend) {
  // Members are released in reverse declaration order when this throws.
  test_context_->Start(backend_, *window_, *device_, *fonts_);
}

// Atomics cannot be moved, so both requests are copied by value; one set on the source after its
// load is not carried over. The test context is taken over as it is and not started again.
GUIContext::GUIContext(GUIContext&& other) noexcept
    : window_(std::move(other.window_)),
      device_(std::move(other.device_)),
      fonts_(std::move(other.fonts_)),
      test_context_(std::move(other.test_context_)),
      interface_(std::move(other.interface_)),
      platform_(std::move(other.platform_)),
      renderer_(std::move(other.renderer_)),
      clipboard_(std::move(other.clipboard_)),
      root_(std::move(other.root_)),
      backend_(other.backend_),
      redraw_request_(other.redraw_request_.load()),
      present_request_(other.present_request_.load()),
      ui_scale_(other.ui_scale_),
      scaling_mode_(other.scaling_mode_) {}

GUIContext::~GUIContext() {
  // Both pointers are null after a move. These calls run before any member is released, so
  // handlers and tests end while all the parts still exist.
  if (window_) window_->ClearMessageHandlers();
  if (test_context_) test_context_->Stop();
  // The parts go in reverse declaration order: element tree first, window last.
}

void GUIContext::SetUiScalingMode(std::int32_t mode) {
  const bool constant = mode == 0;
  logging::Log(logging::GenericLogLevel::kInfo,
               Format(L"set scaling mode %1%", constant ? L"CONSTANT" : L"PER_MONITOR"),
               "GUIContext::SetUiScalingMode");
  // Only stores the mode: a scale set earlier is not applied again, so platform and fonts keep
  // theirs until the next SetWindowScale.
  scaling_mode_ = constant ? UiScalingMode::kConstant : UiScalingMode::kPerMonitor;
}

void GUIContext::SetWindowScale(float scale) {
  logging::Log(logging::GenericLogLevel::kInfo, Format(L"set scale %1%", scale),
               "GUIContext::SetWindowScale");
  ui_scale_ = scale;
  renderer_->OnFontsRebuilt();
  if (scaling_mode_ == UiScalingMode::kConstant) {
    platform_->SetScale(scale);
    interface_->SetFontScale(scale);
  }
}

// The argument is ignored, so 0 sets the request too. Requests made before the frame loop takes
// one merge into a single redraw.
void GUIContext::SetRequestFlag(std::int32_t) noexcept { redraw_request_.store(true); }

}  // namespace quor::appcore
