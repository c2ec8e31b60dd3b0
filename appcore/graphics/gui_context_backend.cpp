// Back-end kinds, their text form and the candidate list.
#include "appcore/graphics/gui_context_backend.h"

#include <string_view>

#include "core/text/format.h"

namespace quor::appcore {

namespace {
// Turns a back-end into text for the logs and supplies the list of back-ends to try. ToString
// casts each kind to its number, and NameOf uses that number as an index into a table of names.
// The tables therefore have to keep the numeric order of their enums.
template <std::size_t N>
std::wstring_view NameOf(std::int32_t value, const std::wstring_view (&names)[N]) {
  // N is the length of the table passed in: with the two names of kRendering, 1 gives SOFTWARE and
  // 2 gives "?".
  if (value < 0 || static_cast<std::size_t>(value) >= N) return L"?";
  return names[value];
}
}  // namespace

std::wstring ToString(const GUIContextBackend& backend) {
  static constexpr std::wstring_view kWindows[] = {L"GLFW", L"WIN_API", L"NONE"};
  static constexpr std::wstring_view kGraphics[] = {L"OPENGL_2", L"DX11", L"GDI", L"NONE"};
  static constexpr std::wstring_view kRendering[] = {L"HARDWARE", L"SOFTWARE"};
  const std::wstring_view window = NameOf(static_cast<std::int32_t>(backend.window), kWindows);
  const std::wstring_view graphics = NameOf(static_cast<std::int32_t>(backend.graphics), kGraphics);
  const std::wstring_view render = NameOf(static_cast<std::int32_t>(backend.render), kRendering);
  return Format(L"[window=%1%, graphics=%2%, render=%3%]", StringView(window.data(), window.size()),
                StringView(graphics.data(), graphics.size()),
                StringView(render.data(), render.size()));
}

std::vector<GUIContextBackend> GetGuiBackendCandidates() {
  // The order is the preference, since GuiContextBuilder keeps the first one that can be built:
  // hardware comes before software.
  return {
      {WindowBackendType::kGlfw, GraphicsBackendType::kOpenGl2, RenderingType::kHardware},
      {WindowBackendType::kGlfw, GraphicsBackendType::kOpenGl2, RenderingType::kSoftware},
      {WindowBackendType::kNone, GraphicsBackendType::kNone, RenderingType::kSoftware},
  };
}

}  // namespace quor::appcore
