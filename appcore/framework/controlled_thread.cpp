// Controlled threads: start, step loops, failure reports, stop and join.
#include "appcore/framework/controlled_thread.h"

#include <sstream>
#include <system_error>

#include "appcore/framework/generic_log.h"
#include "core/runtime/thread.h"
#include "core/text/format.h"

namespace quor::appcore::generic::threading {

namespace {

using logging::GenericLogLevel;

using logging::LogFormatted;

}  // namespace

std::int32_t ControlledThread::ThreadIdNumber(const std::thread::id& id) {
  std::stringstream text;
  text << id;
  std::int32_t number = 0;
  text >> number;
  return number;
}

ControlledThread::ControlledThread(std::wstring name,
                                   std::shared_ptr<IControlledThreadPolicy> policy)
    : name_(std::move(name)), policy_(std::move(policy)) {}

ControlledThread::~ControlledThread() {
  try {
    Stop();
  } catch (...) {
  }
  // A thread that is still joinable here is the calling thread itself (destroyed from its own
  // body): it cannot be joined, so it is let go rather than ending the process.
  if (thread_ && thread_->joinable()) thread_->detach();
}

void ControlledThread::Start() {
  std::lock_guard lock(mutex_);
  if (thread_) {
    if (running_.load()) return;
    if (thread_->get_id() == std::this_thread::get_id()) {
      LogFormatted(GenericLogLevel::kError, "ControlledThread::Start",
                   L"[%1%] JOIN IN SAME THREAD (%2%)!!! IT IS VERY STRANGE!!!", name_,
                   ThreadIdNumber(thread_->get_id()));
      // The body of this very thread is still on the stack: it cannot be joined or replaced.
      return;
    }
    if (thread_->joinable()) thread_->join();
    thread_.reset();
  }
  policy_->OnStart();
  running_.exchange(true);
  try {
    thread_.emplace([this] { ThreadBody(); });
  } catch (...) {
    running_.exchange(false);
    throw;
  }
}

void ControlledThread::Stop() {
  std::lock_guard lock(mutex_);
  if (!thread_) return;
  const std::int32_t id = ThreadIdNumber(thread_->get_id());
  if (thread_->get_id() == std::this_thread::get_id()) {
    LogFormatted(GenericLogLevel::kWarning, "ControlledThread::Stop",
                 L"[%1%] JOIN IN SAME THREAD (%2%)!!!", name_, id);
    return;
  }
  policy_->Wake(id);
  running_.exchange(false);
  if (thread_->joinable()) thread_->join();
  thread_.reset();
  policy_->AfterJoin();
}

void ControlledThread::NotifyFailure(const std::exception* e) noexcept {
  // Nothing may leave the thread's body.
  try {
    policy_->OnException(e);
  } catch (...) {
  }
}

void ControlledThread::ThreadBody() {
  struct ClearRunning {
    std::atomic<bool>& running;
    ~ClearRunning() { running.store(false); }
  } clear_running{running_};
  SetCurrentThreadName(StringView(name_));
  try {
    while (running_.load() && !policy_->InitStep()) {
    }
    while (running_.load() && !policy_->ThreadMain()) {
    }
    policy_->OnFinish();
  } catch (const std::exception& e) {
    LogFormatted(GenericLogLevel::kError, "ControlledThread::ThreadBody",
                 L"[%1%] thread running FAIL: %2%", name_, e);
    NotifyFailure(&e);
  } catch (...) {
    LogFormatted(GenericLogLevel::kError, "ControlledThread::ThreadBody",
                 L"[%1%] thread running FAIL: %2%", name_, StringView(L"UNKNOWN"));
    NotifyFailure(nullptr);
  }
}

}  // namespace quor::appcore::generic::threading
