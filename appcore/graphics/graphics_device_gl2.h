// The OpenGL 2 device over a GLFW window's context: clears and presents frames, makes
// TextureOpenGL2 textures, keeps the program cache of custom materials and reads or writes
// texture wrap modes. Every GL call goes through the lazily resolved table (gl_entry_points.h).
//   auto device = GraphicsDeviceOpenGL2::Create(window);   // context current, else null
//   device->BeginFrame(colour);  renderer.Render(data);  device->PresentAndFlush();
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "appcore/framework/unique_function.h"
#include "appcore/graphics/context_warm_up.h"
#include "appcore/graphics/graphics_device.h"

struct GLFWwindow;

namespace quor::appcore {

// One linked material: GL names and the locations the renderer sets.
struct ProgramRecord {
  std::uint32_t program = 0;
  std::uint32_t fragment_shader = 0;
  std::uint32_t position = 0;
  std::uint32_t uv = 0;
  std::uint32_t color = 0;
  std::uint32_t proj_mtx = 0;
  std::uint32_t texture = 0;
  std::uint32_t texture1 = 0;
};

// Every material links this with its fragment shader, which reads Frag_UV and Frag_Color and may
// sample "Texture" (unit 0) and "Texture1" (unit 1).
extern const char kSharedVertexShaderSource[];

class GraphicsDeviceOpenGL2 : public IGraphicsDevice {
 public:
  // Function name → address; glfwGetProcAddress when none is given.
  using ProcResolver = void (*(*)(const char* name))();

  // The window's context must be current. Null when the context does not name its renderer and
  // vendor. Nothing is compiled here: the shared vertex shader is compiled with the first program.
  static std::unique_ptr<GraphicsDeviceOpenGL2> Create(GLFWwindow* window,
                                                       ProcResolver resolver = nullptr);
  ~GraphicsDeviceOpenGL2() override;

  void BeginFrame(const ClearColor& colour) override;
  std::unique_ptr<Texture> CreateTexture(std::int32_t width, std::int32_t height,
                                         std::int32_t pixel_format,
                                         std::int32_t mip_levels) override;
  std::pair<std::uint64_t, bool> GetOrCreateProgram(const ShaderDescription& description) override;
  void SetSamplerState(std::uint64_t native_texture, SamplerState state) override;
  SamplerState GetSamplerState(std::uint64_t native_texture) override;
  void Present() override;

  // Hands the context to the warm-up (ContextWarmUp), which draws with it; meanwhile GL work of
  // the window thread that answers nothing (making textures and filling them) is queued to the
  // warm-up, and any other GL use of the device and of its renderer ends the warm-up first
  // (EndWarmUp). Window thread; once.
  void StartWarmUp(std::unique_ptr<ContextWarmUp> warm_up, UniqueFunction<void()> draw);
  // Ends the warm-up, if one runs, the context current on this thread again; does nothing on the
  // warm-up's own thread.
  void EndWarmUp();
  // Whether a warm-up runs and this is not its thread: GL work that answers nothing is then
  // queued to it.
  bool WarmingUp() const noexcept;
  // While WarmingUp: queues `work`, which must answer nothing, to run before EndWarmUp returns,
  // and returns true. False otherwise, `work` untouched: the caller does the work itself, the
  // context current here.
  bool QueueWhileWarming(UniqueFunction<void()>& work);

  // Takes ownership of an existing GL texture name.
  virtual std::unique_ptr<Texture> CreateTextureFromGL(std::int32_t width, std::int32_t height,
                                                       std::int32_t pixel_format,
                                                       std::uint32_t name);

  // Valid for indexes GetOrCreateProgram returned.
  const ProgramRecord& Program(std::uint64_t index) const { return programs_.at(index); }
  std::size_t ProgramCount() const noexcept { return programs_.size(); }
  GLFWwindow* Window() const noexcept { return window_; }

  // Logs "OpenGL vendor = ..., renderer = ..., version = ..." at INFO.
  static void LogRendererInfo();

 protected:
  GraphicsDeviceOpenGL2(GLFWwindow* window, AdapterInfo adapter);

  // The step of Create after the resolver is set: the adapter identity (none, logged, when the
  // context does not name it).
  static std::optional<AdapterInfo> ReadAdapterInfo();

 private:
  // The shared vertex shader (none when it does not compile).
  static std::optional<std::uint32_t> CompileVertexShader();

  // Makes a texture name with storage of the size, its filters set for the mip levels.
  static std::uint32_t MakeTextureStorage(std::int32_t width, std::int32_t height,
                                          std::int32_t pixel_format, std::int32_t mip_levels);

  GLFWwindow* window_;
  // Set from StartWarmUp to EndWarmUp. Window thread.
  std::unique_ptr<ContextWarmUp> warm_up_;
  bool warm_up_started_ = false;
  // Compiled when the first program is made: a run that draws no material compiles no GLSL,
  // which spares the driver's compiler its start-up on the way to the first frame.
  std::optional<std::uint32_t> vertex_shader_;
  std::vector<ProgramRecord> programs_;
  std::unordered_map<std::string, std::size_t> program_index_;
};

// Whether the shader compiled; logs the failure and any compiler log at ERROR.
bool CheckShader(std::uint32_t shader, std::wstring_view name);

// The GL error queue drained into "OpenGL Errors: " and one line per error; empty when none.
std::wstring GetGLErrors();

}  // namespace quor::appcore
