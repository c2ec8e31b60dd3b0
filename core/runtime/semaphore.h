// quor::Semaphore: a counting semaphore private to the process, safe to post from a signal
// handler (the signal manager's wake-up, child-process waits).
#pragma once

#include <semaphore.h>

#include <cstdint>
#include <memory>

namespace quor {

// System failures throw internal errors; Wait with a limit returns false on time-out.
//   Semaphore s = Semaphore::Create(0);  s.Post();  s.Wait() == true;  s.Wait(10) == false
class Semaphore {
 public:
  // A timeout meaning "no limit".
  static constexpr std::uint32_t kInfinite = 0xFFFFFFFFu;

  static Semaphore Create(std::uint32_t initial_value);

  Semaphore(Semaphore&&) noexcept = default;
  Semaphore& operator=(Semaphore&&) noexcept = default;
  ~Semaphore() = default;

  // True when taken, false when the time-out (milliseconds, on the real-time clock) ran out.
  // Interruptions by signals neither end nor lengthen the wait.
  bool Wait(std::uint32_t timeout_ms = kInfinite);
  void Post();
  // Post for a signal handler: async-signal-safe, a failure is ignored.
  void PostFromSignalHandler() noexcept { sem_post(sem_.get()); }
  bool IsEmpty() const noexcept { return !sem_; }

 private:
  struct Destroy {
    void operator()(sem_t* sem) const noexcept;
  };
  explicit Semaphore(std::unique_ptr<sem_t, Destroy> sem) noexcept : sem_(std::move(sem)) {}

  std::unique_ptr<sem_t, Destroy> sem_;
};

}  // namespace quor
