// quor::NamedSemaphore: owns one POSIX named semaphore taken without blocking; its state tells a
// named mutex whether the previous holder released it properly.
#pragma once

#include <semaphore.h>

#include "core/text/string_view.h"

namespace quor {

//   NamedSemaphore s;  s.Open("/quor-lock");  s.State() == NamedSemaphore::kTaken
class NamedSemaphore {
 public:
  enum StateValue : int {
    kTaken = 0,       // this owner took the semaphore
    kFoundTaken = 1,  // it was found taken: a previous holder did not give it back
    kNothing = 2,     // nothing taken: not opened, or opening failed
  };

  NamedSemaphore() noexcept = default;
  NamedSemaphore(NamedSemaphore&& other) noexcept;
  NamedSemaphore& operator=(NamedSemaphore&& other) noexcept;
  NamedSemaphore(const NamedSemaphore&) = delete;
  NamedSemaphore& operator=(const NamedSemaphore&) = delete;
  // Gives the semaphore back (unless nothing was taken) and closes it; it is never removed.
  ~NamedSemaphore();

  // `name` starts with "/" and is NUL-terminated. Failures show only in State().
  void Open(BinaryStringView name);

  sem_t* Handle() const noexcept { return handle_; }
  int State() const noexcept { return state_; }

 private:
  void Release() noexcept;

  sem_t* handle_ = nullptr;
  int state_ = kNothing;
};

}  // namespace quor
