// The drawing side of one GUI context: clears and presents frames, makes textures, and runs work
// queued for "after the next present" (how GPU objects of dead textures are freed in time).
//   device.AddPostPresentTask([name] { DeleteTexture(name); });   // any thread
//   device.BeginFrame(colour);  ...render...;  device.PresentAndFlush();   // window thread
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "appcore/framework/unique_function.h"
#include "appcore/graphics/texture.h"

namespace quor::appcore {

// Straight (not premultiplied) alpha, each channel 0 to 1.
struct ClearColor {
  float red = 0;
  float green = 0;
  float blue = 0;
  float alpha = 0;
};

// Wrap mode along S in the low byte, along T in the high byte: 0 clamp, 1 repeat, 2 mirrored.
using SamplerState = std::uint16_t;

// A fragment shader of a custom material; the name is the cache key.
struct ShaderDescription {
  std::string name;
  const char* fragment_source = nullptr;
};

// The renderer's name, then the vendor's, as the graphics API reports them.
struct AdapterInfo {
  std::string renderer;
  std::string vendor;
};

class IGraphicsDevice {
 public:
  using PostPresentTask = UniqueFunction<void()>;

  IGraphicsDevice() = default;
  IGraphicsDevice(const IGraphicsDevice&) = delete;
  IGraphicsDevice& operator=(const IGraphicsDevice&) = delete;
  // Tasks still queued are destroyed without being run.
  virtual ~IGraphicsDevice();

  virtual void BeginFrame(const ClearColor& colour) = 0;
  virtual std::unique_ptr<Texture> CreateTexture(std::int32_t width, std::int32_t height,
                                                 std::int32_t pixel_format,
                                                 std::int32_t mip_levels) = 0;
  // (index into the program cache, ok).
  virtual std::pair<std::uint64_t, bool> GetOrCreateProgram(
      const ShaderDescription& description) = 0;
  virtual void SetSamplerState(std::uint64_t native_texture, SamplerState state) = 0;
  virtual SamplerState GetSamplerState(std::uint64_t native_texture) = 0;
  virtual void Present() = 0;

  // Present, then every queued task in order under the device mutex; the queue is emptied.
  void PresentAndFlush();
  // Any thread.
  void AddPostPresentTask(PostPresentTask task);

  // Counts the changes of pixels in the device's textures (uploads, imports, renders into them):
  // a frame whose draw data is unchanged still looks different after one. Any thread.
  void NoteTextureChange() noexcept { texture_changes_.fetch_add(1, std::memory_order_relaxed); }
  std::uint64_t TextureChanges() const noexcept {
    return texture_changes_.load(std::memory_order_relaxed);
  }

  const AdapterInfo& GetAdapterInfo() const noexcept { return adapter_info_; }
  const std::vector<std::pair<std::int32_t, std::int32_t>>& SupportedImageSources() const noexcept {
    return supported_image_sources_;
  }

 protected:
  std::mutex mutex_;
  std::vector<PostPresentTask> post_present_tasks_;
  std::vector<std::pair<std::int32_t, std::int32_t>> supported_image_sources_;
  AdapterInfo adapter_info_;

 private:
  std::atomic<std::uint64_t> texture_changes_{0};
};

}  // namespace quor::appcore
