// Keeps one texture per font atlas: uploads an atlas the frame after it was (re)built, and drops
// the textures of atlases that are gone. The renderer runs it at the start of every frame.
//   FontTextureSync sync(fonts, device);
//   sync.Update();   // then the atlases' texture ids are the textures' native handles
#pragma once

#include <cstdint>
#include <memory>
#include <unordered_map>

#include "appcore/graphics/texture.h"

namespace quor::appcore {

class IGraphicsDevice;
class ImGuiFontContext;

class FontTextureSync {
 public:
  // Both outlive the synchroniser.
  FontTextureSync(ImGuiFontContext& fonts, IGraphicsDevice& device) noexcept
      : fonts_(&fonts), device_(&device) {}
  FontTextureSync(const FontTextureSync&) = delete;
  FontTextureSync& operator=(const FontTextureSync&) = delete;

  void Update();

  // The texture of the atlas, or null.
  Texture* FindTexture(std::uint32_t atlas_id) const noexcept;
  std::size_t TextureCount() const noexcept { return textures_.size(); }

 private:
  // Uploads the atlas when it has no texture id, which a rebuild clears.
  void UpdateAtlasTexture(std::uint32_t atlas_id, std::unique_ptr<Texture>& texture);

  ImGuiFontContext* fonts_;
  IGraphicsDevice* device_;
  std::unordered_map<std::uint32_t, std::unique_ptr<Texture>> textures_;
};

}  // namespace quor::appcore
