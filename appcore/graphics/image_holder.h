// Video-style frames and the holder that turns the frame a texture is given into an image.
//   ImageHolder holder;
//   if (holder.Assign({&frames, 0})) texture.Update(holder.Get());
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include "appcore/graphics/image.h"

namespace quor::appcore {

// A frame's format is the pixel format less one; FromFrameFormat converts it.
using FrameFormat = std::optional<std::uint8_t>;

// Value + 1 when present and below 8, else unknown.
PixelFormat FromFrameFormat(FrameFormat format) noexcept;

// Pixels in the producer's memory, which must stay valid while a texture may read them.
struct ByteArrayFrame {
  static constexpr std::uint8_t kMaxPlanes = 8;

  FrameFormat format;
  std::int32_t width = 0;
  std::int32_t height = 0;
  // 0 means the default strides of the format.
  std::uint8_t plane_count = 0;
  std::array<std::uint32_t, kMaxPlanes> strides{};
  const std::uint8_t* data = nullptr;
  std::uint64_t byte_size = 0;
};

struct D3D11TextureFrame {
  D3D11TextureDescription description{};
  FrameFormat format;
  std::int32_t width = 0;
  std::int32_t height = 0;
};

struct DmaBufFrame {
  std::int64_t fd = 0;
  std::int64_t offset = 0;
  std::int64_t pitch = 0;
  std::int64_t width = 0;
  std::int64_t height = 0;
  std::int64_t drm_fourcc = 0;
  std::int64_t buffer_id = -1;
};

struct ImageFrame {
  // The last alternative is the empty frame.
  std::variant<ByteArrayFrame, D3D11TextureFrame, DmaBufFrame, std::monostate> picture{
      std::monostate{}};
  std::vector<ImageFrameEntry> entries;
};

struct ImageFrameSet {
  std::vector<ImageFrame> frames;
};

// One frame of a set; no set means no picture.
struct ImageSource {
  const ImageFrameSet* set = nullptr;
  std::uint16_t index = 0;
};

// The image last given to a texture. Views over a producer's memory are reused while their
// layout stays the same, so a steady video stream allocates nothing per frame.
class ImageHolder {
 public:
  // What the held image was made as: width, height, kind, format.
  struct Description {
    std::int32_t width = 0;
    std::int32_t height = 0;
    ImageKind kind = ImageKind::kNone;
    PixelFormat format = PixelFormat::kUnknown;

    friend bool operator==(const Description&, const Description&) = default;
  };

  ImageHolder() = default;
  ImageHolder(const ImageHolder&) = delete;
  ImageHolder& operator=(const ImageHolder&) = delete;

  // True when the holder holds an image afterwards; an empty source (or a frame index beyond
  // the set) drops the image.
  bool Assign(ImageSource source);

  Image* Get() const noexcept { return image_.get(); }
  const Description& Cached() const noexcept { return description_; }
  // The record every DMA-BUF image of this holder shares; null before the first such frame.
  const std::shared_ptr<ImageDMABUF::Data>& DmaBufData() const noexcept { return dma_buf_; }

 private:
  bool AssignByteArray(const ByteArrayFrame& frame);
  bool AssignD3D11(const D3D11TextureFrame& frame, const std::vector<ImageFrameEntry>& entries);
  bool AssignDmaBuf(const DmaBufFrame& frame);
  void Clear() noexcept;

  std::unique_ptr<Image> image_;
  Description description_;
  std::shared_ptr<ImageDMABUF::Data> dma_buf_;
};

}  // namespace quor::appcore
