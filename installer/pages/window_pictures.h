// The installer window's pictures: the four page pictures from the resource pack and the three
// drop shadows (around the window, the language popup and the cancel popup), each made into a
// texture the first time a frame needs it and kept for the life of the view. Textures can only be
// made inside a frame, so every operation here runs in one (it draws one empty layout item).
//   pictures.MakeShadowTextures(device);     // every frame, before the frame is drawn
//   pictures.LoadEndImage(device);           // by the finish page, every frame, before drawing it
//   if (pictures.End() != nullptr) DrawPicture(*pictures.End());
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "appcore/framework/resource_manager.h"
#include "appcore/graphics/graphics_device.h"
#include "appcore/graphics/nine_patch.h"
#include "appcore/graphics/shadow_image.h"
#include "appcore/graphics/texture.h"

namespace quor::shared::setup::web::installer {

struct ShadowRecord {
  appcore::ui::ShadowDescription description{};
  // Empty until the first frame.
  std::unique_ptr<appcore::Texture> texture;
  // Left, top, right, bottom: the rectangle inside the picture's margins, in picture pixels.
  std::array<std::uint32_t, 4> contentRect{};
  // The stretch bands of the picture (zeros when none were found).
  appcore::ui::NinePatchInsets stretchBands{};
  // Never asked for: always absent.
  std::optional<appcore::ui::NinePatchInsets> contentInsets{};
  // Kept for the image control.
  std::uint8_t imageState = 0;
};

enum ShadowIndex : std::size_t {
  kWindowShadow = 0,
  kLanguagePopupShadow = 1,
  kCancelPopupShadow = 2,
};

// The description every shadow starts with: 500 × 500, softness 0.3, margin 18, corner radius 8,
// black at 12 % (alpha 30), no offset.
appcore::ui::ShadowDescription InitialShadowDescription();

// Starts making the pictures of the three shadows' first descriptions (the window's 500 × 500,
// the popups' 100 × 100) on a thread of their own, once per process; the first frame's
// MakeShadowTextures then only uploads them. Called before the window exists, it takes their
// making off the way to the first frame. Any thread.
void PrepareShadowPictures();

// One layout item that decodes the picture (PNG, JPEG or WebP) and makes the target's texture
// when the target is empty; a picture that cannot be decoded leaves it empty.
void MakeTexture(appcore::IGraphicsDevice& device, std::unique_ptr<appcore::Texture>* target,
                 std::span<const std::uint8_t> bytes);

// One layout item that makes a texture of the image's size and format with that many mip levels
// and uploads the image, when the target is empty and there is an image.
void UploadTexture(appcore::IGraphicsDevice& device, const appcore::Image* image,
                   std::unique_ptr<appcore::Texture>* target, std::int32_t mip_levels);

class WindowPictures {
 public:
  // The resources outlive the pictures (the view's ResourceManagerWithScale).
  explicit WindowPictures(appcore::IResourceManager& resources);
  WindowPictures(const WindowPictures&) = delete;
  WindowPictures& operator=(const WindowPictures&) = delete;
  // The shadows' textures go first (2, 1, 0), then the pictures' (notification, task management,
  // end, spaceman).
  ~WindowPictures();

  // Each makes its picture's texture unless it exists; a missing or undecodable resource is asked
  // for again by the next call.
  void LoadSpacemanImage(appcore::IGraphicsDevice& device);
  void LoadEndImage(appcore::IGraphicsDevice& device);
  void LoadTaskManagementImage(appcore::IGraphicsDevice& device);
  void LoadNotificationImage(appcore::IGraphicsDevice& device);

  // Makes the textures of the shadows that have none, in the order 0, 1, 2; the popups' shadows
  // become 100 × 100 first.
  void MakeShadowTextures(appcore::IGraphicsDevice& device);

  // Null until loaded.
  appcore::Texture* Spaceman() const noexcept { return spaceman_.get(); }
  appcore::Texture* End() const noexcept { return end_.get(); }
  appcore::Texture* TaskManagement() const noexcept { return task_management_.get(); }
  appcore::Texture* Notification() const noexcept { return notification_.get(); }

  const ShadowRecord& Shadow(ShadowIndex index) const noexcept { return shadows_[index]; }

 private:
  void Load(appcore::IGraphicsDevice& device, std::wstring_view name,
            std::unique_ptr<appcore::Texture>& target);

  appcore::IResourceManager* resources_;
  std::unique_ptr<appcore::Texture> spaceman_;
  std::unique_ptr<appcore::Texture> end_;
  std::unique_ptr<appcore::Texture> task_management_;
  std::unique_ptr<appcore::Texture> notification_;
  std::array<ShadowRecord, 3> shadows_;
};

}  // namespace quor::shared::setup::web::installer
