// A controlled thread: a named thread whose steps all come from a policy. The thread object
// starts it, runs the policy's steps while it is running, logs failures, and stops and joins it.
//   ControlledThread logic(L"LogicThread", std::make_shared<LogicPolicy>(...));
//   logic.Start();  ...  logic.Stop();   // Wake, clear running, join, AfterJoin
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace quor::appcore::generic::threading {

class IControlledThreadPolicy {
 public:
  virtual ~IControlledThreadPolicy() = default;
  // By Start, under the lock, before the thread exists.
  virtual void OnStart() {}
  // By Stop from another thread, before the running flag is cleared: make ThreadMain return.
  virtual void Wake(std::int32_t thread_id) { (void)thread_id; }
  // By Stop, after the join.
  virtual void AfterJoin() {}
  // On the thread, repeatedly until true (or until stopped).
  virtual bool InitStep() { return true; }
  // On the thread, repeatedly until true (or until stopped).
  virtual bool ThreadMain() = 0;
  // On the thread after a step failed; null when the thrown object was not a std::exception.
  virtual void OnException(const std::exception* e) { (void)e; }
  // On the thread after both step loops ended without an exception.
  virtual void OnFinish() {}
};

class ControlledThread {
 public:
  ControlledThread(std::wstring name, std::shared_ptr<IControlledThreadPolicy> policy);
  ControlledThread(const ControlledThread&) = delete;
  ControlledThread& operator=(const ControlledThread&) = delete;
  // Stops the thread; every exception is swallowed.
  ~ControlledThread();

  // Does nothing while the thread runs; an ended thread is joined first.
  void Start();
  // Wakes the policy, clears running and joins. From the thread itself it only logs a warning.
  void Stop();
  bool IsRunning() const noexcept { return running_.load(); }

  // The decimal thread id read back as a 32-bit integer (2147483647 beyond the range, 0 for no
  // thread), as the log texts and Wake use it.
  static std::int32_t ThreadIdNumber(const std::thread::id& id);

 private:
  void ThreadBody();
  void NotifyFailure(const std::exception* e) noexcept;

  std::recursive_mutex mutex_;
  std::optional<std::thread> thread_;
  std::atomic<bool> running_{false};
  std::wstring name_;
  std::shared_ptr<IControlledThreadPolicy> policy_;
};

}  // namespace quor::appcore::generic::threading
