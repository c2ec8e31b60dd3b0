// Textures: filling from an image source, and the null texture.
#include "appcore/graphics/texture.h"

#include "appcore/framework/generic_log.h"
#include "core/text/format.h"

namespace quor::appcore {

// Passes a picture from its source through the holder to the device's own Update, and gives the
// null texture a logged construction and an empty read-back. The holder is filled first because
// Update reads from it; a failed Assign stops before any upload.
bool Texture::SetImage(ImageSource source) {
  if (!image_holder_.Assign(source)) return false;
  return Update(image_holder_.Get());
}

TextureNull::TextureNull(IGraphicsDevice* owner, std::int32_t width, std::int32_t height,
                         std::int32_t pixel_format)
    : Texture(owner, width, height, pixel_format) {
  generic::logging::Log(generic::logging::GenericLogLevel::kDebug,
                        Format(L"New texture created: (%1%x%2%)", width, height),
                        "TextureNull::TextureNull");
}

std::unique_ptr<Image> TextureNull::ReadImage() { return nullptr; }

}  // namespace quor::appcore
