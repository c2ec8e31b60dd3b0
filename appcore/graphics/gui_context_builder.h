// Chooses the back-end of the GUI: filters the candidates by the settings and takes the first one
// the factory can build, then sets the UI scale.
//   auto gui = GuiContextBuilder::Create(settings, GetGuiBackendCandidates());
#pragma once

#include <functional>
#include <optional>
#include <vector>

#include "appcore/graphics/gui_context.h"
#include "appcore/graphics/gui_context_settings.h"

namespace quor::appcore {

class GuiContextBuilder {
 public:
  using Factory =
      std::function<std::optional<GUIContext>(const GuiContextSettings&, const GUIContextBackend&)>;

  // With GUIContextFactory::Create.
  static std::optional<GUIContext> Create(const GuiContextSettings& settings,
                                          const std::vector<GUIContextBackend>& candidates);
  static std::optional<GUIContext> Create(const GuiContextSettings& settings,
                                          const std::vector<GUIContextBackend>& candidates,
                                          const Factory& factory);

  // The candidates left after the forced types and the GPU count, in order (logs its reasons).
  static std::vector<GUIContextBackend> FilterCandidates(
      const GuiContextSettings& settings, const std::vector<GUIContextBackend>& candidates);
  // To the nearest quarter, halves away from zero: 1.3 -> 1.25, 1.4 -> 1.5.
  static float RoundUiScale(float scale) noexcept;
};

}  // namespace quor::appcore
