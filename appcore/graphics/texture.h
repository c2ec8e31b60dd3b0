// A GPU image made by a graphics device and drawn by the UI through its native handle.
//   auto texture = device.CreateTexture(64, 64, kPixelFormatRgba, 1);
//   texture->SetImage({&frames, 0});   // or texture->Update(&decoded)
//   ImGui::Image(texture->GetNativeHandle(), size);
#pragma once

#include <cstdint>
#include <memory>

#include "appcore/graphics/image.h"
#include "appcore/graphics/image_holder.h"

namespace quor::appcore {

class IGraphicsDevice;

// Pixel formats, 8 bits a channel.
inline constexpr std::int32_t kPixelFormatRgb = 1;
inline constexpr std::int32_t kPixelFormatRgba = 2;
inline constexpr std::int32_t kPixelFormatBgr = 3;
inline constexpr std::int32_t kPixelFormatBgra = 4;

class Texture {
 public:
  Texture(IGraphicsDevice* owner, std::int32_t width, std::int32_t height,
          std::int32_t pixel_format) noexcept
      : owner_(owner), width_(width), height_(height), pixel_format_(pixel_format) {}
  Texture(const Texture&) = delete;
  Texture& operator=(const Texture&) = delete;
  virtual ~Texture() = default;

  // Fills the texture from the image; false when nothing was uploaded.
  virtual bool Update(const Image* image) = 0;
  // Keeps the frame's picture in the texture's image holder and fills the texture from it. False
  // when the source gives no picture (the holder is then empty) or the texture refuses it (the
  // holder keeps it). A byte-array frame is viewed, not copied: its memory must outlive uploads.
  virtual bool SetImage(ImageSource source);
  // A new image with the texture's content, or null.
  virtual std::unique_ptr<Image> ReadImage() = 0;
  // What the UI uses as texture id.
  virtual void* GetNativeHandle() = 0;
  // The render target that draws into the texture; 0 for none.
  virtual std::uint32_t GetSurfaceTargetPlatformNativeHandle() = 0;

  IGraphicsDevice* Owner() const noexcept { return owner_; }
  std::int32_t Width() const noexcept { return width_; }
  std::int32_t Height() const noexcept { return height_; }
  std::int32_t PixelFormat() const noexcept { return pixel_format_; }
  // The picture last given through SetImage; empty at first.
  const ImageHolder& Holder() const noexcept { return image_holder_; }

 private:
  IGraphicsDevice* owner_;
  std::int32_t width_;
  std::int32_t height_;
  std::int32_t pixel_format_;
  ImageHolder image_holder_;
};

// The texture of the null device: holds no pixels; every update succeeds.
class TextureNull final : public Texture {
 public:
  TextureNull(IGraphicsDevice* owner, std::int32_t width, std::int32_t height,
              std::int32_t pixel_format);

  bool Update(const Image*) override { return true; }
  std::unique_ptr<Image> ReadImage() override;
  // A non-null id that nothing dereferences.
  void* GetNativeHandle() override { return this; }
  std::uint32_t GetSurfaceTargetPlatformNativeHandle() override { return 0; }
};

}  // namespace quor::appcore
