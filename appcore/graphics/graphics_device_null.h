// The graphics device of runs without a window system: draws nothing, makes null textures, and
// still runs the work queued for after a present.
//   auto device = GraphicsDeviceNull::Create(*window);
#pragma once

#include <memory>

#include "appcore/graphics/graphics_device.h"

namespace quor::appcore {

class IWindow;

class GraphicsDeviceNull : public IGraphicsDevice {
 public:
  // The window is not used.
  static std::unique_ptr<GraphicsDeviceNull> Create(IWindow& window);

  void BeginFrame(const ClearColor&) override {}
  std::unique_ptr<Texture> CreateTexture(std::int32_t width, std::int32_t height,
                                         std::int32_t pixel_format,
                                         std::int32_t mip_levels) override;
  std::pair<std::uint64_t, bool> GetOrCreateProgram(const ShaderDescription&) override {
    return {0, true};
  }
  void SetSamplerState(std::uint64_t, SamplerState) override {}
  SamplerState GetSamplerState(std::uint64_t) override { return 0; }
  void Present() override {}
};

}  // namespace quor::appcore
