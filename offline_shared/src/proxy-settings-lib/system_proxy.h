// The proxy the desktop is configured to use: GNOME's proxy settings read through gsettings, then
// the environment variables HTTPS_PROXY and HTTP_PROXY.
//   GetSystemProxy()  // {L"10.0.0.5:3128", L"", L"", 0} for a manual HTTP proxy; nothing for none
// gsettings is started from an argument list, never through a shell, and each call is limited
// in time: a call that does not end is killed and read as empty output, so the thread that
// detects cannot hang on it. As root the caller routes the command to the desktop user (whose
// settings are the ones that count) by installing a command wrapper.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "offline_shared/src/proxy-settings-lib/proxy_record.h"
#include "rpc/http/internet_proxy.h"

namespace quor::proxy_settings {

struct CommandLine {
  std::wstring program;  // looked up in PATH when it holds no "/"
  std::vector<std::wstring> arguments;
};

// How commands are run. Process-wide; install before detection runs.
struct CommandSettings {
  // A call still running after this long is killed and its output read as empty.
  std::chrono::milliseconds limit{5000};
  // Turns the command into the one to start (as root: through runuser for the desktop user);
  // nothing means it is not run and its output is empty. Empty: started as it is. What it
  // throws goes to the caller of the command.
  std::function<std::optional<CommandLine>(CommandLine)> wrap;
};

// Installs the settings and returns the ones they replace.
CommandSettings SetCommandSettings(CommandSettings settings);

// The command's standard output, white space trimmed at both ends, decoded from UTF-8 with "?"
// for invalid bytes. A program that cannot be started, runs past the limit or prints more than
// 64 KiB (both streams together; read by core/runtime's ReadChildOutput) gives "", and is killed
// there with its process group. The exit status is not looked at; the standard error is read and
// dropped.
std::wstring RunCommand(const CommandLine& command);

// "gsettings get <schema> <key>": the printed value of one key.
std::wstring GsettingsGet(const std::wstring& schema, const std::wstring& key);
// A string key's value: one pair of enclosing single quotes removed.
std::wstring GsettingsGetString(const std::wstring& schema, const std::wstring& key);
// True exactly when the printed value is "true".
bool GsettingsGetBool(const std::wstring& schema, const std::wstring& key);

// A manual GNOME HTTP proxy (with its credentials when authentication is on), else a manual
// SOCKS proxy, else HTTPS_PROXY, else HTTP_PROXY, each parsed by ParseProxyUrl (the first that
// names a proxy). At most six gsettings calls. The found
// host and port are logged at the debug level; the password never is.
ProxyRecord DetectSystemProxy();
// DetectSystemProxy as an InternetProxy whose URL is "host[:port]" without a scheme; nothing
// when no proxy was found.
std::optional<communication::InternetProxy> GetSystemProxy();

}  // namespace quor::proxy_settings
