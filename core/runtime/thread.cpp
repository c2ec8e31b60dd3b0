// Named stoppable threads, thread names and the per-thread local-slot table.
#include "core/runtime/thread.h"

#include <sys/prctl.h>

#include <cstdlib>
#include <string>

namespace quor {

namespace {

// The kernel's limit of a thread name, without the terminating NUL.
constexpr std::size_t kKernelNameLength = 15;

// One token per thread, created at that thread's first call. The reference lets Launchpad store
// into it.
StopToken& CurrentStopTokenSlot() {
  thread_local StopToken token;
  return token;
}

}  // namespace

Thread::Thread() noexcept = default;

Thread::Thread(std::wstring name, Body body, int)
    : stop_source_(), finished_(std::make_shared<Condition>()) {
  // Started in the body, once stop_source_ and finished_ exist. The thread receives its own values
  // and no pointer to this object, so the Thread can be moved while it runs.
  thread_ = std::thread(&Thread::Launchpad, std::move(name), stop_source_.GetToken(),
                        std::weak_ptr<Condition>(finished_), std::move(body));
}

Thread::Thread(Thread&& other) noexcept
    : thread_(std::move(other.thread_)),
      stop_source_(std::move(other.stop_source_)),
      finished_(std::move(other.finished_)) {
  other.stop_source_ = StopSource(nullptr);
}

Thread& Thread::operator=(Thread&& other) noexcept {
  if (this == &other) return *this;
  // The old thread must end first: assigning to a joinable std::thread terminates the program.
  StopAndJoin();
  if (thread_.joinable()) std::terminate();
  thread_ = std::move(other.thread_);
  stop_source_ = std::move(other.stop_source_);
  finished_ = std::move(other.finished_);
  other.stop_source_ = StopSource(nullptr);
  return *this;
}

// Blocks until the body returns, so a body that ignores its token holds up the destruction.
Thread::~Thread() {
  StopAndJoin();
  stop_source_ = StopSource(nullptr);
  finished_.reset();
}

void Thread::StopAndJoin() noexcept {
  if (!thread_.joinable()) return;
  // Must precede the join, which would otherwise wait for the body to end by itself.
  stop_source_.RequestStop();
  thread_.join();
}

// Requests no stop. std::thread::join throws if there is no thread to join, and the members then
// stay as they are.
void Thread::Join() {
  thread_.join();
  stop_source_ = StopSource(nullptr);
  finished_.reset();
}

// Once finished_ is dropped, the condition is set at the end only if a caller kept a copy from
// Finished.
void Thread::Detach() {
  thread_.detach();
  stop_source_ = StopSource(nullptr);
  finished_.reset();
}

Thread::Id Thread::GetId() const noexcept {
  // native_handle is not a const member, hence the cast.
  return const_cast<std::thread&>(thread_).native_handle();
}

Thread::Id Thread::GetCurrentId() noexcept { return pthread_self(); }

void Thread::Launchpad(std::wstring name, StopToken token, std::weak_ptr<Condition> finished,
                       Body body) {
  SetCurrentThreadName(name.c_str(), static_cast<int>(name.size()));
  // Stored before the body runs, so GetCurrentThreadStopToken works anywhere inside it.
  CurrentStopTokenSlot() = token;
  // Only the interruption is caught; another exception leaves the thread function and ends the
  // program through std::terminate.
  try {
    body(token);
  } catch (const ExecutionInterruptedException&) {
    // A stop request ended the body: an orderly end.
  }
  if (std::shared_ptr<Condition> condition = finished.lock()) condition->Set();
}

void SetCurrentThreadName(const wchar_t* name, int length) {
  std::string ascii;
  if (name != nullptr) {
    // A negative length means that name ends with a NUL.
    const std::size_t count = length < 0 ? std::wcslen(name) : static_cast<std::size_t>(length);
    ascii.reserve(count < 128 ? 128 : count);
    for (std::size_t i = 0; i < count; ++i) {
      const wchar_t c = name[i];
      // wchar_t is signed on some platforms, so negative values are ruled out too.
      ascii.push_back(c >= 0 && c < 0x80 ? static_cast<char>(c) : '?');
    }
  }
  // The kernel takes at most 15 bytes and cuts the rest itself; its result is of no use here.
  prctl(PR_SET_NAME, ascii.c_str(), 0, 0, 0);
}

std::wstring GetCurrentThreadName() {
  // Zero-filled and longer than the kernel's 16 bytes, so the loop below finds a NUL.
  char buffer[kKernelNameLength + 1 + 16] = {};
  if (prctl(PR_GET_NAME, buffer, 0, 0, 0) != 0) return {};
  std::wstring result;
  for (const char* p = buffer; *p != '\0'; ++p) {
    const auto byte = static_cast<unsigned char>(*p);
    result.push_back(byte < 0x80 ? static_cast<wchar_t>(byte) : L'?');
  }
  return result;
}

StopToken GetCurrentThreadStopToken() { return CurrentStopTokenSlot(); }

namespace detail {

LocalSlots& GetLocalSlots() {
  // Destroyed when its thread exits, along with the objects its slots own.
  thread_local LocalSlots slots;
  return slots;
}

LocalSlots& GetDefaultLocalSlots() { return GetLocalSlots(); }

}  // namespace detail

}  // namespace quor
