// Image records: the size rules of the formats, ownership of buffers, views, and the holder's
// reuse of images across frames.
#include <gtest/gtest.h>

#include <cstring>
#include <numeric>

#include "appcore/graphics/image.h"
#include "appcore/graphics/image_holder.h"

namespace quor::appcore {
namespace {

// One row of the size table. Absent strides and an empty list both ask for the format's defaults,
// whereas a given list is expected back unchanged, even when its length does not suit the format.
struct SizeCase {
  PixelFormat format;
  std::int32_t width;
  std::int32_t height;
  std::optional<ImageStrides> strides;
  ImageStrides expected_strides;
  std::uint64_t expected_size;
};

// GoogleTest finds this overload by argument-dependent lookup and uses it to describe the
// parameter of a failing case. It must therefore stay in the same namespace as SizeCase.
void PrintTo(const SizeCase& c, std::ostream* out) {
  *out << "format " << static_cast<int>(c.format) << ", " << c.width << " x " << c.height;
}

class ImageByteSizeTest : public ::testing::TestWithParam<SizeCase> {};

TEST_P(ImageByteSizeTest, StridesAndByteSizeFollowTheFormat) {
  const SizeCase& c = GetParam();
  ImageByteArray image({c.width, c.height}, c.format, c.strides);
  EXPECT_EQ(image.Kind(), ImageKind::kByteArray);
  EXPECT_EQ(image.Strides(), c.expected_strides);
  EXPECT_EQ(image.ByteSize(), c.expected_size);
  // Feeding the resolved strides back into the static rule must give the same size, so the
  // constructor and CalcByteSize cannot drift apart.
  EXPECT_EQ(Image::CalcByteSize(c.format, c.width, c.height, image.Strides()), c.expected_size);
  // For formats without a size nothing is asserted about the pointer.
  if (c.expected_size != 0) {
    EXPECT_NE(image.Pixels(), nullptr);
  }
  // A view of the same description shares the buffer.
  const ImageByteArrayRef view = image.View();
  EXPECT_EQ(view.Kind(), ImageKind::kByteArrayRef);
  EXPECT_EQ(view.Pixels(), image.Pixels());
  EXPECT_EQ(view.Strides(), image.Strides());
  EXPECT_EQ(view.ByteSize(), image.ByteSize());
  EXPECT_EQ(view.Width(), c.width);
  EXPECT_EQ(view.Format(), c.format);
}

// Chroma planes count stride * height / 2, rounded down: Planar420 at 4 x 3 with strides 8, 5, 5
// gives 8 * 3 = 24 plus 15 / 2 = 7 twice. When the number of strides does not match the planes,
// the size comes from the dimensions alone: SemiPlanar420 at 5 x 3 with one stride gives 5 * 3 * 3
// / 2 = 22, and the stride 6 plays no part.
INSTANTIATE_TEST_SUITE_P(
    Formats, ImageByteSizeTest,
    ::testing::Values(
        SizeCase{PixelFormat::kRgba, 3, 2, std::nullopt, {12}, 24},
        SizeCase{PixelFormat::kRgb, 3, 2, std::nullopt, {9}, 18},
        SizeCase{PixelFormat::kBgr, 5, 1, std::nullopt, {15}, 15},
        SizeCase{PixelFormat::kBgra, 2, 2, ImageStrides{}, {8}, 16},
        SizeCase{PixelFormat::kPacked16A, 3, 3, std::nullopt, {6}, 18},
        SizeCase{PixelFormat::kPacked16B, 1, 4, std::nullopt, {2}, 8},
        // The stride wins over 3 * 10.
        SizeCase{PixelFormat::kRgb, 10, 2, ImageStrides{32}, {32}, 64},
        // Two strides for a single plane: the pixel size decides.
        SizeCase{PixelFormat::kRgba, 2, 2, ImageStrides{100, 100}, {100, 100}, 16},
        SizeCase{PixelFormat::kPlanar420, 4, 4, std::nullopt, {4, 2, 2}, 24},
        SizeCase{PixelFormat::kPlanar420, 4, 4, ImageStrides{4, 2}, {4, 2}, 24},
        SizeCase{PixelFormat::kPlanar420, 4, 3, ImageStrides{8, 5, 5}, {8, 5, 5}, 24 + 7 + 7},
        SizeCase{PixelFormat::kSemiPlanar420, 4, 4, std::nullopt, {4, 4}, 24},
        SizeCase{PixelFormat::kSemiPlanar420, 4, 3, ImageStrides{6, 6}, {6, 6}, 18 + 9},
        SizeCase{PixelFormat::kSemiPlanar420, 5, 3, ImageStrides{6}, {6}, 22},
        SizeCase{PixelFormat::kUnknown, 4, 4, std::nullopt, {}, 0},
        SizeCase{static_cast<PixelFormat>(9), 4, 4, std::nullopt, {}, 0}));

// A plain TEST may share the name with the parameterised suite, because the instantiated cases are
// registered under the prefix "Formats/".
TEST(ImageByteSizeTest, ArithmeticIsUnsigned32Bit) {
  // 65536 * 65536 * 4 wraps to 0 in 32 bits; the rule is the producers', so it is kept.
  EXPECT_EQ(Image::CalcByteSize(PixelFormat::kRgba, 65536, 65536, {}), 0u);
  // 70000 * 70000 * 3 is 14700000000, which leaves 1815098112 after wrapping at 2^32. The u
  // suffixes make the expected value wrap in the same way, without signed overflow.
  EXPECT_EQ(Image::CalcByteSize(PixelFormat::kRgb, 70000, 70000, {}),
            static_cast<std::uint32_t>(70000u * 70000u * 3u));
}

// The rule would give 4 * 4 * 4 = 64 bytes, but the explicit 7 stands. Strides are worked out
// independently of the byte size, so the default of 16 is still filled in.
TEST(ImageByteSizeTest, GivenByteSizeWinsOverTheRule) {
  ImageByteArray image({4, 4}, PixelFormat::kRgba, std::nullopt, 7);
  EXPECT_EQ(image.ByteSize(), 7u);
  EXPECT_EQ(image.Strides(), ImageStrides{16});
  // The view borrows the pixels of image, which has to outlive it. Its own stride and size are
  // taken as given, even though 3 bytes cannot hold a row of 20.
  ImageByteArrayRef view({4, 4}, PixelFormat::kRgba, image.Pixels(), ImageStrides{20}, 3);
  EXPECT_EQ(view.ByteSize(), 3u);
  EXPECT_EQ(view.Strides(), ImageStrides{20});
}

// Numbers the bytes from 1, so byte i holds i + 1 in these small images. That makes a lost,
// shifted or foreign buffer visible in the content.
ImageByteArray Filled(ImageSize size, PixelFormat format) {
  ImageByteArray image(size, format);
  std::iota(image.Pixels(), image.Pixels() + image.ByteSize(), std::uint8_t{1});
  return image;
}

// Spells out the state a moved-from image must be in: every property is reset, the kind included.
// This goes further than TakePixels, which leaves the dimensions alone.
void ExpectEmpty(const ImageByteArray& image) {
  EXPECT_EQ(image.Width(), 0);
  EXPECT_EQ(image.Height(), 0);
  EXPECT_EQ(image.Kind(), ImageKind::kNone);
  EXPECT_EQ(image.Format(), PixelFormat::kUnknown);
  EXPECT_TRUE(image.Strides().empty());
  EXPECT_EQ(image.Pixels(), nullptr);
  EXPECT_EQ(image.ByteSize(), 0u);
}

TEST(ImageByteArrayTest, CopyIsDeepAndMoveEmptiesTheSource) {
  ImageByteArray source = Filled({3, 2}, PixelFormat::kBgr);
  // The address is saved before any move, since source no longer has a buffer afterwards. Finding
  // it again in moved and later in target proves that the buffer was handed over and not copied.
  const std::uint8_t* buffer = source.Pixels();

  const ImageByteArray copy(source);
  EXPECT_NE(copy.Pixels(), buffer);
  ASSERT_EQ(copy.ByteSize(), 18u);
  EXPECT_EQ(std::memcmp(copy.Pixels(), buffer, 18), 0);
  EXPECT_EQ(copy.Strides(), ImageStrides{9});
  EXPECT_EQ(copy.Format(), PixelFormat::kBgr);

  ImageByteArray moved(std::move(source));
  EXPECT_EQ(moved.Pixels(), buffer);
  EXPECT_EQ(moved.ByteSize(), 18u);
  EXPECT_EQ(moved.Kind(), ImageKind::kByteArray);
  EXPECT_EQ(moved.Width(), 3);
  // Reading the source after the move is intended here: the class promises a defined empty state,
  // not just a valid unspecified one.
  ExpectEmpty(source);

  // The target starts with a buffer, size and format of its own, all different from the incoming
  // ones, so a property that the assignment forgot to replace would show up below.
  ImageByteArray target = Filled({1, 1}, PixelFormat::kRgba);
  target = std::move(moved);
  EXPECT_EQ(target.Pixels(), buffer);
  EXPECT_EQ(target.Strides(), ImageStrides{9});
  EXPECT_EQ(target.Height(), 2);
  EXPECT_EQ(target.Format(), PixelFormat::kBgr);
  ExpectEmpty(moved);
}

TEST(ImageByteArrayTest, SelfMoveKeepsEverything) {
  ImageByteArray image = Filled({2, 2}, PixelFormat::kRgba);
  const std::uint8_t* buffer = image.Pixels();
  // Through the reference, source and target of the assignment are one object. A move assignment
  // that took the fields and then reset its source without checking for this would leave the image
  // empty.
  ImageByteArray& alias = image;
  image = std::move(alias);
  EXPECT_EQ(image.Pixels(), buffer);
  EXPECT_EQ(image.ByteSize(), 16u);
  EXPECT_EQ(image.Kind(), ImageKind::kByteArray);
  // Filled starts at 1, so the last of the 16 bytes holds 16 if the content survived.
  EXPECT_EQ(image.Pixels()[15], 16);
}

TEST(ImageByteArrayTest, AdoptedBufferAndTakenBuffer) {
  // Width 2, height 3 and 3 bytes a pixel make 18 bytes, so index 17 marked below is the last
  // valid one.
  auto buffer = std::make_unique<std::uint8_t[]>(2 * 3 * 3);
  buffer[17] = 42;
  // The address has to be read before the move, after which buffer is null.
  std::uint8_t* raw = buffer.get();
  ImageByteArray image({2, 3}, PixelFormat::kRgb, std::move(buffer));
  EXPECT_EQ(image.Pixels(), raw);
  EXPECT_EQ(image.ByteSize(), 18u);
  EXPECT_EQ(image.Strides(), ImageStrides{6});

  // Ownership passes to the caller, so taken frees the memory from here on. The image loses its
  // pointer and byte size but keeps its width; code that looks only at the dimensions cannot tell
  // that the pixels are gone.
  std::unique_ptr<std::uint8_t[]> taken = image.TakePixels();
  EXPECT_EQ(taken.get(), raw);
  EXPECT_EQ(taken[17], 42);
  EXPECT_EQ(image.Pixels(), nullptr);
  EXPECT_EQ(image.ByteSize(), 0u);
  EXPECT_EQ(image.Width(), 2);
}

// A frame's format byte v stands for the PixelFormat with value v + 1 as long as v is below 8: 0
// gives kRgb and 7 gives kSemiPlanar420. An absent format, 8 and anything above give kUnknown.
TEST(FrameFormatTest, ValuePlusOneBelowEight) {
  const std::pair<FrameFormat, PixelFormat> cases[] = {
      {std::nullopt, PixelFormat::kUnknown},          {std::uint8_t{0}, PixelFormat::kRgb},
      {std::uint8_t{3}, PixelFormat::kBgra},          {std::uint8_t{6}, PixelFormat::kPlanar420},
      {std::uint8_t{7}, PixelFormat::kSemiPlanar420}, {std::uint8_t{8}, PixelFormat::kUnknown},
      {std::uint8_t{255}, PixelFormat::kUnknown},
  };
  for (const auto& [frame, pixel] : cases) {
    // The conversion to int makes the message show a number, since a std::uint8_t would be
    // streamed as a character. The absent format prints as -1.
    EXPECT_EQ(FromFrameFormat(frame), pixel) << (frame ? int(*frame) : -1);
  }
}

// Builds a frame of height 2 that only borrows data, so the array must outlive the frame and the
// views made from it. Only the first stride is set, even when planes asks for more. The default
// format 1 means kRgba.
ImageFrame BytesFrame(const std::uint8_t* data, std::int32_t width, std::uint8_t planes,
                      std::uint32_t stride, std::uint64_t size, FrameFormat format = 1) {
  ByteArrayFrame frame;
  frame.format = format;
  frame.width = width;
  frame.height = 2;
  frame.plane_count = planes;
  frame.strides[0] = stride;
  frame.data = data;
  frame.byte_size = size;
  return ImageFrame{frame, {}};
}

TEST(ImageHolderTest, ByteArrayFramesReuseTheViewUntilTheLayoutChanges) {
  std::uint8_t a[64] = {}, b[64] = {};
  ImageFrameSet set;
  set.frames.push_back(BytesFrame(a, 4, 1, 16, 32));
  set.frames.push_back(BytesFrame(b, 4, 1, 16, 32));
  ImageHolder holder;
  ASSERT_TRUE(holder.Assign({&set, 0}));
  Image* first = holder.Get();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->Kind(), ImageKind::kByteArrayRef);
  EXPECT_EQ(first->Format(), PixelFormat::kRgba);
  EXPECT_EQ(static_cast<ImageByteArrayRef*>(first)->Pixels(), a);
  EXPECT_EQ(holder.Cached(),
            (ImageHolder::Description{4, 2, ImageKind::kByteArrayRef, PixelFormat::kRgba}));

  // The second frame differs from the first in nothing but its data pointer, so the existing view
  // is redirected from a to b. Code that keeps the pointer from Get() sees the new pixels.
  ASSERT_TRUE(holder.Assign({&set, 1}));
  EXPECT_EQ(holder.Get(), first) << "the same layout keeps the view";
  EXPECT_EQ(static_cast<ImageByteArrayRef*>(first)->Pixels(), b);

  // Each change of width, format, stride count, stride or byte size makes a new view.
  const ImageFrame changes[] = {
      BytesFrame(a, 5, 1, 16, 32), BytesFrame(a, 4, 1, 16, 32, 2),
      BytesFrame(a, 4, 2, 16, 32), BytesFrame(a, 4, 1, 20, 32),
      BytesFrame(a, 4, 1, 16, 40), BytesFrame(a, 4, 1, 16, 32, std::nullopt),
  };
  for (const ImageFrame& change : changes) {
    ImageFrameSet base;
    base.frames = {BytesFrame(b, 4, 1, 16, 32), change};
    // A fresh holder for each change starts from the same base frame, so every entry is tested
    // against that layout and not against the previous change.
    ImageHolder h;
    ASSERT_TRUE(h.Assign({&base, 0}));
    // Kept only for comparing addresses. The next Assign replaces this view, so it must not be
    // dereferenced after that.
    const Image* before = h.Get();
    ASSERT_TRUE(h.Assign({&base, 1}));
    const auto* after = static_cast<ImageByteArrayRef*>(h.Get());
    // The new view is made while the old one still exists, so its address differs.
    EXPECT_NE(after, before);
    const auto& frame = std::get<ByteArrayFrame>(change.picture);
    EXPECT_EQ(after->Width(), frame.width);
    EXPECT_EQ(after->Format(), FromFrameFormat(frame.format));
    // The number of strides follows plane_count and not the format: the entry with two planes gets
    // two strides although its format is kRgba.
    EXPECT_EQ(after->Strides().size(), frame.plane_count);
    EXPECT_EQ(after->ByteSize(), frame.byte_size);
    EXPECT_EQ(after->Pixels(), a);
  }
}

TEST(ImageHolderTest, PlaneCountZeroGivesDefaultStrides) {
  std::uint8_t data[16] = {};
  ImageFrameSet set;
  // With no planes the stride 99 is ignored and the defaults for width 3 apply: 3, then 3 / 2 = 1
  // for each chroma plane. The given 12 bytes are kept, where the size rule would give 6 + 1 + 1 =
  // 8.
  set.frames.push_back(BytesFrame(data, 3, 0, 99, 12, 6));  // Planar420
  ImageHolder holder;
  ASSERT_TRUE(holder.Assign({&set, 0}));
  const auto& view = static_cast<const ImageByteArrayRef&>(*holder.Get());
  EXPECT_EQ(view.Strides(), (ImageStrides{3, 1, 1}));
  EXPECT_EQ(view.ByteSize(), 12u);
  EXPECT_EQ(view.Format(), PixelFormat::kPlanar420);
}

TEST(ImageHolderTest, EmptySourcesDropTheImage) {
  std::uint8_t data[32] = {};
  ImageFrameSet set;
  set.frames.push_back(BytesFrame(data, 4, 1, 16, 32));
  set.frames.push_back(ImageFrame{});
  // Three ways of having no picture: no frame set at all, a default-constructed frame, and an
  // index beyond the two frames of the set.
  const ImageSource empties[] = {{nullptr, 0}, {&set, 1}, {&set, 7}};
  for (const ImageSource& empty : empties) {
    ImageHolder holder;
    // Loading a real frame first makes sure that the null result below comes from dropping an
    // image, not from a holder that never had one.
    ASSERT_TRUE(holder.Assign({&set, 0}));
    EXPECT_FALSE(holder.Assign(empty));
    EXPECT_EQ(holder.Get(), nullptr);
    EXPECT_EQ(holder.Cached(), ImageHolder::Description{});
  }
}

TEST(ImageHolderTest, DmaBufFramesShareOneRecord) {
  std::uint8_t data[32] = {};
  ImageFrameSet set;
  set.frames.push_back(BytesFrame(data, 4, 1, 16, 32));
  // The width has bit 32 set on top of 16. The frame stores it in 64 bits while the image reports
  // an int32 width, so the high bit must vanish and 16 remain.
  DmaBufFrame first{.fd = 7,
                    .offset = 8,
                    .pitch = 64,
                    .width = (std::int64_t{1} << 32) | 16,
                    .height = 9,
                    .drm_fourcc = 0x34325241,
                    .buffer_id = 100};
  DmaBufFrame second = first;
  second.fd = 11;
  second.width = 20;
  second.buffer_id = 101;
  set.frames.push_back(ImageFrame{first, {}});
  set.frames.push_back(ImageFrame{second, {}});

  ImageHolder holder;
  ASSERT_TRUE(holder.Assign({&set, 0}));
  // The record is created on demand: after a byte-array frame there is none yet.
  EXPECT_EQ(holder.DmaBufData(), nullptr);
  ASSERT_TRUE(holder.Assign({&set, 1}));
  auto* image = holder.Get();
  ASSERT_EQ(image->Kind(), ImageKind::kDmaBuf);
  EXPECT_EQ(image->Format(), PixelFormat::kUnknown);
  EXPECT_EQ(image->Width(), 16) << "the low 32 bits";
  EXPECT_EQ(image->Height(), 9);
  // Held by value as a shared pointer, so the checks after the next Assign look at this same
  // record even if the holder had switched to another one.
  const std::shared_ptr<ImageDMABUF::Data> record = holder.DmaBufData();
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(static_cast<ImageDMABUF*>(image)->GetData(), record);
  EXPECT_EQ(record->fd, 7);
  EXPECT_EQ(record->pitch, 64);
  EXPECT_EQ(record->drm_fourcc, 0x34325241);

  ASSERT_TRUE(holder.Assign({&set, 2}));
  EXPECT_EQ(holder.Get(), image) << "a second DMA-BUF frame keeps the image";
  EXPECT_EQ(holder.DmaBufData(), record);
  // The record is overwritten in place, so everyone who shares it sees descriptor 11 as soon as
  // the next frame is assigned. Code that needs the values of an earlier frame has to copy them
  // first.
  EXPECT_EQ(record->fd, 11);
  EXPECT_EQ(record->buffer_id, 101);
  EXPECT_EQ(image->Width(), 20);
  EXPECT_EQ(holder.Cached(),
            (ImageHolder::Description{20, 9, ImageKind::kDmaBuf, PixelFormat::kUnknown}));

  // The record outlives the holder while an image shares it.
  std::weak_ptr<ImageDMABUF::Data> weak = record;
  ASSERT_TRUE(holder.Assign({&set, 0}));
  EXPECT_EQ(holder.Get()->Kind(), ImageKind::kByteArrayRef);
  EXPECT_FALSE(weak.expired()) << "the holder keeps its record for its whole life";
}

// A buffer_id of -1 marks a record that has not been filled yet and keeps it distinct from a
// buffer with id 0. The other fields checked here simply start at zero.
TEST(ImageHolderTest, NewDmaBufRecordHasNoBufferIdentity) {
  const ImageDMABUF::Data data;
  EXPECT_EQ(data.buffer_id, -1);
  EXPECT_EQ(data.fd, 0);
  EXPECT_EQ(data.width, 0);
}

TEST(ImageHolderTest, D3D11FramesKeepTheirDescriptionAndEntries) {
  ImageFrameSet set;
  D3D11TextureFrame texture{{1, 2, 3, 4}, std::uint8_t{3}, 640, 480};
  ImageFrameEntry entry{};
  // Marking the first and the sixteenth byte of a zeroed entry lets the check on entries[1][15]
  // notice a copy that stops early or skips the second entry.
  entry[0] = 0xAB;
  entry[15] = 0xCD;
  set.frames.push_back(ImageFrame{texture, {entry, entry}});
  // The frame pushed above holds its own copy of texture, so changing the variable affects only
  // the second frame.
  texture.width = 320;
  texture.format = std::nullopt;
  set.frames.push_back(ImageFrame{texture, {entry}});

  ImageHolder holder;
  ASSERT_TRUE(holder.Assign({&set, 0}));
  auto* image = static_cast<ImageD3D11Texture2D*>(holder.Get());
  ASSERT_EQ(image->Kind(), ImageKind::kD3D11Texture2D);
  EXPECT_EQ(image->Format(), PixelFormat::kBgra);
  EXPECT_EQ(image->Width(), 640);
  EXPECT_EQ(image->description, (D3D11TextureDescription{1, 2, 3, 4}));
  EXPECT_EQ(image->entries.size(), 2u);
  EXPECT_EQ(image->entries[1][15], 0xCD);

  ASSERT_TRUE(holder.Assign({&set, 1}));
  // Unlike a byte-array view, this image survives a change of width and format: its properties are
  // updated in place.
  EXPECT_EQ(holder.Get(), image);
  EXPECT_EQ(image->Width(), 320);
  EXPECT_EQ(image->Format(), PixelFormat::kUnknown);
  // The entries are replaced and not appended, otherwise there would be three after the second
  // frame.
  EXPECT_EQ(image->entries.size(), 1u);
  EXPECT_EQ(holder.Cached(), (ImageHolder::Description{320, 480, ImageKind::kD3D11Texture2D,
                                                       PixelFormat::kUnknown}));
}

TEST(PackedRgbaTest, EveryByteFormatBecomesRgbaRows) {
  // pixel lists the bytes in memory order for the format, rgba the expected result for the same
  // pixel. The BGR rows swap the first and third byte, and formats of 3 bytes gain an alpha of
  // 255.
  struct Case {
    PixelFormat format;
    std::vector<std::uint8_t> pixel;
    std::vector<std::uint8_t> rgba;
  };
  const Case cases[] = {
      {PixelFormat::kRgb, {10, 20, 30}, {10, 20, 30, 255}},
      {PixelFormat::kRgba, {10, 20, 30, 40}, {10, 20, 30, 40}},
      {PixelFormat::kBgr, {10, 20, 30}, {30, 20, 10, 255}},
      {PixelFormat::kBgra, {10, 20, 30, 40}, {30, 20, 10, 40}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.format));
    // Two rows of three pixels with two bytes of padding after each row; the padding is 0xEE.
    const std::uint32_t stride = 3 * static_cast<std::uint32_t>(c.pixel.size()) + 2;
    ImageByteArray image({3, 2}, c.format, ImageStrides{stride});
    // The padding keeps this value, so a conversion that ignored the stride would carry 0xEE into
    // the result. For 3-byte formats the stride is 3 * 3 + 2 = 11 and the buffer 22 bytes.
    std::fill(image.Pixels(), image.Pixels() + image.ByteSize(), 0xEE);
    std::vector<std::uint8_t> expected;
    for (int y = 0; y < 2; ++y) {
      for (int x = 0; x < 3; ++x) {
        std::uint8_t* p = image.Pixels() + y * stride + x * c.pixel.size();
        for (std::size_t i = 0; i < c.pixel.size(); ++i) {
          // x + 3 * y runs from 0 to 5 and gives each of the six pixels its own values, so swapped
          // pixels or rows are noticed. The largest sum is 40 + 5 = 45, well within a byte.
          p[i] = static_cast<std::uint8_t>(c.pixel[i] + x + 3 * y);
        }
        for (std::size_t i = 0; i < 4; ++i) {
          // An alpha that was filled in is a constant 255 and must not receive the pixel offset.
          // An alpha stored in the image is shifted like the other bytes.
          const bool opaque = i == 3 && c.pixel.size() == 3;
          expected.push_back(opaque ? 255 : static_cast<std::uint8_t>(c.rgba[i] + x + 3 * y));
        }
      }
    }
    EXPECT_EQ(ToPackedRgba(image), expected);
    EXPECT_EQ(ToPackedRgba(image.View()), expected);
  }
}

TEST(PackedRgbaTest, OtherImagesGiveNothing) {
  ImageByteArray planar({4, 4}, PixelFormat::kPlanar420);
  EXPECT_TRUE(ToPackedRgba(planar).empty());
  ImageByteArray packed({4, 4}, PixelFormat::kPacked16A);
  EXPECT_TRUE(ToPackedRgba(packed).empty());
  // The kind alone rules this image out, so it can be built without a record.
  EXPECT_TRUE(ToPackedRgba(ImageDMABUF(nullptr)).empty());
  // A buffer smaller than its rows, and one whose pixels were taken.
  ImageByteArray small({4, 4}, PixelFormat::kRgba, std::nullopt, 63);
  // Four rows of 16 bytes need 64, so 63 is one byte short. The whole image is refused; no partial
  // rows are returned.
  EXPECT_TRUE(ToPackedRgba(small).empty());
  ImageByteArray taken({4, 4}, PixelFormat::kRgba);
  // The returned pointer is dropped, which frees the buffer at once. The image still claims 4 x 4
  // pixels but has a null pointer and a byte size of 0.
  taken.TakePixels();
  EXPECT_TRUE(ToPackedRgba(taken).empty());
  // Four RGB pixels need 12 bytes, one more than the stride of 11.
  ImageByteArray narrow({4, 1}, PixelFormat::kRgb, ImageStrides{11});
  EXPECT_TRUE(ToPackedRgba(narrow).empty()) << "a stride shorter than a row";
}

}  // namespace
}  // namespace quor::appcore
