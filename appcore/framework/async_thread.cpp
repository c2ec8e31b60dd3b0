// The asynchronous worker: a first-in-first-out queue drained by one thread, with each item
// identified in the log by a random UUID.
#include "appcore/framework/async_thread.h"

#include <boost/uuid/name_generator_sha1.hpp>
#include <boost/uuid/nil_generator.hpp>
#include <boost/uuid/string_generator.hpp>
#include <boost/uuid/uuid_io.hpp>
#include <exception>
#include <stdexcept>

#include "appcore/framework/generic_log.h"
#include "core/text/format.h"
#include "core/text/format_boost.h"
#include "core/text/uuid.h"

namespace quor::appcore {

namespace {

using generic::logging::GenericLogLevel;

using generic::logging::LogFormatted;

// The RFC 4122 DNS namespace.
boost::uuids::uuid DnsNamespace() {
  return boost::uuids::string_generator()("6ba7b810-9dad-11d1-80b4-00c04fd430c8");
}

}  // namespace

AsyncThread::AsyncThread(std::string name) : name_(std::move(name)) { Start(); }

AsyncThread::AsyncThread(NamedByAddress) {
  const void* self = this;
  // Hashes the bytes of the pointer value, not the object behind it: 8 bytes on a 64-bit platform.
  // The same address therefore gives the same name.
  boost::uuids::name_generator_sha1 generator(DnsNamespace());
  name_ = boost::uuids::to_string(generator(&self, sizeof self));
  Start();
}

std::unique_ptr<AsyncThread> AsyncThread::CreateNamed() {
  // The constructor is private, so std::make_unique could not call it.
  return std::unique_ptr<AsyncThread>(new AsyncThread(NamedByAddress{}));
}

void AsyncThread::Start() {
  // The thread itself starts with the first work: a run that hands none over never pays for it.
  LogFormatted(GenericLogLevel::kDebug, "AsyncThread::AsyncThread", L"AsyncThread %1% created!",
               std::string_view(name_));
}

AsyncThread::~AsyncThread() {
  {
    std::lock_guard lock(mutex_);
    // Set under the mutex so that the worker cannot miss it between testing its wait condition and
    // going to sleep.
    closed_ = true;
  }
  wake_.notify_all();
  // Not joinable when nothing was ever submitted. Joining here, before any member is destroyed,
  // keeps the queue, mutex and name valid for the items still running.
  if (worker_.joinable()) worker_.join();
}

void AsyncThread::Submit(Work work) {
  const boost::uuids::uuid id = GenerateRandomUuid();
  LogFormatted(GenericLogLevel::kDebug, "AsyncThread::Submit", L"submitting async task %1%: %2%",
               std::string_view(name_), id);
  // The wrapper may keep a plain this because the destructor joins the worker. Execute swallows
  // exceptions, so the "executed" line is logged even after work that failed.
  Work item = [this, work = std::move(work), id]() mutable {
    LogFormatted(GenericLogLevel::kDebug, "(anonymous class)::operator()",
                 L"executing async task %1%", id);
    Execute(work);
    LogFormatted(GenericLogLevel::kDebug, "(anonymous class)::operator()",
                 L"executed async task %1%", id);
  };
  {
    std::lock_guard lock(mutex_);
    // Tested under the lock that guards closing, so an item is either queued before the close and
    // still run, or refused here.
    if (closed_) throw std::logic_error("AsyncThread: the work queue is closed");
    // The new thread blocks on the mutex held here until the item is in the queue. If the thread
    // cannot be created, the exception leaves with nothing queued.
    if (!worker_.joinable()) worker_ = std::thread([this] { WorkerLoop(); });
    items_.push_back(std::move(item));
  }
  wake_.notify_one();
}

void AsyncThread::Hold(std::chrono::milliseconds longest) {
  const std::lock_guard lock(mutex_);
  // An item already running is not interrupted; the worker looks at this limit before it takes the
  // next one.
  held_until_ = std::chrono::steady_clock::now() + longest;
}

void AsyncThread::Release() {
  {
    const std::lock_guard lock(mutex_);
    // The clock's epoch lies in the past, so the worker's hold test fails at once.
    held_until_ = {};
  }
  wake_.notify_all();
}

void AsyncThread::WorkerLoop() {
  for (;;) {
    Work item;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return closed_ || !items_.empty(); });
      // A hold ends at its limit; Release and closing end it earlier.
      while (!closed_ && std::chrono::steady_clock::now() < held_until_) {
        // Submit also signals this condition and wake-ups can be spurious, so the loop tests the
        // limit again each time instead of trusting one wait.
        wake_.wait_until(lock, held_until_);
      }
      // Only this thread removes items, so an empty queue here means it was closed. With three
      // items left at closing, three more rounds run them and the fourth returns.
      if (items_.empty()) return;
      item = std::move(items_.front());
      items_.pop_front();
    }
    // Run without the lock, so the work may itself call Submit, Hold or Release, and other threads
    // can queue meanwhile.
    item();
  }
}

void AsyncThread::Execute(Work& work) noexcept {
  try {
    // An exception leaving the thread's function would end the process, so each one stops here and
    // the worker goes on to the next item.
    work();
  } catch (...) {
    LogException(std::current_exception());
  }
}

void AsyncThread::LogException(const std::exception_ptr& error) const noexcept {
  // Rethrowing a null exception_ptr is undefined behaviour, so null is ignored.
  if (!error) return;
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    LogFormatted(GenericLogLevel::kError, "AsyncThread::Execute", L"AsyncThread %1% EXCEPTION: %2%",
                 std::string_view(name_), e);
  } catch (...) {
    LogFormatted(GenericLogLevel::kError, "AsyncThread::Execute", L"AsyncThread %1% EXCEPTION!",
                 std::string_view(name_));
  }
}

}  // namespace quor::appcore
