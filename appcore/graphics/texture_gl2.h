// The OpenGL texture: a GL texture name, the framebuffer that renders into it (made on first
// request) and the tagged handle the UI draws it by, which holds the name. Destruction only queues
// the deletion of the GL objects after the owner's next present, so draw lists of the current
// frame stay valid. While the device's warm-up holds the context, filling the texture is queued
// to it (the pixels copied); any other GL use waits for the warm-up.
//   auto texture = device.CreateTexture(64, 64, kPixelFormatRgba, 1);
//   texture->Update(&image);   ImGui::Image(texture->GetNativeHandle(), {64, 64});
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "appcore/graphics/texture.h"

namespace quor::appcore {

// What GetNativeHandle points at; the renderer recognises the tag.
struct TextureHandle {
  static constexpr std::uint32_t kTag = 0x4D544C20;

  std::uint32_t tag = kTag;
  std::uint64_t name = 0;
};

class TextureOpenGL2 : public Texture {
 public:
  // Takes ownership of the name; the device has sized the storage already.
  TextureOpenGL2(IGraphicsDevice* owner, std::int32_t width, std::int32_t height,
                 std::int32_t pixel_format, std::uint32_t name);
  ~TextureOpenGL2() override;

  // Byte-array images (owned or viewed) of the texture's own format; formats without a transfer
  // path are refused.
  bool Update(const Image* image) override;
  std::unique_ptr<Image> ReadImage() override;
  void* GetNativeHandle() override { return handle_.get(); }
  // Logs an incomplete framebuffer at ERROR and still returns its name.
  std::uint32_t GetSurfaceTargetPlatformNativeHandle() override;

  std::uint32_t Name() const noexcept { return static_cast<std::uint32_t>(handle_->name); }
  // The record GetNativeHandle points at; it outlives the texture until the owner's next present.
  TextureHandle* Handle() noexcept { return handle_.get(); }

  // The GL pixel format of the transfer table, or none for formats without a transfer path.
  static std::optional<std::uint32_t> GLPixelFormat(std::int32_t pixel_format) noexcept;

 protected:
  void SetName(std::uint32_t name) noexcept;
  // Ends the owner's warm-up first when it has one: the context is then current here.
  void WaitForContext();

 private:
  bool Upload(const ImageByteArrayRef& view);

  std::uint32_t framebuffer_ = 0;
  std::unique_ptr<TextureHandle> handle_;
};

// A texture that can also show a Linux DMA-BUF buffer, imported as an EGL image (plane 0 only).
// Each new buffer replaces the GL name; the same buffer again is not imported twice.
class TextureOpenGL2WithEGL final : public TextureOpenGL2 {
 public:
  using TextureOpenGL2::TextureOpenGL2;
  ~TextureOpenGL2WithEGL() override;

  // Also DMA-BUF images, whatever the texture's own format.
  bool Update(const Image* image) override;
  // False, logged, when EGL refuses the buffer; the texture then has no storage and name 0.
  bool SetTextureDataEGL(const ImageDMABUF::Data& data);

 private:
  void* image_ = nullptr;
  std::int64_t last_buffer_id_ = -1;
};

}  // namespace quor::appcore
