// Image records: size rules of the pixel formats, owned buffers and views, and the holder.
#include "appcore/graphics/image.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "appcore/graphics/image_holder.h"

namespace quor::appcore {

namespace {

// Relies on the enum's order: kRgb (1) to kPacked16B (6) form one unbroken run, with kUnknown
// below it and the two 4:2:0 formats above. A format added inside that run also needs a case in
// BytesPerPixel, or its strides and sizes come out as 0.
bool IsSinglePlane(PixelFormat format) noexcept {
  return format >= PixelFormat::kRgb && format <= PixelFormat::kPacked16B;
}

// An empty list counts the same as an absent one, so both get the format's default strides.
ImageStrides StridesOrDefault(std::optional<ImageStrides>&& strides, PixelFormat format,
                              std::int32_t width) {
  if (strides && !strides->empty()) return std::move(*strides);
  return Image::DefaultStrides(format, width);
}

}  // namespace

std::uint32_t BytesPerPixel(PixelFormat format) noexcept {
  switch (format) {
    case PixelFormat::kRgb:
    case PixelFormat::kBgr:
      return 3;
    case PixelFormat::kRgba:
    case PixelFormat::kBgra:
      return 4;
    case PixelFormat::kPacked16A:
    case PixelFormat::kPacked16B:
      return 2;
    default:
      return 0;
  }
}

ImageStrides Image::DefaultStrides(PixelFormat format, std::int32_t width) {
  const auto w = static_cast<std::uint32_t>(width);
  if (IsSinglePlane(format)) return {w * BytesPerPixel(format)};
  // A width of 640 gives {640, 320, 320}.
  if (format == PixelFormat::kPlanar420) return {w, w / 2, w / 2};
  if (format == PixelFormat::kSemiPlanar420) return {w, w};
  return {};
}

std::uint32_t Image::CalcByteSize(PixelFormat format, std::int32_t width, std::int32_t height,
                                  const ImageStrides& s) noexcept {
  // Unsigned 32-bit wrap-around is the rule, not an accident: producers size frames this way.
  const auto w = static_cast<std::uint32_t>(width);
  const auto h = static_cast<std::uint32_t>(height);
  // The number of strides decides whether they count; a mismatch falls back to the tightly packed
  // size. A 10x4 kRgb image with stride 32 takes 128 bytes, and with an empty list 120.
  if (IsSinglePlane(format)) {
    return s.size() == 1 ? h * s[0] : w * h * BytesPerPixel(format);
  }
  if (format == PixelFormat::kPlanar420) {
    // Each chroma product is halved after the multiplication, so an odd height still contributes
    // its half row. 640x480 with strides {640, 320, 320} gives 307200 + 76800 + 76800 = 460800,
    // the same as the packed formula.
    return s.size() == 3 ? h * s[0] + (h * s[1]) / 2 + (h * s[2]) / 2 : (w * h * 3) / 2;
  }
  if (format == PixelFormat::kSemiPlanar420) {
    return s.size() == 2 ? h * s[0] + (h * s[1]) / 2 : (w * h * 3) / 2;
  }
  return 0;
}

ImageByteArray::ImageByteArray(ImageSize size, PixelFormat format,
                               std::optional<ImageStrides> strides,
                               std::optional<std::uint64_t> byte_size)
    : Image(size, ImageKind::kByteArray, format),
      strides_(StridesOrDefault(std::move(strides), format, size.width)) {
  // A given byte size wins and is not compared with the strides here; ToPackedRgba makes its own
  // bounds check before reading.
  byte_size_ = byte_size ? *byte_size : CalcByteSize(format, size.width, size.height, strides_);
  pixels_ = std::make_unique_for_overwrite<std::uint8_t[]>(byte_size_);
}

// The buffer's length cannot be checked here, so the caller must supply at least CalcByteSize
// bytes. The initializers depend on strides_ being declared before byte_size_, because the size is
// computed from the finished strides.
ImageByteArray::ImageByteArray(ImageSize size, PixelFormat format,
                               std::unique_ptr<std::uint8_t[]> pixels)
    : Image(size, ImageKind::kByteArray, format),
      pixels_(std::move(pixels)),
      strides_(DefaultStrides(format, size.width)),
      byte_size_(CalcByteSize(format, size.width, size.height, strides_)) {}

ImageByteArray::ImageByteArray(const ImageByteArray& other)
    : Image(other.Size(), ImageKind::kByteArray, other.Format()),
      strides_(other.strides_),
      byte_size_(other.byte_size_) {
  // A source emptied by TakePixels has no buffer, and its copy then has none either.
  if (other.pixels_) {
    pixels_ = std::make_unique_for_overwrite<std::uint8_t[]>(byte_size_);
    std::memcpy(pixels_.get(), other.pixels_.get(), byte_size_);
  }
}

// The kind is taken from the source rather than fixed, so moving from an already emptied image
// yields another kNone image, not a byte array without pixels.
ImageByteArray::ImageByteArray(ImageByteArray&& other) noexcept
    : Image(other.Size(), other.Kind(), other.Format()),
      pixels_(std::move(other.pixels_)),
      strides_(std::move(other.strides_)),
      byte_size_(std::exchange(other.byte_size_, 0)) {
  other.strides_.clear();
  // With kind kNone, code that dispatches on the kind no longer treats the emptied source as a
  // byte array; ToPackedRgba returns nothing for it.
  other.SetDescription({}, ImageKind::kNone, PixelFormat::kUnknown);
}

ImageByteArray& ImageByteArray::operator=(ImageByteArray&& other) noexcept {
  // Without this check a self-move would clear the image's own strides and description in the last
  // steps.
  if (this == &other) return *this;
  SetDescription(other.Size(), other.Kind(), other.Format());
  pixels_ = std::move(other.pixels_);
  strides_ = std::move(other.strides_);
  byte_size_ = std::exchange(other.byte_size_, 0);
  other.strides_.clear();
  other.SetDescription({}, ImageKind::kNone, PixelFormat::kUnknown);
  return *this;
}

// Callers that need the length must read ByteSize before this call, since it is zeroed here.
std::unique_ptr<std::uint8_t[]> ImageByteArray::TakePixels() noexcept {
  byte_size_ = 0;
  return std::move(pixels_);
}

// The view copies the strides but borrows the pixels, so it must not outlive the buffer. Passing
// byte_size_ explicitly keeps the size at 0 after TakePixels instead of having it computed again
// from the description.
ImageByteArrayRef ImageByteArray::View() const {
  return ImageByteArrayRef(Size(), Format(), pixels_.get(), strides_, byte_size_);
}

ImageByteArrayRef::ImageByteArrayRef(ImageSize size, PixelFormat format, const std::uint8_t* pixels,
                                     std::optional<ImageStrides> strides,
                                     std::optional<std::uint64_t> byte_size)
    : Image(size, ImageKind::kByteArrayRef, format),
      pixels_(pixels),
      strides_(StridesOrDefault(std::move(strides), format, size.width)) {
  byte_size_ = byte_size ? *byte_size : CalcByteSize(format, size.width, size.height, strides_);
}

// Frame formats are numbered one below PixelFormat: 0 becomes kRgb, 3 kBgra and 7 kSemiPlanar420.
// An absent value, or one of 8 and above, becomes kUnknown.
PixelFormat FromFrameFormat(FrameFormat format) noexcept {
  if (!format || *format >= 8) return PixelFormat::kUnknown;
  return static_cast<PixelFormat>(*format + 1);
}

bool ImageHolder::Assign(ImageSource source) {
  // The index test also covers a set without frames, where index 0 is already out of range.
  if (source.set == nullptr || source.index >= source.set->frames.size()) {
    Clear();
    return false;
  }
  const ImageFrame& frame = source.set->frames[source.index];
  if (const auto* bytes = std::get_if<ByteArrayFrame>(&frame.picture)) {
    return AssignByteArray(*bytes);
  }
  // The entries sit beside the picture in the frame, not inside it, so they are passed along
  // separately.
  if (const auto* d3d = std::get_if<D3D11TextureFrame>(&frame.picture)) {
    return AssignD3D11(*d3d, frame.entries);
  }
  if (const auto* dma = std::get_if<DmaBufFrame>(&frame.picture)) return AssignDmaBuf(*dma);
  // The empty alternative, or a variant left without a value.
  Clear();
  return false;
}

bool ImageHolder::AssignByteArray(const ByteArrayFrame& frame) {
  const PixelFormat format = FromFrameFormat(frame.format);
  // The cap comes first because this count bounds the reads from frame.strides below.
  const std::uint8_t planes = std::min(frame.plane_count, ByteArrayFrame::kMaxPlanes);
  const Description wanted{frame.width, frame.height, ImageKind::kByteArrayRef, format};
  // The matching description includes the kind, which is what makes the downcast valid.
  // description_ must therefore change together with image_ in each assign path.
  if (image_ && description_ == wanted) {
    auto& view = static_cast<ImageByteArrayRef&>(*image_);
    const ImageStrides& held = view.Strides();
    // When layout and size are unchanged, just the pixel pointer is swapped: nothing is allocated
    // and the image object stays the same. Comparing the counts first keeps std::equal within the
    // frame's planes.
    if (held.size() == planes && std::equal(held.begin(), held.end(), frame.strides.begin()) &&
        view.ByteSize() == frame.byte_size) {
      view.SetPixels(frame.data);
      return true;
    }
  }
  // With zero planes this list is empty, and the view's constructor fills in the format's default
  // strides.
  ImageStrides strides(frame.strides.begin(), frame.strides.begin() + planes);
  auto view = std::make_unique<ImageByteArrayRef>(ImageSize{frame.width, frame.height}, format,
                                                  frame.data, std::move(strides), frame.byte_size);
  image_ = std::move(view);
  description_ = wanted;
  return true;
}

bool ImageHolder::AssignD3D11(const D3D11TextureFrame& frame,
                              const std::vector<ImageFrameEntry>& entries) {
  // An image of the same kind is reused and overwritten in place; another kind is destroyed before
  // its replacement is allocated.
  if (!image_ || image_->Kind() != ImageKind::kD3D11Texture2D) {
    image_.reset();
    image_ = std::make_unique<ImageD3D11Texture2D>();
  }
  auto& texture = static_cast<ImageD3D11Texture2D&>(*image_);
  const PixelFormat format = FromFrameFormat(frame.format);
  texture.SetDescription({frame.width, frame.height}, ImageKind::kD3D11Texture2D, format);
  texture.description = frame.description;
  texture.entries = entries;
  description_ = {frame.width, frame.height, ImageKind::kD3D11Texture2D, format};
  return true;
}

bool ImageHolder::AssignDmaBuf(const DmaBufFrame& frame) {
  // The record is created once and then overwritten, so whoever kept the pointer from GetData sees
  // the new frame's values. The descriptor is copied as a plain number, neither duplicated nor
  // closed here.
  if (!dma_buf_) dma_buf_ = std::make_shared<ImageDMABUF::Data>();
  *dma_buf_ = {frame.width,  frame.height, frame.drm_fourcc, frame.fd,
               frame.offset, frame.pitch,  frame.buffer_id};
  // An image already of this kind was built on the same shared record, so the write above has
  // updated it.
  if (!image_ || image_->Kind() != ImageKind::kDmaBuf) {
    image_.reset();
    image_ = std::make_unique<ImageDMABUF>(dma_buf_);
  }
  // Only the low 32 bits of the frame's size have a meaning.
  const ImageSize size{static_cast<std::int32_t>(frame.width),
                       static_cast<std::int32_t>(frame.height)};
  image_->SetDescription(size, ImageKind::kDmaBuf, PixelFormat::kUnknown);
  description_ = {size.width, size.height, ImageKind::kDmaBuf, PixelFormat::kUnknown};
  return true;
}

void ImageHolder::Clear() noexcept {
  image_.reset();
  // Reset together with the image so that the two stay in step; dma_buf_ is kept for the next
  // DMA-BUF frame.
  description_ = {};
}

std::vector<std::uint8_t> ToPackedRgba(const Image& image) {
  const std::uint8_t* pixels = nullptr;
  const ImageStrides* strides = nullptr;
  std::uint64_t byte_size = 0;
  if (image.Kind() == ImageKind::kByteArray) {
    const auto& owned = static_cast<const ImageByteArray&>(image);
    pixels = owned.Pixels();
    strides = &owned.Strides();
    byte_size = owned.ByteSize();
  } else if (image.Kind() == ImageKind::kByteArrayRef) {
    const auto& view = static_cast<const ImageByteArrayRef&>(image);
    pixels = view.Pixels();
    strides = &view.Strides();
    byte_size = view.ByteSize();
  } else {
    return {};
  }
  const PixelFormat format = image.Format();
  const bool bgr = format == PixelFormat::kBgr || format == PixelFormat::kBgra;
  const bool alpha = format == PixelFormat::kRgba || format == PixelFormat::kBgra;
  // Rejects the 16-bit, planar and unknown formats, leaving the four whose channels are whole
  // bytes.
  if (!bgr && !alpha && format != PixelFormat::kRgb) return {};
  if (pixels == nullptr || image.Width() <= 0 || image.Height() <= 0) return {};
  const std::uint64_t width = static_cast<std::uint64_t>(image.Width());
  const std::uint64_t height = static_cast<std::uint64_t>(image.Height());
  const std::uint32_t pixel_size = BytesPerPixel(format);
  const std::uint64_t stride = strides->empty() ? width * pixel_size : (*strides)[0];
  // The last row needs its pixels but not its padding: 10x4 kRgb with stride 32 needs 32 * 3 + 30
  // = 126 bytes. The sum is 64-bit, so it also catches a size that wrapped in CalcByteSize:
  // 65536x16384 kRgba computes to 0 there and is refused here.
  if (stride < width * pixel_size || stride * (height - 1) + width * pixel_size > byte_size) {
    return {};
  }
  std::vector<std::uint8_t> rgba(width * height * 4);
  std::uint8_t* out = rgba.data();
  for (std::uint64_t y = 0; y < height; ++y) {
    const std::uint8_t* in = pixels + y * stride;
    for (std::uint64_t x = 0; x < width; ++x, in += pixel_size, out += 4) {
      // Blue-first formats swap the outer channels, so the kBgr bytes 10, 20, 30 become 30, 20,
      // 10, 255.
      out[0] = in[bgr ? 2 : 0];
      out[1] = in[1];
      out[2] = in[bgr ? 0 : 2];
      out[3] = alpha ? in[3] : 0xFF;
    }
  }
  return rgba;
}

}  // namespace quor::appcore
