// The font textures.
#include "appcore/graphics/font_texture_sync.h"

#include <imgui.h>

#include <algorithm>
#include <vector>

#include "appcore/graphics/font_atlas.h"
#include "appcore/graphics/graphics_device.h"
#include "appcore/graphics/image.h"

namespace quor::appcore {

// Matches the textures to the atlases that exist now. The walk drops textures whose atlas is gone
// and strikes the others off the id list, so the ids left over are new atlases. With atlases 0 and
// 2 and textures for 0 and 1, it drops 1, updates 0 and adds 2.
void FontTextureSync::Update() {
  std::vector<std::uint32_t> ids = fonts_->GetAtlasIds();
  for (auto entry = textures_.begin(); entry != textures_.end();) {
    const auto found = std::find(ids.begin(), ids.end(), entry->first);
    if (found == ids.end()) {
      // The atlas is gone.
      entry = textures_.erase(entry);
      continue;
    }
    ids.erase(found);
    UpdateAtlasTexture(entry->first, entry->second);
    ++entry;
  }
  for (const std::uint32_t id : ids) UpdateAtlasTexture(id, textures_[id]);
}

// An entry holds null after an upload that failed, so null doesn't prove the id unknown.
Texture* FontTextureSync::FindTexture(std::uint32_t atlas_id) const noexcept {
  const auto found = textures_.find(atlas_id);
  return found == textures_.end() ? nullptr : found->second.get();
}

void FontTextureSync::UpdateAtlasTexture(std::uint32_t atlas_id, std::unique_ptr<Texture>& texture) {
  ImFontAtlas* atlas = fonts_->GetAtlas(atlas_id)->GetImFontAtlas();
  if (atlas->TexID != nullptr) return;
  // An atlas nobody built yet is built here by the library itself.
  unsigned char* pixels = nullptr;
  int width = 0;
  int height = 0;
  atlas->GetTexDataAsRGBA32(&pixels, &width, &height);
  texture.reset();
  if (pixels == nullptr) return;
  const ImageByteArrayRef view({width, height}, PixelFormat::kRgba, pixels);
  texture = device_->CreateTexture(width, height, kPixelFormatRgba, 1);
  // The atlas's texture id is still null here, so the next Update tries again.
  if (texture == nullptr) return;
  // Must come before ClearTexData, which frees the pixels that view points to.
  texture->Update(&view);
  atlas->SetTexID(texture->GetNativeHandle());
  // The GPU holds the pixels now.
  atlas->ClearTexData();
}

}  // namespace quor::appcore
