/*
 * Finds the desktop's proxy by asking gsettings for one key at a time and, when that names no
 * host, by parsing environment variables. Each query goes through RunCommand, which turns a failed
 * start, a timeout or oversized output into an empty string, so detection treats these like an
 * unset key and moves on to the next source. The command settings are shared by the whole process:
 * a mutex guards them and each run works on its own copy, so a change affects only the commands
 * started after it.
 */
#include "offline_shared/src/proxy-settings-lib/system_proxy.h"

#include <signal.h>
#include <unistd.h>

#include <mutex>
#include <utility>

#include "core/log/log.h"
#include "core/runtime/child_output.h"
#include "core/runtime/child_process.h"
#include "core/runtime/process_info.h"
#include "core/text/encoding.h"

namespace quor::proxy_settings {

namespace {

constexpr wchar_t kProxySchema[] = L"org.gnome.system.proxy";
constexpr wchar_t kHttpSchema[] = L"org.gnome.system.proxy.http";
constexpr wchar_t kSocksSchema[] = L"org.gnome.system.proxy.socks";
// More than any value gsettings prints (both streams together); a command that floods the pipes
// is killed there with its process group and read as empty.
constexpr std::size_t kMaxOutput = 64 * 1024;

// A function-local static exists from its first use, whatever the initialisation order of other
// source files.
std::mutex& SettingsMutex() {
  static std::mutex mutex;
  return mutex;
}

CommandSettings& Settings() {
  static CommandSettings settings;
  return settings;
}

// Returns a copy so that the lock is free again before the command runs. Holding it longer would
// block SetCommandSettings for the whole run, and a wrapper that called it would deadlock.
CommandSettings CurrentSettings() {
  std::lock_guard lock(SettingsMutex());
  return Settings();
}

// Does not depend on the locale and accepts negative char values, which bytes of UTF-8 text can be
// and std::isspace does not allow.
bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Text of blanks alone leaves begin equal to end, so the result is empty.
std::string Trim(const std::string& text) {
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && IsBlank(text[begin])) ++begin;
  while (end > begin && IsBlank(text[end - 1])) --end;
  return text.substr(begin, end - begin);
}

void LogFound(const wchar_t* what, const ProxyRecord& record) {
  log::Log(logging::kLevelDebug, Format(L"%1%\"%2%\", порт: %3%", what, record.url, record.port));
}

}  // namespace

CommandSettings SetCommandSettings(CommandSettings settings) {
  std::lock_guard lock(SettingsMutex());
  return std::exchange(Settings(), std::move(settings));
}

std::wstring RunCommand(const CommandLine& command) {
  const CommandSettings settings = CurrentSettings();
  std::optional<CommandLine> started = command;
  // Runs outside the lock and before the try block, so an exception from the wrapper reaches the
  // caller instead of being logged as a failed start.
  if (settings.wrap) started = settings.wrap(command);
  if (!started) return {};

  std::optional<Process> child;
  try {
    child.emplace(Process::Start(ProcessStartOptions(started->program, started->arguments)
                                     .SetFlags(ProcessStartOptions::kPipeStreams)
                                     .SetNewProcessGroup(true)));
  } catch (const std::exception& e) {
    // As a shell would: the program is missing or cannot run, and nothing is printed.
    log::Log(logging::kLevelDebug, Format(L"[HttpProxy] Не удалось запустить %1%: %2%",
                                          started->program, FromUtf8(e.what())));
    return {};
  }

  // One deadline covers reading and waiting: with a limit of 5000 ms and output that ends after
  // 3000 ms, about 2000 ms remain for the exit.
  const auto deadline = std::chrono::steady_clock::now() + settings.limit;
  // Standard error is read away so the child never blocks on it.
  const ChildOutput read = ReadChildOutput(*child, {.bound = kMaxOutput, .limit = settings.limit});
  if (read.end == ChildOutputEnd::TooLong) {
    log::Log(logging::kLevelDebug,
             Format(L"[HttpProxy] %1% не используется: %2%", started->program, read.reason));
    return {};
  }
  // The end of the output is not the end of the process: a child can close its streams and keep
  // running, so its exit is still waited for.
  bool inTime = read.end == ChildOutputEnd::Ended;
  if (inTime) {
    const WaitInterval left = deadline - std::chrono::steady_clock::now();
    // Once the deadline has passed the difference is negative; the clamp makes it a zero wait.
    inTime = child->Wait(std::max(left, WaitInterval::zero()));
  }
  if (!inTime) {
    // Its own process group holds it and whatever it started. The group goes even when the
    // command itself has ended: what it left behind may be what keeps the pipe open.
    ::kill(-child->Pid(), SIGKILL);
    log::Log(logging::kLevelDebug, Format(L"[HttpProxy] %1% не завершился за %2% мс",
                                          started->program, settings.limit.count()));
    return {};
  }
  // Trimming before decoding cannot cut a character in half, because the blanks are ASCII and
  // never occur inside a multi-byte UTF-8 sequence.
  const std::string trimmed = Trim(read.out);
  return DecodeToString<Encoding::Utf8>(trimmed, detail::BaseReplacePolicy<wchar_t>(L'?'));
}

std::wstring GsettingsGet(const std::wstring& schema, const std::wstring& key) {
  return RunCommand({L"gsettings", {L"get", schema, key}});
}

std::wstring GsettingsGetString(const std::wstring& schema, const std::wstring& key) {
  std::wstring value = GsettingsGet(schema, key);
  // The size check keeps a lone quote from counting as both the opening and the closing one. A
  // number printed without quotes, such as 3128, passes unchanged, so this also serves for ports.
  if (value.size() >= 2 && value.front() == L'\'' && value.back() == L'\'') {
    value = value.substr(1, value.size() - 2);
  }
  return value;
}

// Output lost to a failure is empty and therefore reads as false.
bool GsettingsGetBool(const std::wstring& schema, const std::wstring& key) {
  return GsettingsGet(schema, key) == L"true";
}

// The longest path makes six gsettings calls: mode, HTTP host and port, the authentication switch,
// user and password. Falling through to SOCKS makes five: mode and two host and port pairs.
ProxyRecord DetectSystemProxy() {
  if (GsettingsGetString(kProxySchema, L"mode") == L"manual") {
    ProxyRecord http;
    http.url = GsettingsGetString(kHttpSchema, L"host");
    http.port = GsettingsGetString(kHttpSchema, L"port");
    if (!http.url.empty()) {
      if (GsettingsGetBool(kHttpSchema, L"use-authentication")) {
        http.login = GsettingsGetString(kHttpSchema, L"authentication-user");
        http.password = GsettingsGetString(kHttpSchema, L"authentication-password");
        LogFound(L"[HttpProxy] Получены настройки соединения через http-прокси с "
                 L"аутентификацией. Хост: ",
                 http);
      } else {
        LogFound(L"[HttpProxy] Получены настройки соединения через http-прокси без "
                 L"аутентификации. Хост: ",
                 http);
      }
      return http;
    }
    ProxyRecord socks;
    socks.type = SOCKS5;
    socks.url = GsettingsGetString(kSocksSchema, L"host");
    socks.port = GsettingsGetString(kSocksSchema, L"port");
    if (!socks.url.empty()) {
      LogFound(L"[HttpProxy] Получены настройки соединения через socks-прокси. Хост: ", socks);
      return socks;
    }
  }
  // The update server is reached over HTTPS only, so the variable meant for that traffic comes
  // first.
  for (const wchar_t* variable : {L"HTTPS_PROXY", L"HTTP_PROXY"}) {
    ProxyRecord found = ParseProxyUrl(GetEnv(variable));
    if (!found.IsEmpty()) return found;
  }
  return ProxyRecord();
}

std::optional<communication::InternetProxy> GetSystemProxy() {
  const ProxyRecord found = DetectSystemProxy();
  if (found.IsEmpty()) return std::nullopt;
  return ToInternetProxy(found);
}

}  // namespace quor::proxy_settings
