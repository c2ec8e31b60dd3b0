// The OpenGL 2 renderer adaptor.
#include "appcore/graphics/imgui_renderer_gl2.h"

#include <imgui.h>

#include <algorithm>
#include <array>
#include <cfloat>
#include <cstddef>
#include <utility>
#include <vector>

#include "appcore/graphics/image.h"
#include "appcore/graphics/texture.h"

#include "appcore/graphics/gl_entry_points.h"
#include "appcore/graphics/graphics_device_gl2.h"
#include "appcore/graphics/texture_gl2.h"

namespace quor::appcore {
namespace {

static_assert(sizeof(ImDrawVert) == 20 && sizeof(ImDrawIdx) == 2,
              "the vertex arrays assume the library's default vertex and index types");

// The library's back-end record: what the renderer draws with.
struct RendererBackendData {
  GraphicsDeviceOpenGL2* device;
};

constexpr const char* kBackendName = "imgui_impl_opengl2";

struct Projection {
  float left, right, top, bottom;
};

Projection ProjectionOf(const ImDrawData& data, bool window_orientation) {
  Projection p{data.DisplayPos.x, data.DisplayPos.x + data.DisplaySize.x, data.DisplayPos.y,
               data.DisplayPos.y + data.DisplaySize.y};
  if (!window_orientation) std::swap(p.top, p.bottom);
  return p;
}

// Column-major, for the material programs.
std::array<float, 16> ProjectionMatrix(const Projection& p, bool window_orientation) {
  const float l = p.left, r = p.right, t = p.top, b = p.bottom;
  return {2.0f / (r - l),    0.0f,              0.0f, 0.0f,  //
          0.0f,              2.0f / (t - b),    0.0f, 0.0f,  //
          0.0f,              0.0f,              window_orientation ? -1.0f : 1.0f, 0.0f,
          (r + l) / (l - r), (t + b) / (b - t), 0.0f, 1.0f};
}

void SetupRenderState(const Projection& p, int fb_width, int fb_height) {
  gl.glEnable(GL_BLEND);
  // The alpha channel composites too, so render targets end up premultiplied-correct.
  gl.glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
  gl.glDisable(GL_CULL_FACE);
  gl.glDisable(GL_DEPTH_TEST);
  gl.glDisable(GL_STENCIL_TEST);
  gl.glDisable(GL_LIGHTING);
  gl.glDisable(GL_COLOR_MATERIAL);
  gl.glEnable(GL_SCISSOR_TEST);
  gl.glEnableClientState(GL_VERTEX_ARRAY);
  gl.glEnableClientState(GL_TEXTURE_COORD_ARRAY);
  gl.glEnableClientState(GL_COLOR_ARRAY);
  gl.glDisableClientState(GL_NORMAL_ARRAY);
  gl.glEnable(GL_TEXTURE_2D);
  gl.glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
  gl.glShadeModel(GL_SMOOTH);
  gl.glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
  gl.glViewport(0, 0, fb_width, fb_height);
  gl.glMatrixMode(GL_PROJECTION);
  gl.glPushMatrix();
  gl.glLoadIdentity();
  gl.glOrtho(p.left, p.right, p.bottom, p.top, -1.0, 1.0);
  gl.glMatrixMode(GL_MODELVIEW);
  gl.glPushMatrix();
  gl.glLoadIdentity();
}

void PopMatrices() {
  gl.glMatrixMode(GL_MODELVIEW);
  gl.glPopMatrix();
  gl.glMatrixMode(GL_PROJECTION);
  gl.glPopMatrix();
}

// What a render changes and puts back.
struct SavedRenderState {
  GLint texture = 0;
  GLint polygon_mode[2] = {};
  GLint viewport[4] = {};
  GLint scissor_box[4] = {};
  GLint shade_model = 0;
  GLint tex_env_mode = 0;
};

SavedRenderState SaveRenderState() {
  SavedRenderState saved;
  gl.glGetIntegerv(GL_TEXTURE_BINDING_2D, &saved.texture);
  gl.glGetIntegerv(GL_POLYGON_MODE, saved.polygon_mode);
  gl.glGetIntegerv(GL_VIEWPORT, saved.viewport);
  gl.glGetIntegerv(GL_SCISSOR_BOX, saved.scissor_box);
  gl.glGetIntegerv(GL_SHADE_MODEL, &saved.shade_model);
  gl.glGetTexEnviv(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, &saved.tex_env_mode);
  gl.glPushAttrib(GL_ENABLE_BIT | GL_COLOR_BUFFER_BIT | GL_TRANSFORM_BIT);
  return saved;
}

// Also undoes SetupRenderState's client arrays and matrices.
void RestoreRenderState(const SavedRenderState& saved) {
  gl.glDisableClientState(GL_COLOR_ARRAY);
  gl.glDisableClientState(GL_TEXTURE_COORD_ARRAY);
  gl.glDisableClientState(GL_VERTEX_ARRAY);
  gl.glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(saved.texture));
  PopMatrices();
  gl.glPopAttrib();
  gl.glPolygonMode(GL_FRONT, static_cast<GLenum>(saved.polygon_mode[0]));
  gl.glPolygonMode(GL_BACK, static_cast<GLenum>(saved.polygon_mode[1]));
  gl.glViewport(saved.viewport[0], saved.viewport[1], saved.viewport[2], saved.viewport[3]);
  gl.glScissor(saved.scissor_box[0], saved.scissor_box[1], saved.scissor_box[2],
               saved.scissor_box[3]);
  gl.glShadeModel(static_cast<GLenum>(saved.shade_model));
  gl.glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, saved.tex_env_mode);
}

// The warm-up's vertices, laid out as the frames' (ImDrawVert).
struct WarmUpVertex {
  float x, y, u, v;
  std::uint32_t colour;
};
static_assert(sizeof(WarmUpVertex) == sizeof(ImDrawVert));

// The textures a render has bound on units 0 and 1, once it has bound both (the active unit is 0
// then). Mesa takes every change of the active unit as a change of all texture state, which it
// validates again at the next draw: commands that draw with the textures bound already skip it.
struct BoundTextures {
  bool known = false;
  GLuint first = 0;
  GLuint second = 0;
};

void BindTextures(GLuint first, GLuint second, BoundTextures& bound) {
  if (bound.known && bound.first == first && bound.second == second) return;
  gl.glActiveTexture(GL_TEXTURE0);
  gl.glBindTexture(GL_TEXTURE_2D, first);
  gl.glActiveTexture(GL_TEXTURE1);
  gl.glBindTexture(GL_TEXTURE_2D, second);
  gl.glActiveTexture(GL_TEXTURE0);
  bound = {true, first, second};
}

// Binds what the id names; returns the material's program record, if any.
const ProgramRecord* BindTextureId(ImTextureID id, const GraphicsDeviceOpenGL2& device,
                                   BoundTextures& bound) {
  if (id == nullptr) {
    // On the active unit, which is unit 0 once both are known.
    if (!bound.known || bound.first != 0) gl.glBindTexture(GL_TEXTURE_2D, 0);
    bound.first = 0;
    return nullptr;
  }
  const std::uint32_t tag = *static_cast<const std::uint32_t*>(id);
  if (tag == TextureHandle::kTag) {
    BindTextures(static_cast<GLuint>(static_cast<const TextureHandle*>(id)->name), 0, bound);
    return nullptr;
  }
  if (tag == MaterialHandle::kTag) {
    const auto* material = static_cast<const MaterialHandle*>(id);
    BindTextures(static_cast<GLuint>(material->texture), static_cast<GLuint>(material->texture1),
                 bound);
    return material->program < device.ProgramCount() ? &device.Program(material->program) : nullptr;
  }
  BindTextures(0, 0, bound);
  return nullptr;
}

// A shader that does not read an attribute has none (location -1): nothing to point.
constexpr std::uint32_t kNoLocation = 0xFFFFFFFF;

void EnableAttribute(std::uint32_t location, GLint size, GLenum type, GLboolean normalised,
                     const void* data) {
  if (location == kNoLocation) return;
  gl.glEnableVertexAttribArray(location);
  gl.glVertexAttribPointer(location, size, type, normalised, sizeof(ImDrawVert), data);
}

void DisableAttribute(std::uint32_t location) {
  if (location != kNoLocation) gl.glDisableVertexAttribArray(location);
}

bool UsesProgram(ImTextureID id, const GraphicsDeviceOpenGL2& device) {
  if (id == nullptr || *static_cast<const std::uint32_t*>(id) != MaterialHandle::kTag) return false;
  return static_cast<const MaterialHandle*>(id)->program < device.ProgramCount();
}

// A scissor box in the target's pixels, as glScissor takes it.
struct ScissorBox {
  GLint x = 0;
  GLint y = 0;
  GLsizei width = 0;
  GLsizei height = 0;
};

// Whether the scissor cuts nothing of the command's triangles: no pixel centre they can cover lies
// outside the box, with a quarter pixel to spare for float rounding of the transform. Only for the
// window's orientation (y up in the target).
bool ScissorCutsNothing(const ImDrawList& list, const ImDrawCmd& cmd, const ScissorBox& box,
                        const Projection& p, int fb_width, int fb_height) {
  float min_x = FLT_MAX;
  float min_y = FLT_MAX;
  float max_x = -FLT_MAX;
  float max_y = -FLT_MAX;
  const ImDrawIdx* indices = list.IdxBuffer.Data + cmd.IdxOffset;
  for (unsigned int i = 0; i < cmd.ElemCount; ++i) {
    const ImVec2 pos = list.VtxBuffer.Data[indices[i] + cmd.VtxOffset].pos;
    min_x = std::min(min_x, pos.x);
    max_x = std::max(max_x, pos.x);
    min_y = std::min(min_y, pos.y);
    max_y = std::max(max_y, pos.y);
  }
  // As glOrtho and the viewport place them; the target's y grows upwards.
  const float scale_x = static_cast<float>(fb_width) / (p.right - p.left);
  const float scale_y = static_cast<float>(fb_height) / (p.bottom - p.top);
  const float left = (min_x - p.left) * scale_x;
  const float right = (max_x - p.left) * scale_x;
  const float low = (p.bottom - max_y) * scale_y;
  const float high = (p.bottom - min_y) * scale_y;
  // A pixel is covered only when its centre is: beyond the box's edge the nearest centre is half
  // a pixel away, so geometry may reach a quarter pixel past the edge.
  constexpr float kSlack = 0.25f;
  return left >= static_cast<float>(box.x) - kSlack &&
         right <= static_cast<float>(box.x + box.width) + kSlack &&
         low >= static_cast<float>(box.y) - kSlack &&
         high <= static_cast<float>(box.y + box.height) + kSlack;
}

// Consecutive commands with one texture whose scissor cuts nothing, drawn in one call: the
// software rasteriser's cost is per call far more than per triangle. The triangles keep their
// order, so blending gives the same pixels.
class MergedRun {
 public:
  bool Empty() const noexcept { return commands_.empty(); }
  ImTextureID Texture() const noexcept { return texture_; }
  void Add(const ImDrawList* list, const ImDrawCmd* cmd, const ScissorBox& box) {
    if (commands_.empty()) texture_ = cmd->TextureId;
    commands_.push_back({list, cmd, box});
  }
  // Draws the commands and empties the run; `single` draws a run of one as before.
  // Adds its draw calls to `draw_calls`.
  template <typename Single>
  void Draw(const ScissorBox& whole, const GraphicsDeviceOpenGL2& device, BoundTextures& bound,
            int& draw_calls, Single&& single) {
    if (commands_.size() == 1) {
      single(*commands_.front().list, *commands_.front().cmd, commands_.front().box);
    } else if (!commands_.empty()) {
      thread_local std::vector<ImDrawVert> vertices;
      thread_local std::vector<GLuint> indices;
      vertices.clear();
      indices.clear();
      const ImDrawList* copied = nullptr;
      std::size_t base = 0;
      for (const auto& [list, cmd, box] : commands_) {
        if (list != copied) {
          base = vertices.size();
          vertices.insert(vertices.end(), list->VtxBuffer.begin(), list->VtxBuffer.end());
          copied = list;
        }
        const ImDrawIdx* first = list->IdxBuffer.Data + cmd->IdxOffset;
        for (unsigned int i = 0; i < cmd->ElemCount; ++i) {
          indices.push_back(static_cast<GLuint>(base + cmd->VtxOffset + first[i]));
        }
      }
      const auto* data = reinterpret_cast<const char*>(vertices.data());
      constexpr GLsizei kStride = sizeof(ImDrawVert);
      gl.glVertexPointer(2, GL_FLOAT, kStride, data + offsetof(ImDrawVert, pos));
      gl.glTexCoordPointer(2, GL_FLOAT, kStride, data + offsetof(ImDrawVert, uv));
      gl.glColorPointer(4, GL_UNSIGNED_BYTE, kStride, data + offsetof(ImDrawVert, col));
      gl.glScissor(whole.x, whole.y, whole.width, whole.height);
      BindTextureId(texture_, device, bound);
      gl.glDrawElements(GL_TRIANGLES, static_cast<GLsizei>(indices.size()), GL_UNSIGNED_INT,
                        indices.data());
      ++draw_calls;
    }
    commands_.clear();
  }

 private:
  struct Command {
    const ImDrawList* list;
    const ImDrawCmd* cmd;
    ScissorBox box;
  };
  std::vector<Command> commands_;
  ImTextureID texture_ = nullptr;
};

}  // namespace

std::unique_ptr<ImGuiRenderOpenGL2> ImGuiRenderOpenGL2::Create(ImGuiFontContext& fonts,
                                                               GraphicsDeviceOpenGL2& device,
                                                               Options options) {
  return std::unique_ptr<ImGuiRenderOpenGL2>(new ImGuiRenderOpenGL2(fonts, device, options));
}

ImGuiRenderOpenGL2::ImGuiRenderOpenGL2(ImGuiFontContext& fonts, GraphicsDeviceOpenGL2& device,
                                       Options options)
    : device_(&device),
      options_(options),
      context_(ImGui::GetCurrentContext()),
      font_textures_(fonts, device) {
  if (context_ == nullptr) return;
  ImGuiIO& io = ImGui::GetIO();
  auto* data = static_cast<RendererBackendData*>(IM_ALLOC(sizeof(RendererBackendData)));
  *data = RendererBackendData{&device};
  io.BackendRendererUserData = data;
  io.BackendRendererName = kBackendName;
}

ImGuiRenderOpenGL2::~ImGuiRenderOpenGL2() {
  if (context_ == nullptr) return;
  // The back-end record belongs to the context it was made in, whichever is current now.
  ImGuiContext* current = ImGui::GetCurrentContext();
  ImGui::SetCurrentContext(context_);
  ImGuiIO& io = ImGui::GetIO();
  IM_FREE(io.BackendRendererUserData);
  io.BackendRendererUserData = nullptr;
  io.BackendRendererName = nullptr;
  ImGui::SetCurrentContext(current);
}

void ImGuiRenderOpenGL2::NewFrame() { font_textures_.Update(); }

void ImGuiRenderOpenGL2::WarmUp(GraphicsDeviceOpenGL2& device) {
  // One invisible triangle with each kind of texture the frames draw with: sides that are powers
  // of two (the font atlas) and sides that are not (most pictures). It runs on the warm-up's
  // thread while the window thread makes the UI contexts, so it draws from arrays of its own and
  // touches nothing of Dear ImGui's: even its allocator counts in the current context.
  constexpr int kSides[] = {4, 5};
  std::vector<std::unique_ptr<Texture>> textures;
  for (const int side : kSides) {
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(side * side * 4), 0);
    const ImageByteArrayRef view({side, side}, PixelFormat::kRgba, pixels.data());
    std::unique_ptr<Texture> texture = device.CreateTexture(side, side, kPixelFormatRgba, 1);
    if (texture == nullptr) continue;
    texture->Update(&view);
    textures.push_back(std::move(texture));
  }
  static constexpr WarmUpVertex kVertices[] = {{0, 0, 0, 0, 0}, {1, 0, 1, 0, 0}, {0, 1, 0, 1, 0}};
  static constexpr std::uint16_t kIndices[] = {0, 1, 2};
  constexpr int kSide = 8;
  const SavedRenderState saved = SaveRenderState();
  SetupRenderState(Projection{0, kSide, 0, kSide}, kSide, kSide);
  gl.glVertexPointer(2, GL_FLOAT, sizeof(WarmUpVertex), &kVertices[0].x);
  gl.glTexCoordPointer(2, GL_FLOAT, sizeof(WarmUpVertex), &kVertices[0].u);
  gl.glColorPointer(4, GL_UNSIGNED_BYTE, sizeof(WarmUpVertex), &kVertices[0].colour);
  gl.glScissor(0, 0, kSide, kSide);
  for (const std::unique_ptr<Texture>& texture : textures) {
    BoundTextures unknown;
    BindTextureId(texture->GetNativeHandle(), device, unknown);
    gl.glDrawElements(GL_TRIANGLES, 3, GL_UNSIGNED_SHORT, kIndices);
  }
  RestoreRenderState(saved);
  gl.glFinish();
}

void ImGuiRenderOpenGL2::Render(ImDrawData* draw_data) {
  device_->EndWarmUp();
  window_draw_calls_ = RenderDrawData(draw_data, true, options_.merge_runs, *device_);
}

void ImGuiRenderOpenGL2::RenderToTexture(Texture& texture, ImDrawData* draw_data) {
  auto* target = dynamic_cast<TextureOpenGL2*>(&texture);
  if (target == nullptr) return;
  device_->EndWarmUp();
  const GLuint framebuffer = target->GetSurfaceTargetPlatformNativeHandle();
  GLint previous = 0;
  gl.glGetIntegerv(GL_FRAMEBUFFER_BINDING, &previous);
  gl.glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
  gl.glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
  gl.glClear(GL_COLOR_BUFFER_BIT);
  RenderDrawData(draw_data, false, options_.merge_runs, *device_);
  gl.glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(previous));
  if (texture.Owner() != nullptr) texture.Owner()->NoteTextureChange();
}

int ImGuiRenderOpenGL2::RenderDrawData(ImDrawData* d, bool window_orientation, bool merge_runs,
                                       const GraphicsDeviceOpenGL2& device) {
  if (d == nullptr) return 0;
  const int fb_width = static_cast<int>(d->DisplaySize.x * d->FramebufferScale.x);
  const int fb_height = static_cast<int>(d->DisplaySize.y * d->FramebufferScale.y);
  if (fb_width == 0 || fb_height == 0) return 0;

  const SavedRenderState saved = SaveRenderState();
  const Projection projection = ProjectionOf(*d, window_orientation);
  const std::array<float, 16> matrix = ProjectionMatrix(projection, window_orientation);
  SetupRenderState(projection, fb_width, fb_height);

  const ImVec2 clip_offset = d->DisplayPos;
  const ImVec2 clip_scale = d->FramebufferScale;
  const ScissorBox whole{0, 0, fb_width, fb_height};
  const bool merge = merge_runs;
  int draw_calls = 0;
  BoundTextures bound;
  // One command as the library gave it: its list's arrays, its scissor, its material.
  const auto draw_one = [&](const ImDrawList& list, const ImDrawCmd& cmd, const ScissorBox& box) {
    const auto* vertices = reinterpret_cast<const char*>(list.VtxBuffer.Data);
    constexpr GLsizei kStride = sizeof(ImDrawVert);
    const void* positions = vertices + offsetof(ImDrawVert, pos);
    const void* uvs = vertices + offsetof(ImDrawVert, uv);
    const void* colours = vertices + offsetof(ImDrawVert, col);
    gl.glVertexPointer(2, GL_FLOAT, kStride, positions);
    gl.glTexCoordPointer(2, GL_FLOAT, kStride, uvs);
    gl.glColorPointer(4, GL_UNSIGNED_BYTE, kStride, colours);
    gl.glScissor(box.x, box.y, box.width, box.height);
    const ProgramRecord* program = BindTextureId(cmd.TextureId, device, bound);
    GLint last_program = 0;
    if (program != nullptr) {
      gl.glGetIntegerv(GL_CURRENT_PROGRAM, &last_program);
      gl.glUseProgram(program->program);
      EnableAttribute(program->position, 2, GL_FLOAT, GL_FALSE, positions);
      EnableAttribute(program->uv, 2, GL_FLOAT, GL_FALSE, uvs);
      EnableAttribute(program->color, 4, GL_UNSIGNED_BYTE, GL_TRUE, colours);
      gl.glUniform1i(static_cast<GLint>(program->texture), 0);
      gl.glUniform1i(static_cast<GLint>(program->texture1), 1);
      gl.glUniformMatrix4fv(static_cast<GLint>(program->proj_mtx), 1, GL_FALSE, matrix.data());
    }
    gl.glDrawElements(GL_TRIANGLES, static_cast<GLsizei>(cmd.ElemCount), GL_UNSIGNED_SHORT,
                      list.IdxBuffer.Data + cmd.IdxOffset);
    ++draw_calls;
    if (program != nullptr) {
      DisableAttribute(program->color);
      DisableAttribute(program->uv);
      DisableAttribute(program->position);
      gl.glUseProgram(static_cast<GLuint>(last_program));
    }
  };
  MergedRun run;
  const auto flush = [&] { run.Draw(whole, device, bound, draw_calls, draw_one); };
  for (int n = 0; n < d->CmdListsCount; ++n) {
    const ImDrawList* list = d->CmdLists[n];
    for (const ImDrawCmd& cmd : list->CmdBuffer) {
      if (cmd.UserCallback != nullptr) {
        flush();
        if (cmd.UserCallback == ImDrawCallback_ResetRenderState) {
          // Setting up pushes the matrices again: pop first so that the stacks stay balanced.
          PopMatrices();
          SetupRenderState(projection, fb_width, fb_height);
        } else {
          cmd.UserCallback(list, &cmd);
          // The callback may bind textures of its own.
          bound = {};
        }
        continue;
      }
      const ImVec2 min((cmd.ClipRect.x - clip_offset.x) * clip_scale.x,
                       (cmd.ClipRect.y - clip_offset.y) * clip_scale.y);
      const ImVec2 max((cmd.ClipRect.z - clip_offset.x) * clip_scale.x,
                       (cmd.ClipRect.w - clip_offset.y) * clip_scale.y);
      if (max.x <= min.x || max.y <= min.y || cmd.ElemCount == 0) continue;
      const ScissorBox box{static_cast<GLint>(min.x), static_cast<GLint>(fb_height - max.y),
                           static_cast<GLsizei>(max.x - min.x),
                           static_cast<GLsizei>(max.y - min.y)};
      const bool mergeable = merge && window_orientation && !UsesProgram(cmd.TextureId, device) &&
                             ScissorCutsNothing(*list, cmd, box, projection, fb_width, fb_height);
      if (mergeable && (run.Empty() || run.Texture() == cmd.TextureId)) {
        run.Add(list, &cmd, box);
        continue;
      }
      flush();
      if (mergeable) {
        run.Add(list, &cmd, box);
      } else {
        draw_one(*list, cmd, box);
      }
    }
  }
  flush();

  RestoreRenderState(saved);
  return draw_calls;
}

}  // namespace quor::appcore
