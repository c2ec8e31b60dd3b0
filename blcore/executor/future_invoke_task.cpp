// Running a future-invoke task in a copy of its creator's context.
#include "blcore/executor/future_invoke_task.h"

#include <unistd.h>

#include <cstring>
#include <memory>
#include <utility>

#include "blcore/executor/detail/capture_local_slots.h"
#include "core/log/log.h"
#include "core/log/log_context.h"
#include "core/runtime/local_slots.h"
#include "core/runtime/session.h"

namespace quor::blcore {

namespace {

constexpr wchar_t kChildThreadKey[] = L"IsChildThread";
constexpr wchar_t kChildThreadValue[] = L"yes";
// The placeholders are numbered: %1% is the worker's thread id and %2% the first word of the log
// identifiers, although %2% stands first in the text.
constexpr wchar_t kStartedText[] = L"future-invoke task %2% started in the thread #%1%";
constexpr wchar_t kFinishedText[] = L"future-invoke task %2% finished in the thread #%1%";

// Copies the first 8 of the 16 bytes in the host's byte order; memcpy avoids reading a byte array
// through a wider type.
std::uint64_t FirstWord(const std::uint8_t (&ids)[16]) {
  std::uint64_t word = 0;
  std::memcpy(&word, ids, sizeof word);
  return word;
}

constexpr std::int32_t kGroupKey = 18;

}  // namespace

std::wstring CurrentGroupKey() {
  const wchar_t* key = GetContextValue(kGroupKey);
  return key != nullptr ? std::wstring(key) : std::wstring();
}

FutureInvokeThreadManagerTask::FutureInvokeThreadManagerTask()
    : capturedSlots_(quor::detail::CaptureLocalSlots()),
      creatorContextId_(GetCurrentContextId()),
      creatorThreadId_(static_cast<std::int64_t>(::gettid())) {
  // Without a log context the identifiers stay zero, as the member initializer left them.
  if (const std::shared_ptr<log::ThreadContext>& context = log::CurrentThreadContext()) {
    std::memcpy(creatorLogIds_, context->call_value, sizeof creatorLogIds_);
  }
}

FutureInvokeThreadManagerTask::~FutureInvokeThreadManagerTask() = default;

IContext& FutureInvokeThreadManagerTask::GetContext() { return CurrentContext(); }

void FutureInvokeThreadManagerTask::Run() {
  const auto worker = static_cast<std::int64_t>(::gettid());
  try {
    // True for instance when the executor falls back to running the task on its caller: the
    // session is already the right one, so nothing is installed and no run records are written.
    if (GetCurrentContextId() == creatorContextId_) {
      Execute();
      return;
    }
    {
      // The scope closes before the finished record, which is therefore written with the worker's
      // own slots back in place. When Execute throws, that record is skipped and SetException also
      // runs outside the captured session.
      quor::detail::LocalSlotsScope slots(&*capturedSlots_);
      GetContext().SetValue(StringView(kChildThreadKey), kChildThreadValue);
      WriteRunRecord(kStartedText, kStartedCode, worker);
      Execute();
    }
    WriteRunRecord(kFinishedText, kFinishedCode, worker);
  } catch (...) {
    SetException(std::current_exception());
  }
}

void FutureInvokeThreadManagerTask::WriteRunRecord(const wchar_t* format, std::int32_t code,
                                                   std::int64_t worker) {
  // Tested first so that no record or log context is built when the level is off.
  if (!log::IsLevelEnabled(logging::kLevelDebug)) return;
  const std::shared_ptr<log::ThreadContext>& current = log::CurrentThreadContext();
  // Taken from the worker's context, so the text shows the worker's identifiers while the record's
  // attached context carries the creator's; 0 when the worker has no log context.
  const std::uint64_t current_ids = current ? FirstWord(current->call_value) : 0;
  // Tied to the creator's call: the worker's own context (its thread id kept) carrying the
  // creator's log identifiers.
  std::shared_ptr<log::ThreadContext> attributed = log::MakeThreadContext(current.get());
  std::memcpy(attributed->call_value, creatorLogIds_, sizeof creatorLogIds_);
  log::LogRecordPtr record;
  log::Log(record, logging::kLevelDebug, format, static_cast<int>(worker), current_ids);
  log::SetRecordExtra(record, code);
  log::SetRecordThreadContext(record, std::move(attributed));
  log::WriteRecord(std::move(record));
}

}  // namespace quor::blcore
