// The OpenGL 2 device for contexts made through EGL, made only on hardware recent enough to import
// Linux DMA-BUF buffers as textures, and the GPU blacklist its assembly consults.
//   auto device = GraphicsDeviceOpenGL2WithEGL::Create(window);   // null: fall back to GLX
//   if (EvaluateGpuBlacklist(device->GetAdapterInfo(), 1).forbidden_features.count(1)) ...
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "appcore/graphics/graphics_device_gl2.h"

namespace quor::appcore {

// The feature number of the EGL path.
inline constexpr std::int32_t kGpuFeatureEgl = 1;

struct GpuBlacklistRule {
  // ECMAScript, case-insensitive, matched against the whole name.
  std::optional<std::string> renderer_pattern;
  std::optional<std::string> vendor_pattern;
  std::optional<std::set<std::int32_t>> contexts;
  std::set<std::int32_t> forbidden_features;
  std::set<std::int32_t> second_features;
  std::set<std::pair<std::int32_t, std::int32_t>> first_pairs;
  std::set<std::pair<std::int32_t, std::int32_t>> second_pairs;
};

struct GpuBlacklistResult {
  std::set<std::int32_t> forbidden_features;
  std::set<std::int32_t> second_features;
  std::set<std::pair<std::int32_t, std::int32_t>> first_pairs;
  std::set<std::pair<std::int32_t, std::int32_t>> second_pairs;
};

// Built once, on first use.
const std::vector<GpuBlacklistRule>& GetGpuBlacklist();
// The union of the sets of every rule that applies to the adapter in that context.
GpuBlacklistResult EvaluateGpuBlacklist(const AdapterInfo& adapter, std::int32_t context);

struct GLVersion {
  bool ok = false;
  int major = 0;
  int minor = 0;
};
// "major.minor" optionally followed by a space and anything: "4.6 (Compatibility Profile) Mesa".
GLVersion ParseGLVersion(const std::string& text);

class GraphicsDeviceOpenGL2WithEGL final : public GraphicsDeviceOpenGL2 {
 public:
  // The window's context was made through EGL and is current. Null when EGL is older than 1.5,
  // OpenGL older than 4.2, DMA-BUF import is missing or the vendor is neither Intel nor AMD
  // (each logged at WARNING), or when the vertex shader does not compile.
  static std::unique_ptr<GraphicsDeviceOpenGL2WithEGL> Create(GLFWwindow* window,
                                                              ProcResolver resolver = nullptr);

  void Present() override;
  std::unique_ptr<Texture> CreateTextureFromGL(std::int32_t width, std::int32_t height,
                                               std::int32_t pixel_format,
                                               std::uint32_t name) override;

  // The checks of Create, in its order.
  static bool IsEGLVersionOk();
  static bool IsOpenGLVersionOk();
  static bool HasRequiredExtensions(ProcResolver resolver);
  static bool IsVendorAllowed();

 private:
  using GraphicsDeviceOpenGL2::GraphicsDeviceOpenGL2;
};

}  // namespace quor::appcore
