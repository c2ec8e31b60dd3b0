// Nine-patch markers and geometry.
#include "appcore/graphics/nine_patch.h"

#include <algorithm>
#include <tuple>
#include <utility>

namespace quor::appcore::ui {

namespace {

// The RGBA rows of an owned or viewed picture, when it has all of them.
struct RgbaPixels {
  // Borrowed from the image, which must outlive this view.
  const std::uint8_t* data = nullptr;
  // Bytes from one row to the next; ReadRgba keeps it at least 4 * width.
  std::uint32_t stride = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;

  // Does no bounds check, so x and y must lie inside the picture. With a stride of 40, pixel (3,
  // 2) starts at byte 2 * 40 + 4 * 3 = 92. Alpha must be 255, so transparent black is no marker.
  bool IsMarker(std::int32_t x, std::int32_t y) const noexcept {
    const std::uint8_t* p = data + static_cast<std::size_t>(y) * stride + 4 * std::size_t(x);
    return p[0] == 0 && p[1] == 0 && p[2] == 0 && p[3] == 255;
  }
};

std::optional<RgbaPixels> ReadRgba(const Image* image) noexcept {
  if (image == nullptr || image->Format() != PixelFormat::kRgba || image->Width() <= 0 ||
      image->Height() <= 0) {
    return std::nullopt;
  }
  const std::uint8_t* data = nullptr;
  const ImageStrides* strides = nullptr;
  std::uint64_t byte_size = 0;
  // Kind() selects the cast. An image of another kind leaves data null and returns below, before
  // strides is dereferenced.
  if (image->Kind() == ImageKind::kByteArray) {
    const auto& owned = static_cast<const ImageByteArray&>(*image);
    data = owned.Pixels();
    strides = &owned.Strides();
    byte_size = owned.ByteSize();
  } else if (image->Kind() == ImageKind::kByteArrayRef) {
    const auto& view = static_cast<const ImageByteArrayRef&>(*image);
    data = view.Pixels();
    strides = &view.Strides();
    byte_size = view.ByteSize();
  }
  if (data == nullptr) return std::nullopt;
  const std::uint64_t row = 4 * static_cast<std::uint64_t>(image->Width());
  // Without strides the rows are taken as tightly packed; a stride shorter than a row is raised to
  // the row size.
  const std::uint64_t stride = strides->empty() ? row : std::max<std::uint64_t>(row, (*strides)[0]);
  // The last row needs its pixels but no padding: width 10, height 3 and stride 48 need 48 * 2 +
  // 40 = 136 bytes.
  if (stride * static_cast<std::uint64_t>(image->Height() - 1) + row > byte_size) {
    return std::nullopt;
  }
  return RgbaPixels{data, static_cast<std::uint32_t>(stride), image->Width(), image->Height()};
}

// First and last marker among the inner pixels of a row or a column; nullopt when there is none.
template <class IsMarker>
std::optional<std::pair<std::int32_t, std::int32_t>> MarkerBand(std::int32_t length,
                                                                IsMarker is_marker) {
  std::optional<std::pair<std::int32_t, std::int32_t>> band;
  // Runs from 1 to length - 2 to leave out the corners, so a length below 3 gives no band.
  for (std::int32_t i = 1; i + 1 < length; ++i) {
    if (!is_marker(i)) continue;
    if (!band) band.emplace(i, i);
    // Gaps do not split the band: markers at 3, 4 and 7 give {3, 7}, and a single marker at 5
    // gives {5, 5}.
    band->second = i;
  }
  return band;
}

// Column and row must be 0 to 2, because each tile also reads the line after its own.
void DrawTile(ImDrawList* draw_list, ImTextureID texture, const NinePatchAxis& x,
               const NinePatchAxis& y, int column, int row) {
  draw_list->AddImage(texture, ImVec2(x.lines[column], y.lines[row]),
                      ImVec2(x.lines[column + 1], y.lines[row + 1]),
                      ImVec2(x.uv[column], y.uv[row]), ImVec2(x.uv[column + 1], y.uv[row + 1]),
                      IM_COL32_WHITE);
}

// Leaves out scale pixels at both ends, which keeps the marker ring out of the picture. Size 32,
// scale 2 and stretch 10 to 20 give 0.0625, 0.3125, 0.625 and 0.9375. The texture size must not be
// 0.
std::array<float, 4> TextureCoordinates(float texture_size, std::int32_t scale,
                                        const NinePatchSpan& span) noexcept {
  const float k = static_cast<float>(scale);
  return {k / texture_size, static_cast<float>(span.stretch0) / texture_size,
          static_cast<float>(span.stretch1) / texture_size, (texture_size - k) / texture_size};
}

}  // namespace

bool NinePatchInsets::IsEmpty() const noexcept {
  // The valid flag is not consulted, and a scale that is set counts as content even when it holds
  // 0.
  return content_x0 == 0 && content_y0 == 0 && content_x1 == 0 && content_y1 == 0 &&
         stretch_x0 == 0 && stretch_y0 == 0 && stretch_x1 == 0 && stretch_y1 == 0 && !scale;
}

NinePatchInsets NinePatchBorders(const Image* image, bool content_markers) {
  NinePatchInsets insets;
  const std::optional<RgbaPixels> pixels = ReadRgba(image);
  if (!pixels) return insets;
  const std::int32_t w = pixels->width;
  const std::int32_t h = pixels->height;
  const auto top = MarkerBand(w, [&](std::int32_t x) { return pixels->IsMarker(x, 0); });
  const auto left = MarkerBand(h, [&](std::int32_t y) { return pixels->IsMarker(0, y); });
  // An axis without markers keeps its zeros, and valid then ends up false.
  if (top) std::tie(insets.stretch_x0, insets.stretch_x1) = *top;
  if (left) std::tie(insets.stretch_y0, insets.stretch_y1) = *left;
  if (content_markers) {
    const auto bottom = MarkerBand(w, [&](std::int32_t x) { return pixels->IsMarker(x, h - 1); });
    const auto right = MarkerBand(h, [&](std::int32_t y) { return pixels->IsMarker(w - 1, y); });
    if (bottom) std::tie(insets.content_x0, insets.content_x1) = *bottom;
    if (right) std::tie(insets.content_y0, insets.content_y1) = *right;
  } else {
    insets.content_x0 = insets.stretch_x0;
    insets.content_x1 = insets.stretch_x1;
    insets.content_y0 = insets.stretch_y0;
    insets.content_y1 = insets.stretch_y1;
  }
  // Only the stretch bands count; a missing content band leaves zeros but does not make the insets
  // invalid.
  insets.valid = top.has_value() && left.has_value();
  return insets;
}

NinePatchSpan HorizontalSpan(const NinePatchInsets& insets) noexcept {
  return {insets.content_x0, insets.content_x1, insets.stretch_x0, insets.stretch_x1};
}

NinePatchSpan VerticalSpan(const NinePatchInsets& insets) noexcept {
  return {insets.content_y0, insets.content_y1, insets.stretch_y0, insets.stretch_y1};
}

NinePatchAxis ZoneAxis(float texture_size, std::int32_t scale, const NinePatchSpan& span,
                       float origin, float size, float extension) {
  const float t = texture_size;
  const auto k = static_cast<float>(scale);
  NinePatchAxis axis;
  axis.uv = TextureCoordinates(t, scale, span);
  axis.lines[0] = origin + k;
  // The zone grows by the content margins on both sides, then loses the scale pixels. With texture
  // 32, scale 2, content 8 to 24, origin 100 and size 50, the lines run from 102 to 100 + 50 + 8 +
  // 8 - 2 = 164.
  axis.lines[3] = origin + size + static_cast<float>(span.content0) +
                  (t - static_cast<float>(span.content1)) - k;
  // With stretch 10 to 20 and no extension, the inner lines fall at 102 + 10 = 112 and 164 - 12 =
  // 152. A positive extension widens both corners towards the middle, and nothing stops the lines
  // from crossing.
  axis.lines[1] = axis.lines[0] + static_cast<float>(span.stretch0) + extension;
  axis.lines[2] = axis.lines[3] - (t - static_cast<float>(span.stretch1)) - extension;
  return axis;
}

NinePatchAxis ZoneWithSizeAxis(float texture_size, std::int32_t scale, const NinePatchSpan& span,
                               float origin, float measured, float extension) {
  const float t = texture_size;
  const auto s0 = static_cast<float>(span.stretch0);
  const float tail = t - static_cast<float>(span.stretch1);
  NinePatchAxis axis;
  axis.uv = TextureCoordinates(t, scale, span);
  // Unlike ZoneAxis, the screen lines are not moved in by scale; it affects only the texture
  // coordinates.
  axis.lines[0] = origin;
  axis.lines[3] = origin + (t - static_cast<float>(span.content1)) + measured +
                  static_cast<float>(span.content0);
  // Texture 32, content 8 to 24 and measured 2 span 8 + 2 + 8 = 18 pixels, but stretch 10 to 20
  // needs corners of 10 + 12 = 22. So f is 18 / 22, and without extension both inner lines meet
  // about 8.18 from the origin. With room for both corners f stays 1.
  const float f = std::min(1.0f, (axis.lines[3] - axis.lines[0]) / (tail + s0));
  axis.lines[1] = axis.lines[0] + f * s0 + extension;
  axis.lines[2] = axis.lines[3] - f * tail - extension;
  return axis;
}

void DrawNinePatch(ImDrawList* draw_list, ImTextureID texture, const NinePatchAxis& x,
                   const NinePatchAxis& y) {
  // Where tiles overlap in a small zone, later ones cover earlier ones, so the right and bottom
  // corners end up on top.
  for (int row = 0; row < 3; ++row) {
    for (int column = 0; column < 3; ++column) DrawTile(draw_list, texture, x, y, column, row);
  }
}

}  // namespace quor::appcore::ui
