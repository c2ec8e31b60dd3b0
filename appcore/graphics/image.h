// The pictures that move between the parts of the graphics layer: decoded files, font atlases,
// texture read-backs and video-style frames.
//   ImageByteArray atlas({512, 256}, PixelFormat::kRgba);      // strides [2048], 524288 bytes
//   texture.Update(&atlas);
//   if (image->Kind() == ImageKind::kByteArray) Use(static_cast<const ImageByteArray&>(*image));
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace quor::appcore {

struct ImageSize {
  std::int32_t width = 0;
  std::int32_t height = 0;
};

// Tells the concrete class of an Image; consumers dispatch on it and downcast.
enum class ImageKind : std::int32_t {
  kNone = 0,
  kByteArray = 1,
  kByteArrayRef = 2,
  kD3D11Texture2D = 3,
  kDmaBuf = 4,
};

// 8 bits a channel in the order the name gives, rows top to bottom, straight alpha. The 4:2:0
// formats are a full-size first plane followed by half-height chroma planes.
enum class PixelFormat : std::int32_t {
  kUnknown = 0,
  kRgb = 1,
  kRgba = 2,
  kBgr = 3,
  kBgra = 4,
  kPacked16A = 5,
  kPacked16B = 6,
  kPlanar420 = 7,
  kSemiPlanar420 = 8,
};

// Row strides in bytes, one per plane.
using ImageStrides = std::vector<std::uint32_t>;

// Bytes per pixel of the single-plane formats; 0 for the others.
std::uint32_t BytesPerPixel(PixelFormat format) noexcept;

class Image {
 public:
  Image(const Image&) = delete;
  Image& operator=(const Image&) = delete;
  virtual ~Image() = default;

  std::int32_t Width() const noexcept { return width_; }
  std::int32_t Height() const noexcept { return height_; }
  ImageSize Size() const noexcept { return {width_, height_}; }
  ImageKind Kind() const noexcept { return kind_; }
  PixelFormat Format() const noexcept { return format_; }

  // The strides a tightly packed image of this width has: none for an unknown format.
  static ImageStrides DefaultStrides(PixelFormat format, std::int32_t width);
  // In 32-bit unsigned arithmetic, as the producers of frames compute it: the given strides
  // count only when there is one per plane.
  static std::uint32_t CalcByteSize(PixelFormat format, std::int32_t width, std::int32_t height,
                                    const ImageStrides& strides) noexcept;

 protected:
  Image(ImageSize size, ImageKind kind, PixelFormat format) noexcept
      : width_(size.width), height_(size.height), kind_(kind), format_(format) {}

  void SetDescription(ImageSize size, ImageKind kind, PixelFormat format) noexcept {
    width_ = size.width;
    height_ = size.height;
    kind_ = kind;
    format_ = format;
  }

 private:
  friend class ImageHolder;

  std::int32_t width_;
  std::int32_t height_;
  ImageKind kind_;
  PixelFormat format_;
};

class ImageByteArrayRef;

// An image that owns its pixel buffer.
class ImageByteArray final : public Image {
 public:
  // Allocates exactly the byte size (given, else CalcByteSize) without clearing it. Strides: the
  // given ones when not empty, else the defaults of the format.
  ImageByteArray(ImageSize size, PixelFormat format, std::optional<ImageStrides> strides = {},
                 std::optional<std::uint64_t> byte_size = {});
  // Adopts a buffer of the format's default size (decoders hand their output over this way).
  ImageByteArray(ImageSize size, PixelFormat format, std::unique_ptr<std::uint8_t[]> pixels);
  ImageByteArray(const ImageByteArray& other);
  // The source is left empty: no description, strides, pixels or size.
  ImageByteArray(ImageByteArray&& other) noexcept;
  ImageByteArray& operator=(ImageByteArray&& other) noexcept;
  ImageByteArray& operator=(const ImageByteArray&) = delete;
  ~ImageByteArray() override = default;

  std::uint8_t* Pixels() noexcept { return pixels_.get(); }
  const std::uint8_t* Pixels() const noexcept { return pixels_.get(); }
  const ImageStrides& Strides() const noexcept { return strides_; }
  std::uint64_t ByteSize() const noexcept { return byte_size_; }

  // Hands the buffer over (encoders consume their input); the image is left without pixels and
  // with byte size 0, its description unchanged.
  std::unique_ptr<std::uint8_t[]> TakePixels() noexcept;

  // A view over this buffer: same description, strides and byte size.
  ImageByteArrayRef View() const;

 private:
  std::unique_ptr<std::uint8_t[]> pixels_;
  ImageStrides strides_;
  std::uint64_t byte_size_ = 0;
};

// A view over pixels owned by someone else, who keeps them valid for as long as the view lives.
class ImageByteArrayRef final : public Image {
 public:
  ImageByteArrayRef(ImageSize size, PixelFormat format, const std::uint8_t* pixels,
                    std::optional<ImageStrides> strides = {},
                    std::optional<std::uint64_t> byte_size = {});
  ImageByteArrayRef(const ImageByteArrayRef& other)
      : Image(other.Size(), ImageKind::kByteArrayRef, other.Format()),
        pixels_(other.pixels_),
        strides_(other.strides_),
        byte_size_(other.byte_size_) {}

  const std::uint8_t* Pixels() const noexcept { return pixels_; }
  void SetPixels(const std::uint8_t* pixels) noexcept { pixels_ = pixels; }
  const ImageStrides& Strides() const noexcept { return strides_; }
  std::uint64_t ByteSize() const noexcept { return byte_size_; }

 private:
  const std::uint8_t* pixels_;
  ImageStrides strides_;
  std::uint64_t byte_size_;
};

// The 16-byte entries a frame carries after its picture.
using ImageFrameEntry = std::array<std::uint8_t, 16>;
// A Direct3D 11 texture description as four 64-bit values, copied unchanged.
using D3D11TextureDescription = std::array<std::uint64_t, 4>;

// A Direct3D 11 texture; no graphics device of this system accepts it, it exists so that every
// frame alternative has an image.
class ImageD3D11Texture2D final : public Image {
 public:
  ImageD3D11Texture2D() noexcept : Image({}, ImageKind::kD3D11Texture2D, PixelFormat::kUnknown) {}

  D3D11TextureDescription description{};
  std::vector<ImageFrameEntry> entries;
};

// A DMA-BUF frame; the DRM fourcc tells the layout, so the image's own format is unknown.
class ImageDMABUF final : public Image {
 public:
  struct Data {
    std::int64_t width = 0;
    std::int64_t height = 0;
    std::int64_t drm_fourcc = 0;
    std::int64_t fd = 0;
    std::int64_t offset = 0;
    std::int64_t pitch = 0;
    // Consumers compare it with the one they imported last to skip an unchanged buffer.
    std::int64_t buffer_id = -1;
  };

  explicit ImageDMABUF(std::shared_ptr<Data> data) noexcept
      : Image({}, ImageKind::kDmaBuf, PixelFormat::kUnknown), data_(std::move(data)) {}

  const std::shared_ptr<Data>& GetData() const noexcept { return data_; }

 private:
  std::shared_ptr<Data> data_;
};

// The pixels of an RGB, RGBA, BGR or BGRA byte-array image (owned or viewed) as RGBA rows
// without padding, opaque where the image has no alpha; empty for other kinds and formats and
// for a buffer too small for its rows. Window icons take this form.
std::vector<std::uint8_t> ToPackedRgba(const Image& image);

}  // namespace quor::appcore
