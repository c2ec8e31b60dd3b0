// The window's pictures and shadows in headless frames: textures made once, on the first frame
// that needs them, with the sizes, content rectangles and stretch bands of the shadows; page
// pictures from the resource pack, asked for again while missing or undecodable; and the order
// in which the textures are released.
#include "installer/pages/window_pictures.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "appcore/graphics/graphics_device_null.h"
#include "appcore/graphics/image_codec.h"
#include "appcore/graphics/tests/controls_test_support.h"
#include "core/locale/resource_pack.h"

namespace quor::shared::setup::web::installer {
namespace {

// A null texture that writes its tag into the log when it is released.
class TaggedTexture final : public appcore::Texture {
 public:
  TaggedTexture(std::int32_t width, std::int32_t height, std::int32_t format,
                std::vector<std::string>* log, std::string tag)
      : Texture(nullptr, width, height, format), log_(log), tag_(std::move(tag)) {}
  // The log entry is written at destruction, so the order of the tags is the order in which the
  // owner let its textures go. The log is held by plain pointer and must outlive the texture.
  ~TaggedTexture() override { log_->push_back(tag_); }

  // Keeps a packed RGBA copy of the upload, so that a test can compare pixels after the source
  // image is gone. A null image clears `updated` but leaves the earlier pixels in place.
  bool Update(const appcore::Image* image) override {
    updated = image != nullptr;
    if (image != nullptr) pixels = appcore::ToPackedRgba(*image);
    return true;
  }
  std::unique_ptr<appcore::Image> ReadImage() override { return nullptr; }
  void* GetNativeHandle() override { return this; }
  std::uint32_t GetSurfaceTargetPlatformNativeHandle() override { return 0; }

  bool updated = false;
  std::vector<std::uint8_t> pixels;

 private:
  std::vector<std::string>* log_;
  std::string tag_;
};

// Counts the textures it makes and tags them by their order of making.
class CountingDevice final : public appcore::IGraphicsDevice {
 public:
  void BeginFrame(const appcore::ClearColor&) override {}
  std::unique_ptr<appcore::Texture> CreateTexture(std::int32_t width, std::int32_t height,
                                                  std::int32_t format,
                                                  std::int32_t mip_levels) override {
    made.push_back({width, height, format, mip_levels});
    // The record is pushed before the tag is formed, hence the minus one: the first texture finds
    // a size of 1 and gets the tag "0", which is also its index in `made`.
    return std::make_unique<TaggedTexture>(width, height, format, &released,
                                           std::to_string(made.size() - 1));
  }
  std::pair<std::uint64_t, bool> GetOrCreateProgram(const appcore::ShaderDescription&) override {
    return {0, true};
  }
  void SetSamplerState(std::uint64_t, appcore::SamplerState) override {}
  appcore::SamplerState GetSamplerState(std::uint64_t) override { return 0; }
  void Present() override {}

  struct Made {
    std::int32_t width;
    std::int32_t height;
    std::int32_t format;
    std::int32_t mips;
  };
  std::vector<Made> made;
  std::vector<std::string> released;
};

// The compiled-in pack, with names that answer nothing (or bytes that are no picture) for a while.
class PackResources final : public appcore::IResourceManager {
 public:
  // The request is counted before the outcome is chosen, so failed requests show up in `asked`
  // too. A name in both sets counts as broken, since that set is tested first. The 13 bytes are
  // the length of "not a picture" without its terminating zero.
  std::span<const unsigned char> GetData(std::wstring_view name) override {
    const std::wstring key(name);
    ++asked[key];
    if (broken.contains(key)) return {reinterpret_cast<const unsigned char*>("not a picture"), 13};
    if (missing.contains(key)) return {};
    const bin_res_pack::Bytes bytes = bin_res_pack::GetBytes(key);
    return {bytes.data, static_cast<std::size_t>(bytes.size)};
  }

  std::map<std::wstring, int> asked;
  std::set<std::wstring> missing;
  std::set<std::wstring> broken;
};

class WindowPicturesTest : public appcore::testing::HeadlessFrames {
 protected:
  PackResources resources_;
  // Textures log their release into this device's `released`, so the device has to outlive them.
  // It does: the tests keep WindowPictures as a local of the test body, destroyed before the
  // fixture's members.
  CountingDevice device_;
};

// The pictures made in advance, before any window, are the ones a frame would make itself: the
// generator's picture of each shadow's description with its stretch band marked.
TEST_F(WindowPicturesTest, ShadowsMadeInAdvanceUploadTheGeneratorsPictures) {
  PrepareShadowPictures();
  PrepareShadowPictures();  // a second call changes nothing
  WindowPictures pictures(resources_);
  RunFrame([&] { pictures.MakeShadowTextures(device_); });
  for (const ShadowIndex index : {kWindowShadow, kLanguagePopupShadow, kCancelPopupShadow}) {
    const ShadowRecord& shadow = pictures.Shadow(index);
    // The expected picture is generated after the frame, because making the textures changes the
    // popup shadows' description from a side of 500 to 100. Generated from the earlier
    // description, it would have the wrong size.
    const std::unique_ptr<appcore::ImageByteArray> expected =
        appcore::ui::GenerateShadowImage(shadow.description);
    // The band is marked in the pixels themselves, so the expected image needs the same mark of 6
    // before the pixels are compared and the borders are read from it.
    appcore::ui::MarkNinePatchStretch(*expected, 6);
    ASSERT_NE(shadow.texture, nullptr) << index;
    // The cast holds because CountingDevice creates no other kind of texture.
    EXPECT_EQ(static_cast<TaggedTexture&>(*shadow.texture).pixels, appcore::ToPackedRgba(*expected))
        << index;
    const appcore::ui::NinePatchInsets bands = appcore::ui::NinePatchBorders(expected.get(), false);
    EXPECT_EQ(shadow.stretchBands.stretch_x0, bands.stretch_x0) << index;
    EXPECT_EQ(shadow.stretchBands.stretch_x1, bands.stretch_x1) << index;
    EXPECT_EQ(shadow.stretchBands.stretch_y0, bands.stretch_y0) << index;
    EXPECT_EQ(shadow.stretchBands.stretch_y1, bands.stretch_y1) << index;
  }
  EXPECT_EQ(pictures.Shadow(kLanguagePopupShadow).description.size.x, 100.0f);
}

TEST_F(WindowPicturesTest, TheFirstFrameMakesTheThreeShadowsAndLaterFramesNone) {
  WindowPictures pictures(resources_);
  // Before any frame the records hold descriptions without textures, and the popup shadows still
  // have the window shadow's side of 500.
  for (const ShadowRecord* shadow :
       {&pictures.Shadow(kWindowShadow), &pictures.Shadow(kLanguagePopupShadow),
        &pictures.Shadow(kCancelPopupShadow)}) {
    EXPECT_EQ(shadow->texture, nullptr);
    EXPECT_EQ(shadow->description.size.x, 500.0f);
    EXPECT_EQ(shadow->description.color, IM_COL32(0, 0, 0, 30));
  }
  RunFrame([&] { pictures.MakeShadowTextures(device_); });
  ASSERT_EQ(device_.made.size(), 3u);
  // Indexed by order of making: the window's shadow comes first with 500, then the two popup
  // shadows with 100 each.
  const int sides[] = {500, 100, 100};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(device_.made[i].width, sides[i]) << i;
    EXPECT_EQ(device_.made[i].height, sides[i]) << i;
    EXPECT_EQ(device_.made[i].format, appcore::kPixelFormatRgba) << i;
    EXPECT_EQ(device_.made[i].mips, 1) << i;
  }
  for (int frame = 0; frame < 3; ++frame) {
    RunFrame([&] { pictures.MakeShadowTextures(device_); });
  }
  EXPECT_EQ(device_.made.size(), 3u);

  struct Expected {
    ShadowIndex index;
    // Left, top, right and bottom of the content, 18 pixels in from each edge: 500 - 18 = 482 for
    // the window and 100 - 18 = 82 for the popups.
    std::array<std::uint32_t, 4> content;
    float side;
  };
  for (const Expected& e : {Expected{kWindowShadow, {18, 18, 482, 482}, 500.0f},
                            Expected{kLanguagePopupShadow, {18, 18, 82, 82}, 100.0f},
                            Expected{kCancelPopupShadow, {18, 18, 82, 82}, 100.0f}}) {
    const ShadowRecord& shadow = pictures.Shadow(e.index);
    ASSERT_NE(shadow.texture, nullptr);
    EXPECT_TRUE(static_cast<TaggedTexture&>(*shadow.texture).updated);
    EXPECT_EQ(shadow.contentRect, e.content);
    EXPECT_EQ(shadow.description.size.x, e.side);
    EXPECT_FALSE(shadow.contentInsets.has_value());
    // A 6-pixel band centred in the first row and column.
    const appcore::ui::NinePatchInsets& bands = shadow.stretchBands;
    EXPECT_TRUE(bands.valid);
    // Both ends belong to the band, so six pixels give a difference of 5. Being centred makes the
    // ends add up to the side less one: 247 and 252 give 499 for a side of 500, 47 and 52 give 99
    // for a side of 100.
    EXPECT_EQ(bands.stretch_x1 - bands.stretch_x0, 5);
    EXPECT_EQ(bands.stretch_x0 + bands.stretch_x1, static_cast<int>(e.side) - 1);
    EXPECT_EQ(bands.stretch_y0, bands.stretch_x0);
    EXPECT_EQ(bands.stretch_y1, bands.stretch_x1);
  }
}

TEST_F(WindowPicturesTest, APagePictureIsMadeOnceFromThePack) {
  WindowPictures pictures(resources_);
  const bin_res_pack::Bytes bytes = bin_res_pack::GetBytes(L"CommonResources/end.png");
  // Decoded here separately from the same bytes, so the size and format checks follow the pack's
  // picture instead of fixed numbers.
  const std::unique_ptr<appcore::Image> decoded =
      appcore::ImageDecoder::DecodeImage2(bytes.data, bytes.size);
  ASSERT_NE(decoded, nullptr);
  RunFrame([&] { pictures.LoadEndImage(device_); });
  ASSERT_NE(pictures.End(), nullptr);
  EXPECT_EQ(pictures.End()->Width(), decoded->Width());
  EXPECT_EQ(pictures.End()->Height(), decoded->Height());
  EXPECT_EQ(pictures.End()->PixelFormat(), static_cast<std::int32_t>(decoded->Format()));
  EXPECT_EQ(resources_.asked[L"CommonResources/end.png"], 1);
  // Shown again: one test of the texture, nothing asked for or made.
  RunFrame([&] { pictures.LoadEndImage(device_); });
  EXPECT_EQ(resources_.asked[L"CommonResources/end.png"], 1);
  EXPECT_EQ(device_.made.size(), 1u);
  // Loading one page's picture must leave the others unmade; each has its own load call.
  EXPECT_EQ(pictures.Spaceman(), nullptr);
}

TEST_F(WindowPicturesTest, AMissingOrUndecodablePictureIsAskedForAgainNextFrame) {
  WindowPictures pictures(resources_);
  const std::wstring spaceman = L"CommonResources/lost_in_space-new-bird.png";
  const std::wstring notification = L"CommonResources/notification_2.png";
  // The two failures take different paths: a missing name returns an empty span, while a broken
  // one returns bytes that the decoder has to reject. Both must leave the texture null so that the
  // next frame tries again.
  resources_.missing.insert(spaceman);
  resources_.broken.insert(notification);
  const auto frame = [&] {
    RunFrame([&] {
      pictures.LoadSpacemanImage(device_);
      pictures.LoadNotificationImage(device_);
    });
  };
  frame();
  frame();
  EXPECT_EQ(pictures.Spaceman(), nullptr);
  EXPECT_EQ(pictures.Notification(), nullptr);
  // One request for each of the two frames: a failure is not remembered, and it is not retried
  // within the same frame either.
  EXPECT_EQ(resources_.asked[spaceman], 2);
  EXPECT_EQ(resources_.asked[notification], 2);
  EXPECT_TRUE(device_.made.empty());
  // Once the pack answers, the next frame makes them, and then they stay.
  resources_.missing.clear();
  resources_.broken.clear();
  frame();
  frame();
  EXPECT_NE(pictures.Spaceman(), nullptr);
  EXPECT_NE(pictures.Notification(), nullptr);
  // Two failed frames and the first good one make three requests. The fourth frame finds the
  // texture present and asks for nothing.
  EXPECT_EQ(resources_.asked[spaceman], 3);
  EXPECT_EQ(resources_.asked[notification], 3);
  EXPECT_EQ(device_.made.size(), 2u);
}

TEST_F(WindowPicturesTest, ShadowsAreReleasedBeforeThePicturesInReverseOrder) {
  {
    // The inner scope destroys `pictures` while the device is still alive, so the release log is
    // complete when it is read below.
    WindowPictures pictures(resources_);
    RunFrame([&] {
      // The numbers are the tags the device gives in order of making. Reordering these calls would
      // attach the tags to other textures and change what the expected list means.
      pictures.LoadSpacemanImage(device_);        // 0
      pictures.LoadEndImage(device_);             // 1
      pictures.LoadTaskManagementImage(device_);  // 2
      pictures.LoadNotificationImage(device_);    // 3
      pictures.MakeShadowTextures(device_);       // 4, 5, 6
    });
    // Checked before the release: if a picture failed to load, the tags after it would shift and
    // the order below would say nothing useful.
    ASSERT_EQ(device_.made.size(), 7u);
  }
  // Tags 4 to 6 are the shadows and 0 to 3 the page pictures, so the shadows go first and each
  // group is released last made, first released.
  EXPECT_EQ(device_.released, (std::vector<std::string>{"6", "5", "4", "3", "2", "1", "0"}));
}

TEST_F(WindowPicturesTest, TheNullDeviceMakesTexturesThatHoldNothing) {
  // The library's own null device stands in for CountingDevice here, so TaggedTexture casts do not
  // apply and the test checks just that textures exist.
  std::unique_ptr<appcore::GraphicsDeviceNull> device =
      appcore::GraphicsDeviceNull::Create(gui_->Window());
  WindowPictures pictures(resources_);
  RunFrame([&] {
    pictures.MakeShadowTextures(*device);
    pictures.LoadTaskManagementImage(*device);
  });
  EXPECT_NE(pictures.Shadow(kWindowShadow).texture, nullptr);
  EXPECT_NE(pictures.TaskManagement(), nullptr);
}

}  // namespace
}  // namespace quor::shared::setup::web::installer
