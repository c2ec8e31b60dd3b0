// Picture files in memory to images and back: PNG, JPEG and WebP are decoded (libpng, TurboJPEG,
// libwebp), PNG and JPEG encoded. Decoders never throw for bad input: they log a warning and
// return null.
//   std::unique_ptr<Image> icon = ImageDecoder::DecodeImage2(bytes.data(), bytes.size());
//   std::vector<std::uint8_t> png = ImageEncoder::EncodePNG(capture);   // capture is consumed
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <ostream>
#include <vector>

#include "appcore/graphics/image.h"

namespace quor::appcore {

enum class ImageFileType : std::int32_t {
  kPng = 0,
  kJpeg = 1,
  kWebp = 2,
  kAvif = 3,
  kHeic = 4,
  kUnknown = 5,
};

// Pictures whose header announces a side above this, or more pixels than kMaxImagePixels, are
// refused before anything is allocated: slides may come from a downloaded configuration.
inline constexpr std::uint32_t kMaxImageSide = 16384;
inline constexpr std::uint64_t kMaxImagePixels = 16777216;

class ImageDecoder {
 public:
  // From the first bytes; fewer than 12 bytes are always unknown.
  static ImageFileType DetectImageType(const std::uint8_t* data, std::size_t size) noexcept;

  // An ImageByteArray, or null. PNG gives RGB or RGBA, JPEG BGR, WebP BGRA; rows top to bottom,
  // tightly packed. HEIC and AVIF are recognised and refused with a warning; unknown data is
  // refused silently.
  static std::unique_ptr<Image> DecodeImage2(const std::uint8_t* data, std::size_t size);

  static std::unique_ptr<Image> DecodePNG(const std::uint8_t* data, std::size_t size);
  static std::unique_ptr<Image> DecodeJPG(const std::uint8_t* data, std::size_t size);
  static std::unique_ptr<Image> DecodeWEBP(const std::uint8_t* data, std::size_t size);
};

// Encoding consumes its input: the pixel buffer is taken out of the image (and, for PNG, its
// blue and red channels exchanged in place first). Only RGB, RGBA, BGR and BGRA images are
// encoded; an empty vector means failure, with a warning logged.
class ImageEncoder {
 public:
  // PNG or JPEG; any type above HEIC gives an empty vector. WebP, AVIF and HEIC are not
  // written: asking for them throws std::logic_error.
  static std::vector<std::uint8_t> Encode(ImageByteArray& image, ImageFileType type);
  // zlib level 1: captures are written for speed, not size.
  static std::vector<std::uint8_t> EncodePNG(ImageByteArray& image);
  // 4:2:0, quality 75.
  static std::vector<std::uint8_t> EncodeJPG(ImageByteArray& image);
  // The bytes of Encode in one write.
  static void EncodeToStream(ImageFileType type, ImageByteArray& image, std::ostream& out);
};

}  // namespace quor::appcore
