// The codecs behind ImageDecoder and ImageEncoder. libpng reports errors by longjmp: the
// functions that call setjmp hold only locals without destructors, and every owned object lives
// in their callers.
#include "appcore/graphics/image_codec.h"

#include <png.h>
#include <turbojpeg.h>
#include <webp/decode.h>

#include <csetjmp>
#include <cstring>
#include <new>
#include <optional>
#include <stdexcept>
#include <utility>

#include "appcore/framework/generic_log.h"

namespace quor::appcore {

namespace {

namespace logging = generic::logging;

void Warn(const wchar_t* text, const char* scope) noexcept {
  logging::Log(logging::GenericLogLevel::kWarning, text, scope);
}

// Both sides are bounded before they are multiplied, so the product is at most 16384 * 16384 =
// 2^28 and cannot wrap. The pixel limit is the tighter one: 16384 x 1024 is exactly 16777216 and
// passes, 16384 x 1025 does not. A negative size converted to the unsigned parameter becomes huge
// and fails the side test.
bool FitsLimits(std::uint64_t width, std::uint64_t height) noexcept {
  return width > 0 && height > 0 && width <= kMaxImageSide && height <= kMaxImageSide &&
         width * height <= kMaxImagePixels;
}

// Reads length bytes of data without knowing how many there are: the caller must have checked the
// size first.
bool StartsWith(const std::uint8_t* data, const char* text, std::size_t length) noexcept {
  return std::memcmp(data, text, length) == 0;
}

// What a codec step produced, before it becomes an image.
struct DecodedPixels {
  // Rows top to bottom with no padding between them.
  std::unique_ptr<std::uint8_t[]> pixels;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  // The Decode functions choose the pixel format from this value, or refuse the picture when it
  // does not fit.
  std::int32_t bits_per_pixel = 0;
};

// The buffer becomes the image's, with the format's default strides and size.
std::unique_ptr<Image> ToImage(DecodedPixels decoded, PixelFormat format) {
  // The narrowing casts lose nothing: the readers have already refused sides above 16384.
  return std::make_unique<ImageByteArray>(ImageSize{static_cast<std::int32_t>(decoded.width),
                                                    static_cast<std::int32_t>(decoded.height)},
                                          format, std::move(decoded.pixels));
}

// --- PNG reading ---------------------------------------------------------------------------

struct PngInput {
  const std::uint8_t* data;
  std::size_t size;
  // Offset of the next unread byte. ReadPng starts it at 8, so an input shorter than that fails on
  // its first read.
  std::size_t position;
};

// libpng's read callback. png_error does not return: it jumps to the setjmp of whichever function
// is running libpng, ReadPngHeader or ReadPngRows.
void ReadPngInput(png_structp png, png_bytep out, png_size_t length) {
  auto* input = static_cast<PngInput*>(png_get_io_ptr(png));
  // The first test keeps the subtraction from wrapping. Comparing length with what is left, rather
  // than adding it to position, avoids an overflow for a huge length.
  if (input->position > input->size || length > input->size - input->position) {
    png_error(png, "read beyond the end of the input");
  }
  std::memcpy(out, input->data + input->position, length);
  input->position += length;
}

// Owns libpng's two reading structures. Creation can fail halfway, so the user must test both
// pointers before going on; the destructor copes with either being null. ReadPng holds this object
// outside the functions that call setjmp, so it is destroyed normally after a libpng error.
class PngReadStructs {
 public:
  PngReadStructs() {
    png_ = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (png_ != nullptr) info_ = png_create_info_struct(png_);
  }
  ~PngReadStructs() {
    if (png_ == nullptr) return;
    png_destroy_read_struct(&png_, info_ != nullptr ? &info_ : nullptr, nullptr);
  }
  PngReadStructs(const PngReadStructs&) = delete;
  PngReadStructs& operator=(const PngReadStructs&) = delete;

  png_structp png() const noexcept { return png_; }
  png_infop info() const noexcept { return info_; }

 private:
  png_structp png_ = nullptr;
  png_infop info_ = nullptr;
};

// The picture as it comes out after the requested conversions, not as it is stored in the file.
struct PngLayout {
  png_uint_32 width = 0;
  png_uint_32 height = 0;
  png_size_t row_bytes = 0;
};

// Reads the header and asks for 8-bit RGB or RGBA. False on any libpng error or a size over the
// limits.
bool ReadPngHeader(png_structp png, png_infop info, PngLayout& layout) {
  // Control comes back here with a nonzero value when a libpng call below fails.
  if (setjmp(png_jmpbuf(png))) return false;
  png_read_info(png, info);
  png_uint_32 width = 0;
  png_uint_32 height = 0;
  int bit_depth = 0;
  int colour_type = 0;
  png_get_IHDR(png, info, &width, &height, &bit_depth, &colour_type, nullptr, nullptr, nullptr);
  if (!FitsLimits(width, height)) return false;

  // These conversions leave 8-bit samples in three or four channels. A 4-bit grey picture is
  // widened to 8 bits and then tripled to RGB, 24 bits a pixel. With a tRNS chunk it also gains
  // alpha, giving 32.
  if (bit_depth == 16) png_set_strip_16(png);
  if (colour_type == PNG_COLOR_TYPE_PALETTE && bit_depth <= 8) png_set_palette_to_rgb(png);
  if (colour_type == PNG_COLOR_TYPE_GRAY && bit_depth < 8) png_set_expand_gray_1_2_4_to_8(png);
  if (png_get_valid(png, info, PNG_INFO_tRNS) != 0) {
    png_set_tRNS_to_alpha(png);
  } else if (colour_type == PNG_COLOR_TYPE_PALETTE && bit_depth <= 8) {
    // A palette picture without transparency gets an opaque fourth byte, so palette files come out
    // as RGBA whether or not they carry tRNS.
    png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
  }
  if (colour_type == PNG_COLOR_TYPE_GRAY || colour_type == PNG_COLOR_TYPE_GRAY_ALPHA) {
    png_set_gray_to_rgb(png);
  }
  double file_gamma = 0.0;
  // Without a gAMA chunk the file is taken as 1/2.2. Multiplied by the screen value 2.2 that is
  // about 1, so the samples pass through uncorrected.
  if (png_get_gAMA(png, info, &file_gamma) == 0) file_gamma = 0.45455;
  png_set_gamma(png, 2.2, file_gamma);
  // Interlaced files come out as whole rows too.
  png_set_interlace_handling(png);
  // Must follow the png_set calls above: it works their effect into info, from which the row size
  // below is read. A 100-pixel RGB row that gained alpha then reports 400 bytes, not 300.
  png_read_update_info(png, info);

  png_get_IHDR(png, info, &layout.width, &layout.height, &bit_depth, &colour_type, nullptr, nullptr,
               nullptr);
  layout.row_bytes = png_get_rowbytes(png, info);
  return true;
}

// Needs a setjmp of its own: the jump target set in ReadPngHeader died when that function
// returned. An error halfway leaves the rows partly filled, and the caller drops them.
bool ReadPngRows(png_structp png, png_bytepp rows) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_read_image(png, rows);
  return true;
}

// Works in two libpng passes with the allocation between them: the header pass yields the
// converted row size, the buffer is made to fit, and the second pass writes straight into it
// through row pointers.
std::optional<DecodedPixels> ReadPng(const std::uint8_t* data, std::size_t size) {
  PngReadStructs structs;
  if (structs.png() == nullptr || structs.info() == nullptr) return std::nullopt;
  // The signature was checked by the caller's detection: reading starts after it.
  PngInput input{data, size, 8};
  png_set_read_fn(structs.png(), &input, ReadPngInput);
  png_set_sig_bytes(structs.png(), 8);

  PngLayout layout;
  if (!ReadPngHeader(structs.png(), structs.info(), layout)) return std::nullopt;
  // The width divides the row size below, so zero must not get past here.
  if (layout.width == 0 || layout.row_bytes == 0) return std::nullopt;

  DecodedPixels decoded;
  decoded.width = layout.width;
  decoded.height = layout.height;
  // Recovers the pixel size from the row size: 400 bytes for 100 pixels is 4 bytes, so 32 bits;
  // 300 bytes gives 24.
  decoded.bits_per_pixel = static_cast<std::int32_t>(layout.row_bytes / layout.width * 8);
  decoded.pixels = std::make_unique<std::uint8_t[]>(layout.height * layout.row_bytes);
  std::vector<png_bytep> rows(layout.height);
  for (png_uint_32 y = 0; y < layout.height; ++y) {
    // The pointers refer into decoded.pixels. Returning decoded later moves ownership of that
    // block, not the block itself.
    rows[y] = decoded.pixels.get() + y * layout.row_bytes;
  }
  if (!ReadPngRows(structs.png(), rows.data())) return std::nullopt;
  return decoded;
}

// --- PNG writing ---------------------------------------------------------------------------

struct PngOutput {
  // Not owned: WritePngFile keeps the vector alive while libpng writes.
  std::vector<std::uint8_t>* bytes;
  // Tells an allocation failure apart from libpng's other errors, which reach WritePngFile as the
  // same false result.
  bool out_of_memory = false;
};

// libpng's write callback: appends each piece to the vector, which therefore holds a partial file
// if a later step fails.
void WritePngOutput(png_structp png, png_bytep data, png_size_t length) {
  auto* output = static_cast<PngOutput*>(png_get_io_ptr(png));
  try {
    output->bytes->insert(output->bytes->end(), data, data + length);
  } catch (const std::bad_alloc&) {
    // An exception must not cross libpng's C frames: it leaves by longjmp and is thrown again.
    output->out_of_memory = true;
    png_error(png, "out of memory");
  }
}

// The writing counterpart of PngReadStructs, with the same rule: test both pointers before use.
class PngWriteStructs {
 public:
  PngWriteStructs() {
    png_ = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (png_ != nullptr) info_ = png_create_info_struct(png_);
  }
  ~PngWriteStructs() {
    if (png_ != nullptr) png_destroy_write_struct(&png_, info_ != nullptr ? &info_ : nullptr);
  }
  PngWriteStructs(const PngWriteStructs&) = delete;
  PngWriteStructs& operator=(const PngWriteStructs&) = delete;

  png_structp png() const noexcept { return png_; }
  png_infop info() const noexcept { return info_; }

 private:
  png_structp png_ = nullptr;
  png_infop info_ = nullptr;
};

// The rows must already hold RGB or RGBA bytes, because the identity transform passes them on
// unchanged. The row pointers, their pixels and output must outlive the call.
bool WritePng(png_structp png, png_infop info, png_uint_32 width, png_uint_32 height,
              int colour_type, png_bytepp rows, PngOutput* output) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_IHDR(png, info, width, height, 8, colour_type, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_compression_level(png, 1);
  png_set_rows(png, info, rows);
  png_set_write_fn(png, output, WritePngOutput, nullptr);
  // Writes the header, the rows given by png_set_rows and the end of the file in one go, so
  // whatever shapes the output has to be set before it.
  png_write_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
  return true;
}

// The bytes a tightly packed image of this format needs, or 0 when the format is not written.
std::uint64_t PackedSize(const ImageByteArray& image) {
  // A negative side would turn into an enormous unsigned number in the product below.
  if (image.Width() <= 0 || image.Height() <= 0) return 0;
  return static_cast<std::uint64_t>(image.Width()) * static_cast<std::uint64_t>(image.Height()) *
         BytesPerPixel(image.Format());
}

// Exchanges bytes 0 and 2 of each pixel and leaves the rest: BGRA 10, 20, 30, 255 becomes 30, 20,
// 10, 255. pixel_size must be at least 3.
void SwapRedAndBlue(std::uint8_t* pixels, std::uint64_t count, std::uint32_t pixel_size) {
  for (std::uint64_t i = 0; i < count; ++i, pixels += pixel_size) std::swap(pixels[0], pixels[2]);
}

// Checks the image, converts it, takes its buffer and only then encodes. The buffer is taken even
// from an image that turns out unusable, so the input is consumed on failure too.
std::vector<std::uint8_t> WritePngFile(ImageByteArray& image) {
  const PixelFormat format = image.Format();
  const bool written = format == PixelFormat::kRgb || format == PixelFormat::kRgba ||
                       format == PixelFormat::kBgr || format == PixelFormat::kBgra;
  const std::uint64_t needed = written ? PackedSize(image) : 0;
  // Decided before TakePixels, while the image still has its buffer. A buffer larger than needed
  // is accepted; a shorter one would be read past its end.
  const bool usable = needed != 0 && image.Pixels() != nullptr && image.ByteSize() >= needed;
  const std::uint32_t pixel_size = BytesPerPixel(format);
  if (usable && (format == PixelFormat::kBgr || format == PixelFormat::kBgra)) {
    // pixel_size cannot be zero here, since needed is a multiple of it and is not zero.
    SwapRedAndBlue(image.Pixels(), needed / pixel_size, pixel_size);
  }
  // Holds the pixels until the function returns; the row pointers below refer into them.
  const std::unique_ptr<std::uint8_t[]> pixels = image.TakePixels();
  if (!usable) return {};

  PngWriteStructs structs;
  if (structs.png() == nullptr || structs.info() == nullptr) return {};
  const auto width = static_cast<png_uint_32>(image.Width());
  const auto height = static_cast<png_uint_32>(image.Height());
  // Rows are addressed as tightly packed; the image's own strides are not consulted.
  const std::size_t row_bytes = std::size_t{width} * pixel_size;
  std::vector<png_bytep> rows(height);
  for (png_uint_32 y = 0; y < height; ++y) rows[y] = pixels.get() + y * row_bytes;
  const int colour_type = pixel_size == 3 ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_RGB_ALPHA;

  std::vector<std::uint8_t> bytes;
  PngOutput output{&bytes};
  const bool ok =
      WritePng(structs.png(), structs.info(), width, height, colour_type, rows.data(), &output);
  // By now libpng's frames are gone, so the exception unwinds through C++ code alone and the write
  // structures are released on the way.
  if (output.out_of_memory) throw std::bad_alloc();
  if (!ok) return {};
  return bytes;
}

// --- JPEG ----------------------------------------------------------------------------------

class TurboJpeg {
 public:
  // Takes over the handle, which may be null when TurboJPEG could not create one; users test get()
  // first.
  explicit TurboJpeg(tjhandle handle) noexcept : handle_(handle) {}
  ~TurboJpeg() {
    if (handle_ != nullptr) tjDestroy(handle_);
  }
  TurboJpeg(const TurboJpeg&) = delete;
  TurboJpeg& operator=(const TurboJpeg&) = delete;
  tjhandle get() const noexcept { return handle_; }

 private:
  tjhandle handle_;
};

// Parses the header first, so that the limits are applied before the pixel buffer is allocated,
// then decompresses straight into that buffer.
std::optional<DecodedPixels> ReadJpeg(const std::uint8_t* data, std::size_t size) {
  TurboJpeg decompressor(tjInitDecompress());
  if (decompressor.get() == nullptr) return std::nullopt;
  int width = 0;
  int height = 0;
  int subsampling = 0;
  int colour_space = 0;
  if (tjDecompressHeader3(decompressor.get(), data, static_cast<unsigned long>(size), &width,
                          &height, &subsampling, &colour_space) != 0 ||
      width <= 0 || height <= 0 || !FitsLimits(width, height)) {
    return std::nullopt;
  }
  DecodedPixels decoded;
  decoded.width = static_cast<std::uint32_t>(width);
  decoded.height = static_cast<std::uint32_t>(height);
  decoded.bits_per_pixel = 24;
  // Three bytes a pixel: 100 x 50 needs 15000. The pitch of 0 given to tjDecompress2 means rows of
  // width * 3 bytes, which matches this size.
  decoded.pixels =
      std::make_unique<std::uint8_t[]>(std::size_t{decoded.width} * decoded.height * 3);
  // Warnings (a truncated scan, corrupt entropy data) count as failures too.
  if (tjDecompress2(decompressor.get(), data, static_cast<unsigned long>(size),
                    decoded.pixels.get(), width, 0, height, TJPF_BGR, TJFLAG_ACCURATEDCT) != 0) {
    return std::nullopt;
  }
  return decoded;
}

// Starts out null so that tjCompress2 allocates the output itself. Such memory has to go back
// through tjFree, which the destructor does on failure as well.
struct TurboJpegBuffer {
  unsigned char* bytes = nullptr;
  unsigned long size = 0;
  ~TurboJpegBuffer() { tjFree(bytes); }
};

// TurboJPEG's name for the layout of the pixels; -1 for formats that are not written.
int TurboJpegFormat(PixelFormat format) {
  if (format == PixelFormat::kRgb) return TJPF_RGB;
  if (format == PixelFormat::kRgba) return TJPF_RGBA;
  if (format == PixelFormat::kBgr) return TJPF_BGR;
  if (format == PixelFormat::kBgra) return TJPF_BGRA;
  return -1;
}

// Follows the same order as WritePngFile, but exchanges no channels: TurboJPEG is told the layout
// instead.
std::vector<std::uint8_t> WriteJpegFile(ImageByteArray& image) {
  const int pixel_format = TurboJpegFormat(image.Format());
  // TJPF_RGB is 0, so the test has to be for a non-negative value rather than a nonzero one.
  const std::uint64_t needed = pixel_format >= 0 ? PackedSize(image) : 0;
  const bool usable = needed != 0 && image.Pixels() != nullptr && image.ByteSize() >= needed;
  const std::unique_ptr<std::uint8_t[]> pixels = image.TakePixels();
  if (!usable) return {};

  TurboJpeg compressor(tjInitCompress());
  if (compressor.get() == nullptr) return {};
  TurboJpegBuffer jpeg;
  if (tjCompress2(compressor.get(), pixels.get(), image.Width(), 0, image.Height(), pixel_format,
                  &jpeg.bytes, &jpeg.size, TJSAMP_420, 75, TJFLAG_ACCURATEDCT) != 0) {
    return {};
  }
  // Copied, because the buffer belongs to TurboJPEG and is freed when this function returns.
  return std::vector<std::uint8_t>(jpeg.bytes, jpeg.bytes + jpeg.size);
}

// --- WebP ----------------------------------------------------------------------------------

class WebPOutput {
 public:
  // Keeps a pointer into the caller's WebPDecoderConfig, so it must be declared after it and
  // destroyed before it.
  explicit WebPOutput(WebPDecBuffer* buffer) noexcept : buffer_(buffer) {}
  ~WebPOutput() { WebPFreeDecBuffer(buffer_); }
  WebPOutput(const WebPOutput&) = delete;
  WebPOutput& operator=(const WebPOutput&) = delete;

 private:
  WebPDecBuffer* buffer_;
};

std::optional<DecodedPixels> ReadWebp(const std::uint8_t* data, std::size_t size) {
  WebPDecoderConfig config;
  if (WebPInitDecoderConfig(&config) == 0) return std::nullopt;
  // Placed after the initialisation: freeing an output buffer that was never initialised would act
  // on garbage pointers. From here on every return frees what libwebp allocated.
  const WebPOutput output(&config.output);
  // Reads the header alone, so an oversized picture is refused before libwebp allocates its
  // output.
  if (WebPGetFeatures(data, size, &config.input) != VP8_STATUS_OK ||
      !FitsLimits(static_cast<std::uint64_t>(config.input.width),
                  static_cast<std::uint64_t>(config.input.height))) {
    return std::nullopt;
  }
  config.output.colorspace = MODE_BGRA;
  config.options.no_fancy_upsampling = 1;
  if (WebPDecode(data, size, &config) != VP8_STATUS_OK) return std::nullopt;

  const WebPRGBABuffer& rgba = config.output.u.RGBA;
  DecodedPixels decoded;
  decoded.width = static_cast<std::uint32_t>(config.output.width);
  decoded.height = static_cast<std::uint32_t>(config.output.height);
  decoded.bits_per_pixel = 32;
  // Left uninitialised because the copy below fills the whole block.
  decoded.pixels = std::make_unique_for_overwrite<std::uint8_t[]>(rgba.size);
  // The pixels are copied rather than adopted: libwebp's memory must be released by
  // WebPFreeDecBuffer, while the image releases its buffer with delete[].
  std::memcpy(decoded.pixels.get(), rgba.rgba, rgba.size);
  return decoded;
}

}  // namespace

ImageFileType ImageDecoder::DetectImageType(const std::uint8_t* data, std::size_t size) noexcept {
  // Twelve bytes cover the furthest read below, four bytes from offset 8.
  if (data == nullptr || size < 12) return ImageFileType::kUnknown;
  if (StartsWith(data, "\x89PNG\r\n\x1a\n", 8)) return ImageFileType::kPng;
  if (data[0] == 0xFF && data[1] == 0xD8) return ImageFileType::kJpeg;
  // Bytes 4 to 7 hold the RIFF length and are not compared.
  if (StartsWith(data, "RIFF", 4) && StartsWith(data + 8, "WEBP", 4)) return ImageFileType::kWebp;
  // HEIF-family files start with a box: four bytes of length, "ftyp", then the major brand. The
  // compatible brands that follow are not examined.
  if (!StartsWith(data + 4, "ftyp", 4)) return ImageFileType::kUnknown;
  const std::uint8_t* brand = data + 8;
  for (const char* avif : {"avif", "avis"}) {
    if (StartsWith(brand, avif, 4)) return ImageFileType::kAvif;
  }
  for (const char* heic : {"heic", "heix", "hevc", "hevx", "mif1", "msf1"}) {
    if (StartsWith(brand, heic, 4)) return ImageFileType::kHeic;
  }
  return ImageFileType::kUnknown;
}

std::unique_ptr<Image> ImageDecoder::DecodeImage2(const std::uint8_t* data, std::size_t size) {
  constexpr const char* kScope = "ImageDecoder::DecodeImage2";
  // Null or short data is reported as unknown and so ends in the silent default case.
  switch (DetectImageType(data, size)) {
    case ImageFileType::kPng:
      return DecodePNG(data, size);
    case ImageFileType::kJpeg:
      return DecodeJPG(data, size);
    case ImageFileType::kWebp:
      return DecodeWEBP(data, size);
    case ImageFileType::kAvif:
      Warn(L"libheif disabled, add set(ENABLE_AVIF ON) in cmake", kScope);
      return nullptr;
    case ImageFileType::kHeic:
      Warn(L"libheif disabled, add set(ENABLE_HEIC ON) in cmake", kScope);
      return nullptr;
    default:
      return nullptr;
  }
}

// The first eight bytes are skipped unexamined here; DecodeImage2 has matched them before it calls
// this.
std::unique_ptr<Image> ImageDecoder::DecodePNG(const std::uint8_t* data, std::size_t size) {
  constexpr const char* kScope = "ImageDecoder::DecodePNG";
  std::optional<DecodedPixels> decoded = ReadPng(data, size);
  if (!decoded) {
    Warn(L"Unable to decode PNG image!", kScope);
    return nullptr;
  }
  // ReadPng normalises palette and grey pictures, so the pixel size alone tells RGBA from RGB.
  if (decoded->bits_per_pixel == 32) return ToImage(std::move(*decoded), PixelFormat::kRgba);
  if (decoded->bits_per_pixel == 24) return ToImage(std::move(*decoded), PixelFormat::kRgb);
  Warn(L"Unable to obtain PNG image!", kScope);
  return nullptr;
}

std::unique_ptr<Image> ImageDecoder::DecodeJPG(const std::uint8_t* data, std::size_t size) {
  constexpr const char* kScope = "ImageDecoder::DecodeJPG";
  std::optional<DecodedPixels> decoded = ReadJpeg(data, size);
  if (!decoded) {
    Warn(L"Unable to decode JPEG image!", kScope);
    return nullptr;
  }
  if (decoded->bits_per_pixel < 24 || decoded->bits_per_pixel > 39) {
    Warn(L"Unable to obtain JPEG image!", kScope);
    return nullptr;
  }
  return ToImage(std::move(*decoded), PixelFormat::kBgr);
}

std::unique_ptr<Image> ImageDecoder::DecodeWEBP(const std::uint8_t* data, std::size_t size) {
  constexpr const char* kScope = "ImageDecoder::DecodeWEBP";
  std::optional<DecodedPixels> decoded = ReadWebp(data, size);
  if (!decoded) {
    Warn(L"Unable to decode WEBP image!", kScope);
    return nullptr;
  }
  if (decoded->bits_per_pixel < 32 || decoded->bits_per_pixel > 39) {
    Warn(L"Unable to obtain WEBP image!", kScope);
    return nullptr;
  }
  return ToImage(std::move(*decoded), PixelFormat::kBgra);
}

// The types that throw, and the default case, do so without touching the image: its pixels are
// then not consumed.
std::vector<std::uint8_t> ImageEncoder::Encode(ImageByteArray& image, ImageFileType type) {
  switch (type) {
    case ImageFileType::kPng:
      return EncodePNG(image);
    case ImageFileType::kJpeg:
      return EncodeJPG(image);
    case ImageFileType::kWebp:
      throw std::logic_error("WebpConverter::EncodeWEBP не реализован");
    case ImageFileType::kAvif:
    case ImageFileType::kHeic:
      throw std::logic_error("AvifConverter::EncodeAVIF не реализован");
    default:
      return {};
  }
}

// A std::bad_alloc from the writer passes through without a warning.
std::vector<std::uint8_t> ImageEncoder::EncodePNG(ImageByteArray& image) {
  std::vector<std::uint8_t> bytes = WritePngFile(image);
  if (bytes.empty()) Warn(L"Unable to encode PNG image!", "ImageEncoder::EncodePNG");
  return bytes;
}

std::vector<std::uint8_t> ImageEncoder::EncodeJPG(ImageByteArray& image) {
  std::vector<std::uint8_t> bytes = WriteJpegFile(image);
  if (bytes.empty()) Warn(L"Unable to encode JPEG image!", "ImageEncoder::EncodeJPG");
  return bytes;
}

void ImageEncoder::EncodeToStream(ImageFileType type, ImageByteArray& image, std::ostream& out) {
  // Encoding finishes before anything is written, so an exception leaves the stream untouched. A
  // failed encoding writes zero bytes.
  const std::vector<std::uint8_t> bytes = Encode(image, type);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

}  // namespace quor::appcore
