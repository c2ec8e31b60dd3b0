// AsyncThread: one worker thread that runs blocking work away from the logic thread, one item at
// a time in submission order. Results go back by posting a task to the logic queue.
//   auto worker = AsyncThread::CreateNamed();
//   worker->Submit([&queue] { auto data = Download(); queue.Post(...); });
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "appcore/framework/unique_function.h"

namespace quor::appcore {

class AsyncThread {
 public:
  using Work = UniqueFunction<void()>;

  explicit AsyncThread(std::string name);
  AsyncThread(const AsyncThread&) = delete;
  AsyncThread& operator=(const AsyncThread&) = delete;
  // Closes the queue, runs what was already submitted, then joins the worker.
  ~AsyncThread();

  // The application's instance, named by a version-5 UUID of its own address.
  static std::unique_ptr<AsyncThread> CreateNamed();

  // Any thread; returns once the work is queued. The first call starts the worker thread. After
  // destruction began it throws std::logic_error.
  void Submit(Work work);
  const std::string& Name() const noexcept { return name_; }
  // Queued work waits until Release, or at most `longest` from now: a start whose first frame must
  // not share the processor with it. Closing the queue runs it all the same.
  void Hold(std::chrono::milliseconds longest);
  void Release();
  // Logs a failure of work on this worker as the worker logs the exceptions that leave an item:
  // "AsyncThread <name> EXCEPTION: <text>", or "... EXCEPTION!" for one that is no
  // std::exception. For work that catches its own failure and still has to report it.
  void LogException(const std::exception_ptr& error) const noexcept;

 private:
  struct NamedByAddress {};
  explicit AsyncThread(NamedByAddress);

  void Start();
  void WorkerLoop();
  // Runs one item's work; every exception is logged and swallowed.
  void Execute(Work& work) noexcept;

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Work> items_;
  bool closed_ = false;
  // Until when queued work waits; the clock's epoch when it does not.
  std::chrono::steady_clock::time_point held_until_{};
  std::string name_;
  std::thread worker_;
};

}  // namespace quor::appcore
