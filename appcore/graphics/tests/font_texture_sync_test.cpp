// The font texture synchroniser over the null device, which counts what it is asked to do.
#include "appcore/graphics/font_texture_sync.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include <map>
#include <vector>

#include "appcore/graphics/font_atlas.h"
#include "appcore/graphics/font_resources.h"
#include "appcore/graphics/graphics_device_null.h"
#include "appcore/graphics/image.h"
#include "appcore/graphics/window_null.h"

namespace quor::appcore {
namespace {

// Counts shared by the device and the textures it makes. The textures write through a pointer, so
// this must outlive them, as the destructor still counts.
struct Uploads {
  int created = 0;
  int destroyed = 0;
  int filled = 0;
  // Alpha values seen, and whether every pixel was white.
  std::size_t opaque_pixels = 0;
  // Once false this stays false, so a single coloured pixel in one of the uploads is enough to
  // fail the check.
  bool all_white = true;
  // Overwritten by each upload and not summed, so it holds the size of the latest one.
  std::uint64_t bytes = 0;
};

class CountingTexture final : public Texture {
 public:
  CountingTexture(IGraphicsDevice* owner, std::int32_t width, std::int32_t height,
                  std::int32_t format, Uploads& uploads)
      : Texture(owner, width, height, format), uploads_(&uploads) {
    ++uploads_->created;
  }
  ~CountingTexture() override { ++uploads_->destroyed; }

  // Stands in for the upload and inspects the image it is given. The expectations do not stop the
  // function, since the ASSERT forms need a void return type.
  bool Update(const Image* image) override {
    ++uploads_->filled;
    EXPECT_EQ(image->Kind(), ImageKind::kByteArrayRef);
    EXPECT_EQ(image->Format(), PixelFormat::kRgba);
    EXPECT_EQ(image->Width(), Width());
    EXPECT_EQ(image->Height(), Height());
    // The cast relies on the kind checked above: only a byte array view has ByteSize and Pixels.
    const auto& view = static_cast<const ImageByteArrayRef&>(*image);
    uploads_->bytes = view.ByteSize();
    // Steps through four-byte pixels, and i + 3 keeps the last read inside the buffer. Colour must
    // be white throughout, because the glyph shape is carried by alpha alone.
    for (std::uint64_t i = 0; i + 3 < view.ByteSize(); i += 4) {
      const std::uint8_t* pixel = view.Pixels() + i;
      if (pixel[0] != 255 || pixel[1] != 255 || pixel[2] != 255) uploads_->all_white = false;
      if (pixel[3] == 255) ++uploads_->opaque_pixels;
    }
    return true;
  }
  std::unique_ptr<Image> ReadImage() override { return nullptr; }
  // The object's own address serves as the handle, so live textures have distinct handles that are
  // not null, and a TexID can be matched to its texture.
  void* GetNativeHandle() override { return this; }
  std::uint32_t GetSurfaceTargetPlatformNativeHandle() override { return 0; }

 private:
  Uploads* uploads_;
};

class CountingDevice final : public GraphicsDeviceNull {
 public:
  std::unique_ptr<Texture> CreateTexture(std::int32_t width, std::int32_t height,
                                         std::int32_t format, std::int32_t) override {
    // Each texture receives a reference to this device's counts, so the device must outlive what
    // it creates.
    return std::make_unique<CountingTexture>(this, width, height, format, uploads);
  }
  Uploads uploads;
};

TEST(FontTextureSyncTest, MakesRefillsAndDropsTexturesAsAtlasesComeAndGo) {
  auto fonts = ImGuiFontContext::Create();
  ASSERT_NE(fonts, nullptr);
  fonts->SetFontResources(GetInterFontResources());
  for (int i = 0; i < 3; ++i) fonts->CreateAtlas(0);
  ASSERT_TRUE(fonts->UpdateAtlases());
  CountingDevice device;
  const Uploads& uploads = device.uploads;
  {
    // The inner scope ends the synchroniser before the device and the font context, and lets the
    // destroyed count be read after its destructor has run.
    FontTextureSync sync(*fonts, device);
    sync.Update();
    EXPECT_EQ(uploads.created, 3);
    EXPECT_EQ(uploads.filled, 3);
    EXPECT_TRUE(uploads.all_white);
    EXPECT_GT(uploads.opaque_pixels, 0u);
    std::map<std::uint32_t, Texture*> first;
    for (const std::uint32_t id : fonts->GetAtlasIds()) {
      ImFontAtlas* atlas = fonts->GetAtlas(id)->GetImFontAtlas();
      Texture* texture = sync.FindTexture(id);
      ASSERT_NE(texture, nullptr) << id;
      EXPECT_EQ(atlas->TexID, texture->GetNativeHandle());
      EXPECT_EQ(texture->Width(), atlas->TexWidth);
      EXPECT_EQ(texture->Height(), atlas->TexHeight);
      EXPECT_EQ(texture->PixelFormat(), kPixelFormatRgba);
      // The CPU copies are freed once uploaded; the fonts stay usable.
      EXPECT_EQ(atlas->TexPixelsAlpha8, nullptr);
      EXPECT_EQ(atlas->TexPixelsRGBA32, nullptr);
      EXPECT_TRUE(atlas->IsBuilt());
      first[id] = texture;
    }
    // bytes describes the last upload, which is atlas 2 as the atlases are handled in id order.
    // Four bytes per pixel are expected, and the widening cast comes before the multiplication so
    // that the product cannot overflow 32 bits.
    EXPECT_EQ(uploads.bytes, static_cast<std::uint64_t>(first[2]->Width()) * first[2]->Height() * 4);

    // Nothing rebuilt: nothing uploaded.
    sync.Update();
    EXPECT_EQ(uploads.created, 3);

    // A rebuild of atlas 0 replaces its texture only.
    fonts->GetAtlas(0)->GetFontCache().Request({"Inter", 20, 400, 1.0f});
    ASSERT_TRUE(fonts->UpdateAtlases());
    // The rebuild leaves TexID null until the next Update gives the atlas its new texture.
    EXPECT_EQ(fonts->GetAtlas(0)->GetImFontAtlas()->TexID, nullptr);
    sync.Update();
    EXPECT_EQ(uploads.created, 4);
    EXPECT_EQ(uploads.destroyed, 1);
    // The pointers are the ones from the first round, so atlases 1 and 2 kept their textures.
    EXPECT_EQ(sync.FindTexture(1), first[1]);
    EXPECT_EQ(sync.FindTexture(2), first[2]);
    EXPECT_EQ(fonts->GetAtlas(0)->GetImFontAtlas()->TexID, sync.FindTexture(0)->GetNativeHandle());

    // Atlas 1 goes; atlas 3 comes unbuilt and is built by the library for its upload.
    fonts->DestroyAtlas(1);
    EXPECT_EQ(fonts->CreateAtlas(0), 3u);
    sync.Update();
    // Destroyed so far are the old texture of atlas 0 and that of atlas 1. The 5 created are the
    // first 3, the replacement for atlas 0 and the one for atlas 3.
    EXPECT_EQ(uploads.destroyed, 2);
    EXPECT_EQ(uploads.created, 5);
    EXPECT_EQ(sync.FindTexture(1), nullptr);
    ASSERT_NE(sync.FindTexture(3), nullptr);
    EXPECT_TRUE(fonts->GetAtlas(3)->GetImFontAtlas()->IsBuilt());
    // Atlases 0, 2 and 3 remain. Their three textures bring the destroyed count from 2 to 5 when
    // the scope ends.
    EXPECT_EQ(sync.TextureCount(), 3u);
  }
  // Its end destroys every texture it holds.
  EXPECT_EQ(uploads.destroyed, 5);
}

}  // namespace
}  // namespace quor::appcore
