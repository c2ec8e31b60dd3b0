// The OpenGL 2 device and the lazily resolved entry tables, drawn on Mesa in a hidden window.
#include <atomic>
#include <cstring>
#include <map>
#include <string>

#include "appcore/graphics/tests/gl_test_support.h"

namespace quor::appcore {
namespace {

using gl_testing::GLTest;
using gl_testing::LogCapture;
using gl_testing::ReadPixel;
using gl_testing::RealGL;

using Proc = void (*)();

// Counts what the tables ask for and what is compiled; can hide one function, and can leave the
// next shaders uncompiled (they then read as failed).
std::map<std::string, int> asked;
// The resolver is a plain function pointer and cannot carry state, so its counters and switches
// are globals.
int compiles = 0;
int skipped_compiles = 0;
const char* hidden = nullptr;

// The call is counted before the skip is considered, so a skipped compile also adds one. A shader
// that never reaches the driver keeps its initial compile status, which is false, and that gives a
// failure without bad source text.
void CountingCompileShader(GLuint shader) {
  ++compiles;
  if (skipped_compiles > 0) {
    --skipped_compiles;
    return;
  }
  RealGL<PFNGLCOMPILESHADERPROC>("glCompileShader")(shader);
}

// The request is counted first, so a hidden function still shows up in asked. glCompileShader is
// swapped for the counting version, and other names go to GLFW.
Proc CountingResolver(const char* name) {
  ++asked[name];
  if (hidden != nullptr && std::strcmp(name, hidden) == 0) return nullptr;
  if (std::strcmp(name, "glCompileShader") == 0) return reinterpret_cast<Proc>(&CountingCompileShader);
  return glfwGetProcAddress(name);
}

// Has one sampler only, which the location checks on the finished program depend on.
const char kTintSource[] =
    "#version 110\nuniform sampler2D Texture;\nvarying vec2 Frag_UV;\nvarying vec4 Frag_Color;\n"
    "void main() { gl_FragColor = Frag_Color * texture2D(Texture, Frag_UV); }\n";

class GLDeviceTest : public GLTest {
 protected:
  // The counters are globals that outlive a test, so each test clears them. Otherwise the exact
  // counts below would depend on which tests ran before.
  void SetUp() override {
    GLTest::SetUp();
    asked.clear();
    compiles = 0;
    skipped_compiles = 0;
    hidden = nullptr;
  }
};

TEST_F(GLDeviceTest, EntriesResolveOnFirstCallOnlyAndThePlainDeviceLeavesEglAlone) {
  for (std::size_t i = 0; i < GLEntryCount(); ++i) EXPECT_FALSE(IsGLEntryResolved(i)) << i;
  for (std::size_t i = 0; i < EGLEntryCount(); ++i) EXPECT_FALSE(IsEGLEntryResolved(i)) << i;
  // Without a resolver a call resolves nothing useful and reads as zero.
  EXPECT_EQ(GLEntryCount(), 65u);
  // The positions are fixed here because other checks address entries by number, as
  // IsGLEntryResolved(28) does for glGetError.
  EXPECT_STREQ(GLEntryNames()[32], "glGetString");
  EXPECT_STREQ(GLEntryNames()[62], "glEGLImageTargetTexture2DOES");
  EXPECT_STREQ(EGLEntryNames()[0], "eglCreateImage");

  auto device = GraphicsDeviceOpenGL2::Create(Window(), &CountingResolver);
  ASSERT_NE(device, nullptr);
  // Creating the device already calls glGetString, so the entry has been resolved once by now.
  EXPECT_EQ(asked["glGetString"], 1);
  // After the first call the table holds the driver's own address. Later calls go straight there,
  // and the count stays at 1 after the two calls below.
  EXPECT_EQ(reinterpret_cast<Proc>(gl.glGetString), glfwGetProcAddress("glGetString"));
  gl.glGetString(GL_VERSION);
  gl.glGetString(GL_VENDOR);
  EXPECT_EQ(asked["glGetString"], 1);
  for (const auto& [name, count] : asked) EXPECT_EQ(count, 1) << name;
  for (std::size_t i = 0; i < EGLEntryCount(); ++i) EXPECT_FALSE(IsEGLEntryResolved(i)) << i;
  // count is used because asked[...] would add the name to the map.
  EXPECT_FALSE(asked.count("eglGetCurrentDisplay"));
  EXPECT_FALSE(device->GetAdapterInfo().renderer.empty());
  EXPECT_FALSE(device->GetAdapterInfo().vendor.empty());
  const std::vector<std::pair<std::int32_t, std::int32_t>> sources = {{1, 4}, {1, 2}, {1, 3}, {1, 1}};
  // The order of the pairs is compared too, not just which ones are present.
  EXPECT_EQ(device->SupportedImageSources(), sources);
}

// A second device may sit on a context of a library loaded anew (the window before it took its
// library with it): nothing resolved for the first one is kept.
TEST_F(GLDeviceTest, EachDeviceResolvesItsEntriesAgain) {
  auto first = GraphicsDeviceOpenGL2::Create(Window(), &CountingResolver);
  ASSERT_NE(first, nullptr);
  // A copy is needed, since asked goes on counting for the second device.
  const std::map<std::string, int> after_first = asked;
  ASSERT_EQ(after_first.at("glGetString"), 1);
  first.reset();
  auto second = GraphicsDeviceOpenGL2::Create(Window(), &CountingResolver);
  ASSERT_NE(second, nullptr);
  // Twice the first count means that the second device asked anew for each name the first one had
  // used. An entry kept from the first would still stand at its old count.
  for (const auto& [name, count] : after_first) EXPECT_EQ(asked[name], 2 * count) << name;
}

TEST_F(GLDeviceTest, AnEntryBeforeAnyResolverIsAZeroResultWithOneErrorLine) {
  LogCapture log;
  // With no resolver set, the first call logs the error and returns zero. The entry then counts as
  // resolved, so the second call returns zero without another log line.
  EXPECT_EQ(gl.glGetError(), 0u);
  EXPECT_TRUE(IsGLEntryResolved(28));
  EXPECT_EQ(gl.glGetError(), 0u);
  const auto lines = log.Lines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(),
                       L"ERROR <ResolveProc> OpenGL/EGL function glGetError is not available"),
            1);
}

TEST_F(GLDeviceTest, ANullGlGetStringGivesNoDeviceAndAnErrorLine) {
  LogCapture log;
  // The name must be hidden before Create, which calls glGetString while it sets up. The missing
  // entry logs its own line and reads as null, and Create then gives up with the second line.
  hidden = "glGetString";
  EXPECT_EQ(GraphicsDeviceOpenGL2::Create(Window(), &CountingResolver), nullptr);
  EXPECT_TRUE(log.Has(L"ERROR <ResolveProc> OpenGL/EGL function glGetString is not available"));
  EXPECT_TRUE(log.Has(
      L"ERROR <GraphicsDeviceOpenGL2::Create> the OpenGL context names no renderer or vendor"));
}

TEST_F(GLDeviceTest, TheClearColourIsPremultiplied) {
  auto device = GraphicsDeviceOpenGL2::Create(Window());
  ASSERT_NE(device, nullptr);
  GLint alpha_bits = 0;
  gl.glGetIntegerv(GL_ALPHA_BITS, &alpha_bits);
  // Colour is multiplied by alpha before it is cleared: red 1.0 * 0.5 * 255 is 127.5, about 128,
  // green 0.5 * 0.5 * 255 is 63.75, about 64, and blue stays 0. The tolerance of 1 allows for
  // rounding.
  device->BeginFrame({1.0f, 0.5f, 0.0f, 0.5f});
  const auto pixel = ReadPixel(10, 10);
  EXPECT_NEAR(pixel[0], 128, 1);
  EXPECT_NEAR(pixel[1], 64, 1);
  EXPECT_EQ(pixel[2], 0);
  // A framebuffer without alpha bits cannot store the value, so alpha is compared only where it
  // exists.
  if (alpha_bits > 0) {
    EXPECT_NEAR(pixel[3], 128, 1);
  }
  GLint viewport[4] = {};
  gl.glGetIntegerv(GL_VIEWPORT, viewport);
  EXPECT_EQ(viewport[2], gl_testing::GLWindow::kWidth);
  EXPECT_EQ(viewport[3], gl_testing::GLWindow::kHeight);
}

TEST_F(GLDeviceTest, ProgramsAreCachedByNameAndFailuresCacheNothing) {
  auto device = GraphicsDeviceOpenGL2::Create(Window(), &CountingResolver);
  ASSERT_NE(device, nullptr);
  EXPECT_EQ(compiles, 0);  // the shared vertex shader waits for the first program
  // The pair holds the program's id and whether it could be made.
  const auto first = device->GetOrCreateProgram({"tint", kTintSource});
  const auto again = device->GetOrCreateProgram({"tint", kTintSource});
  EXPECT_TRUE(first.second);
  EXPECT_EQ(again, first);
  EXPECT_EQ(compiles, 2);  // the shared vertex shader and the fragment shader
  // The name is the cache key, not the source. The same text under a new name is compiled again
  // and gets the next id, while the shared vertex shader is reused, so only one compile is added.
  const auto other = device->GetOrCreateProgram({"tint copy", kTintSource});
  EXPECT_TRUE(other.second);
  EXPECT_EQ(other.first, first.first + 1);
  EXPECT_EQ(compiles, 3);
  const ProgramRecord& record = device->Program(first.first);
  EXPECT_NE(record.program, 0u);
  // The cast brings the location back to GL's signed form, in which -1 means that no such uniform
  // was found.
  EXPECT_NE(static_cast<GLint>(record.texture), -1);
  EXPECT_EQ(static_cast<GLint>(record.texture1), -1);  // the shader has no second sampler

  struct Case {
    const char* source;
    const wchar_t* line;
  };
  const Case failures[] = {
      {"#version 110\nvoid main() { gl_FragColor = undefined_name; }\n",
       L"ERROR <appcore::CheckShader> failed to compile fragment shader!"},
      // Compiles, but the function it calls is defined nowhere.
      {"#version 110\nvec4 Missing();\nvoid main() { gl_FragColor = Missing(); }\n",
       L"ERROR <appcore::CheckProgram> failed to link program!"},
  };
  for (const Case& failure : failures) {
    LogCapture log;
    const int before = compiles;
    EXPECT_FALSE(device->GetOrCreateProgram({"broken", failure.source}).second);
    // Both failing sources use the name "broken", and each is tried twice. If a failure were
    // cached, the second try would add no compile and the count would stop at before + 1.
    EXPECT_FALSE(device->GetOrCreateProgram({"broken", failure.source}).second);
    EXPECT_EQ(compiles, before + 2) << "a failure is compiled again";
    // Only "tint" and "tint copy" are held, and a failed attempt leaves no entry behind.
    EXPECT_EQ(device->ProgramCount(), 2u);
    EXPECT_TRUE(log.Has(failure.line)) << failure.source;
    EXPECT_GE(log.Lines().size(), 2u) << "the compiler's or linker's own log follows";
  }
}

// The shared vertex shader is compiled with the first program; when it fails, that program fails
// with the shader's name in the log, and the next program compiles it again.
TEST_F(GLDeviceTest, AVertexShaderThatFailsFailsItsProgramAndIsCompiledAgain) {
  auto device = GraphicsDeviceOpenGL2::Create(Window(), &CountingResolver);
  ASSERT_NE(device, nullptr);
  {
    LogCapture log;
    // The skip applies to the next compile, and for the first program that is the shared vertex
    // shader.
    skipped_compiles = 1;
    EXPECT_FALSE(device->GetOrCreateProgram({"tint", kTintSource}).second);
    EXPECT_EQ(compiles, 1) << "no fragment shader is compiled without a vertex shader";
    EXPECT_TRUE(log.Has(L"ERROR <appcore::CheckShader> failed to compile defalut vertex shader!"));
  }
  EXPECT_EQ(device->ProgramCount(), 0u);
  const auto made = device->GetOrCreateProgram({"tint", kTintSource});
  EXPECT_TRUE(made.second);
  // The total is the skipped vertex shader, its second compile and the fragment shader. The failed
  // shader was not kept, or this would be 2.
  EXPECT_EQ(compiles, 3);
  EXPECT_EQ(device->ProgramCount(), 1u);
  EXPECT_NE(device->Program(made.first).program, 0u);
}

TEST_F(GLDeviceTest, WrapModesRoundTripAndGlErrorsAreReported) {
  auto device = GraphicsDeviceOpenGL2::Create(Window());
  ASSERT_NE(device, nullptr);
  auto texture = device->CreateTexture(4, 4, kPixelFormatRgba, 1);
  const auto name = static_cast<TextureOpenGL2&>(*texture).Name();
  EXPECT_EQ(device->GetSamplerState(name), 0x0000);
  // The state packs two wrap modes into one value, one per byte, and both must come back
  // unchanged.
  device->SetSamplerState(name, 0x0201);
  EXPECT_EQ(device->GetSamplerState(name), 0x0201);
  // Only the byte with the unknown mode changes: 07 becomes 00 while the 01 beside it is kept, so
  // 0x0107 reads back as 0x0100.
  device->SetSamplerState(name, 0x0107);  // an unknown mode clamps
  EXPECT_EQ(device->GetSamplerState(name), 0x0100);
  EXPECT_EQ(device->GetSamplerState(0), 0);

  // Starts from an empty error state, so the next report can only come from the glEnable call
  // below.
  EXPECT_EQ(GetGLErrors(), L"");
  // 0xFFFF is no capability that glEnable accepts, so GL records an invalid enum, 0x0500 or 1280.
  // Reading the errors clears them, and the last call returns an empty text.
  gl.glEnable(0xFFFF);
  EXPECT_EQ(GetGLErrors(), L"OpenGL Errors: OpenGL: Invalid enum, code = 1280\n");
  EXPECT_EQ(GetGLErrors(), L"");
}

TEST_F(GLDeviceTest, MipLevelsChooseGenerationAndTheLevelLimit) {
  auto device = GraphicsDeviceOpenGL2::Create(Window());
  ASSERT_NE(device, nullptr);
  struct Case {
    std::int32_t levels;
    GLint generate;
    GLint min_filter;
    GLint max_level;
  };
  // One level means no generated mipmaps and plain linear filtering. Zero generates them and
  // leaves GL's default limit of 1000. A larger count generates them too and is itself set as the
  // limit, so 4 reads back as 4.
  const Case cases[] = {{1, GL_FALSE, GL_LINEAR, 1000},
                        {0, GL_TRUE, GL_LINEAR_MIPMAP_LINEAR, 1000},
                        {4, GL_TRUE, GL_LINEAR_MIPMAP_LINEAR, 4}};
  for (const Case& c : cases) {
    auto texture = device->CreateTexture(8, 8, 7, c.levels);  // format 7: RGBA storage
    gl.glBindTexture(GL_TEXTURE_2D, static_cast<TextureOpenGL2&>(*texture).Name());
    // Starting at -1 lets a query that wrote nothing show up as a mismatch.
    GLint generate = -1, min_filter = -1, max_level = -1, internal = -1;
    gl.glGetTexParameteriv(GL_TEXTURE_2D, 0x8191, &generate);
    gl.glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &min_filter);
    gl.glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, &max_level);
    RealGL<void (*)(GLenum, GLint, GLenum, GLint*)>("glGetTexLevelParameteriv")(
        GL_TEXTURE_2D, 0, GL_TEXTURE_INTERNAL_FORMAT, &internal);
    gl.glBindTexture(GL_TEXTURE_2D, 0);
    EXPECT_EQ(generate, c.generate) << c.levels;
    EXPECT_EQ(min_filter, c.min_filter) << c.levels;
    EXPECT_EQ(max_level, c.max_level) << c.levels;
    EXPECT_EQ(internal, GL_RGBA) << c.levels;
  }
  // Checked once after the loop, as GL keeps an error until it is read: one raised in any of the
  // three cases would still show here.
  EXPECT_EQ(GetGLErrors(), L"");
}

}  // namespace
}  // namespace quor::appcore
