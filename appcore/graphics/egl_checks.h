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

// Why a display with this EGL version and these display extensions cannot serve the EGL device
// (EGL older than 1.5, or no EGL_EXT_image_dma_buf_import among the space-separated names); none
// when it can.
std::optional<std::wstring> EglDisplayRefusal(const std::string& version,
                                              const std::string& extensions);

// The default X display's EGL, asked before any window or context exists, so that a display that
// cannot serve the EGL device goes straight to GLX. An X server without direct rendering (DRI3
// or DRI2) is refused without asking EGL. Otherwise initialising the EGL display loads the
// driver; the probe keeps it initialised until destroyed, so that the context made meanwhile (EGL
// or GLX) finds the driver loaded instead of loading it a second time.
//   EglDisplayProbe egl;                 // then make the window, then let the probe go
//   if (!egl.Refusal()) { ...try the EGL window... }
class EglDisplayProbe {
 public:
  EglDisplayProbe();
  EglDisplayProbe(const EglDisplayProbe&) = delete;
  EglDisplayProbe& operator=(const EglDisplayProbe&) = delete;
  // Terminates the display and lets libEGL go.
  ~EglDisplayProbe();

  // Why the EGL device cannot be made on this display; none when it may be tried.
  const std::optional<std::wstring>& Refusal() const noexcept { return refusal_; }

 private:
  void* library_ = nullptr;
  void* display_ = nullptr;
  std::optional<std::wstring> refusal_;
};

class GraphicsDeviceOpenGL2WithEGL final : public GraphicsDeviceOpenGL2 {
 public:
  // The window's context was made through EGL and is current. Null when EGL is older than 1.5,
  // OpenGL older than 4.2, DMA-BUF import is missing or the vendor is neither Intel nor AMD
  // (each logged at WARNING).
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
