// The unnamed POSIX semaphore behind quor::Semaphore.
#include "core/runtime/semaphore.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <string>

#include "core/runtime/detail/thread_errors.h"
#include "core/text/error_log.h"
#include "core/text/exception.h"

namespace quor {

namespace {

// Owns a heap-allocated POSIX semaphore through a pointer whose deleter destroys and frees it.
// Create sets the starting count, Wait takes one unit with or without a deadline, and Post gives
// one back. Failures in these three throw, while a failed destroy is only logged.
constexpr wchar_t kCreateFailedText[] = L"Не удалось создать семафор. %1%";
constexpr wchar_t kWaitFailedText[] = L"Ошибка при ожидании разблокировки семафора: %1%";
constexpr wchar_t kClockFailedText[] = L"Ошибка при определении текущего времени: %1%";
constexpr wchar_t kPostFailedText[] = L"Ошибка при разблокировке семафора: %1%";
constexpr wchar_t kDestroyFailedText[] = L"Ошибка при удалении семафора: ";

}  // namespace

void Semaphore::Destroy::operator()(sem_t* sem) const noexcept {
  if (sem_destroy(sem) != 0) {
    // Building the text can throw, and an exception leaving this noexcept deleter would end the
    // process. Swallowing it also lets the delete below run.
    try {
      LogError(std::wstring(kDestroyFailedText) + LastErrorText());
    } catch (...) {
    }
  }
  delete sem;
}

Semaphore Semaphore::Create(std::uint32_t initial_value) {
  auto* raw = new sem_t;
  std::memset(raw, 0, sizeof(sem_t));
  if (sem_init(raw, 0, initial_value) != 0) {
    // The delete may change errno, so the value set by sem_init is put back before the error is
    // raised.
    const int error = errno;
    delete raw;
    errno = error;
    detail::ThrowRuntimeErrorWithErrno(kCreateFailedText);
  }
  return Semaphore(std::unique_ptr<sem_t, Destroy>(raw));
}

bool Semaphore::Wait(std::uint32_t timeout_ms) {
  if (timeout_ms == kInfinite) {
    while (sem_wait(sem_.get()) != 0) {
      if (errno != EINTR) detail::ThrowRuntimeErrorWithErrno(kWaitFailedText);
    }
    return true;
  }
  timespec deadline{};
  if (clock_gettime(CLOCK_REALTIME, &deadline) != 0) {
    detail::ThrowRuntimeErrorWithErrno(kClockFailedText);
  }
  deadline.tv_sec += timeout_ms / 1000;
  deadline.tv_nsec += static_cast<long>(timeout_ms % 1000) * 1000000L;
  // Both parts are below one second, so a single carry is enough; sem_timedwait rejects 1000000000
  // ns or more. For 1500 ms from 10 s 700000000 ns, 11 s 1200000000 ns becomes 12 s 200000000 ns.
  if (deadline.tv_nsec >= 1000000000L) {
    deadline.tv_sec += 1;
    deadline.tv_nsec -= 1000000000L;
  }
  // The deadline is an absolute time, so a retry after EINTR reuses it unchanged.
  for (;;) {
    if (sem_timedwait(sem_.get(), &deadline) == 0) return true;
    if (errno == ETIMEDOUT) return false;
    if (errno != EINTR) detail::ThrowRuntimeErrorWithErrno(kWaitFailedText);
  }
}

void Semaphore::Post() {
  if (sem_post(sem_.get()) != 0) detail::ThrowRuntimeErrorWithErrno(kPostFailedText);
}

}  // namespace quor
