// The null graphics device.
#include "appcore/graphics/graphics_device_null.h"

namespace quor::appcore {

// Hands out TextureNull objects in place of GPU textures, so callers need no graphics context.
std::unique_ptr<GraphicsDeviceNull> GraphicsDeviceNull::Create(IWindow&) {
  return std::make_unique<GraphicsDeviceNull>();
}

// The mip level count is ignored; the texture receives this device's pointer.
std::unique_ptr<Texture> GraphicsDeviceNull::CreateTexture(std::int32_t width, std::int32_t height,
                                                           std::int32_t pixel_format,
                                                           std::int32_t) {
  return std::make_unique<TextureNull>(this, width, height, pixel_format);
}

}  // namespace quor::appcore
