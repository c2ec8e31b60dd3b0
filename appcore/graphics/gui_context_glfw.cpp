// The GLFW and OpenGL 2 GUI context assemblies.
#include "appcore/graphics/gui_context_glfw.h"

#include <imgui.h>

#include "appcore/framework/generic_log.h"
#include "appcore/graphics/context_warm_up.h"
#include "appcore/graphics/egl_checks.h"
#include "appcore/graphics/font_atlas.h"
#include "appcore/graphics/imgui_context.h"
#include "appcore/graphics/imgui_impl_glfw.h"
#include "appcore/graphics/imgui_renderer_gl2.h"
#include "appcore/graphics/interface_test_context_imgui.h"
#include "appcore/graphics/window_glfw.h"
#include "core/text/encoding.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

namespace quor::appcore {
namespace {

using generic::logging::GenericLogLevel;
using generic::logging::LogFormatted;

// The context goes to the warm-up, which draws once with the frames' states while the first frame
// is made; without a warm-up thread the first frame compiles on the way.
void WarmUp(GraphicsDeviceOpenGL2& device, std::unique_ptr<ContextWarmUp> warm_up) {
  // The callback keeps the device's address. It stays valid when the owning unique_ptr is moved
  // into the GUIContext later, because the device object itself stays in place.
  GraphicsDeviceOpenGL2* drawn = &device;
  device.StartWarmUp(std::move(warm_up), [drawn] { ImGuiRenderOpenGL2::WarmUp(*drawn); });
}

// The parts every windowed assembly makes after its window and device.
std::optional<GUIContext> Assemble(const GuiContextDescription& description,
                                   const GUIContextBackend& backend,
                                   std::unique_ptr<WindowGLFW> window,
                                   std::unique_ptr<GraphicsDeviceOpenGL2> device) {
  // Built on the window object, not on the unique_ptr, so moving the window into the GUIContext
  // below does not disturb it.
  auto clipboard = std::make_unique<TextClipboardGLFW>(*window);
  // UI tests play in this window's frames when UI testing is on.
  std::unique_ptr<IInterfaceTestContext> test_context =
      InterfaceTestContextImGui::Create(description.ui_testing);
  // No test context is not a failure here, but GUIContext calls Start on this part without a
  // check, so a null object has to stand in.
  if (test_context == nullptr) test_context = std::make_unique<InterfaceTestContextNull>();
  std::unique_ptr<ImGuiFontContext> fonts = ImGuiFontContext::Create();
  // On this and the later early returns the parts made so far are released in reverse order, and
  // the caller sees an empty result.
  if (fonts == nullptr) return std::nullopt;
  IFontAtlas* atlas = fonts->GetAtlas(fonts->CreateAtlas(0));
  if (atlas == nullptr) return std::nullopt;
  // Has to come before the platform, whose Create gives up when no ImGui context is current.
  std::unique_ptr<ImGuiContextZozi> interface_context = ImGuiContextZozi::Create(*fonts, *atlas);
  if (interface_context == nullptr) return std::nullopt;
  interface_context->Setup();
  std::unique_ptr<ImGuiPlatformGlfw> platform =
      ImGuiPlatformGlfw::Create(static_cast<GLFWwindow*>(window->GetHandle()), true,
                                description.title);
  if (platform == nullptr) return std::nullopt;
  std::unique_ptr<ImGuiRenderOpenGL2> renderer = ImGuiRenderOpenGL2::Create(*fonts, *device);
  if (renderer == nullptr) return std::nullopt;
  // There are no secondary windows: the description's icon goes to the one window.
  if (!description.icon.pixels.empty()) {
    // The image only points at the description's pixels and does not own them.
    const WindowIconImage icon{description.icon.width, description.icon.height,
                               description.icon.pixels.data(), PixelFormat::kRgba, 0};
    window->SetIcons(window->GetHandle(), &icon, 1);
  }
  // The GUIContext is built in place and owns the parts from here on. If starting the test context
  // throws, the exception goes to the caller instead of becoming an empty result, so the builder
  // does not move on to its next candidate.
  return std::optional<GUIContext>(
      std::in_place, backend, std::move(window), std::move(device), std::move(fonts),
      std::move(test_context), std::move(interface_context), std::move(platform),
      std::move(renderer), std::move(clipboard), std::make_unique<Element>("/"));
}

}  // namespace

// Remembers the ImGui context that is current now, and the other methods switch back to it before
// they call imgui_glfw. The object is made only after Start succeeded, so the Stop in the
// destructor has a matching Start.
std::unique_ptr<ImGuiPlatformGlfw> ImGuiPlatformGlfw::Create(GLFWwindow* window,
                                                             bool install_callbacks,
                                                             const std::string& title) {
  ImGuiContext* context = ImGui::GetCurrentContext();
  if (window == nullptr || context == nullptr) return nullptr;
  if (!imgui_glfw::Start(window, install_callbacks, title)) return nullptr;
  return std::unique_ptr<ImGuiPlatformGlfw>(new ImGuiPlatformGlfw(window, context));
}

ImGuiPlatformGlfw::~ImGuiPlatformGlfw() {
  ImGuiContext* previous = ImGui::GetCurrentContext();
  // Stop has to act on this platform's context, which need not be the current one when the object
  // is destroyed.
  ImGui::SetCurrentContext(context_);
  imgui_glfw::Stop();
  // Either branch leaves current the context that was current on entry.
  ImGui::SetCurrentContext(previous == context_ ? context_ : previous);
}

void ImGuiPlatformGlfw::NewFrame() {
  // Another ImGui context may have been made current since the last frame, so this platform's own
  // is selected before the frame begins.
  ImGui::SetCurrentContext(context_);
  imgui_glfw::NewFrame();
  // A warm-up holding the context hands it back when the device's first GL call waits for it.
  if (!ContextWarmUp::Holds(window_)) glfwMakeContextCurrent(window_);
}

void ImGuiPlatformGlfw::SetScale(float scale) {
  ImGui::SetCurrentContext(context_);
  imgui_glfw::SetScale(scale);
}

bool TextClipboardGLFW::SetText(std::string_view text) {
  // The text is followed by a NUL: the view's first character starts a C string.
  glfwSetClipboardString(static_cast<GLFWwindow*>(window_->GetHandle()), text.data());
  // GLFW's setter returns nothing, so true says only that the call was made.
  return true;
}

std::optional<std::string> TextClipboardGLFW::GetText() {
  // An empty clipboard is reported as a GLFW error (format unavailable), not as a fault.
  GLFWerrorfun previous = glfwSetErrorCallback(nullptr);
  // GLFW owns the returned string and may replace it at the next clipboard call, which is why a
  // copy is returned below.
  const char* text = glfwGetClipboardString(static_cast<GLFWwindow*>(window_->GetHandle()));
  // The earlier handler is put back before the null check, so both ways out restore it.
  glfwSetErrorCallback(previous);
  if (text == nullptr) return std::nullopt;
  return std::string(text);
}

std::optional<GUIContext> GuiContextGLFWOpenGL2::Create(
    const GuiContextDescription& description, const GUIContextBackend& backend,
    GraphicsDeviceOpenGL2::ProcResolver resolver) {
  // Declared before the window, so when window or device creation fails, the warm-up is released
  // after them.
  std::unique_ptr<ContextWarmUp> warm_up = ContextWarmUp::Start();
  std::unique_ptr<WindowGLFW> window = WindowGLFW::Create(description, false);
  if (window == nullptr) return std::nullopt;
  std::unique_ptr<GraphicsDeviceOpenGL2> device =
      GraphicsDeviceOpenGL2::Create(static_cast<GLFWwindow*>(window->GetHandle()), resolver);
  if (device == nullptr) return std::nullopt;
  // The device takes over the warm-up here; warm_up is empty afterwards.
  WarmUp(*device, std::move(warm_up));
  return Assemble(description, backend, std::move(window), std::move(device));
}

// Differs from GuiContextGLFWOpenGL2 in the EGL window and device and in the adapter check. An
// empty result is not final: GUIContextFactory then tries GuiContextGLFWOpenGL2 with the same
// back-end.
std::optional<GUIContext> GuiContextGLFWOpenGL2WithEGL::Create(
    const GuiContextDescription& description, GraphicsDeviceOpenGL2::ProcResolver resolver) {
  std::unique_ptr<ContextWarmUp> warm_up = ContextWarmUp::Start();
  std::unique_ptr<WindowGLFW> window = WindowGLFW::CreateWithEgl(description);
  if (window == nullptr) return std::nullopt;
  std::unique_ptr<GraphicsDeviceOpenGL2WithEGL> device = GraphicsDeviceOpenGL2WithEGL::Create(
      static_cast<GLFWwindow*>(window->GetHandle()), resolver);
  if (device == nullptr) return std::nullopt;
  // The adapter is known only through a finished device, so this check cannot run before the
  // window and device exist; a refusal releases both again.
  const GpuBlacklistResult blacklist = EvaluateGpuBlacklist(device->GetAdapterInfo(), 1);
  // Only the EGL entry counts here; other forbidden features do not stop the assembly.
  if (blacklist.forbidden_features.count(kGpuFeatureEgl) != 0) {
    LogFormatted(GenericLogLevel::kWarning, "GuiContextGLFWOpenGL2WithEGL::Create",
                 L"Current display adapter [%1%] is blacklisted! EGL is forbidden.",
                 FromUtf8(device->GetAdapterInfo().renderer));
    return std::nullopt;
  }
  // Comes after the check, so a refused device is never given the warm-up drawing.
  WarmUp(*device, std::move(warm_up));
  // The same value as for hardware rendering without EGL, so GUIContext::Backend() does not tell
  // the two assemblies apart.
  const GUIContextBackend backend{WindowBackendType::kGlfw, GraphicsBackendType::kOpenGl2,
                                  RenderingType::kHardware};
  return Assemble(description, backend, std::move(window), std::move(device));
}

}  // namespace quor::appcore
