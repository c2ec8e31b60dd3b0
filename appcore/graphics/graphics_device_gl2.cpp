// The OpenGL 2 device.
#include "appcore/graphics/graphics_device_gl2.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include <optional>
#include <tuple>
#include <utility>

#include "appcore/framework/generic_log.h"
#include "appcore/graphics/gl_entry_points.h"
#include "appcore/graphics/imgui_impl_glfw.h"
#include "appcore/graphics/texture_gl2.h"
#include "core/text/encoding.h"

namespace quor::appcore {

using generic::logging::GenericLogLevel;
using generic::logging::Log;
using generic::logging::LogFormatted;

namespace {

// Drives an OpenGL context for one window through the shared `gl` table. Create installs the
// resolver before any GL call, then logs and reads the adapter strings, and only then constructs
// the device. A frame runs from BeginFrame, which sets the viewport and clears, to Present, which
// finishes and swaps. While a warm-up holds the context, window-thread methods call EndWarmUp
// before touching GL; CreateTexture first tries to queue its work instead. Linked programs are
// kept in a list that only grows, with a map from material name to index.
constexpr GLenum kGenerateMipmap = 0x8191;

// Null gives an empty string: glGetString returns null on an error, and an unresolved table entry
// returns zero.
std::wstring DecodeGLText(const char* text) {
  if (text == nullptr) return {};
  return DecodeToString<Encoding::Utf8>(BinaryStringView(text),
                                        quor::detail::BaseReplacePolicy<wchar_t>(L'?'));
}

std::wstring GLString(GLenum name) {
  return DecodeGLText(reinterpret_cast<const char*>(gl.glGetString(name)));
}

// Takes one byte of a SamplerState; a mode other than 1 or 2 clamps to the edge.
GLint ToGLWrap(std::uint8_t mode) {
  switch (mode) {
    case 1: return GL_REPEAT;
    case 2: return GL_MIRRORED_REPEAT;
    default: return GL_CLAMP_TO_EDGE;
  }
}

// Reverses ToGLWrap. Wrap modes outside the three, such as GL_CLAMP, read as 0.
std::uint8_t FromGLWrap(GLint mode) {
  switch (mode) {
    case GL_REPEAT: return 1;
    case GL_MIRRORED_REPEAT: return 2;
    default: return 0;
  }
}

// Each text ends in "code = " because GetGLErrors appends the decimal number, so GL_INVALID_ENUM
// becomes "OpenGL: Invalid enum, code = 1280".
const wchar_t* GLErrorText(GLenum code) {
  switch (code) {
    case GL_INVALID_ENUM: return L"OpenGL: Invalid enum, code = ";
    case GL_INVALID_VALUE: return L"OpenGL: Invalid value, code = ";
    case GL_INVALID_OPERATION: return L"OpenGL: Invalid operation, code = ";
    case GL_OUT_OF_MEMORY: return L"OpenGL: Out of memory, code = ";
    case GL_INVALID_FRAMEBUFFER_OPERATION: return L"OpenGL: Invalid framebuffer operation, code = ";
    default: return L"OpenGL: Unknown OpenGL error, code = ";
  }
}

// Drains the whole error queue, so errors left by earlier GL calls are also reported under this
// scope.
void LogGLErrors(const char* scope) {
  const std::wstring report = GetGLErrors();
  if (!report.empty()) LogFormatted(GenericLogLevel::kError, scope, L"%1%", report);
}

// Whether the program linked; logs the failure and the linker log at ERROR.
bool CheckProgram(GLuint program) {
  // Starts at 0 so that a query that writes nothing counts as a failed link.
  GLint status = 0;
  GLint log_length = 0;
  gl.glGetProgramiv(program, GL_LINK_STATUS, &status);
  gl.glGetProgramiv(program, GL_INFO_LOG_LENGTH, &log_length);
  if (status != GL_TRUE) {
    Log(GenericLogLevel::kError, L"failed to link program!", "appcore::CheckProgram");
  }
  // The reported length includes the terminating null, so 1 means an empty log. A program that
  // linked may still have a log; it is written out without changing the result.
  if (log_length > 1) {
    std::string buffer(static_cast<std::size_t>(log_length), '\0');
    gl.glGetProgramInfoLog(program, log_length, nullptr, buffer.data());
    LogFormatted(GenericLogLevel::kError, "appcore::CheckProgram", L"%1%",
                 DecodeGLText(buffer.c_str()));
  }
  return status == GL_TRUE;
}

}  // namespace

// The uniform and attribute names must match the strings GetOrCreateProgram looks up, and the
// varyings must match those the fragment shaders read. Position is two-dimensional; z is fixed at
// 0 and w at 1 before the projection.
const char kSharedVertexShaderSource[] =
    "#version 110\n"
    "uniform mat4 ProjMtx;\n"
    "attribute vec2 Position;\n"
    "attribute vec2 UV;\n"
    "attribute vec4 Color;\n"
    "varying vec2 Frag_UV;\n"
    "varying vec4 Frag_Color;\n"
    "void main()\n"
    "{\n"
    "    Frag_UV = UV;\n"
    "    Frag_Color = Color;\n"
    "    gl_Position = ProjMtx * vec4(Position.xy,0,1);\n"
    "}\n";

// The name appears only in the failure message. The shader object is left as it is, whatever the
// result.
bool CheckShader(std::uint32_t shader, std::wstring_view name) {
  GLint status = 0;
  GLint log_length = 0;
  gl.glGetShaderiv(shader, GL_COMPILE_STATUS, &status);
  gl.glGetShaderiv(shader, GL_INFO_LOG_LENGTH, &log_length);
  if (status != GL_TRUE) {
    LogFormatted(GenericLogLevel::kError, "appcore::CheckShader", L"failed to compile %1%!",
                 std::wstring(name));
  }
  if (log_length > 1) {
    std::string buffer(static_cast<std::size_t>(log_length), '\0');
    gl.glGetShaderInfoLog(shader, log_length, nullptr, buffer.data());
    LogFormatted(GenericLogLevel::kError, "appcore::CheckShader", L"%1%",
                 DecodeGLText(buffer.c_str()));
  }
  return status == GL_TRUE;
}

// Reading an error removes it from GL's queue, so a second call reports only newer ones. With 1280
// and then 1282 queued, the prefix is followed by "OpenGL: Invalid enum, code = 1280" and, on the
// next line, "OpenGL: Invalid operation, code = 1282".
std::wstring GetGLErrors() {
  GLenum code = gl.glGetError();
  if (code == GL_NO_ERROR) return {};
  std::wstring report = L"OpenGL Errors: ";
  // A context that lost its connection may repeat an error forever; bound the drain.
  for (int count = 0; code != GL_NO_ERROR && count < 64; ++count, code = gl.glGetError()) {
    report += GLErrorText(code);
    report += std::to_wstring(code);
    report += L'\n';
  }
  return report;
}

// Needs the resolver set and the context current. Create calls it before checking the adapter, so
// the line is logged even when creation then fails.
void GraphicsDeviceOpenGL2::LogRendererInfo() {
  LogFormatted(GenericLogLevel::kInfo, "GraphicsDeviceOpenGL2::LogRendererInfo",
               L"OpenGL vendor = %1%, renderer = %2%, version = %3%", GLString(GL_VENDOR),
               GLString(GL_RENDERER), GLString(GL_VERSION));
}

std::optional<std::uint32_t> GraphicsDeviceOpenGL2::CompileVertexShader() {
  const GLuint vertex_shader = gl.glCreateShader(GL_VERTEX_SHADER);
  const char* source = kSharedVertexShaderSource;
  // With null for the lengths, GL reads the source up to its terminating null.
  gl.glShaderSource(vertex_shader, 1, &source, nullptr);
  gl.glCompileShader(vertex_shader);
  if (!CheckShader(vertex_shader, L"defalut vertex shader")) return std::nullopt;
  return vertex_shader;
}

std::optional<AdapterInfo> GraphicsDeviceOpenGL2::ReadAdapterInfo() {
  const auto* renderer = reinterpret_cast<const char*>(gl.glGetString(GL_RENDERER));
  const auto* vendor = reinterpret_cast<const char*>(gl.glGetString(GL_VENDOR));
  // Both pointers must be checked before AdapterInfo is built, since a std::string cannot be
  // constructed from null.
  if (renderer == nullptr || vendor == nullptr) {
    Log(GenericLogLevel::kError, L"the OpenGL context names no renderer or vendor",
        "GraphicsDeviceOpenGL2::Create");
    return std::nullopt;
  }
  return AdapterInfo{renderer, vendor};
}

std::unique_ptr<GraphicsDeviceOpenGL2> GraphicsDeviceOpenGL2::Create(GLFWwindow* window,
                                                                     ProcResolver resolver) {
  // Must come before the first GL call. The table is process-wide, so this also sends the entries
  // of any existing device back to their stubs, to be resolved again.
  SetGLProcResolver(resolver != nullptr ? resolver : &glfwGetProcAddress);
  LogRendererInfo();
  auto adapter = ReadAdapterInfo();
  if (!adapter) return nullptr;
  // The constructor is protected, so std::make_unique cannot reach it.
  return std::unique_ptr<GraphicsDeviceOpenGL2>(
      new GraphicsDeviceOpenGL2(window, std::move(*adapter)));
}

// Makes no GL calls. The base class's members are assigned in the body because a derived
// constructor cannot name them in its initializer list.
GraphicsDeviceOpenGL2::GraphicsDeviceOpenGL2(GLFWwindow* window, AdapterInfo adapter)
    : window_(window) {
  supported_image_sources_ = {{1, 4}, {1, 2}, {1, 3}, {1, 1}};
  adapter_info_ = std::move(adapter);
}

GraphicsDeviceOpenGL2::~GraphicsDeviceOpenGL2() {
  // The deletions below need the context current on this thread.
  EndWarmUp();
  for (const ProgramRecord& record : programs_) {
    gl.glDeleteProgram(record.program);
    gl.glDeleteShader(record.fragment_shader);
  }
}

void GraphicsDeviceOpenGL2::StartWarmUp(std::unique_ptr<ContextWarmUp> warm_up,
                                        UniqueFunction<void()> draw) {
  // An ignored call also drops `draw` without running it. The started flag is never cleared, so a
  // second warm-up is refused even after the first has ended.
  if (ContextWarmUp::OnWarmUpThread() || warm_up == nullptr || warm_up_started_) return;
  warm_up_started_ = true;
  // Kept before the draw begins: the draw's own device calls ask whether a warm-up runs.
  warm_up_ = std::move(warm_up);
  warm_up_->Begin(window_, std::move(draw));
}

// Cheap to repeat: once the pointer is reset, WarmingUp is false and later calls return at once.
// The same test lets the warm-up's draw call device methods without ending itself.
void GraphicsDeviceOpenGL2::EndWarmUp() {
  if (!WarmingUp()) return;
  warm_up_->End();
  warm_up_.reset();
}

bool GraphicsDeviceOpenGL2::WarmingUp() const noexcept {
  // The warm-up's own thread never reads the member the window thread resets.
  return !ContextWarmUp::OnWarmUpThread() && warm_up_ != nullptr;
}

bool GraphicsDeviceOpenGL2::QueueWhileWarming(UniqueFunction<void()>& work) {
  return WarmingUp() && warm_up_->Queue(work);
}

void GraphicsDeviceOpenGL2::BeginFrame(const ClearColor& c) {
  EndWarmUp();
  int width = 0;
  int height = 0;
  // Prefers the size the GLFW back-end holds for the frame, and asks GLFW only when there is none.
  if (const std::optional<std::pair<int, int>> size = imgui_glfw::FrameFramebufferSize(window_)) {
    std::tie(width, height) = *size;
  } else {
    glfwGetFramebufferSize(window_, &width, &height);
  }
  gl.glViewport(0, 0, width, height);
  // Turns straight alpha into premultiplied: red 1 with alpha 0.5 clears to red 0.5, and alpha 0
  // clears every channel to 0.
  gl.glClearColor(c.red * c.alpha, c.green * c.alpha, c.blue * c.alpha, c.alpha);
  gl.glClear(GL_COLOR_BUFFER_BIT);
}

// Needs the context current on the calling thread, which may be the warm-up's. It is static, so
// the queued work captures no device. On return, no 2D texture is bound.
std::uint32_t GraphicsDeviceOpenGL2::MakeTextureStorage(std::int32_t width, std::int32_t height,
                                                       std::int32_t pixel_format,
                                                       std::int32_t mip_levels) {
  GLuint name = 0;
  gl.glGenTextures(1, &name);
  gl.glBindTexture(GL_TEXTURE_2D, name);
  gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  // One level takes a plain linear filter, because a mipmap filter would make a texture without
  // its smaller levels incomplete. Any other count, 0 included, gets mipmaps; 0 leaves the maximum
  // level at GL's default.
  if (mip_levels == 1) {
    gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    gl.glTexParameteri(GL_TEXTURE_2D, kGenerateMipmap, GL_FALSE);
  } else {
    gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
    gl.glTexParameteri(GL_TEXTURE_2D, kGenerateMipmap, GL_TRUE);
    if (mip_levels != 0) gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, mip_levels);
  }
  gl.glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  // Null data allocates the storage without filling it, so its pixels are undefined until an
  // upload. The internal format is GL_RGBA for every texture; a pixel format without a GL
  // equivalent also falls back to GL_RGBA.
  gl.glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, width, height, 0,
                  TextureOpenGL2::GLPixelFormat(pixel_format).value_or(GL_RGBA), GL_UNSIGNED_BYTE,
                  nullptr);
  gl.glBindTexture(GL_TEXTURE_2D, 0);
  return name;
}

std::unique_ptr<Texture> GraphicsDeviceOpenGL2::CreateTexture(std::int32_t width,
                                                              std::int32_t height,
                                                              std::int32_t pixel_format,
                                                              std::int32_t mip_levels) {
  if (WarmingUp()) {
    // Named by the warm-up's thread, before anything can draw with it.
    std::unique_ptr<Texture> texture = CreateTextureFromGL(width, height, pixel_format, 0);
    // CreateTextureFromGL is virtual, so an override may return another type; that case takes the
    // direct path below.
    auto* made = dynamic_cast<TextureOpenGL2*>(texture.get());
    if (made != nullptr) {
      TextureHandle* handle = made->Handle();
      // The texture is returned with name 0, and this work writes the real name later. The handle
      // must therefore stay alive until the work has run.
      UniqueFunction<void()> work = [handle, width, height, pixel_format, mip_levels] {
        handle->name = MakeTextureStorage(width, height, pixel_format, mip_levels);
      };
      if (QueueWhileWarming(work)) return texture;
    }
  }
  // Reached when no warm-up runs, when it refused the work, or on the warm-up's own thread, where
  // EndWarmUp does nothing and the storage is made directly.
  EndWarmUp();
  return CreateTextureFromGL(width, height, pixel_format,
                             MakeTextureStorage(width, height, pixel_format, mip_levels));
}

// An override must accept name 0, which CreateTexture passes for a texture whose name comes later.
std::unique_ptr<Texture> GraphicsDeviceOpenGL2::CreateTextureFromGL(std::int32_t width,
                                                                    std::int32_t height,
                                                                    std::int32_t pixel_format,
                                                                    std::uint32_t name) {
  return std::make_unique<TextureOpenGL2>(this, width, height, pixel_format, name);
}

std::pair<std::uint64_t, bool> GraphicsDeviceOpenGL2::GetOrCreateProgram(
    const ShaderDescription& description) {
  EndWarmUp();
  // The name alone is the key: a different source under a known name returns the first program.
  // Failures are not stored, so each later request compiles again.
  if (auto found = program_index_.find(description.name); found != program_index_.end()) {
    return {found->second, true};
  }
  // A vertex shader that does not compile fails this program and is tried again with the next.
  if (!vertex_shader_) vertex_shader_ = CompileVertexShader();
  if (!vertex_shader_) return {0, false};
  ProgramRecord record;
  record.fragment_shader = gl.glCreateShader(GL_FRAGMENT_SHADER);
  gl.glShaderSource(record.fragment_shader, 1, &description.fragment_source, nullptr);
  gl.glCompileShader(record.fragment_shader);
  if (!CheckShader(record.fragment_shader, L"fragment shader")) return {0, false};
  record.program = gl.glCreateProgram();
  gl.glAttachShader(record.program, *vertex_shader_);
  gl.glAttachShader(record.program, record.fragment_shader);
  gl.glLinkProgram(record.program);
  if (!CheckProgram(record.program)) {
    // Deleting the program detaches its shaders. The shared vertex shader is kept for the next
    // program.
    gl.glDeleteProgram(record.program);
    gl.glDeleteShader(record.fragment_shader);
    return {0, false};
  }
  // GL answers -1 for a name the linked program does not use, for example "Texture1" in a material
  // with one texture; the unsigned field holds it as 4294967295.
  record.texture = gl.glGetUniformLocation(record.program, "Texture");
  record.texture1 = gl.glGetUniformLocation(record.program, "Texture1");
  record.proj_mtx = gl.glGetUniformLocation(record.program, "ProjMtx");
  record.position = gl.glGetAttribLocation(record.program, "Position");
  record.uv = gl.glGetAttribLocation(record.program, "UV");
  record.color = gl.glGetAttribLocation(record.program, "Color");
  // The first program gets index 0, the next 1. Records are never removed, so an index stays valid
  // for the device's life. Failures also return 0, so callers must test the bool.
  const std::size_t index = programs_.size();
  programs_.push_back(record);
  program_index_.emplace(description.name, index);
  return {index, true};
}

void GraphicsDeviceOpenGL2::SetSamplerState(std::uint64_t native_texture, SamplerState state) {
  // Returns before EndWarmUp, so a zero name does not cut a warm-up short.
  if (native_texture == 0) return;
  EndWarmUp();
  gl.glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(native_texture));
  // For state 0x0201 the low byte 1 sets repeat along S, and the high byte 2 sets mirrored repeat
  // along T.
  gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, ToGLWrap(state & 0xFF));
  gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, ToGLWrap(state >> 8));
  // Leaves no 2D texture bound rather than restoring the earlier binding, so a caller in the
  // middle of drawing must bind its own again.
  gl.glBindTexture(GL_TEXTURE_2D, 0);
  LogGLErrors("GraphicsDeviceOpenGL2::SetSamplerState");
}

SamplerState GraphicsDeviceOpenGL2::GetSamplerState(std::uint64_t native_texture) {
  if (native_texture == 0) return 0;
  EndWarmUp();
  // If a query writes nothing, GL_CLAMP remains and FromGLWrap turns it into 0.
  GLint s = GL_CLAMP;
  GLint t = GL_CLAMP;
  gl.glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(native_texture));
  gl.glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, &s);
  gl.glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, &t);
  gl.glBindTexture(GL_TEXTURE_2D, 0);
  LogGLErrors("GraphicsDeviceOpenGL2::GetSamplerState");
  // Packs the bytes as SetSamplerState unpacks them: repeat along S and mirrored along T give 1 |
  // (2 << 8) = 513.
  return static_cast<SamplerState>(FromGLWrap(s) | (FromGLWrap(t) << 8));
}

void GraphicsDeviceOpenGL2::Present() {
  EndWarmUp();
  // Blocks until the GPU has completed the frame, so the swap and the post-present tasks come
  // after its drawing.
  gl.glFinish();
  glfwSwapBuffers(window_);
}

}  // namespace quor::appcore
