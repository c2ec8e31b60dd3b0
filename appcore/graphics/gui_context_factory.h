// Makes the GUI context parts for one back-end.
//   if (auto gui = GUIContextFactory::Create(settings, backend)) { ... }
#pragma once

#include <optional>
#include <vector>

#include "appcore/graphics/gui_context.h"
#include "appcore/graphics/gui_context_settings.h"

namespace quor::appcore {

class GUIContextFactory {
 public:
  // The candidates in the order they are tried.
  static std::vector<GUIContextBackend> DefaultBackends() { return GetGuiBackendCandidates(); }
  // Empty when the back-end cannot be built on this machine.
  static std::optional<GUIContext> Create(const GuiContextDescription& description,
                                          const GUIContextBackend& backend);
};

}  // namespace quor::appcore
