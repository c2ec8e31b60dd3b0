// The back-end choice.
#include "appcore/graphics/gui_context_builder.h"

#include <algorithm>
#include <cmath>

#include "appcore/framework/generic_log.h"
#include "appcore/graphics/gui_context_factory.h"
#include "core/text/format.h"

namespace quor::appcore {

namespace {
namespace logging = generic::logging;
// Picks the back-end for the GUI and gives the new context its scale. Create first narrows the
// candidates with FilterCandidates, then hands them to the factory one by one until one yields a
// context. Filtering keeps the order of the list, so an earlier candidate wins over a later one.
constexpr char kScope[] = "GuiContextBuilder::Create";

template <class Predicate>
void RemoveIf(std::vector<GUIContextBackend>& candidates, Predicate predicate) {
  candidates.erase(std::remove_if(candidates.begin(), candidates.end(), predicate),
                   candidates.end());
}
}  // namespace

// Works on a copy. The forced types are plain numbers compared with the enum values, so a number
// that no candidate has empties the list and Create returns nothing.
std::vector<GUIContextBackend> GuiContextBuilder::FilterCandidates(
    const GuiContextSettings& settings, const std::vector<GUIContextBackend>& candidates) {
  std::vector<GUIContextBackend> left = candidates;
  if (settings.forced_rendering_type) {
    const std::int32_t forced = *settings.forced_rendering_type;
    logging::Log(logging::GenericLogLevel::kInfo,
                 Format(L"Forced backends with rendering type: %1%", forced), kScope);
    RemoveIf(left, [forced](const GUIContextBackend& b) {
      return static_cast<std::int32_t>(b.render) != forced;
    });
  }
  if (settings.forced_window_backend_type) {
    const std::int32_t forced = *settings.forced_window_backend_type;
    logging::Log(logging::GenericLogLevel::kInfo,
                 Format(L"Forced backends with window backend type: %1%", forced), kScope);
    // Forcing 2 (kNone) keeps just the null back-end, which also passes the GPU check below
    // because it renders in software.
    RemoveIf(left, [forced](const GUIContextBackend& b) {
      return static_cast<std::int32_t>(b.window) != forced;
    });
  } else {
    // The null back-end is used only when it is asked for.
    RemoveIf(left, [](const GUIContextBackend& b) { return b.window == WindowBackendType::kNone; });
  }
  // An unset count is treated like 0. Together with a forced hardware type this leaves no
  // candidate.
  if (settings.gpu_count.value_or(0) == 0) {
    logging::Log(logging::GenericLogLevel::kInfo,
                 L"GPUs not found, hardware rendering type will be disabled", kScope);
    RemoveIf(left, [](const GUIContextBackend& b) { return b.render == RenderingType::kHardware; });
  }
  return left;
}

// Scaling by 4 turns quarters into whole numbers: 1.6 becomes 6.4, rounds to 6 and gives 1.5. A
// scale below 0.125 comes out as 0.
float GuiContextBuilder::RoundUiScale(float scale) noexcept {
  return std::round(scale * 4.0f) / 4.0f;
}

std::optional<GUIContext> GuiContextBuilder::Create(
    const GuiContextSettings& settings, const std::vector<GUIContextBackend>& candidates) {
  return Create(settings, candidates, &GUIContextFactory::Create);
}

std::optional<GUIContext> GuiContextBuilder::Create(
    const GuiContextSettings& settings, const std::vector<GUIContextBackend>& candidates,
    const Factory& factory) {
  for (const GUIContextBackend& backend : FilterCandidates(settings, candidates)) {
    logging::Log(logging::GenericLogLevel::kDebug,
                 Format(L"Trying to create gui context %1%", ToString(backend)), kScope);
    std::optional<GUIContext> context = factory(settings, backend);
    // An empty result means this back-end failed, and the next one gets its turn.
    if (!context) continue;
    if (!settings.per_monitor_scaling) {
      // The mode goes first: SetWindowScale passes the scale to platform and fonts only when it
      // finds the constant mode.
      context->SetUiScalingMode(static_cast<std::int32_t>(UiScalingMode::kConstant));
      float scale = 0;
      if (settings.fixed_ui_scale) {
        // A fixed scale is used exactly as given; only the window's own scale is rounded to
        // quarters.
        scale = *settings.fixed_ui_scale;
      } else {
        IWindow& window = context->Window();
        scale = RoundUiScale(window.GetWindowScale(window.GetHandle()));
      }
      context->SetWindowScale(scale);
    } else {
      // No scale is set on this path, neither the fixed one nor the window's.
      context->SetUiScalingMode(static_cast<std::int32_t>(UiScalingMode::kPerMonitor));
    }
    return context;
  }
  // Reached when each factory call failed and also when the filter left nothing to try.
  return std::nullopt;
}

}  // namespace quor::appcore
