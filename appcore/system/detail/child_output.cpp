// Ending a system query by its limit and bound.
#include "appcore/system/detail/child_output.h"

#include <signal.h>

#include <algorithm>

#include "appcore/framework/generic_log.h"
#include "core/runtime/child_output.h"

namespace quor::appcore::informers::detail {

bool FinishQuery(Process& child, std::string& output, std::chrono::milliseconds limit,
                 const std::wstring& command, const char* scope) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  ChildOutput read = ReadChildOutput(child, {.bound = kSystemQueryOutputBound, .limit = limit});
  bool ended = read.end == ChildOutputEnd::Ended;
  if (ended) {
    // Both streams closed; the query itself may still linger.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    ended = child.Wait(std::max(left, std::chrono::milliseconds(0)));
  }
  if (ended) {
    output += read.out;
    return true;
  }
  KillProcessGroup(child);
  // The streams ended but the query did not: the reader has no word for that.
  const std::wstring reason =
      read.end != ChildOutputEnd::Ended
          ? read.reason
          : Format(L"it did not end within %1% ms", static_cast<std::int64_t>(limit.count()));
  generic::logging::LogFormatted(generic::logging::GenericLogLevel::kWarning, scope,
                                 L"\"%1%\" is not used: %2%", command, reason);
  return false;
}

void KillProcessGroup(Process& child) noexcept {
  if (child.Pid() <= 0) return;
  ::kill(-child.Pid(), SIGKILL);
  try {
    child.Wait();
  } catch (...) {
    // The child is reaped by the signal handling all the same.
  }
}

}  // namespace quor::appcore::informers::detail
