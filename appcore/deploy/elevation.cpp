// The re-launch through pkexec, the elevation options and the update lock.
#include "appcore/deploy/elevation.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <exception>
#include <map>
#include <mutex>
#include <string>

#include "appcore/deploy/elevated_copy.h"
#include "appcore/deploy/error_sink.h"
#include "appcore/deploy/platform_dirs.h"
#include "appcore/deploy/root_check.h"
#include "appcore/framework/generic_log.h"
#include "core/config/mask_secrets.h"
#include "core/runtime/child_process.h"
#include "core/runtime/process_info.h"
#include "core/text/encoding.h"
#include "core/text/format.h"

namespace quor::appcore::elevation {

namespace {

namespace logging = generic::logging;
using logging::GenericLogLevel;

constexpr char kUpScope[] = "Elevation::Up";
constexpr char kReadScope[] = "(anonymous class)::operator()";
constexpr char kGuardScope[] = "ExceptionLogFunc::Error";

constexpr wchar_t kStateName[] = L"privilege_elevation_state";
constexpr wchar_t kForceName[] = L"force_use_uac_privilege";
constexpr wchar_t kMacosName[] = L"macos_elevation_with_privileges";
constexpr wchar_t kStateType[] = L"quor::appcore::elevation::ElevationState";

constexpr wchar_t kUpdateLockId[] = L"f44afbc3-652a-4ac9-89ec-37de619682ab";

// The inner shell runs env, and through it the niced installer, in the background and exits at
// once. The installer keeps pkexec's standard input (a non-interactive shell would give a
// background command /dev/null) for the secrets line, and its standard output, a pipe to Up, for
// the start line; its errors go nowhere.
constexpr wchar_t kScript[] = L"\"$@\" <&0 2>/dev/null &";
constexpr wchar_t kFixedPath[] = L"PATH=/usr/sbin:/usr/bin:/sbin:/bin:/root/bin";
constexpr wchar_t kFixedShell[] = L"SHELL=/bin/bash";

// pkexec's codes for an authorisation that was refused or dismissed.
constexpr int kNotAuthorized = 126;
constexpr int kDismissed = 127;


const std::vector<std::wstring>& KeptNames() {
  static const std::vector<std::wstring> names = {
      L"DISPLAY",         L"XAUTHORITY",          L"XDG_SESSION_ID",
      L"XDG_SESSION_TYPE", L"XDG_CURRENT_DESKTOP", L"XDG_RUNTIME_DIR",
      L"DBUS_SESSION_BUS_ADDRESS", L"LANG",        L"LANGUAGE",
  };
  return names;
}

bool Kept(const std::wstring& name) {
  if (name.rfind(L"LC_", 0) == 0) return true;
  for (const std::wstring& kept : KeptNames()) {
    if (name == kept) return true;
  }
  return false;
}

const OptionArgument* FindRecord(const std::vector<OptionArgument>& arguments,
                                 const wchar_t* name) {
  for (const OptionArgument& argument : arguments) {
    if (argument.name == name) return &argument;
  }
  return nullptr;
}

void ReadFlag(const std::vector<OptionArgument>& arguments, const wchar_t* name,
              std::optional<bool>& member) {
  const OptionArgument* found = FindRecord(arguments, name);
  if (found != nullptr && found->hasValue) member = found->valueText == L"true";
}

OptionArgument FlagRecord(const wchar_t* name, const std::optional<bool>& value) {
  OptionArgument record;
  record.name = name;
  record.typeName = L"bool";
  record.valueText = value ? (*value ? L"true" : L"false") : L"null";
  record.kind = OptionKind::Switch;
  record.hasValue = value.has_value();
  return record;
}

// "[ a, b ]"
std::wstring ListText(const std::vector<std::wstring>& items) {
  std::wstring text = L"[ ";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i != 0) text += L", ";
    text += items[i];
  }
  return text + L" ]";
}

enum class StartAnswer { kStarted, kFailed, kEnded, kTimedOut };

// The most the copy's failure line may hold.
constexpr std::size_t kFailedLineLimit = 4096;

// True while `seen` can still become `expected`.
bool MayBecome(const std::string& seen, const std::string& expected) {
  const std::size_t n = std::min(seen.size(), expected.size());
  return seen.compare(0, n, expected, 0, n) == 0;
}

// Reads the copy's standard output (through pkexec's) for the start line, or for the line of a
// copy that failed before it started (kept in `failed`, without its line feed). While pkexec runs
// (the user may still be answering its dialog) there is no limit; once it has ended the copy gets
// the start limit. Standard error is drained meanwhile, so pkexec never blocks on it.
StartAnswer AwaitStartLine(Process& child, std::chrono::milliseconds start_limit,
                           std::string& failed, std::string& folder, std::string& after) {
  using Clock = std::chrono::steady_clock;
  const std::string expected = kStartLine;
  const std::string failure = kFailedPrefix;
  std::string seen;
  const int out = child.StdOutDescriptor();
  int err = child.StdErrDescriptor();
  std::optional<Clock::time_point> deadline;
  for (;;) {
    if (!deadline && child.HasEnded()) {
      deadline = Clock::now() + start_limit;
    }
    int wait_ms = 50;  // how often pkexec's end is looked at
    if (deadline) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now()).count();
      if (left <= 0) return StartAnswer::kTimedOut;
      wait_ms = static_cast<int>(std::min<decltype(left)>(left, 1000));
    }
    pollfd items[2] = {{out, POLLIN, 0}, {err, POLLIN, 0}};
    const int ready = ::poll(items, 2, wait_ms);
    if (ready < 0 && errno != EINTR) return StartAnswer::kEnded;
    if (ready <= 0) continue;
    char buffer[256];
    if (err >= 0 && items[1].revents != 0) {
      const ssize_t got = ::read(err, buffer, sizeof buffer);
      if (got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN)) err = -1;
    }
    if (items[0].revents != 0) {
      const ssize_t got = ::read(out, buffer, sizeof buffer);
      if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (got <= 0) return StartAnswer::kEnded;
      seen.append(buffer, static_cast<std::size_t>(got));
      if (MayBecome(seen, expected)) {
        if (seen.size() < expected.size()) continue;
        // The copy's private folder comes with the start line, in the same write.
        const std::string rest = seen.substr(expected.size());
        if (rest.rfind(kFolderPrefix, 0) == 0 && rest.find('\n') != std::string::npos) {
          folder =
              rest.substr(std::strlen(kFolderPrefix), rest.find('\n') - std::strlen(kFolderPrefix));
          // A copy that ended at once may have sent its end line with it.
          after = rest.substr(rest.find('\n') + 1);
        }
        return StartAnswer::kStarted;
      }
      // Anything else on the stream is no answer of the copy's.
      if (!MayBecome(seen, failure) || seen.size() > kFailedLineLimit) return StartAnswer::kEnded;
      const std::size_t end = seen.find('\n');
      if (end != std::string::npos) {
        failed = seen.substr(0, end);
        return StartAnswer::kFailed;
      }
    }
  }
}

// The copy that Up launched with a private folder, until its end line or its end.
struct CopyWatch {
  int fd = -1;
  std::string folder;
  std::string seen;
};

std::mutex g_watch_mutex;
CopyWatch g_watch;

void Watch(CopyWatch watch) {
  std::lock_guard lock(g_watch_mutex);
  if (g_watch.fd >= 0) ::close(g_watch.fd);
  g_watch = std::move(watch);
}

// The copy's folder as it leaves it: a folder of root's, closed to everybody else.
bool IsKeptFolder(const std::string& folder) {
  struct stat st {};
  return ::lstat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == 0 &&
         (st.st_mode & 07777) == 0700;
}

}  // namespace

std::optional<KeptLogs> AwaitElevatedCopyEnd() {
  CopyWatch watch;
  {
    std::lock_guard lock(g_watch_mutex);
    std::swap(watch, g_watch);
  }
  if (watch.fd < 0) return std::nullopt;
  // Until the end line or the copy's end, however long its run takes.
  while (watch.seen.find('\n') == std::string::npos) {
    char buffer[512];
    const ssize_t got = ::read(watch.fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    if (watch.seen.size() < kEndLineLimit) watch.seen.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(watch.fd);
  const std::string line = watch.seen.substr(0, watch.seen.find('\n'));
  if (line == kHandedBackLine || !IsKeptFolder(watch.folder)) return std::nullopt;
  KeptLogs kept;
  kept.folder = FromUtf8(BinaryStringView(watch.folder));
  kept.why = line.rfind(kKeptPrefix, 0) == 0
                 ? FromUtf8(BinaryStringView(line.substr(std::strlen(kKeptPrefix))))
                 : L"the elevated run ended before it handed them back";
  logging::LogFormatted(GenericLogLevel::kError, kUpScope,
                        L"The elevated run's logs stayed in %1%: %2%", kept.folder, kept.why);
  return kept;
}

void RunGuarded(std::string_view operation, std::string_view option,
                const std::function<void()>& read) noexcept {
  std::wstring text;
  try {
    read();
    return;
  } catch (...) {
    try {
      text = remotehelper::deployers::CurrentExceptionText(operation, option);
    } catch (...) {
      return;
    }
  }
  remotehelper::deployers::ReportError(text, kGuardScope);
}

ElevationOptions ReadElevationOptions(const std::vector<OptionArgument>& arguments) {
  ElevationOptions options;
  const OptionArgument* state = FindRecord(arguments, kStateName);
  if (state != nullptr && state->hasValue) {
    RunGuarded("GetOptionValue", "privilege_elevation_state", [&] {
      logging::LogFormatted(GenericLogLevel::kDebug, kReadScope, L"stoll arg: %1%",
                            state->valueText);
      const long long value = std::stoll(state->valueText);
      // The low 32 bits: 4294967297 is 1.
      options.privilege_elevation_state = static_cast<ElevationState>(
          static_cast<std::int32_t>(static_cast<std::uint32_t>(value)));
    });
  }
  ReadFlag(arguments, kForceName, options.force_use_uac_privilege);
  ReadFlag(arguments, kMacosName, options.macos_elevation_with_privileges);
  return options;
}

std::vector<OptionArgument> ElevationOptionsToArguments(const ElevationOptions& options) {
  OptionArgument state;
  state.name = kStateName;
  state.typeName = kStateType;
  state.valueText = options.privilege_elevation_state
                        ? std::to_wstring(static_cast<std::int32_t>(*options.privilege_elevation_state))
                        : L"null";
  state.kind = OptionKind::Other;
  state.hasValue = options.privilege_elevation_state.has_value();
  return {state, FlagRecord(kForceName, options.force_use_uac_privilege),
          FlagRecord(kMacosName, options.macos_elevation_with_privileges)};
}

std::vector<OptionArgument> MergeOptionArguments(const std::vector<OptionArgument>& arguments,
                                                 const std::vector<OptionArgument>& elevation) {
  std::map<std::wstring, OptionArgument> merged;
  for (const std::vector<OptionArgument>* list : {&arguments, &elevation}) {
    for (const OptionArgument& record : *list) {
      if (record.hasValue) {
        merged.insert_or_assign(record.name, record);
      } else {
        merged.emplace(record.name, record);
      }
    }
  }
  std::vector<OptionArgument> sorted;
  sorted.reserve(merged.size());
  for (auto& [name, record] : merged) sorted.push_back(std::move(record));
  return sorted;
}

std::vector<std::wstring> ElevatedEnvironment(const std::vector<std::wstring>& environment) {
  std::vector<std::wstring> kept;
  for (const std::wstring& entry : environment) {
    const std::size_t equals = entry.find(L'=');
    if (equals != std::wstring::npos && Kept(entry.substr(0, equals))) kept.push_back(entry);
  }
  kept.emplace_back(kFixedPath);
  kept.emplace_back(kFixedShell);
  return kept;
}

std::vector<std::string> ElevatedCommandLine(const std::string& executable,
                                             const std::vector<std::wstring>& environment,
                                             const std::vector<OptionArgument>& options) {
  std::vector<std::string> line = {"bash", "-c", ToUtf8(kScript), "--", "env"};
  for (const std::wstring& entry : environment) line.push_back(WideToPathBytes(entry));
  line.emplace_back("nice");
  line.emplace_back("-n0");
  line.push_back(executable);
  for (const std::wstring& argument : ToCommandLineArguments(options)) {
    line.push_back(WideToPathBytes(argument));
  }
  return line;
}

std::optional<ElevationResult> Elevation::Up(std::uint32_t request,
                                             const std::vector<OptionArgument>& arguments) {
  ElevationOptions options = ReadElevationOptions(arguments);
  options.force_use_uac_privilege = true;
  // Hidden records (credentials) travel on the copy's standard input, never on its command line.
  ElevationSecrets secrets;
  std::vector<OptionArgument> visible;
  for (OptionArgument& record :
       MergeOptionArguments(arguments, ElevationOptionsToArguments(options))) {
    if (!record.hidden) {
      visible.push_back(std::move(record));
    } else if (record.hasValue) {
      secrets.options.emplace_back(record.name, record.valueText);
    }
  }

  if (request == 0) return ElevationResult::NotNeeded;
  if ((request == 1 || request == 2) && IsRoot()) return ElevationResult::NotNeeded;

  logging::Log(GenericLogLevel::kInfo, L"Privilege elevation", kUpScope);

  const std::vector<std::wstring> environment = GetEnvironment();
  for (const std::wstring& entry : environment) {
    if (entry.rfind(L"HTTP_PROXY=", 0) == 0) secrets.http_proxy = entry.substr(11);
  }
  const std::vector<std::wstring> child_environment = ElevatedEnvironment(environment);

  const std::optional<std::string> executable = CreatePlatformDirs()->GetCurrentExecutable(true);
  if (!executable) {
    logging::Log(GenericLogLevel::kError, L"Unable to get current executable", kUpScope);
    return ElevationResult::NoExecutable;
  }

  // Held as text whose bytes that are not UTF-8 the process service writes back unchanged.
  std::vector<std::wstring> pkexec_arguments;
  for (const std::string& bytes : ElevatedCommandLine(*executable, child_environment, visible)) {
    pkexec_arguments.push_back(PathBytesToWide(BinaryStringView(bytes)));
  }

  logging::LogFormatted(GenericLogLevel::kDebug, kUpScope, L"Run elevate application args\n%1%",
                        PathForDisplay(MaskSecretText({}, ListText(pkexec_arguments))));

  const std::string line = SecretsLine(secrets);
  Process child = Process::Start(
      ProcessStartOptions(L"pkexec", std::move(pkexec_arguments))
          .SetEnvironment(child_environment)
          .SetFlags(ProcessStartOptions::kPipeStreams | ProcessStartOptions::kPipeStdIn));
  if (!child.IsRunning() && !child.HasEnded()) {
    logging::Log(GenericLogLevel::kError, L"Elevation process is not started", kUpScope);
  }
  // The copy reads no more than its limit: a longer line would only block here.
  if (line.size() <= kSecretsLineLimit) {
    child.StdIn().write(line.data(), static_cast<std::streamsize>(line.size()));
  } else {
    logging::Log(GenericLogLevel::kError, L"The secrets are too long to be passed on", kUpScope);
  }
  child.CloseStdIn();

  std::string failed;
  std::string folder;
  std::string after;
  const StartAnswer answer = AwaitStartLine(child, start_limit_, failed, folder, after);
  child.Wait();
  if (answer == StartAnswer::kStarted && !folder.empty()) {
    logging::LogFormatted(GenericLogLevel::kInfo, kUpScope,
                          L"The elevated copy works in %1%; its logs stay there when they cannot "
                          L"be handed back",
                          FromUtf8(BinaryStringView(folder)));
    // The copy keeps the pipe until its end, when it says whether its logs were handed back.
    Watch({::fcntl(child.StdOutDescriptor(), F_DUPFD_CLOEXEC, 3), folder, after});
  }
  const int code = child.ExitCode();
  if (code == kNotAuthorized || code == kDismissed) {
    logging::Log(GenericLogLevel::kError, L"Access not granted", kUpScope);
    return ElevationResult::AccessNotGranted;
  }
  if (answer == StartAnswer::kFailed) {
    if (const std::optional<std::pair<int, std::string>> failure = ParseFailedStartLine(failed)) {
      const std::wstring text = MaskSecretText({}, FromUtf8(BinaryStringView(failure->second)));
      logging::LogFormatted(GenericLogLevel::kError, kUpScope,
                            L"The elevated copy ended with exit code %1% before it started: %2%",
                            failure->first, text);
      throw ElevatedCopyFailed(failure->first, ToUtf8(text));
    }
  }
  if (answer != StartAnswer::kStarted) {
    logging::Log(GenericLogLevel::kError, L"Elevated process did not start", kUpScope);
    return std::nullopt;
  }
  return ElevationResult::Launched;
}

ElevatedCopyFailed::ElevatedCopyFailed(int exit_code, const std::string& what)
    : std::runtime_error("the elevated copy ended with exit code " + std::to_string(exit_code) +
                         ": " + what),
      exit_code_(exit_code) {}

std::unique_ptr<NamedMutex> MakeUpdateLock(const std::wstring& productName) {
  return NamedMutex::TryCreate(Format(L"mtx_%1%_%2%", productName, kUpdateLockId), false, 0,
                               LockScope::kShared);
}

}  // namespace quor::appcore::elevation
