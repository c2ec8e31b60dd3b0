// The base of the pictures textures are filled from and read back into.
#pragma once

#include <cstdint>

namespace quor::appcore {

class Image {
 public:
  Image(std::int32_t width, std::int32_t height, std::int32_t pixel_format) noexcept
      : width_(width), height_(height), pixel_format_(pixel_format) {}
  virtual ~Image() = default;

  std::int32_t Width() const noexcept { return width_; }
  std::int32_t Height() const noexcept { return height_; }
  std::int32_t PixelFormat() const noexcept { return pixel_format_; }

 private:
  std::int32_t width_;
  std::int32_t height_;
  std::int32_t pixel_format_;
};

}  // namespace quor::appcore
