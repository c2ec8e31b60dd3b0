// The EGL device's checks and the GPU blacklist.
#include "appcore/graphics/egl_checks.h"

#include "appcore/graphics/gl_entry_points.h"
#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <dlfcn.h>

#include <charconv>
#include <cwctype>
#include <regex>
#include <sstream>

#include "appcore/framework/generic_log.h"
#include "appcore/graphics/texture_gl2.h"
#include "appcore/graphics/x11_window_manager.h"
#include "core/text/encoding.h"

namespace quor::appcore {

using generic::logging::GenericLogLevel;
using generic::logging::Log;
using generic::logging::LogFormatted;

namespace {

// Decides whether the EGL device can be used and which GPU features are ruled out. EglDisplayProbe
// asks before a context exists, through its own handle on the EGL library, and leaves a refusal
// text when the answer is no. GraphicsDeviceOpenGL2WithEGL::Create asks again with a context
// current: it sets the resolvers, runs the version, extension and vendor checks in turn, and gives
// a device only if all pass. Both ways share ParseGLVersion, which turns missing or odd version
// strings into a version that is not ok.
std::string Text(const void* text) {
  return text == nullptr ? std::string() : std::string(static_cast<const char*>(text));
}

std::wstring Decoded(const std::string& text) {
  return DecodeToString<Encoding::Utf8>(BinaryStringView(text),
                                        quor::detail::BaseReplacePolicy<wchar_t>(L'?'));
}

std::wstring Upper(std::wstring text) {
  for (wchar_t& c : text) c = static_cast<wchar_t>(std::towupper(static_cast<wint_t>(c)));
  return text;
}

// An absent pattern accepts every name. regex_match needs the whole name to fit, so a rule that
// looks for a part of it must have ".*" on both sides.
bool Matches(const std::optional<std::string>& pattern, const std::string& name) {
  if (!pattern) return true;
  const std::regex expression(*pattern, std::regex::ECMAScript | std::regex::icase);
  return std::regex_match(name, expression);
}

template <typename Set>
void Merge(Set& into, const Set& from) {
  into.insert(from.begin(), from.end());
}

}  // namespace

const std::vector<GpuBlacklistRule>& GetGpuBlacklist() {
  static const std::vector<GpuBlacklistRule> rules = {
      {std::nullopt, ".*Radeon.*[67]\\d00.*", std::set<std::int32_t>{0}, {}, {}, {},
       {{1, 1}, {2, 1}}},
      {".*HD Graphics 4600.*", std::nullopt, std::set<std::int32_t>{0}, {}, {}, {}, {{2, 1}}},
  };
  return rules;
}

// Returns the union of what all matching rules forbid, not just the first match. Within a rule
// every condition that is present must hold.
GpuBlacklistResult EvaluateGpuBlacklist(const AdapterInfo& adapter, std::int32_t context) {
  GpuBlacklistResult result;
  for (const GpuBlacklistRule& rule : GetGpuBlacklist()) {
    // A rule without any condition would otherwise match every adapter in every context.
    if (!rule.renderer_pattern && !rule.vendor_pattern && !rule.contexts) continue;
    // The context is tested before the names, which spares building the regular expressions for
    // rules of other contexts.
    if (rule.contexts && rule.contexts->count(context) == 0) continue;
    if (!Matches(rule.renderer_pattern, adapter.renderer)) continue;
    if (!Matches(rule.vendor_pattern, adapter.vendor)) continue;
    Merge(result.forbidden_features, rule.forbidden_features);
    Merge(result.second_features, rule.second_features);
    Merge(result.first_pairs, rule.first_pairs);
    Merge(result.second_pairs, rule.second_pairs);
  }
  return result;
}

GLVersion ParseGLVersion(const std::string& text) {
  static const std::regex pattern(R"((\d+)\.(\d+)( .*)?)", std::regex::ECMAScript);
  std::smatch match;
  if (!std::regex_match(text, match, pattern)) return {};
  GLVersion version;
  for (auto [group, out] : {std::pair{1, &version.major}, std::pair{2, &version.minor}}) {
    const std::string digits = match[group].str();
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), *out);
    // Digits alone may still overflow the number. A fresh version is returned then, so no caller
    // sees a half-filled one.
    if (error != std::errc() || end != digits.data() + digits.size()) return {};
  }
  version.ok = true;
  return version;
}

// Returns the reason the display cannot be used, or nullopt when it can.
std::optional<std::wstring> EglDisplayRefusal(const std::string& version,
                                              const std::string& extensions) {
  const GLVersion parsed = ParseGLVersion(version);
  // Pairs compare the major number first: 1.4 is refused, but 2.0 passes although its minor number
  // is below 5.
  if (!parsed.ok || std::pair(parsed.major, parsed.minor) < std::pair(1, 5)) {
    return L"No EGL 1.5! EGL_VERSION = " + Decoded(version);
  }
  std::istringstream names(extensions);
  for (std::string name; names >> name;) {
    // Whole names are compared, so a longer one such as EGL_EXT_image_dma_buf_import_modifiers
    // does not count as this extension.
    if (name == "EGL_EXT_image_dma_buf_import") return std::nullopt;
  }
  return std::wstring(L"No EGL_EXT_image_dma_buf_import extension");
}

EglDisplayProbe::EglDisplayProbe() {
  // Without direct rendering the display's EGL is a software one: initialising it would load the
  // driver (and compiler) only to learn that nothing can be imported.
  switch (x11::DefaultDisplayDirectRendering()) {
    case x11::DirectRendering::kNoDisplay:
      refusal_ = L"No X display";
      return;
    case x11::DirectRendering::kNone:
      refusal_ = L"No DRI3 or DRI2 extension on the X display";
      return;
    case x11::DirectRendering::kOffered:
      break;
  }
  // Resolved here, without the context-bound table: no context exists yet.
  library_ = ::dlopen("libEGL.so.1", RTLD_NOW | RTLD_LOCAL);
  if (library_ == nullptr) {
    refusal_ = L"No libEGL.so.1";
    return;
  }
  const auto get_display =
      reinterpret_cast<PFNEGLGETPLATFORMDISPLAYPROC>(::dlsym(library_, "eglGetPlatformDisplay"));
  const auto initialize =
      reinterpret_cast<PFNEGLINITIALIZEPROC>(::dlsym(library_, "eglInitialize"));
  const auto query = reinterpret_cast<PFNEGLQUERYSTRINGPROC>(::dlsym(library_, "eglQueryString"));
  // eglGetPlatformDisplay became a core function with EGL 1.5, so an older library can fail here
  // before any version is read.
  if (get_display == nullptr || initialize == nullptr || query == nullptr) {
    refusal_ = L"No EGL 1.5 entry points";
    return;
  }
  // Its own connection to the default X display: the probe outlives no window and shares none.
  EGLDisplay display = get_display(EGL_PLATFORM_X11_KHR, EGL_DEFAULT_DISPLAY, nullptr);
  EGLint major = 0;
  EGLint minor = 0;
  if (display == EGL_NO_DISPLAY || initialize(display, &major, &minor) != EGL_TRUE) {
    refusal_ = L"No EGL display";
    return;
  }
  // Stored only after initialisation succeeded, since the destructor terminates whatever display
  // is stored here.
  display_ = display;
  refusal_ =
      EglDisplayRefusal(Text(query(display, EGL_VERSION)), Text(query(display, EGL_EXTENSIONS)));
}

EglDisplayProbe::~EglDisplayProbe() {
  // The display is terminated before the library is closed, because eglTerminate is looked up in
  // that library. A stored display implies an open library; after an early refusal either may be
  // null.
  if (display_ != nullptr) {
    if (const auto terminate =
            reinterpret_cast<PFNEGLTERMINATEPROC>(::dlsym(library_, "eglTerminate"))) {
      terminate(display_);
    }
  }
  if (library_ != nullptr) ::dlclose(library_);
}

// Asks the display of the context current on this thread. A null answer becomes an empty string,
// which fails to parse and takes the first warning.
bool GraphicsDeviceOpenGL2WithEGL::IsEGLVersionOk() {
  constexpr const char* kScope = "GraphicsDeviceOpenGL2WithEGL::IsEGLVersionOk";
  const std::string text = Text(egl.eglQueryString(egl.eglGetCurrentDisplay(), EGL_VERSION));
  const GLVersion version = ParseGLVersion(text);
  if (!version.ok) {
    LogFormatted(GenericLogLevel::kWarning, kScope,
                 L"GLAD Error: failed to get EGL version, EGL_VERSION = %1%", Decoded(text));
    return false;
  }
  if (std::pair(version.major, version.minor) >= std::pair(1, 5)) return true;
  LogFormatted(GenericLogLevel::kWarning, kScope, L"No EGL 1.5! EGL_VERSION = %1%, parsed = %2%.%3%",
               Decoded(text), version.major, version.minor);
  return false;
}

bool GraphicsDeviceOpenGL2WithEGL::IsOpenGLVersionOk() {
  constexpr const char* kScope = "GraphicsDeviceOpenGL2WithEGL::IsOpenGLVersionOk";
  const std::string text = Text(gl.glGetString(GL_VERSION));
  const GLVersion version = ParseGLVersion(text);
  if (!version.ok) {
    LogFormatted(GenericLogLevel::kWarning, kScope,
                 L"GLAD Error: failed to get GL version, GL_VERSION = %1%", Decoded(text));
    return false;
  }
  // Compared as pairs, so 4.1 is refused while 4.2 and 5.0 pass.
  if (std::pair(version.major, version.minor) >= std::pair(4, 2)) return true;
  LogFormatted(GenericLogLevel::kWarning, kScope,
               L"No OpenGL 4.2+! GL_VERSION = %1%, parsed = %2%.%3%", Decoded(text),
               version.major, version.minor);
  Log(GenericLogLevel::kInfo,
      L"OpenGL 4.2+ is required as a proof of hardware being recent enough to support "
      L"accelerated video decoding",
      kScope);
  // The fallback is only logged here; returning false makes Create give no device, and the choice
  // of another is left to its caller.
  Log(GenericLogLevel::kDebug, L"Falling back to GLX", kScope);
  return false;
}

// Only the first missing piece is logged. In a core profile context glGetString gives null for
// GL_EXTENSIONS, which reads here as an empty list and so as a missing GL_OES_EGL_image.
bool GraphicsDeviceOpenGL2WithEGL::HasRequiredExtensions(ProcResolver resolver) {
  constexpr const char* kScope = "GraphicsDeviceOpenGL2WithEGL::HasRequiredExtensions";
  const std::string egl_extensions =
      Text(egl.eglQueryString(egl.eglGetCurrentDisplay(), EGL_EXTENSIONS));
  const std::string gl_extensions = Text(gl.glGetString(GL_EXTENSIONS));
  const wchar_t* missing = nullptr;
  if (egl_extensions.find("EGL_EXT_image_dma_buf_import") == std::string::npos) {
    missing = L"No EGL_EXT_image_dma_buf_import extension";
  } else if (gl_extensions.find("GL_OES_EGL_image") == std::string::npos) {
    // The extension is tested as well as the function, because a resolver may return a pointer for
    // a function the driver does not support.
    missing = L"No GL_OES_EGL_image extension";
  } else if (resolver == nullptr || resolver("glEGLImageTargetTexture2DOES") == nullptr) {
    missing = L"No glEGLImageTargetTexture2DOES function";
  }
  if (missing == nullptr) return true;
  Log(GenericLogLevel::kWarning, missing, kScope);
  return false;
}

bool GraphicsDeviceOpenGL2WithEGL::IsVendorAllowed() {
  // Upper-casing makes the search ignore case, so a vendor string with "Intel" is found as
  // "INTEL".
  const std::wstring vendor = Upper(Decoded(Text(gl.glGetString(GL_VENDOR))));
  if (vendor.find(L"INTEL") != std::wstring::npos || vendor.find(L"AMD") != std::wstring::npos) {
    return true;
  }
  Log(GenericLogLevel::kWarning, L"Not a whitelisted GPU vendor, won't create EGL context",
      "GraphicsDeviceOpenGL2WithEGL::IsVendorAllowed");
  return false;
}

// The window's context must be current on the calling thread, as the checks query the current
// display and context. Null means the device was refused.
std::unique_ptr<GraphicsDeviceOpenGL2WithEGL> GraphicsDeviceOpenGL2WithEGL::Create(
    GLFWwindow* window, ProcResolver resolver) {
  if (resolver == nullptr) resolver = &glfwGetProcAddress;
  SetEGLProcResolver(resolver);
  SetGLProcResolver(resolver);
  // Taken before LogRendererInfo and the checks, so that a refusal can put back the entry as it
  // was before they used it.
  const auto remembered_get_string = gl.glGetString;
  LogRendererInfo();
  // The order matters for the log: the first failing check ends the chain, so the later ones
  // neither run nor warn.
  if (!IsEGLVersionOk() || !IsOpenGLVersionOk() || !HasRequiredExtensions(resolver) ||
      !IsVendorAllowed()) {
    // The next call resolves again, against whatever context is current then.
    gl.glGetString = remembered_get_string;
    return nullptr;
  }
  auto adapter = ReadAdapterInfo();
  if (!adapter) return nullptr;
  std::unique_ptr<GraphicsDeviceOpenGL2WithEGL> device(
      new GraphicsDeviceOpenGL2WithEGL(window, std::move(*adapter)));
  device->supported_image_sources_.emplace_back(4, 4);
  return device;
}

void GraphicsDeviceOpenGL2WithEGL::Present() {
  EndWarmUp();
  // Another context may be current on this thread, and the base class is to present with this
  // window's.
  glfwMakeContextCurrent(Window());
  GraphicsDeviceOpenGL2::Present();
}

std::unique_ptr<Texture> GraphicsDeviceOpenGL2WithEGL::CreateTextureFromGL(
    std::int32_t width, std::int32_t height, std::int32_t pixel_format, std::uint32_t name) {
  return std::make_unique<TextureOpenGL2WithEGL>(this, width, height, pixel_format, name);
}

}  // namespace quor::appcore
