// quor::fiber::junction::Junction: one thread that executes commands taken from a command queue
// that several junctions may share, directly or inside the fibers of the coroutine scheduler
// registered as "template".
//   auto junction = std::make_shared<Junction>(queue, 4, true, true);
//   queue->Push(command);  ...  junction->Stop();  // closes the queue for every junction
#pragma once

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

namespace quor::fiber {
class IFiberScheduler;
}

namespace quor::fiber::junction {

// One unit of work for a junction.
class CommandBase {
 public:
  static constexpr int kCreated = 0;
  static constexpr int kTaken = 1;
  static constexpr int kCancelled = 2;

  virtual void Reserved() {}
  virtual ~CommandBase() = default;
  virtual void Execute() = 0;
  virtual void SetState(int value) { state.store(value); }
  // A junction skips a cancelled command and destroys it unrun.
  virtual void Cancel() { SetState(kCancelled); }

  std::atomic<int> state{kCreated};
};

class Junction;

// The queue the junctions drain.
class JunctionCommandQueue {
 public:
  virtual void Reserved() {}
  virtual ~JunctionCommandQueue() = default;
  virtual void OnJunctionCreated(Junction& junction) { (void)junction; }
  // Ends the queue for every junction on it: later pops return none at once.
  virtual void Close() = 0;
  virtual bool Push(std::shared_ptr<CommandBase> command) = 0;
  // Waits for a command; none once the queue is closed.
  virtual std::shared_ptr<CommandBase> Pop() = 0;
  virtual std::size_t Size() = 0;
  virtual std::uint64_t Capacity() = 0;
};

class Junction {
 public:
  // Commands being executed on the junction's fibers, read without a lock by the spawner.
  struct SchedulerBusyFiberCounter {
    std::atomic<std::uint64_t> value{0};
  };

  // With a scheduler, the one registered as "template" runs up to maxFibers fibers; without it
  // the internal error "Планировщик корутин с именем template не зарегистрирован" is thrown and
  // no thread is started.
  Junction(std::shared_ptr<JunctionCommandQueue> queue, unsigned long maxFibers, bool withScheduler,
           bool schedulerOption);
  Junction(const Junction&) = delete;
  Junction& operator=(const Junction&) = delete;
  ~Junction();

  // Closes the queue and joins the thread; a second call does nothing.
  void Stop();

  pthread_t ThreadId() const noexcept { return threadId_; }
  bool IsJunctionThread() const noexcept;
  std::uint64_t BusyFibers() const noexcept;
  // Whether code on the calling thread may wait inside a fiber: always on a thread without a
  // current fiber, never without a scheduler, else as the current fiber's wait policy says.
  bool MayWaitInFiber();

 private:
  void PlainBody();
  void SchedulerBody();
  // One pass of a fiber's pull loop; false ends the fiber.
  bool PullOnce();
  // False once the junction is stopping.
  bool ExecuteCommand(const std::shared_ptr<CommandBase>& command);

  bool stopping_ = false;
  bool stopped_ = false;
  std::shared_ptr<JunctionCommandQueue> queue_;
  std::mutex mutex_;
  std::condition_variable stoppingChanged_;
  std::shared_ptr<SchedulerBusyFiberCounter> busyFibers_;
  std::unique_ptr<IFiberScheduler> scheduler_;
  bool hasScheduler_ = false;
  std::thread thread_;
  pthread_t threadId_{};
};

}  // namespace quor::fiber::junction
