// The renderer adaptor of the OpenGL 2 devices: draws Dear ImGui's draw data with the fixed-
// function pipeline (custom materials through the device's program cache), saving and restoring
// the GL state it touches, and keeps the font atlas textures up to date.
//   auto renderer = ImGuiRenderOpenGL2::Create(fonts, *device);   // ImGui context current
//   renderer->NewFrame();  ...  renderer->Render(ImGui::GetDrawData());
// A draw command's texture id is null or points at a tagged record: TextureHandle (one texture)
// or MaterialHandle (two textures and a program of the device's cache).
#pragma once

#include <cstdint>
#include <memory>

#include "appcore/graphics/adapters.h"
#include "appcore/graphics/font_texture_sync.h"

struct ImGuiContext;

namespace quor::appcore {

class GraphicsDeviceOpenGL2;
class ImGuiFontContext;

// Texture unit 0 gets the first texture, unit 1 the second.
struct MaterialHandle {
  static constexpr std::uint32_t kTag = 0x204C544D;

  std::uint32_t tag = kTag;
  std::uint64_t texture = 0;
  std::uint64_t texture1 = 0;
  // Into the device's program cache; an index past its end draws without a program.
  std::uint64_t program = 0;
};

struct ImGuiRenderOpenGL2Options {
  // Consecutive commands that the scissor cuts nothing of are drawn in one call. Tests turn it
  // off to compare the pixels with every command drawn alone.
  bool merge_runs = true;
};

class ImGuiRenderOpenGL2 final : public IRenderer {
 public:
  using Options = ImGuiRenderOpenGL2Options;

  // Registers the renderer back-end with the current ImGui context. Both arguments outlive the
  // adaptor.
  static std::unique_ptr<ImGuiRenderOpenGL2> Create(ImGuiFontContext& fonts,
                                                    GraphicsDeviceOpenGL2& device,
                                                    Options options = {});
  ~ImGuiRenderOpenGL2() override;

  void NewFrame() override;
  // Draws once, invisibly, with the states the frames draw with (the device's textures of both
  // kinds of size), so that the driver compiles its code for them before the first frame. The
  // device's context must be current; made for GraphicsDeviceOpenGL2::StartWarmUp.
  static void WarmUp(GraphicsDeviceOpenGL2& device);
  void Render(ImDrawData* draw_data) override;
  // Clears the texture's render target to transparent black and draws upright into it; a texture
  // of another device draws nothing. The framebuffer binding is kept.
  void RenderToTexture(Texture& texture, ImDrawData* draw_data) override;
  // The synchroniser picks the new atlases up at the next NewFrame.
  void OnFontsRebuilt() override {}

  const FontTextureSync& FontTextures() const noexcept { return font_textures_; }

  // How many draw calls this adaptor's last Render into the window made (0 before the first);
  // a render into a texture leaves it as it is.
  int WindowDrawCalls() const noexcept { return window_draw_calls_; }

 private:
  ImGuiRenderOpenGL2(ImGuiFontContext& fonts, GraphicsDeviceOpenGL2& device, Options options);

  // window_orientation false flips vertically, as a texture's rows run bottom-up. Returns the
  // number of draw calls it made.
  static int RenderDrawData(ImDrawData* draw_data, bool window_orientation, bool merge_runs,
                            const GraphicsDeviceOpenGL2& device);

  GraphicsDeviceOpenGL2* device_;
  Options options_;
  int window_draw_calls_ = 0;
  ImGuiContext* context_;
  FontTextureSync font_textures_;
};

}  // namespace quor::appcore
