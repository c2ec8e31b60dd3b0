// The EGL device's checks and DMA-BUF import through a scripted resolver (under Xvfb Mesa's EGL
// contexts do not pass them), the version parser and the GPU blacklist.
#include <cstring>
#include <map>

#include "appcore/graphics/egl_checks.h"
#include "appcore/graphics/tests/gl_test_support.h"

namespace quor::appcore {
namespace {

using gl_testing::GLTest;
using gl_testing::LogCapture;
using gl_testing::RealGL;

using Proc = void (*)();

// What the scripted EGL and GL answer; everything else is the real GL of the test window.
struct Script {
  // The defaults satisfy the device's checks, as the unedited "EGL 1.5" row shows, so a case
  // changes just the answers whose check it wants to see fail.
  std::string egl_version = "1.5";
  std::string egl_extensions = "EGL_KHR_image_base EGL_EXT_image_dma_buf_import";
  std::string gl_version = "4.6 (Compatibility Profile) Mesa 22.3.6";
  std::string gl_extensions = "GL_ARB_texture_rg GL_OES_EGL_image GL_ARB_x";
  std::string vendor = "Intel";
  bool has_image_target = true;
  // Import.
  bool create_image_fails = false;
  // One attribute list per eglCreateImage call, refused calls included, so its size counts import
  // attempts rather than images.
  std::vector<std::vector<EGLAttrib>> created;
  std::vector<EGLImage> destroyed;
  std::vector<std::pair<GLenum, EGLImage>> targeted;
  // Handed out as an image handle and then raised by one: the first image is 0x1000, the second
  // 0x1001. A refused creation uses up no number.
  std::uintptr_t next_image = 0x1000;
};
// Global because EGL and GL entry points are plain function pointers with no room for user data.
// The fakes read it when called, so an edit takes effect on the next call even after the device
// exists.
Script script;
// How often the resolver was asked for a name, GL names included and whether or not a fake answers
// it.
std::map<std::string, int> egl_asked;
// A made-up handle that the fakes compare by value; there is no display behind it.
const auto kDisplay = reinterpret_cast<EGLDisplay>(0x4242);

EGLDisplay FakeGetCurrentDisplay() { return kDisplay; }
// A wrong display or an unscripted name gets null. The text returned points into the script, so it
// lasts until that string is next assigned.
const char* FakeQueryString(EGLDisplay display, EGLint name) {
  if (display != kDisplay) return nullptr;
  if (name == EGL_VERSION) return script.egl_version.c_str();
  if (name == EGL_EXTENSIONS) return script.egl_extensions.c_str();
  return nullptr;
}
// Three names come from the script; the rest, such as the renderer string, go to the driver
// through RealGL, which bypasses the scripted resolver and so cannot recurse into this function.
const GLubyte* FakeGetString(GLenum name) {
  const std::string* text = nullptr;
  switch (name) {
    case GL_VERSION: text = &script.gl_version; break;
    case GL_EXTENSIONS: text = &script.gl_extensions; break;
    case GL_VENDOR: text = &script.vendor; break;
    default: return RealGL<decltype(&::glGetString)>("glGetString")(name);
  }
  return reinterpret_cast<const GLubyte*>(text->c_str());
}
EGLImage FakeCreateImage(EGLDisplay, EGLContext context, EGLenum target, EGLClientBuffer buffer,
                         const EGLAttrib* attributes) {
  EXPECT_EQ(context, EGL_NO_CONTEXT);
  EXPECT_EQ(target, static_cast<EGLenum>(EGL_LINUX_DMA_BUF_EXT));
  EXPECT_EQ(buffer, nullptr);
  std::vector<EGLAttrib> list;
  // The list has no length, just EGL_NONE at its end, which is copied too so that tests can
  // compare it. The limit of 32 entries stops the walk if the terminator is absent.
  for (const EGLAttrib* a = attributes; list.size() < 32; ++a) {
    list.push_back(*a);
    if (*a == EGL_NONE) break;
  }
  script.created.push_back(list);
  // Refusing comes after recording, so a test can tell an import that was tried and failed from
  // one that was never tried.
  if (script.create_image_fails) return EGL_NO_IMAGE;
  return reinterpret_cast<EGLImage>(script.next_image++);
}
EGLBoolean FakeDestroyImage(EGLDisplay display, EGLImage image) {
  EXPECT_EQ(display, kDisplay);
  script.destroyed.push_back(image);
  return EGL_TRUE;
}
// The failure test looks for this code in the log in decimal: EGL_BAD_MATCH is 0x3009, which is
// 12297.
EGLint FakeGetError() { return EGL_BAD_MATCH; }
// Records the call without giving the bound texture any storage. The import tests therefore look
// at names and calls, not at texels.
void FakeImageTarget(GLenum target, GLeglImageOES image) { script.targeted.emplace_back(target, image); }

Proc ScriptedResolver(const char* name) {
  ++egl_asked[name];
  // Built anew on each call because the last entry depends on the script, which may have changed
  // since the previous lookup.
  const std::map<std::string, Proc> fakes = {
      {"eglGetCurrentDisplay", reinterpret_cast<Proc>(&FakeGetCurrentDisplay)},
      {"eglQueryString", reinterpret_cast<Proc>(&FakeQueryString)},
      {"eglCreateImage", reinterpret_cast<Proc>(&FakeCreateImage)},
      {"eglDestroyImage", reinterpret_cast<Proc>(&FakeDestroyImage)},
      {"eglGetError", reinterpret_cast<Proc>(&FakeGetError)},
      {"glGetString", reinterpret_cast<Proc>(&FakeGetString)},
      {"glEGLImageTargetTexture2DOES",
       script.has_image_target ? reinterpret_cast<Proc>(&FakeImageTarget) : nullptr},
  };
  // An entry that is present but null is returned as null. With has_image_target false the lookup
  // thus fails, instead of falling through to the real driver, which may well have the function.
  if (auto found = fakes.find(name); found != fakes.end()) return found->second;
  return glfwGetProcAddress(name);
}

class EglDeviceTest : public GLTest {
 protected:
  void SetUp() override {
    GLTest::SetUp();
    // The script and the counts are globals that outlive a test, so leftovers of the previous one
    // must go before the device is created.
    script = Script();
    egl_asked.clear();
  }
};

// Builds the full log line, since the test looks for it whole. The check's name is widened
// character by character, which is enough for ASCII identifiers.
std::wstring Warning(const char* check, const std::wstring& text) {
  return L"WARNING <GraphicsDeviceOpenGL2WithEGL::" + std::wstring(check, check + std::strlen(check)) +
         L"> " + text;
}

TEST_F(EglDeviceTest, EachCheckRefusesWithItsMessageAndGlGetStringResolvesAgain) {
  struct Case {
    const char* what;
    void (*edit)(Script&);
    const char* check;  // null: accepted
    const wchar_t* message;
  };
  // The rows pin the limits. "1.10" passes since 10 is compared with 5 as a number, and "2.0"
  // passes although its minor number is below 5. "4.1" falls just short of 4.2, while "4.6.0" is
  // refused as unreadable because of its third part, not for being too old.
  const Case cases[] = {
      {"EGL 1.5", [](Script&) {}, nullptr, nullptr},
      {"EGL 1.4", [](Script& s) { s.egl_version = "1.4"; }, "IsEGLVersionOk",
       L"No EGL 1.5! EGL_VERSION = 1.4, parsed = 1.4"},
      {"EGL 2.0", [](Script& s) { s.egl_version = "2.0"; }, nullptr, nullptr},
      {"EGL 1.10", [](Script& s) { s.egl_version = "1.10"; }, nullptr, nullptr},
      {"EGL unreadable", [](Script& s) { s.egl_version = "one point five"; }, "IsEGLVersionOk",
       L"GLAD Error: failed to get EGL version, EGL_VERSION = one point five"},
      {"GL 4.1 Mesa", [](Script& s) { s.gl_version = "4.1 Mesa"; }, "IsOpenGLVersionOk",
       L"No OpenGL 4.2+! GL_VERSION = 4.1 Mesa, parsed = 4.1"},
      {"GL 4.2", [](Script& s) { s.gl_version = "4.2"; }, nullptr, nullptr},
      {"GL 5.0", [](Script& s) { s.gl_version = "5.0"; }, nullptr, nullptr},
      {"GL NVIDIA", [](Script& s) { s.gl_version = "4.6.0 NVIDIA 470.1"; }, "IsOpenGLVersionOk",
       L"GLAD Error: failed to get GL version, GL_VERSION = 4.6.0 NVIDIA 470.1"},
      // Missing extensions are reported in their order: the EGL one first.
      {"no DMA-BUF import",
       [](Script& s) {
         s.egl_extensions = "EGL_KHR_image_base";
         s.gl_extensions = "";
         s.has_image_target = false;
       },
       "HasRequiredExtensions", L"No EGL_EXT_image_dma_buf_import extension"},
      {"no GL_OES_EGL_image",
       [](Script& s) {
         s.gl_extensions = "GL_OES_EGL_image_external";
         s.gl_extensions = "GL_ARB_x";
         s.has_image_target = false;
       },
       "HasRequiredExtensions", L"No GL_OES_EGL_image extension"},
      {"no image target function", [](Script& s) { s.has_image_target = false; },
       "HasRequiredExtensions", L"No glEGLImageTargetTexture2DOES function"},
      {"vendor X.Org", [](Script& s) { s.vendor = "X.Org"; }, "IsVendorAllowed",
       L"Not a whitelisted GPU vendor, won't create EGL context"},
      {"vendor intel, lower case",
       [](Script& s) { s.vendor = "intel open source technology center"; }, nullptr, nullptr},
      {"vendor AMD spelt out", [](Script& s) { s.vendor = "Advanced Micro Devices, Inc."; },
       "IsVendorAllowed", L"Not a whitelisted GPU vendor, won't create EGL context"},
      {"vendor AMD", [](Script& s) { s.vendor = "AMD"; }, nullptr, nullptr},
  };
  // SetUp ran once for the whole table, so each row resets the entry points, script and counts
  // itself. The edit must come before Create, which runs the checks, and the log capture must
  // already be listening by then.
  for (const Case& c : cases) {
    ResetProcTablesForTesting();
    script = Script();
    egl_asked.clear();
    c.edit(script);
    LogCapture log;
    auto device = GraphicsDeviceOpenGL2WithEGL::Create(Window(), &ScriptedResolver);
    if (c.check == nullptr) {
      ASSERT_NE(device, nullptr) << c.what;
      EXPECT_EQ(device->SupportedImageSources().back(), (std::pair<std::int32_t, std::int32_t>(4, 4)));
      EXPECT_EQ(device->SupportedImageSources().size(), 5u);
      auto texture = device->CreateTexture(2, 2, kPixelFormatBgra, 1);
      EXPECT_NE(dynamic_cast<TextureOpenGL2WithEGL*>(texture.get()), nullptr) << c.what;
      for (const auto& line : log.Lines()) {
        EXPECT_EQ(line.rfind(L"WARNING", 0), std::wstring::npos) << c.what << ": " << line;
      }
      continue;
    }
    EXPECT_EQ(device, nullptr) << c.what;
    EXPECT_TRUE(log.Has(Warning(c.check, c.message))) << c.what;
    // rfind with position 0 matches only at the start of the line, and the comparison adds 1 or 0.
    // Exactly one warning proves that later checks did not run: the first row without DMA-BUF
    // import would fail several.
    std::size_t warnings = 0;
    for (const auto& line : log.Lines()) warnings += line.rfind(L"WARNING", 0) == 0;
    EXPECT_EQ(warnings, 1u) << c.what << ": the checks stop at the first failure";
    // The entry is back to its stub: the next call asks the resolver again.
    EXPECT_FALSE(IsGLEntryResolved(32)) << c.what;
    // Read after Create has returned, so the lookups made during the checks are not counted. The
    // direct call below must then add exactly one.
    const int before = egl_asked["glGetString"];
    gl.glGetString(GL_VENDOR);
    EXPECT_EQ(egl_asked["glGetString"], before + 1) << c.what;
  }
}

TEST_F(EglDeviceTest, DmaBufImportsOncePerBufferAndAFailureLeavesNameZero) {
  auto device = GraphicsDeviceOpenGL2WithEGL::Create(Window(), &ScriptedResolver);
  ASSERT_NE(device, nullptr);
  auto texture = device->CreateTexture(4, 4, kPixelFormatBgra, 1);
  // A cast to a reference throws if the texture is of another type, so the test ends here rather
  // than going on with a null pointer.
  auto& egl_texture = dynamic_cast<TextureOpenGL2WithEGL&>(*texture);
  // Fetched once and read again after later imports. Draw lists hold this pointer, so the texture
  // has to update the handle in place when its GL name changes.
  const auto* handle = static_cast<const TextureHandle*>(texture->GetNativeHandle());
  const GLuint storage_name = egl_texture.Name();
  const auto is_texture = RealGL<GLboolean (*)(GLuint)>("glIsTexture");

  // The frame shares this data, so assigning buffer->buffer_id below changes what the same frame
  // object shows to the next Update.
  auto buffer = std::make_shared<ImageDMABUF::Data>(ImageDMABUF::Data{4, 4, 0x34325241, 17, 8, 16, 1});
  const ImageDMABUF frame(buffer);
  ASSERT_TRUE(texture->Update(&frame));
  ASSERT_EQ(script.created.size(), 1u);
  // Keys alternate with values and the order counts. The frame's 17, 8 and 16 must arrive
  // unchanged in the second half, just before the terminator.
  const std::vector<EGLAttrib> expected = {0x3271, 0x34325241, 0x3057, 4, 0x3056, 4, 0x3272, 17,
                                           0x3273, 8, 0x3274, 16, 0x3038};
  EXPECT_EQ(script.created[0], expected);
  EXPECT_FALSE(is_texture(storage_name)) << "the old storage is deleted";
  EXPECT_NE(egl_texture.Name(), 0u);
  EXPECT_EQ(handle->name, egl_texture.Name());
  ASSERT_EQ(script.targeted.size(), 1u);
  EXPECT_EQ(script.targeted[0].first, static_cast<GLenum>(GL_TEXTURE_2D));

  EXPECT_TRUE(texture->Update(&frame));
  EXPECT_EQ(script.created.size(), 1u) << "the same buffer is not imported again";

  // Nothing but the id changes, which shows that the id alone decides whether a buffer is imported
  // again.
  buffer->buffer_id = 2;
  const GLuint first_import = egl_texture.Name();
  ASSERT_TRUE(texture->Update(&frame));
  EXPECT_EQ(script.created.size(), 2u);
  // The second import received 0x1001, and the image it replaced, 0x1000, is destroyed during the
  // Update without waiting for a present.
  EXPECT_EQ(script.destroyed, (std::vector<EGLImage>{reinterpret_cast<EGLImage>(0x1000)}));
  EXPECT_FALSE(is_texture(first_import));

  LogCapture log;
  script.create_image_fails = true;
  buffer->buffer_id = 3;
  // The import is tried and refused, and the texture ends up without a name: it does not keep
  // showing the previous buffer.
  EXPECT_FALSE(texture->Update(&frame));
  EXPECT_TRUE(log.Has(L"ERROR <TextureOpenGL2WithEGL::SetTextureDataEGL> Failed to import EGL "
                      L"image: 12297"));
  EXPECT_EQ(egl_texture.Name(), 0u);
  EXPECT_EQ(handle->name, 0u) << "no deleted name is left in the handle";

  // A later buffer imports again; the image it makes goes after the present that follows death.
  script.create_image_fails = false;
  buffer->buffer_id = 4;
  ASSERT_TRUE(texture->Update(&frame));
  // Forgets the images destroyed by the earlier updates, so that what follows shows just the
  // effect of the texture's death.
  script.destroyed.clear();
  texture.reset();
  EXPECT_TRUE(script.destroyed.empty());
  device->PresentAndFlush();
  // 0x1002 is the third image made: buffers 1 and 2 took 0x1000 and 0x1001, and the refused buffer
  // 3 took none.
  EXPECT_EQ(script.destroyed, (std::vector<EGLImage>{reinterpret_cast<EGLImage>(0x1002)}));

  // Byte arrays still upload through the plain path.
  auto plain = device->CreateTexture(1, 1, kPixelFormatBgra, 1);
  const std::uint8_t pixel[4] = {1, 2, 3, 4};
  const ImageByteArrayRef view({1, 1}, PixelFormat::kBgra, pixel);
  EXPECT_TRUE(plain->Update(&view));
}

TEST(GLVersionTest, ParsesMajorAndMinorOfTheWholeText) {
  struct Case {
    const char* text;
    bool ok;
    int major;
    int minor;
  };
  // A readable version is two numbers joined by a dot, followed by the end of the text or a space.
  // A third part, a missing minor number, a leading space or a number too large for an int makes
  // it unreadable.
  const Case cases[] = {
      {"1.5", true, 1, 5},
      {"1.4 (DRI2)", true, 1, 4},
      {"4.6 (Compatibility Profile) Mesa 23.0.4", true, 4, 6},
      {"1.10", true, 1, 10},
      {"4.6.0 NVIDIA 535.104.05", false, 0, 0},
      {"4.6 ", true, 4, 6},
      {"4.", false, 0, 0},
      {" 4.6", false, 0, 0},
      {"", false, 0, 0},
      {"99999999999.1", false, 0, 0},
  };
  for (const Case& c : cases) {
    const GLVersion version = ParseGLVersion(c.text);
    EXPECT_EQ(version.ok, c.ok) << c.text;
    // For unreadable texts the zeros in the table are fillers and are not compared.
    if (c.ok) {
      EXPECT_EQ(version.major, c.major) << c.text;
      EXPECT_EQ(version.minor, c.minor) << c.text;
    }
  }
}

TEST(EglDisplayRefusalTest, OnlyEgl15WithDmaBufImportAmongItsNamesMayTryTheEglDevice) {
  struct Case {
    const char* version;
    const char* extensions;
    const wchar_t* refusal;  // null: may try
  };
  // The extension must match as a whole name in the space-separated list, wherever it stands. The
  // version message here repeats the text as given, without the "parsed =" part of the device's
  // own message.
  const Case cases[] = {
      {"1.5", "EGL_KHR_image_base EGL_EXT_image_dma_buf_import", nullptr},
      {"1.5 Mesa 22.3.6", "EGL_EXT_image_dma_buf_import", nullptr},
      {"1.5", "EGL_EXT_image_dma_buf_import_modifiers EGL_EXT_image_dma_buf_import", nullptr},
      {"1.5", "EGL_KHR_image_base EGL_MESA_image_dma_buf_export",
       L"No EGL_EXT_image_dma_buf_import extension"},
      // Another name that merely begins with it is not it.
      {"1.5", "EGL_EXT_image_dma_buf_import_modifiers",
       L"No EGL_EXT_image_dma_buf_import extension"},
      {"1.5", "", L"No EGL_EXT_image_dma_buf_import extension"},
      {"1.4 Mesa", "EGL_EXT_image_dma_buf_import", L"No EGL 1.5! EGL_VERSION = 1.4 Mesa"},
      {"", "EGL_EXT_image_dma_buf_import", L"No EGL 1.5! EGL_VERSION = "},
      {"2.0", "EGL_EXT_image_dma_buf_import", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.version) + " / " + c.extensions);
    const std::optional<std::wstring> refusal = EglDisplayRefusal(c.version, c.extensions);
    if (c.refusal == nullptr) {
      EXPECT_EQ(refusal, std::nullopt);
    } else {
      EXPECT_EQ(refusal, std::optional<std::wstring>(c.refusal));
    }
  }
}

TEST(GpuBlacklistTest, RulesApplyByContextAndCaseInsensitivePatterns) {
  using Pairs = std::set<std::pair<std::int32_t, std::int32_t>>;
  struct Case {
    const char* renderer;
    const char* vendor;
    std::int32_t context;
    Pairs second_pairs;
  };
  // Differences in letter case do not matter, and the same GPU gives pairs for context 0 but none
  // for context 1. "HD 7700" and "HD 6900" match where "HD 8700" does not.
  const Case cases[] = {
      {"Mesa Intel(R) HD Graphics 4600 (HSW GT2)", "Intel", 0, {{2, 1}}},
      {"mesa intel(r) hd graphics 4600", "Intel", 0, {{2, 1}}},
      {"Mesa Intel(R) HD Graphics 4600 (HSW GT2)", "Intel", 1, {}},
      {"AMD Radeon", "AMD Radeon HD 7700", 0, {{1, 1}, {2, 1}}},
      {"AMD Radeon", "amd radeon hd 6900", 0, {{1, 1}, {2, 1}}},
      {"AMD Radeon", "AMD Radeon HD 7700", 1, {}},
      {"AMD Radeon", "AMD Radeon HD 8700", 0, {}},
      {"HD Graphics 4600", "AMD Radeon HD 7700", 0, {{1, 1}, {2, 1}}},
      {"llvmpipe (LLVM 15.0.6, 256 bits)", "Mesa", 0, {}},
  };
  for (const Case& c : cases) {
    const GpuBlacklistResult result = EvaluateGpuBlacklist({c.renderer, c.vendor}, c.context);
    EXPECT_EQ(result.second_pairs, c.second_pairs) << c.renderer << " / " << c.vendor;
    EXPECT_TRUE(result.forbidden_features.empty()) << "EGL is never forbidden";
    EXPECT_TRUE(result.second_features.empty());
    EXPECT_TRUE(result.first_pairs.empty());
  }
  EXPECT_EQ(GetGpuBlacklist().size(), 2u);
  // Equal addresses show that calls share one list instead of building a copy each time.
  EXPECT_EQ(&GetGpuBlacklist(), &GetGpuBlacklist());
}

TEST_F(EglDeviceTest, DmaBufFramesGivenThroughSetImageImportOncePerBuffer) {
  auto device = GraphicsDeviceOpenGL2WithEGL::Create(Window(), &ScriptedResolver);
  ASSERT_NE(device, nullptr);
  auto texture = device->CreateTexture(4, 4, kPixelFormatBgra, 1);
  auto& egl_texture = dynamic_cast<TextureOpenGL2WithEGL&>(*texture);
  // The same values as in the Update test above, so both ways in must produce the same attribute
  // list.
  const DmaBufFrame first{.fd = 17,
                          .offset = 8,
                          .pitch = 16,
                          .width = 4,
                          .height = 4,
                          .drm_fourcc = 0x34325241,
                          .buffer_id = 1};
  DmaBufFrame second = first;
  second.buffer_id = 2;
  ImageFrameSet frames;
  // SetImage receives the set and an index into it. The two frames differ in buffer_id alone, so
  // moving from index 0 to 1 must import, while repeating index 0 must not.
  frames.frames = {ImageFrame{first, {}}, ImageFrame{second, {}}};

  ASSERT_TRUE(texture->SetImage({&frames, 0}));
  ASSERT_EQ(script.created.size(), 1u);
  EXPECT_EQ(script.created[0], (std::vector<EGLAttrib>{0x3271, 0x34325241, 0x3057, 4, 0x3056, 4,
                                                       0x3272, 17, 0x3273, 8, 0x3274, 16, 0x3038}));
  const GLuint imported = egl_texture.Name();
  EXPECT_NE(imported, 0u);
  ASSERT_TRUE(texture->SetImage({&frames, 0}));
  EXPECT_EQ(script.created.size(), 1u) << "the same buffer again is not imported";
  ASSERT_TRUE(texture->SetImage({&frames, 1}));
  EXPECT_EQ(script.created.size(), 2u);
  EXPECT_EQ(script.destroyed, (std::vector<EGLImage>{reinterpret_cast<EGLImage>(0x1000)}));
  EXPECT_NE(egl_texture.Name(), imported);

  // A refused import still leaves the frame in the holder.
  LogCapture log;
  script.create_image_fails = true;
  // Overwrites frame 0 inside the set with an id not seen before, so the holder cannot take it for
  // the buffer it already has and an import is attempted.
  frames.frames[0].picture = DmaBufFrame{.buffer_id = 3};
  EXPECT_FALSE(texture->SetImage({&frames, 0}));
  EXPECT_EQ(texture->Holder().DmaBufData()->buffer_id, 3);
  EXPECT_TRUE(log.HasContaining(L"Failed to import EGL image"));
}

}  // namespace
}  // namespace quor::appcore
