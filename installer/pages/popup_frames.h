// The two frames the window's popups are drawn in. Both draw Dear ImGui popups inside the
// installer window (there are no other OS windows), sized to their content as measured on an
// earlier frame, behind their content a themed background, and report through the caller's
// callables; neither posts anything itself.
//   CenteredModalPopup: a modal popup centred in the window, opened by being drawn, on a gradient
//     panel (inside a drop shadow on a transparent window); the caller stops drawing it to close it.
//   DrawAnchoredPopup: a popup at an anchor point of the window, opened and closed by the caller's
//     request flags, closed by Dear ImGui on a click outside it.
//
//   pages::CenteredModalPopup({.name = "Close popup", .shadow = shadow, .state = &state,
//                              .redraw = redraw, .gui = gui, .pendingPivot = &pivot,
//                              .centre = centre}, [&] { DrawContent(); });
//   pages::DrawAnchoredPopup({.name = "popup#Lang", .anchor = at, .openRequest = open, ...},
//                            [&] { DrawRows(); });
#pragma once

#include <imgui.h>

#include <cstdint>
#include <optional>
#include <string_view>

#include "appcore/graphics/function_ref.h"
#include "appcore/graphics/nine_patch.h"

namespace quor::appcore {
class GUIContext;
class Texture;
namespace ui {
class FontCache;
}  // namespace ui
}  // namespace quor::appcore

namespace quor::shared::setup::web::installer {
struct ShadowRecord;
}  // namespace quor::shared::setup::web::installer

namespace quor::shared::setup::web::installer::pages {

// A drop shadow drawn around a popup: the picture (none until the view made it) and its
// nine-patch insets, whose content start (content_x0, content_y0) is the shadow's margin.
struct PopupShadow {
  appcore::Texture* texture = nullptr;
  appcore::ui::NinePatchInsets insets{};
};

// The view's shadow record as a popup's shadow: its texture and the nine-patch of its stretch
// bands with the content inside the picture's margins.
PopupShadow PopupShadowOf(const ShadowRecord& shadow);

// What survives between the frames of a centred modal popup besides its pivot.
struct ModalPopupState {
  // Set once the first drawn frame of an opening is handled; cleared when the popup opens.
  bool OpenHandled = false;
};

// The last pivot a centred popup was placed by, and its frame size at that moment, kept in the
// popup element under kPopupPlacementKey.
struct PopupPlacement {
  std::optional<ImVec2> pivot;
  std::optional<ImVec2> size;
};
inline constexpr std::uint64_t kPopupPlacementKey = 0x5F1C0A7E3B9D4261ULL;

struct CenteredModalPopupDescriptor {
  // The popup's identifier and the name of its two elements (the frame and the popup inside it).
  std::string_view name{};
  PopupShadow shadow{};
  // Current for the whole call; default: the GUI context's.
  appcore::ui::FontCache* fonts = nullptr;
  ModalPopupState* state = nullptr;
  bool modal = true;
  // Asks for another frame.
  appcore::ui::FunctionRef<void()> redraw{};
  appcore::GUIContext* gui = nullptr;
  // While it holds a pivot, the next frame places the popup by it and clears it.
  std::optional<ImVec2>* pendingPivot = nullptr;
  // Sets the pending pivot to the centre, (0.5, 0.5).
  appcore::ui::FunctionRef<void()> centre{};
};
// Draws the popup for this frame, opening it on the first. The content is drawn inside it on
// draw layer 1, with no window padding or item spacing. The popup is placed centred in the window
// and clamped into it (a popup larger than the window at its top-left corner); a left click in
// the window outside it centres it again.
void CenteredModalPopup(const CenteredModalPopupDescriptor& descriptor,
                        appcore::ui::FunctionRef<void()> content);
// Called in place of the frame once the popup is no longer to be shown: closes it in Dear ImGui's
// popup state, where a modal left open would go on blocking the window. Nothing when it is closed.
void EndCenteredModalPopup(std::string_view name);

// The room a popup's shadow keeps between the popup and the window's edges.
inline constexpr float kPopupEdgeMargin = 18;

struct AnchoredPopupDescriptor {
  std::string_view name{};
  // The popup's top-left corner relative to the window's origin; the popup is clamped into the
  // window, `edgeMargin` from its edges while it fits.
  ImVec2 anchor{};
  float edgeMargin = 0;
  // Read once per frame: an open request opens a closed popup, a close request closes an open one.
  bool openRequest = false;
  bool closeRequest = false;
  // Off: the popup closes when the installer window loses the input focus.
  bool keepOpenOnFocusLoss = false;
  // Default: the theme's "background-color_sticky".
  std::optional<std::uint32_t> background{};
  // Around the body, inside the background.
  ImVec2 padding{};
  appcore::GUIContext* gui = nullptr;
  appcore::ui::FunctionRef<void()> redraw{};
  // On the frame that opens the popup, after the redraw.
  appcore::ui::FunctionRef<void()> opened{};
  // On a transparent window: the shadow drawn around the background, whose margin the popup
  // window leaves on every side.
  const PopupShadow* shadow = nullptr;
  // When not empty: a round close button on the background's top-right edge that calls it.
  appcore::ui::FunctionRef<void()> close{};
};
// Draws the popup for this frame as one layout item, whether it is open or not; the body is drawn
// only while it is open.
void DrawAnchoredPopup(const AnchoredPopupDescriptor& descriptor,
                       appcore::ui::FunctionRef<void()> body);

// Whether the installer's OS window is transparent: asked of the GUI context's window once for the
// process (false without a GUI context).
bool InstallerWindowTransparent(appcore::GUIContext* gui);

}  // namespace quor::shared::setup::web::installer::pages
