// The GUI context factory.
#include "appcore/graphics/gui_context_factory.h"

#include "appcore/framework/generic_log.h"
#include "appcore/graphics/gui_context_null.h"

namespace quor::appcore {

std::optional<GUIContext> GUIContextFactory::Create(const GuiContextDescription& description,
                                                    const GUIContextBackend& backend) {
  constexpr GUIContextBackend kNull{WindowBackendType::kNone, GraphicsBackendType::kNone,
                                    RenderingType::kSoftware};
  if (backend == kNull) return GuiContextNull::Create(description);
  if (backend.window == WindowBackendType::kGlfw &&
      backend.graphics == GraphicsBackendType::kOpenGl2) {
    // The GLFW window and the OpenGL 2 device are not part of this build yet.
    generic::logging::Log(generic::logging::GenericLogLevel::kDebug,
                          L"GLFW back-ends are not available", "GUIContextFactory::Create");
  }
  return std::nullopt;
}

}  // namespace quor::appcore
