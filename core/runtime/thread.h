// quor::Thread: a named, stoppable, joinable thread; naming of the calling thread; and the
// per-thread table of local slots.
#pragma once

#include <pthread.h>

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>

#include "core/runtime/condition.h"
#include "core/runtime/stop_token.h"
#include "core/text/string_view.h"

namespace quor {

// Owns one OS thread and its stop source. Destroying or overwriting a running Thread requests
// its stop and joins it, so an owner must never do that from inside the thread's own body.
//   Thread worker(L"Worker", [](const StopToken& stop) { while (!stop.IsStopRequested()) ...; });
class Thread {
 public:
  using Id = pthread_t;
  using Body = std::function<void(const StopToken&)>;

  Thread() noexcept;
  // Starts the body, which takes a StopToken or nothing; the OS thread is named `name`.
  // A failure to start throws std::system_error.
  template <class F>
  Thread(std::wstring name, F&& body)
      : Thread(std::move(name), WrapBody(std::forward<F>(body)), 0) {}
  Thread(Thread&& other) noexcept;
  Thread& operator=(Thread&& other) noexcept;
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;
  ~Thread();

  bool Joinable() const noexcept { return thread_.joinable(); }
  void Join();
  void Detach();
  void RequestStop() { stop_source_.RequestStop(); }
  // Set once the body has returned or was interrupted; null for an empty Thread.
  const std::shared_ptr<Condition>& Finished() const noexcept { return finished_; }

  Id GetId() const noexcept;
  static Id GetCurrentId() noexcept;

 private:
  Thread(std::wstring name, Body body, int);

  template <class F>
  static Body WrapBody(F&& body) {
    if constexpr (std::is_invocable_v<F&, const StopToken&>) {
      return Body(std::forward<F>(body));
    } else {
      return [f = std::forward<F>(body)](const StopToken&) mutable { f(); };
    }
  }

  static void Launchpad(std::wstring name, StopToken token, std::weak_ptr<Condition> finished,
                        Body body);
  void StopAndJoin() noexcept;

  std::thread thread_;
  StopSource stop_source_{nullptr};
  std::shared_ptr<Condition> finished_;
};

// Names the calling thread; the kernel keeps the first 15 bytes, characters outside ASCII become
// "?". A length of -1 means "up to the terminating NUL".
//   SetCurrentThreadName(L"SignalProcessor");  GetCurrentThreadName() == L"SignalProcessor"
void SetCurrentThreadName(const wchar_t* name, int length = -1);
inline void SetCurrentThreadName(StringView name) {
  SetCurrentThreadName(name.data(), static_cast<int>(name.size()));
}
// The kernel's name of the calling thread; bytes of 0x80 and above read as "?"; empty on failure.
std::wstring GetCurrentThreadName();

// The stop token of the quor::Thread that runs the caller; empty on other threads.
StopToken GetCurrentThreadStopToken();

namespace detail {

// An object kept in a thread's local-slot table; destroyed with the table when the thread ends.
class LocalSlotObject {
 public:
  virtual ~LocalSlotObject() = default;
};

inline constexpr std::size_t kLocalSlotCount = 9;
using LocalSlots = std::array<std::unique_ptr<LocalSlotObject>, kLocalSlotCount>;

// The calling thread's table, created empty on first use.
LocalSlots& GetLocalSlots();
LocalSlots& GetDefaultLocalSlots();

}  // namespace detail

}  // namespace quor
