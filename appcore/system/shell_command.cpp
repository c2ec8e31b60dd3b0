// Shell command helpers. Commands start through the runtime's child processes like every other
// program: the shell gets default signal handling and none of the process's other descriptors.
#include "appcore/system/shell_command.h"

#include <signal.h>

#include <optional>

#include "appcore/framework/generic_log.h"
#include "appcore/system/detail/child_output.h"
#include "appcore/system/detail/text.h"
#include "core/runtime/child_process.h"

namespace quor::appcore {

namespace {

// The runtime's exit code of a child ended by signal n, and of one reaped elsewhere.
constexpr int kSignalledBase = 1000;
constexpr int kReapedElsewhere = 10000;

std::int32_t ShellStatus(int exit_code) {
  if (exit_code >= kReapedElsewhere) return 255;
  if (exit_code >= kSignalledBase) return 128 + (exit_code - kSignalledBase);
  return exit_code;
}

}  // namespace

std::string ShellQuote(std::string_view text) {
  std::string quoted;
  quoted.reserve(text.size() + 2);
  quoted += '\'';
  for (const char c : text) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  quoted += '\'';
  return quoted;
}

void CommandCanceller::Cancel() noexcept {
  const std::lock_guard lock(mutex_);
  cancelled_ = true;
  if (process_group_ > 0) ::kill(-process_group_, SIGKILL);
}

bool CommandCanceller::IsCancelled() const noexcept {
  const std::lock_guard lock(mutex_);
  return cancelled_;
}

bool CommandCanceller::Attach(int process_group) noexcept {
  const std::lock_guard lock(mutex_);
  if (cancelled_) return false;
  process_group_ = process_group;
  return true;
}

void CommandCanceller::Detach() noexcept {
  const std::lock_guard lock(mutex_);
  process_group_ = 0;
}

std::string ReadCommandOutput(const char* command_line, std::uint64_t bound,
                              std::chrono::milliseconds limit, std::int32_t* status) {
  return ReadCommandOutput(command_line, bound, limit, status, nullptr);
}

std::string ReadCommandOutput(const char* command_line, std::uint64_t bound,
                              std::chrono::milliseconds limit, std::int32_t* status,
                              CommandCanceller* canceller) {
  std::string output;
  std::optional<Process> child;
  try {
    if (canceller != nullptr && canceller->IsCancelled()) throw std::exception();
    // A group of its own: past the bound or at a cancel, the command goes with everything it
    // started, and never the caller's group.
    child.emplace(Process::StartShell(informers::detail::DecodeUtf8Replacing(command_line), {},
                                      ProcessStartOptions::kPipeStreams, {}, true));
  } catch (...) {
    if (status != nullptr) *status = -1;
    return output;
  }
  // A cancel that came while the command was being started ends it now.
  if (canceller != nullptr && !canceller->Attach(child->Pid())) {
    informers::detail::KillProcessGroup(*child);
  }
  // The read ends with both streams, past the bound or at the limit (the group then killed), or
  // with a failed poll; the wait then blocks until the command has ended.
  ChildOutput read = ReadChildOutput(*child, {.bound = bound, .limit = limit});
  output = std::move(read.out);
  const bool killed = read.end == ChildOutputEnd::TooLong || read.end == ChildOutputEnd::TimedOut;
  if (killed) {
    output.clear();
    generic::logging::LogFormatted(generic::logging::GenericLogLevel::kWarning,
                                   "appcore::ReadCommandOutput", L"\"%1%\" is not used: %2%",
                                   informers::detail::DecodeUtf8Replacing(command_line),
                                   read.reason);
  }
  // The group may be gone soon; its number must not be signalled once it could be reused.
  if (canceller != nullptr) canceller->Detach();
  int exit_code = kReapedElsewhere;
  try {
    child->Wait();
    exit_code = child->ExitCode();
  } catch (...) {
    // Its end is unknown: reported like a failed pclose.
  }
  std::int32_t result = ShellStatus(exit_code);
  // Past the bound or at the limit the command was killed, though one that ended by itself may
  // have gone first: either way the call failed as a killed one.
  if (killed) result = 128 + SIGKILL;
  // A cancel that came while the command ran takes its answer back, even one the command gave
  // just before: the caller has stopped waiting for it (a destroyed window must not receive the
  // folder its dialog named).
  if (canceller != nullptr && canceller->IsCancelled()) {
    output.clear();
    if (result == 0) result = -1;
  }
  if (status != nullptr) *status = result;
  return output;
}

std::string& StripTrailingSlashesAndNewlines(std::string& text) {
  while (!text.empty() && (text.back() == '\n' || (text.back() == '/' && text.size() > 1))) {
    text.pop_back();
  }
  return text;
}

}  // namespace quor::appcore
