// Nine-patch zones and the window's input shape.
#include "appcore/graphics/zones.h"

#include <imgui_internal.h>

#include "appcore/graphics/controls_detail.h"
#include "appcore/graphics/layout.h"
#include "appcore/graphics/viewport_window.h"

namespace quor::appcore::ui {

namespace {

using detail::Add;

// Draws a nine-patch picture and runs a body with it. Zone knows its size beforehand, so the
// picture goes into the draw list first and the body's region follows; ZoneWithSize has to run the
// body first to measure it and draws the picture afterwards. Without a texture, or with empty
// insets, both leave out the picture and still run the body. InputShapeZone wraps Zone, reads back
// the rectangles it recorded and hands the inner one to the viewport, and ImageControl forwards
// its fields there.
bool HasPicture(const Texture* texture, const NinePatchInsets& insets) {
  return texture != nullptr && !insets.IsEmpty();
}

ImVec2 ContentInset(const NinePatchInsets& insets) {
  return ImVec2(static_cast<float>(insets.content_x0), static_cast<float>(insets.content_y0));
}

}  // namespace

void Zone(const ZoneDescriptor& d, Body body) {
  if (HasPicture(d.texture, d.insets)) {
    const ImVec2 origin = Add(d.position.value_or(ImVec2(0.0f, 0.0f)), detail::WindowPosition());
    const std::int32_t scale = d.insets.Scale();
    const NinePatchAxis x =
        ZoneAxis(static_cast<float>(d.texture->Width()), scale, HorizontalSpan(d.insets),
                 origin.x, d.size.x, d.cornerExtension.x);
    const NinePatchAxis y =
        ZoneAxis(static_cast<float>(d.texture->Height()), scale, VerticalSpan(d.insets),
                 origin.y, d.size.y, d.cornerExtension.y);
    DrawNinePatch(ImGui::GetWindowDrawList(), d.texture->GetNativeHandle(), x, y);
    if (d.rects != nullptr) {
      d.rects->outer = {ImVec2(x.lines[0], y.lines[0]), ImVec2(x.lines[3], y.lines[3])};
    }
  }
  {
    // The inset is the cursor position itself here, while ZoneWithSize adds it to the current
    // cursor.
    ScopedCursorPos at(ContentInset(d.insets));
    Region({kInternalZoneName, d.size}, body);
  }
  // Read right after the region, before another item replaces ImGui's last-item rectangle; filled
  // in even when no picture was drawn.
  if (d.rects != nullptr) d.rects->inner = {ImGui::GetItemRectMin(), ImGui::GetItemRectMax()};
}

void ZoneWithSize(const ZoneWithSizeDescriptor& d, Body body) {
  ImVec2 measured;
  // The picture is sized from this measurement, so a local takes it when the caller passes no
  // size.
  ImVec2* size = d.size != nullptr ? d.size : &measured;
  {
    ScopedCursorPos at(Add(ImGui::GetCursorPos(), ContentInset(d.insets)));
    ScopedItemSize measure(size);
    detail::ItemGroup(body);
  }
  if (!HasPicture(d.texture, d.insets)) return;
  const ImVec2 origin = Add(d.position.value_or(ImVec2(0.0f, 0.0f)), detail::WindowPosition());
  const std::int32_t scale = d.insets.Scale();
  const NinePatchAxis x =
      ZoneWithSizeAxis(static_cast<float>(d.texture->Width()), scale, HorizontalSpan(d.insets),
                       origin.x, size->x, d.cornerExtension.x);
  const NinePatchAxis y =
      ZoneWithSizeAxis(static_cast<float>(d.texture->Height()), scale, VerticalSpan(d.insets),
                       origin.y, size->y, d.cornerExtension.y);
  DrawNinePatch(ImGui::GetWindowDrawList(), d.texture->GetNativeHandle(), x, y);
}

void InputShapeZone(const ZoneDescriptor& d, Body body) {
  // Fresh rectangles start at zero, so an outer one still zero after Zone means no picture; the
  // caller's own could hold older values.
  ZoneRects rects;
  ZoneDescriptor zone = d;
  zone.rects = &rects;
  Zone(zone, body);
  if (d.rects != nullptr) *d.rects = rects;
  // Only the window that fills the OS window speaks for its input shape.
  if (rects.outer.IsZero() || ImGui::GetCurrentWindow()->ParentWindow != nullptr) return;
  ImGuiViewport* viewport = ImGui::GetMainViewport();
  // From screen to viewport coordinates: a left edge at 120 in a viewport at 100 becomes 20.
  const ViewportRect card{rects.inner.min.x - viewport->Pos.x, rects.inner.min.y - viewport->Pos.y,
                          rects.inner.max.x - viewport->Pos.x, rects.inner.max.y - viewport->Pos.y};
  SetViewportRects(viewport, &card, 1);
}

void ImageControl(const ImageControlDescriptor& d, Body body) {
  InputShapeZone({.texture = d.texture,
                  .insets = d.insets,
                  .size = d.size,
                  .position = d.position,
                  .cornerExtension = d.cornerExtension},
                 body);
}

}  // namespace quor::appcore::ui
