// OpenGL textures: uploads with padded rows, read-back of every format, refusals, filling from
// video-style frames, and deletion of the GL objects only after the present that follows the
// texture's death.
#include <cstring>
#include <thread>

#include "appcore/graphics/tests/gl_test_support.h"

namespace quor::appcore {
namespace {

using gl_testing::GLTest;
using gl_testing::RealGL;

using IsName = GLboolean (*)(GLuint);

// Gives each test a fresh device on the shared hidden window. Known byte patterns go in through
// Update or SetImage, come back through ReadImage, and are compared as packed rows, so source
// padding never affects the result. The tests also query GL directly for state, errors and object
// names, which needs the window's context current on the test thread.
class GLTextureTest : public GLTest {
 protected:
  // The base comes first: it makes the context current and resets the function tables to stubs
  // before the device is created on them.
  void SetUp() override {
    GLTest::SetUp();
    device_ = GraphicsDeviceOpenGL2::Create(Window());
    ASSERT_NE(device_, nullptr);
  }
  void TearDown() override {
    // The device goes before the tables return to stubs. Textures local to a test body are already
    // destroyed by then, so the device outlives them.
    device_.reset();
    GLTest::TearDown();
  }

  std::unique_ptr<GraphicsDeviceOpenGL2> device_;
};

// A recognisable value for every byte of every row, padding included.
std::uint8_t PatternByte(std::size_t row, std::size_t column) {
  // The sum wraps to a byte: row 1, column 2 gives 61 + 14 + 3 = 78, while row 3, column 11 gives
  // 263, stored as 7. Neighbouring bytes and rows differ, so a shifted or skewed transfer shows
  // up.
  return static_cast<std::uint8_t>(row * 61 + column * 7 + 3);
}

// The stride is in bytes, and the loop writes whole strides, the last row's padding included.
ImageByteArray PatternImage(ImageSize size, PixelFormat format, std::uint32_t stride) {
  ImageByteArray image(size, format, ImageStrides{stride});
  for (int y = 0; y < size.height; ++y) {
    for (std::uint32_t x = 0; x < stride; ++x) image.Pixels()[y * stride + x] = PatternByte(y, x);
  }
  return image;
}

// The image's rows without padding.
std::vector<std::uint8_t> PackedRows(const std::uint8_t* pixels, ImageSize size,
                                     std::uint32_t stride, std::uint32_t bytes_per_pixel) {
  std::vector<std::uint8_t> rows;
  for (int y = 0; y < size.height; ++y) {
    const std::uint8_t* row = pixels + y * stride;
    // Only the pixel bytes of a row are read. Two RGB rows of 3 pixels at stride 12 give 9 bytes
    // each, 18 in all.
    rows.insert(rows.end(), row, row + size.width * bytes_per_pixel);
  }
  return rows;
}

TEST_F(GLTextureTest, AnRgbImageWithPaddedRowsUploadsWithRowLengthAndAlignmentOne) {
  auto texture = device_->CreateTexture(3, 2, kPixelFormatRgb, 1);
  const ImageByteArray image = PatternImage({3, 2}, PixelFormat::kRgb, 12);
  ASSERT_TRUE(texture->Update(&image));
  GLint row_length = 0;
  GLint alignment = 0;
  // Update leaves its unpack settings in place, so they can be queried here. GL counts the row
  // length in pixels: 12 bytes at 3 bytes a pixel make 4, one more than the width.
  gl.glGetIntegerv(GL_UNPACK_ROW_LENGTH, &row_length);
  gl.glGetIntegerv(GL_UNPACK_ALIGNMENT, &alignment);
  EXPECT_EQ(row_length, 4);
  EXPECT_EQ(alignment, 1);
  auto back = texture->ReadImage();
  ASSERT_NE(back, nullptr);
  const auto& read = static_cast<const ImageByteArray&>(*back);
  EXPECT_EQ(read.Format(), PixelFormat::kRgb);
  // The read-back is tight, 9 bytes a row, while the source keeps its stride of 12; each side is
  // therefore packed with its own stride.
  EXPECT_EQ(PackedRows(read.Pixels(), {3, 2}, 9, 3), PackedRows(image.Pixels(), {3, 2}, 12, 3));
  EXPECT_EQ(GetGLErrors(), L"");
}

TEST_F(GLTextureTest, EveryFormatRoundTripsThroughReadImage) {
  struct Case {
    std::int32_t format;
    ImageSize size;
    std::uint32_t stride;
  };
  // An alignment of 8 would pad a 15-byte row to 16, so ReadImage has to pack tightly by its own
  // setting and then restore this one.
  gl.glPixelStorei(GL_PACK_ALIGNMENT, 8);
  // Odd widths give RGB and BGR rows that are no multiple of 4 bytes.
  const Case cases[] = {{kPixelFormatRgb, {5, 3}, 15},  {kPixelFormatRgba, {5, 3}, 20},
                        {kPixelFormatBgr, {7, 2}, 24},  {kPixelFormatBgra, {3, 4}, 16},
                        {kPixelFormatRgba, {1, 1}, 4}, {kPixelFormatBgr, {2, 2}, 6}};
  // Each stride is a whole number of pixels, as a row length in pixels requires: 24 bytes of BGR
  // are 8 pixels for a width of 7.
  for (const Case& c : cases) {
    const auto format = static_cast<PixelFormat>(c.format);
    const std::uint32_t bpp = BytesPerPixel(format);
    auto texture = device_->CreateTexture(c.size.width, c.size.height, c.format, 1);
    const ImageByteArray image = PatternImage(c.size, format, c.stride);
    // Both an owned image and a view over someone else's pixels upload.
    const ImageByteArrayRef view = image.View();
    for (const Image* source : {static_cast<const Image*>(&image), static_cast<const Image*>(&view)}) {
      ASSERT_TRUE(texture->Update(source)) << c.format;
      auto back = texture->ReadImage();
      ASSERT_NE(back, nullptr) << c.format;
      const auto& read = static_cast<const ImageByteArray&>(*back);
      EXPECT_EQ(read.Width(), c.size.width);
      EXPECT_EQ(read.Height(), c.size.height);
      EXPECT_EQ(read.Format(), format);
      EXPECT_EQ(PackedRows(read.Pixels(), c.size, c.size.width * bpp, bpp),
                PackedRows(image.Pixels(), c.size, c.stride, bpp))
          << "format " << c.format << " width " << c.size.width;
    }
  }
  // The read-back leaves GL's pack alignment as it found it.
  GLint pack = 0;
  gl.glGetIntegerv(GL_PACK_ALIGNMENT, &pack);
  EXPECT_EQ(pack, 8);
  EXPECT_EQ(GetGLErrors(), L"");
}

TEST_F(GLTextureTest, ImagesThatCannotBeTransferredAreRefused) {
  auto texture = device_->CreateTexture(2, 2, kPixelFormatRgba, 1);
  const ImageByteArray rgba = PatternImage({2, 2}, PixelFormat::kRgba, 8);
  ASSERT_TRUE(texture->Update(&rgba));
  // Same size and stride as the accepted image; only the format differs.
  const ImageByteArray bgra = PatternImage({2, 2}, PixelFormat::kBgra, 8);
  const ImageDMABUF dmabuf(std::make_shared<ImageDMABUF::Data>());
  EXPECT_FALSE(texture->Update(nullptr));
  EXPECT_FALSE(texture->Update(&bgra));
  EXPECT_FALSE(texture->Update(&dmabuf));
  auto back = texture->ReadImage();
  EXPECT_EQ(PackedRows(static_cast<const ImageByteArray&>(*back).Pixels(), {2, 2}, 8, 4),
            PackedRows(rgba.Pixels(), {2, 2}, 8, 4))
      << "a refused image leaves the content alone";

  // Two bytes a pixel: storage exists, but nothing transfers.
  auto packed = device_->CreateTexture(2, 2, static_cast<std::int32_t>(PixelFormat::kPacked16A), 1);
  // Size and format both match the texture here, so the refusal comes from the format itself and
  // not from a mismatch.
  const ImageByteArray packed_image({2, 2}, PixelFormat::kPacked16A);
  EXPECT_FALSE(packed->Update(&packed_image));
  EXPECT_EQ(packed->ReadImage(), nullptr);
  EXPECT_EQ(GetGLErrors(), L"");
}

// The frame carries the bare pointer, so the caller's pixels must outlive every use of it. The
// byte size counts full strides: 2 rows of 12 make 24.
ImageFrame RgbaFrame(const std::uint8_t* data, ImageSize size, std::uint32_t stride,
                     FrameFormat format = 1) {  // 1 + 1: RGBA
  ByteArrayFrame frame;
  frame.format = format;
  frame.width = size.width;
  frame.height = size.height;
  frame.plane_count = 1;
  frame.strides[0] = stride;
  frame.data = data;
  // Widened before multiplying, so the product cannot wrap at 32 bits.
  frame.byte_size = std::uint64_t{stride} * static_cast<std::uint32_t>(size.height);
  return ImageFrame{frame, {}};
}

// Works only for formats that ReadImage supports, because the result is dereferenced without a
// null check.
std::vector<std::uint8_t> Content(Texture& texture, std::uint32_t bytes_per_pixel) {
  const auto back = texture.ReadImage();
  const ImageSize size{texture.Width(), texture.Height()};
  return PackedRows(static_cast<const ImageByteArray&>(*back).Pixels(), size,
                    static_cast<std::uint32_t>(size.width) * bytes_per_pixel, bytes_per_pixel);
}

TEST_F(GLTextureTest, SetImageUploadsFramesThroughTheHeldView) {
  auto texture = device_->CreateTexture(2, 2, kPixelFormatRgba, 1);
  // Rows padded to 12 bytes, as a video producer may hand them over.
  const ImageByteArray first = PatternImage({2, 2}, PixelFormat::kRgba, 12);
  ImageByteArray second = PatternImage({2, 2}, PixelFormat::kRgba, 12);
  // Flipping every bit makes each byte differ from the first frame's, so content left over from
  // frame 0 cannot pass for frame 1.
  for (std::size_t i = 0; i < second.ByteSize(); ++i) second.Pixels()[i] ^= 0xFF;
  ImageFrameSet frames;
  frames.frames = {RgbaFrame(first.Pixels(), {2, 2}, 12), RgbaFrame(second.Pixels(), {2, 2}, 12)};

  ASSERT_TRUE(texture->SetImage({&frames, 0}));
  EXPECT_EQ(Content(*texture, 4), PackedRows(first.Pixels(), {2, 2}, 12, 4));
  const Image* held = texture->Holder().Get();
  ASSERT_NE(held, nullptr);
  EXPECT_EQ(static_cast<const ImageByteArrayRef*>(held)->Pixels(), first.Pixels())
      << "the frame is viewed, not copied";

  ASSERT_TRUE(texture->SetImage({&frames, 1}));
  EXPECT_EQ(Content(*texture, 4), PackedRows(second.Pixels(), {2, 2}, 12, 4));
  // The view object stays at the same address while the pixels it leads to change, so an unchanged
  // holder pointer must not be taken to mean that no upload is due.
  EXPECT_EQ(texture->Holder().Get(), held) << "the same layout keeps the view";
  EXPECT_EQ(GetGLErrors(), L"");
}

TEST_F(GLTextureTest, SetImageRefusalsLeaveTheContentAlone) {
  auto texture = device_->CreateTexture(2, 2, kPixelFormatRgba, 1);
  const ImageByteArray rgba = PatternImage({2, 2}, PixelFormat::kRgba, 8);
  const ImageByteArray bgra = PatternImage({2, 2}, PixelFormat::kBgra, 8);
  ImageFrameSet frames;
  // Index 1 is the BGRA frame, index 2 an empty one, and index 3 would be one past the end.
  frames.frames = {RgbaFrame(rgba.Pixels(), {2, 2}, 8), RgbaFrame(bgra.Pixels(), {2, 2}, 8, 3),
                   ImageFrame{}};
  ASSERT_TRUE(texture->SetImage({&frames, 0}));

  // A picture of another format is kept by the holder but not uploaded.
  EXPECT_FALSE(texture->SetImage({&frames, 1}));
  ASSERT_NE(texture->Holder().Get(), nullptr);
  EXPECT_EQ(texture->Holder().Get()->Format(), PixelFormat::kBgra);
  EXPECT_EQ(Content(*texture, 4), PackedRows(rgba.Pixels(), {2, 2}, 8, 4));

  // No picture at all (an empty frame, an index past the set, no set): the holder empties.
  for (const ImageSource empty :
       {ImageSource{&frames, 2}, ImageSource{&frames, 3}, ImageSource{}}) {
    // Refills the holder in each round; otherwise it would still be empty from the round before
    // and the checks below would prove nothing.
    ASSERT_TRUE(texture->SetImage({&frames, 0}));
    EXPECT_FALSE(texture->SetImage(empty));
    EXPECT_EQ(texture->Holder().Get(), nullptr);
    EXPECT_EQ(texture->Holder().Cached(), ImageHolder::Description{});
  }
  EXPECT_EQ(Content(*texture, 4), PackedRows(rgba.Pixels(), {2, 2}, 8, 4));
  EXPECT_EQ(GetGLErrors(), L"");
}

TEST_F(GLTextureTest, AHandleCarriesTheTagAndTheName) {
  auto texture = device_->CreateTexture(2, 2, kPixelFormatBgra, 1);
  const auto* handle = static_cast<const TextureHandle*>(texture->GetNativeHandle());
  EXPECT_EQ(handle->tag, 0x4D544C20u);
  EXPECT_EQ(handle->name, static_cast<TextureOpenGL2&>(*texture).Name());
  // GL reports a generated name as a texture only once it has been bound, so this also shows that
  // the storage was set up.
  EXPECT_TRUE(RealGL<IsName>("glIsTexture")(static_cast<GLuint>(handle->name)));
}

TEST_F(GLTextureTest, GLObjectsOfADeadTextureGoRightAfterTheNextPresentInQueueOrder) {
  auto texture = device_->CreateTexture(4, 4, kPixelFormatRgba, 1);
  const GLuint name = static_cast<TextureOpenGL2&>(*texture).Name();
  const GLuint framebuffer = texture->GetSurfaceTargetPlatformNativeHandle();
  EXPECT_NE(framebuffer, 0u);
  EXPECT_EQ(texture->GetSurfaceTargetPlatformNativeHandle(), framebuffer) << "made once";
  // Starts at -1 so that a query that writes nothing cannot pass for binding 0.
  GLint bound = -1;
  gl.glGetIntegerv(GL_FRAMEBUFFER_BINDING, &bound);
  EXPECT_EQ(bound, 0) << "asking for the target keeps the binding";
  // Kept as a raw pointer because it is read again after the texture is gone; it stays valid only
  // until the present.
  const void* handle = texture->GetNativeHandle();

  const auto is_texture = RealGL<IsName>("glIsTexture");
  const auto is_framebuffer = RealGL<IsName>("glIsFramebuffer");
  std::vector<std::string> order;
  device_->AddPostPresentTask([&] {
    order.push_back("before");
    EXPECT_TRUE(is_texture(name));
  });
  // The texture dies on a thread where no context is current, so its names have to be handed to
  // the device for deletion. The join fixes the queue order: the first task, the deletion, then
  // the second task.
  std::thread([&] { texture.reset(); }).join();
  device_->AddPostPresentTask([&] {
    order.push_back("after");
    EXPECT_FALSE(is_texture(name));
    EXPECT_FALSE(is_framebuffer(framebuffer));
  });
  // Still alive for the rest of the frame: the handle and both GL names.
  EXPECT_EQ(static_cast<const TextureHandle*>(handle)->name, name);
  EXPECT_TRUE(is_texture(name));
  EXPECT_TRUE(is_framebuffer(framebuffer));
  // Runs the queued tasks before returning; they capture locals of this test by reference.
  device_->PresentAndFlush();
  EXPECT_EQ(order, (std::vector<std::string>{"before", "after"}));
  EXPECT_FALSE(is_texture(name));
  EXPECT_FALSE(is_framebuffer(framebuffer));
}

}  // namespace
}  // namespace quor::appcore
