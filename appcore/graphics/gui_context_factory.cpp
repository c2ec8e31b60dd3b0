// The GUI context factory.
#include "appcore/graphics/gui_context_factory.h"

#include "appcore/framework/generic_log.h"
#include "appcore/graphics/egl_checks.h"
#include "appcore/graphics/gui_context_glfw.h"
#include "appcore/graphics/gui_context_null.h"

namespace quor::appcore {

std::optional<GUIContext> GUIContextFactory::Create(const GuiContextDescription& description,
                                                    const GUIContextBackend& backend) {
  namespace logging = generic::logging;
  constexpr char kScope[] = "GUIContextFactory::Create";
  constexpr GUIContextBackend kHardware{WindowBackendType::kGlfw, GraphicsBackendType::kOpenGl2,
                                        RenderingType::kHardware};
  constexpr GUIContextBackend kNull{WindowBackendType::kNone, GraphicsBackendType::kNone,
                                    RenderingType::kSoftware};
  // Lives until the window is made: the driver its question loaded serves that window's context.
  std::optional<EglDisplayProbe> egl;
  if (backend == kHardware) {
    // EGL first: only its context can import video frames as textures. Whether the display can
    // is asked before any window exists, so that a display that cannot goes straight to GLX.
    egl.emplace();
    if (const std::optional<std::wstring>& refusal = egl->Refusal()) {
      logging::Log(logging::GenericLogLevel::kDebug, L"EGL window skipped: " + *refusal, kScope);
    } else {
      logging::Log(logging::GenericLogLevel::kDebug, L"Trying to create EGL window", kScope);
      if (std::optional<GUIContext> context = GuiContextGLFWOpenGL2WithEGL::Create(description)) {
        logging::Log(logging::GenericLogLevel::kDebug, L"Got EGL window", kScope);
        return context;
      }
      logging::Log(logging::GenericLogLevel::kDebug, L"Failed to create EGL window", kScope);
    }
  }
  if (backend.window == WindowBackendType::kGlfw) {
    if (backend.graphics == GraphicsBackendType::kOpenGl2 &&
        (backend.render == RenderingType::kHardware ||
         backend.render == RenderingType::kSoftware)) {
      return GuiContextGLFWOpenGL2::Create(description, backend);
    }
    return std::nullopt;
  }
  if (backend == kNull) return GuiContextNull::Create(description);
  return std::nullopt;
}

}  // namespace quor::appcore
