// The installer's re-launch with administrator rights: a second copy of the installer started
// through pkexec with the caller's options, an allow-listed environment and its secrets on
// standard input; the reading of the three elevation options; and the update lock.
//   Elevation elevation;
//   std::optional<ElevationResult> result = elevation.Up(1, ToArguments(options));
//   if (result == ElevationResult::Launched) { /* the elevated copy goes on; this one ends */ }
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "appcore/deploy/elevation_state.h"
#include "appcore/deploy/option_argument.h"
#include "core/runtime/named_mutex.h"

namespace quor::appcore::elevation {

enum class ElevationResult : std::int32_t {
  Launched = 0,
  NotNeeded = 1,
  AccessNotGranted = 2,
  NoExecutable = 3,
};

// The options that travel with the installer's own for the elevated copy. Only carried here.
struct ElevationOptions {
  std::optional<ElevationState> privilege_elevation_state;
  std::optional<bool> force_use_uac_privilege;
  std::optional<bool> macos_elevation_with_privileges;
};

// The elevated copy said it failed before it started (a command line it could not parse):
// what() is "the elevated copy ended with exit code <code>: <its line>".
class ElevatedCopyFailed : public std::runtime_error {
 public:
  ElevatedCopyFailed(int exit_code, const std::string& what);
  int ExitCode() const noexcept { return exit_code_; }

 private:
  int exit_code_;
};

class PrivilegeElevation {
 public:
  virtual ~PrivilegeElevation() = default;
  // request 0: no elevation; 1 and 2: elevation unless already root; any other: elevation.
  // Blocks until pkexec has ended and, when it let the copy start, until the copy says it has
  // started. Empty when the copy never said so; throws ElevatedCopyFailed when it said it
  // failed instead. A copy that named its private folder is then awaited by
  // AwaitElevatedCopyEnd.
  virtual std::optional<ElevationResult> Up(std::uint32_t request,
                                            const std::vector<OptionArgument>& arguments) = 0;
};

// How long Up waits for the copy's start line once pkexec has ended.
inline constexpr std::chrono::milliseconds kStartLimit = std::chrono::seconds(60);

class Elevation final : public PrivilegeElevation {
 public:
  // Tests shorten the start limit.
  explicit Elevation(std::chrono::milliseconds start_limit = kStartLimit)
      : start_limit_(start_limit) {}

  std::optional<ElevationResult> Up(std::uint32_t request,
                                    const std::vector<OptionArgument>& arguments) override;

 private:
  std::chrono::milliseconds start_limit_;
};

// The private folder in which the copy's logs stayed, and why they were not handed back.
struct KeptLogs {
  std::wstring folder;
  std::wstring why;
};

// After Up launched a copy that named its private folder: waits, however long the copy runs,
// for its end line or its end. When its logs were not handed back and the folder is still there
// (root's own, 0700), logs "The elevated run's logs stayed in <folder>: <why>" at ERROR and
// answers it; empty otherwise, and at once when no such copy was launched.
std::optional<KeptLogs> AwaitElevatedCopyEnd();

// The members found by name in the records; a state that is no number is reported through the
// deployers' error sink and stays unset.
ElevationOptions ReadElevationOptions(const std::vector<OptionArgument>& arguments);
// The three members as records, in member order.
std::vector<OptionArgument> ElevationOptionsToArguments(const ElevationOptions& options);
// One record per name, ordered by name: the caller's first, then the elevation's; a record with a
// value replaces one of its name, one without a value only fills a gap.
std::vector<OptionArgument> MergeOptionArguments(const std::vector<OptionArgument>& arguments,
                                                 const std::vector<OptionArgument>& elevation);
// Runs one option read; an exception becomes one text for the deployers' error sink:
// "[%1%] %2% quor exception: %3%", "[%1%] %2% exception: %3%" or "[%1%] %2% unknown exception",
// %1% the operation and %2% the option.
void RunGuarded(std::string_view operation, std::string_view option,
                const std::function<void()>& read) noexcept;

// The elevated copy's environment: of the process's "NAME=value" entries only the desktop
// session's and the locale's (DISPLAY, XAUTHORITY, XDG_SESSION_ID, XDG_SESSION_TYPE,
// XDG_CURRENT_DESKTOP, XDG_RUNTIME_DIR, DBUS_SESSION_BUS_ADDRESS, LANG, LANGUAGE, LC_*), in their
// order, then a fixed PATH and SHELL. Nothing that steers programs or holds secrets reaches root.
std::vector<std::wstring> ElevatedEnvironment(const std::vector<std::wstring>& environment);

// pkexec's arguments for the copy, as the bytes they are given: "bash", "-c", the inner script,
// "--", "env", the environment entries, "nice", "-n0", the executable and the options' command
// line (ToCommandLineArguments). A value's U+DC80..U+DCFF (a path's byte that is not UTF-8,
// PathBytesToWide) is that byte again, so that a path reaches the copy as it was given.
std::vector<std::string> ElevatedCommandLine(const std::string& executable,
                                             const std::vector<std::wstring>& environment,
                                             const std::vector<OptionArgument>& options);

// The update mutex of a product ("mtx_<product>_<fixed id>"), shared by the runs of every user
// and by the elevated copy; empty when another process holds it.
std::unique_ptr<NamedMutex> MakeUpdateLock(const std::wstring& productName);

}  // namespace quor::appcore::elevation
