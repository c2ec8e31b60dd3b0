// The shadow generator. All of it is single-precision arithmetic on purpose: the pictures must be
// the same pixel for pixel wherever they are made, and the reference values are computed so.
#include "appcore/graphics/shadow_image.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace quor::appcore::ui {

namespace {

constexpr std::uint8_t kMarker[4] = {0, 0, 0, 255};

std::uint8_t Channel(ImU32 color, int index) noexcept {
  return static_cast<std::uint8_t>(color >> (8 * index));
}

ImU32 Scale(ImU32 color, float k) noexcept {
  ImU32 scaled = 0;
  for (int i = 0; i < 4; ++i) {
    const auto channel = static_cast<ImU32>(static_cast<float>(Channel(color, i)) * k);
    scaled |= channel << (8 * i);
  }
  return scaled;
}

// Truncated toward zero. Negative and not-a-number sizes make no pixels, nor do sides beyond
// 16384, whose byte count would overflow the image's 32-bit size arithmetic.
std::int32_t PixelCount(float size) noexcept {
  if (!(size >= 1.0f) || size > 16384.0f) return 0;
  return static_cast<std::int32_t>(size);
}

}  // namespace

std::unique_ptr<ImageByteArray> GenerateImage(ImVec2 size, PixelFunction pixel) {
  const std::int32_t width = PixelCount(size.x);
  const std::int32_t height = PixelCount(size.y);
  auto image = std::make_unique<ImageByteArray>(ImageSize{width, height}, PixelFormat::kRgba);
  std::uint8_t* out = image->Pixels();
  for (std::int32_t y = 0; y < height; ++y) {
    const float v = (static_cast<float>(y) + 0.5f) / size.y;
    for (std::int32_t x = 0; x < width; ++x) {
      const ImU32 color = pixel((static_cast<float>(x) + 0.5f) / size.x, v);
      for (int i = 0; i < 4; ++i) *out++ = Channel(color, i);
    }
  }
  return image;
}

std::unique_ptr<ImageByteArray> GenerateShadowImage(const ShadowDescription& d) {
  const float w = d.size.x;
  const float h = d.size.y;
  const ImVec2 offset(d.offset.x / w, d.offset.y / h);
  const ImVec2 half((w - 2.0f * d.margin) / w * 0.5f, (h - 2.0f * d.margin) / h * 0.5f);
  const float radius = d.cornerRadius / std::max(w, h);
  const float falloff = std::min(1.0f, d.softness) * d.margin / std::min(w, h);
  const ImU32 color = d.color;
  const auto shadow = [=](float u, float v) -> ImU32 {
    const float qx = std::fabs(u - offset.x - 0.5f) - half.x + radius;
    const float qy = std::fabs(v - offset.y - 0.5f) - half.y + radius;
    const float ox = std::max(qx, 0.0f);
    const float oy = std::max(qy, 0.0f);
    const float distance = std::sqrt(ox * ox + oy * oy) + std::min(std::max(qx, qy), 0.0f) - radius;
    if (distance < 0.0f) return Scale(color, 0.0f);
    const float t = std::clamp(distance / falloff, 0.0f, 1.0f);
    return Scale(color, 1.0f - t * t * (3.0f - 2.0f * t));
  };
  return GenerateImage(d.size, shadow);
}

void MarkNinePatchStretch(ImageByteArray& image, std::uint32_t n) {
  if (image.Format() != PixelFormat::kRgba || image.Pixels() == nullptr || image.Width() <= 0 ||
      image.Height() <= 0) {
    return;
  }
  const auto width = static_cast<std::uint32_t>(image.Width());
  const auto height = static_cast<std::uint32_t>(image.Height());
  const std::uint32_t stride = image.Strides().empty() ? width * 4 : image.Strides()[0];
  std::uint8_t* pixels = image.Pixels();
  // Unsigned on purpose: a band wider than the side wraps the start past the end, marking nothing.
  const std::uint32_t x0 = width / 2 - n / 2;
  for (std::uint32_t x = x0; x < x0 + n && x < width; ++x) {
    std::memcpy(pixels + 4 * x, kMarker, 4);
  }
  const std::uint32_t y0 = height / 2 - n / 2;
  for (std::uint32_t y = y0; y < y0 + n && y < height; ++y) {
    std::memcpy(pixels + static_cast<std::size_t>(y) * stride, kMarker, 4);
  }
}

}  // namespace quor::appcore::ui
