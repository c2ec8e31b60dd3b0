// The double-start preventers.
#include "appcore/system/double_start_preventer.h"

#include <cstdio>
#include <stdexcept>

#include "appcore/framework/generic_log.h"
#include "appcore/system/dbus_connection.h"
#include "appcore/system/window_system.h"
#include "core/runtime/child_process.h"
#include "core/runtime/filesystem.h"
#include "core/text/encoding.h"
#include "core/text/format.h"

namespace quor::appcore {

namespace {

namespace logging = generic::logging;
using logging::GenericLogLevel;

// Detects a second instance of the application through a named mutex and asks the window system to
// bring the first instance's window forward. CreateDoubleStartPreventer chooses the class by
// window system; the X11 and Wayland classes inherit the same mutex logic and differ in how they
// raise a window. The guard lives in held_mutex_, which IsDoubleStart or SetDoubleStartPrevention
// fills and ReleaseGuard empties. Names and titles come in as UTF-8 and pass through DecodeUtf8
// before use. A guard that cannot be used is logged and lets the run go on.
constexpr char kBusName[] = "com.quor.appcore.DoubleStart";

// The result is a view into the caller's bytes, so it must not outlive them. "Installer\0x" gives
// "Installer"; text without a NUL comes back whole.
std::string_view UpToNul(std::string_view text) {
  const std::size_t nul = text.find('\0');
  return nul == std::string_view::npos ? text : text.substr(0, nul);
}

// The cut comes before the decoding, so nothing behind a NUL reaches a mutex name, a command
// argument or a script. Invalid bytes collapse to '?': "a\xFF" and "a\xFE" both become "a?".
std::wstring DecodeUtf8(std::string_view text) {
  const std::string_view bytes = UpToNul(text);
  return DecodeToString<Encoding::Utf8>(BinaryStringView(bytes.data(), bytes.size()),
                                        detail::BaseReplacePolicy<wchar_t>(L'?'));
}

// The text as the body of a single-quoted script string: nothing in it can end the string.
std::wstring QuoteForScript(const std::wstring& text) {
  std::wstring quoted;
  quoted.reserve(text.size());
  for (const wchar_t c : text) {
    switch (c) {
      // The loop reads the input and appends only to the output, so a backslash added as an escape
      // is never escaped again: it's becomes it\'s.
      case L'\\':
        quoted += L"\\\\";
        break;
      case L'\'':
        quoted += L"\\'";
        break;
      case L'\n':
        quoted += L"\\n";
        break;
      case L'\r':
        quoted += L"\\r";
        break;
      default:
        if (c < 0x20 || c == 0x7F || c == 0x2028 || c == 0x2029) {
          // A backslash, the letter u, four hex digits and the terminator need seven places. Four
          // digits are enough, as no value above 0x2029 gets here.
          wchar_t escape[8];
          std::swprintf(escape, 8, L"\\u%04X", static_cast<unsigned>(c));
          quoted += escape;
        } else {
          quoted += c;
        }
    }
  }
  return quoted;
}

// One string argument, the script.
class ShellEvalCall final : public dbus::IMarshallable {
 public:
  explicit ShellEvalCall(std::string script) : script_(std::move(script)) {}
  bool AppendArguments(dbus::AppendContext& context) override {
    return dbus::internals::MType<std::string>(script_).AppendTo(context);
  }

 private:
  // The call owns its script, so the text stays alive while the message is built and sent.
  std::string script_;
};

// The guard could not be used for another reason than a running instance: the run goes on
// without it.
void LogNoGuard(const std::wstring& mutex_name, const std::wstring& reason, const char* scope) {
  logging::Log(
      GenericLogLevel::kWarning,
      Format(L"Double start guard %1% not taken, going on without it: %2%", mutex_name, reason),
      scope);
}

const dbus::MethodCallAddress& ShellEvalAddress() {
  // Built on the first call and kept until the program ends, so the returned reference stays
  // valid.
  static const dbus::MethodCallAddress address{"org.gnome.Shell", "/org/gnome/Shell",
                                               "org.gnome.Shell", "Eval"};
  return address;
}

}  // namespace

// "Installer" gives "Installer_mutex" and "Installer_system_mutex". Copies of the application find
// each other only through these texts, so they must pass the same name.
MutexDoubleStartPreventer::MutexDoubleStartPreventer(std::string_view name) {
  const std::wstring decoded = DecodeUtf8(name);
  mutex_name_ = Format(L"%1%_mutex", decoded);
  system_mutex_name_ = Format(L"%1%_system_mutex", decoded);
}

MutexDoubleStartPreventer::~MutexDoubleStartPreventer() { ReleaseGuard(); }

void MutexDoubleStartPreventer::ReleaseGuard() noexcept {
  // Calling this again is harmless: the Wayland destructor calls it first, and the base destructor
  // then finds nothing held and logs nothing.
  if (held_mutex_) {
    logging::Log(GenericLogLevel::kInfo, L"Unset double start",
                 "MutexDoubleStartPreventer::~MutexDoubleStartPreventer");
    held_mutex_.reset();
  }
}

bool MutexDoubleStartPreventer::IsDoubleStart() {
  constexpr char kScope[] = "MutexDoubleStartPreventer::IsDoubleStart";
  logging::Log(GenericLogLevel::kDebug, L"Check if double start", kScope);
  NamedMutex::Attempt attempt = NamedMutex::TryCreateChecked(mutex_name_, 0);
  if (attempt.busy) {
    logging::Log(GenericLogLevel::kInfo, L"Double start detected", kScope);
    return true;
  }
  // Only another running instance makes a double start: a guard that cannot be used at all (a
  // lock folder planted by somebody else, say) must not keep the user from working.
  if (!attempt.owner) {
    LogNoGuard(mutex_name_, attempt.error, kScope);
    return false;
  }
  // The attempt is a local; moving its owner into the member is what keeps the guard after the
  // return.
  held_mutex_ = std::move(attempt.owner);
  return false;
}

bool MutexDoubleStartPreventer::SetDoubleStartPrevention() {
  constexpr char kScope[] = "MutexDoubleStartPreventer::SetDoubleStartPrevention";
  logging::Log(GenericLogLevel::kDebug, L"SetDoubleStartPrevention", kScope);
  // After an IsDoubleStart that took the guard, the work is already done, and the system mutex is
  // not touched.
  if (held_mutex_) {
    logging::Log(GenericLogLevel::kInfo,
                 Format(L"Double start already set, by mutex %1% ", mutex_name_), kScope);
    return true;
  }
  // This local stays held until the function returns, on whichever path, so one process at a time
  // sets the guard.
  NamedMutex::Attempt system_mutex = NamedMutex::TryCreateChecked(system_mutex_name_, 0);
  if (system_mutex.busy) {
    logging::Log(GenericLogLevel::kWarning, L"Set double start mutex not locked", kScope);
    return false;
  }
  if (!system_mutex.owner) {
    LogNoGuard(system_mutex_name_, system_mutex.error, kScope);
    return true;
  }
  logging::Log(GenericLogLevel::kDebug,
               Format(L"Set double start prevention by mutex %1%", mutex_name_), kScope);
  // The system mutex is still held during this wait; another process that calls this function
  // meanwhile finds it busy and gets false.
  NamedMutex::Attempt instance = NamedMutex::TryCreateChecked(mutex_name_, -1);
  if (!instance.owner) {
    LogNoGuard(mutex_name_, instance.error, kScope);
    return true;
  }
  held_mutex_ = std::move(instance.owner);
  logging::Log(GenericLogLevel::kDebug, L"SetDoubleStartPrevention ok!", kScope);
  return true;
}

void X11DoubleStartPreventer::ShowExistingWindow(std::string_view title) {
  try {
    // Started directly with its arguments: a title with quotes or "$(...)" stays one argument.
    Process wmctrl =
        Process::Start(ProcessStartOptions(L"wmctrl", {L"-a", DecodeUtf8(title)}).SetFlags(0));
    // The outcome is not examined: a title that matches no window ends like a successful call.
    wmctrl.Wait();
  } catch (...) {
    // No wmctrl, or it could not run: the existing window simply stays where it is.
  }
}

// The base only computes names, so a bus failure thrown from here leaves no guard taken.
WaylandDoubleStartPreventer::WaylandDoubleStartPreventer(std::string_view name)
    : MutexDoubleStartPreventer(name),
      bus_(std::make_unique<dbus::Dbus>(kBusName, dbus::kSessionBus)) {}

WaylandDoubleStartPreventer::~WaylandDoubleStartPreventer() {
  // The bus connection goes before the guard, so an instance that takes the freed guard does not
  // meet this one's connection.
  bus_.reset();
  ReleaseGuard();
}

std::string WaylandDoubleStartPreventer::MakeActivationScript(std::string_view title) {
  static constexpr wchar_t kScript[] =
      L"\n      global.get_window_actors()\n        .map(a => a.meta_window)\n"
      L"        .map(w => ({ title: w.get_title(), meta_w: w }))\n"
      L"        .filter(function (window_info) { return window_info.title === '%1%' })[0]\n"
      L"        .meta_w.activate(this)\n";
  // Quoting keeps the title inside its literal: Bob's is compared as 'Bob\'s'. The filter wants an
  // exact match and the script activates the first window that passes.
  const std::wstring script = Format(kScript, QuoteForScript(DecodeUtf8(title)));
  logging::Log(GenericLogLevel::kInfo, Format(L"Executable line %1%", script),
               "WaylandDoubleStartPreventer::ShowExistingWindow");
  return ToUtf8(script);
}

void WaylandDoubleStartPreventer::ShowExistingWindow(std::string_view title) {
  ShellEvalCall call(MakeActivationScript(title));
  bus_->Send(dbus::internals::MethodCallMessage(ShellEvalAddress(), call));
}

std::unique_ptr<DoubleStartPreventer> CreateDoubleStartPreventer(std::string_view name) {
  // The guard asks the collector on its own, not through a collection pass.
  switch (informers::WindowSystemCollector().Detect()->Type()) {
    case informers::WindowSystemType::kWayland:
      try {
        return std::make_unique<WaylandDoubleStartPreventer>(name);
      } catch (const std::runtime_error& e) {
        // A session without a usable session bus must not stop the application from starting.
        logging::Log(GenericLogLevel::kWarning,
                     Format(L"No session bus for the Wayland double-start check (%1%): starting "
                            L"without it",
                            e),
                     "appcore::CreateDoubleStartPreventer");
        // The null preventer reports no double start, so such a session runs without any check.
        return std::make_unique<NullDoubleStartPreventer>();
      }
    case informers::WindowSystemType::kXOrgServer:
      return std::make_unique<X11DoubleStartPreventer>(name);
    default:
      return std::make_unique<NullDoubleStartPreventer>();
  }
}

}  // namespace quor::appcore
