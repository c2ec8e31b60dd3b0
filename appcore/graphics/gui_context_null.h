// The all-null GUI context: no window system and no GPU, but a real immediate-mode UI context, so
// the whole frame loop runs headless (tests, silent runs).
//   std::optional<GUIContext> gui = GuiContextNull::Create(settings);
#pragma once

#include <optional>

#include "appcore/graphics/gui_context.h"
#include "appcore/graphics/gui_context_settings.h"

namespace quor::appcore {

class GuiContextNull {
 public:
  // Built with the back-end NONE/NONE/SOFTWARE whatever was asked.
  static std::optional<GUIContext> Create(const GuiContextDescription& description);
};

}  // namespace quor::appcore
