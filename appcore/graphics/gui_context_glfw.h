// The windowed GUI context assemblies over GLFW and OpenGL 2 (the EGL one first, the native GLX
// one as fall-back), with the GLFW platform adaptor and the system clipboard.
//   std::optional<GUIContext> gui = GuiContextGLFWOpenGL2::Create(description, backend);
// A failed assembly destroys what it made, the window last, and leaves no window behind.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "appcore/graphics/adapters.h"
#include "appcore/graphics/graphics_device_gl2.h"
#include "appcore/graphics/gui_context.h"
#include "appcore/graphics/gui_context_settings.h"

struct GLFWwindow;
struct ImGuiContext;

namespace quor::appcore {

class WindowGLFW;

// Starts the GLFW back-end for the current ImGui context on the window; stops it when destroyed.
class ImGuiPlatformGlfw final : public IPlatform {
 public:
  // `title` names the window for the window manager (see imgui_impl_glfw.h).
  static std::unique_ptr<ImGuiPlatformGlfw> Create(GLFWwindow* window, bool install_callbacks,
                                                   const std::string& title);
  ~ImGuiPlatformGlfw() override;
  ImGuiPlatformGlfw(const ImGuiPlatformGlfw&) = delete;
  ImGuiPlatformGlfw& operator=(const ImGuiPlatformGlfw&) = delete;

  // The back-end's frame, then the window's context made current for the rest of the frame.
  void NewFrame() override;
  void SetScale(float scale) override;

 private:
  ImGuiPlatformGlfw(GLFWwindow* window, ImGuiContext* context) noexcept
      : window_(window), context_(context) {}

  GLFWwindow* window_;
  ImGuiContext* context_;
};

// The system clipboard through the window.
class TextClipboardGLFW final : public ITextClipboard {
 public:
  explicit TextClipboardGLFW(WindowGLFW& window) noexcept : window_(&window) {}
  bool SetText(std::string_view text) override;
  // Empty when the clipboard holds no text.
  std::optional<std::string> GetText() override;

 private:
  WindowGLFW* window_;
};

class GuiContextGLFWOpenGL2 {
 public:
  // A GLFW window with its native (GLX) OpenGL context. `resolver` replaces glfwGetProcAddress
  // for the device (tests script failures with it).
  static std::optional<GUIContext> Create(const GuiContextDescription& description,
                                          const GUIContextBackend& backend,
                                          GraphicsDeviceOpenGL2::ProcResolver resolver = nullptr);
};

class GuiContextGLFWOpenGL2WithEGL {
 public:
  // Empty when EGL cannot be had, the device refuses this GPU or the GPU is blacklisted for it.
  static std::optional<GUIContext> Create(const GuiContextDescription& description,
                                          GraphicsDeviceOpenGL2::ProcResolver resolver = nullptr);
};

}  // namespace quor::appcore
