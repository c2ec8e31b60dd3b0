// Soft drop shadows computed once into pictures that the window view stretches as nine-patch
// images around its card.
//   ui::ShadowDescription shadow{{100, 100}, 0.3f, 18, 8, IM_COL32(0, 0, 0, 30), {0, 0}};
//   auto image = ui::GenerateShadowImage(shadow);
//   ui::MarkNinePatchStretch(*image, 6);
#pragma once

#include <imgui.h>

#include <cstdint>
#include <memory>

#include "appcore/graphics/function_ref.h"
#include "appcore/graphics/image.h"

namespace quor::appcore::ui {

struct ShadowDescription {
  ImVec2 size;         // of the picture, in pixels
  float softness;      // share of the margin over which the shadow fades; above 1 counts as 1
  float margin;        // from each edge of the picture to the shadow's rectangle
  float cornerRadius;  // of the rectangle, in pixels
  ImU32 color;         // at the rectangle's edge, packed RGBA (red in the low byte)
  ImVec2 offset;       // of the rectangle from the picture's centre (x right, y down)
};

// The colour of the pixel whose centre lies at (u, v), both in (0, 1).
using PixelFunction = FunctionRef<ImU32(float u, float v)>;

// An RGBA picture of trunc(size) pixels; the function is called once per pixel, row by row.
std::unique_ptr<ImageByteArray> GenerateImage(ImVec2 size, PixelFunction pixel);

// The shadow of a rounded rectangle: transparent inside it, the description's colour on its edge
// fading out to nothing (all four channels scaled) over the soft band of the margin.
std::unique_ptr<ImageByteArray> GenerateShadowImage(const ShadowDescription& description);

// Marks a stretch band of n pixels in the middle of the first row and column with opaque black,
// the markers NinePatchBorders reads. A band longer than the side marks nothing on it.
void MarkNinePatchStretch(ImageByteArray& image, std::uint32_t n);

}  // namespace quor::appcore::ui
