// Zones: regions whose background is a nine-patch picture (a card with its drop shadow stretched
// to any size), and the zone that also tells the window system where the window takes input, so
// that clicks on the transparent shadow reach the windows below.
//   ui::ZoneRects rects;
//   ui::Zone({.texture = shadow.get(), .insets = insets, .size = {640, 560}, .rects = &rects},
//            [&] { DrawCard(); });
#pragma once

#include <imgui.h>

#include <optional>

#include "appcore/graphics/controls_container.h"
#include "appcore/graphics/nine_patch.h"
#include "appcore/graphics/texture.h"

namespace quor::appcore::ui {

// A rectangle on the screen.
struct ScreenRect {
  ImVec2 min{};
  ImVec2 max{};

  bool IsZero() const noexcept { return min.x == 0 && min.y == 0 && max.x == 0 && max.y == 0; }
};

struct ZoneRects {
  // Of the drawn picture; left as it was when nothing is drawn.
  ScreenRect outer{};
  // Of the inner region, the child window "InternalZone".
  ScreenRect inner{};
};

// The name of a zone's inner region.
inline constexpr const char* kInternalZoneName = "InternalZone";

struct ZoneDescriptor {
  // Not owned; none: no picture.
  Texture* texture = nullptr;
  NinePatchInsets insets{};
  // Of the inner region.
  ImVec2 size{};
  // Relative to the window's position (not its content origin); default (0, 0).
  std::optional<ImVec2> position{};
  // Widens the corners into the stretch bands, per axis.
  ImVec2 cornerExtension{};
  ZoneRects* rects = nullptr;
};
// The picture (when there is a texture and the insets are not empty), its corners keeping their
// pixels whatever the size, then the inner region at the content inset with the body in it.
void Zone(const ZoneDescriptor& descriptor, Body body);

struct ZoneWithSizeDescriptor {
  Texture* texture = nullptr;
  NinePatchInsets insets{};
  // Receives the size of what the body drew, then sizes the picture; may be null.
  ImVec2* size = nullptr;
  ImVec2 cornerExtension{};
  std::optional<ImVec2> position{};
};
// The body at the cursor moved by the content inset, then the picture around what it drew, its
// corners shrinking in proportion when the picture would be smaller than they are.
void ZoneWithSize(const ZoneWithSizeDescriptor& descriptor, Body body);

// A Zone that also makes its inner rectangle the window's input shape, when a picture was drawn
// and the current window is a top-level one.
void InputShapeZone(const ZoneDescriptor& descriptor, Body body);

// The window's shadow picture around a body of the size: an InputShapeZone; without a texture
// only the inner region and the body.
struct ImageControlDescriptor {
  Texture* texture = nullptr;
  NinePatchInsets insets{};
  ImVec2 size{};
  std::optional<ImVec2> position{};
  ImVec2 cornerExtension{};
};
void ImageControl(const ImageControlDescriptor& descriptor, Body body);

}  // namespace quor::appcore::ui
