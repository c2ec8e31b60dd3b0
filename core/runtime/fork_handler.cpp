// The process-wide registry of fork handlers, hooked into the C library with pthread_atfork.
#include "core/runtime/fork_handler.h"

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <exception>
#include <mutex>
#include <string>
#include <vector>

#include "core/runtime/detail/thread_errors.h"
#include "core/text/encoding.h"
#include "core/text/error_log.h"
#include "core/text/exception.h"
#include "core/text/format.h"

namespace quor {

namespace {

constexpr wchar_t kRegisterFailedText[] =
    L"Не удалось зарегистрировать обработчик клонирования процесса. %1%";
constexpr wchar_t kHandlerFailedText[] = L"При выполнении обработчика %1% возникло исключение: %2%";
constexpr wchar_t kUnknownErrorText[] = L"неизвестная ошибка";
constexpr wchar_t kPhaseBefore[] = L"перед клонированием процесса";
constexpr wchar_t kPhaseParent[] = L"после клонирования процесса (в родительском процессе)";
constexpr wchar_t kPhaseChild[] = L"после клонирования процесса (в дочернем процессе)";

struct Registry {
  std::atomic<bool> disabled{false};
  std::mutex mutex;
  std::vector<ForkHandler*> handlers;
};

// Whether this thread's fork holds the registry lock from "before" until "after" the fork.
// Holding it across the fork keeps the list consistent in the child even when another thread
// was registering a handler at that moment.
thread_local bool t_holds_registry_for_fork = false;
// Whether this thread runs the body of HoldForks, which holds the registry lock.
thread_local bool t_holds_forks = false;

// Whether this thread's forks only exec (ForkHandler::ExecOnlyFork).
thread_local bool t_exec_only_fork = false;

// Set once the hooks are registered; a fork on another thread may read it before that.
std::atomic<Registry*> g_registry{nullptr};

void PrepareFork();
void AfterForkParent();
void AfterForkChild();

Registry& GetRegistry() {
  static std::once_flag once;
  // A failure leaves the flag unset, so the next use tries again.
  std::call_once(once, [] {
    auto* registry = new Registry;  // never destroyed: forks may happen during static destruction
    const int rc = pthread_atfork(&PrepareFork, &AfterForkParent, &AfterForkChild);
    if (rc != 0) {
      delete registry;
      errno = rc;
      detail::ThrowRuntimeErrorWithErrno(kRegisterFailedText);
    }
    g_registry = registry;
  });
  return *g_registry;
}

std::wstring HandlerFailureText(const wchar_t* phase, const std::wstring& what) {
  return Format(kHandlerFailedText, phase, what);
}

// In the child of a fork the log pipeline's locks may be held by threads that no longer exist,
// so failures there go straight to standard error with one write.
void ReportInChild(const std::wstring& text) noexcept {
  try {
    std::string bytes = ToUtf8(text);
    bytes.push_back('\n');
    const ssize_t ignored = ::write(STDERR_FILENO, bytes.data(), bytes.size());
    (void)ignored;
  } catch (...) {
  }
}

// Runs the hook of every handler: those that end threads before the fork first when
// `threads_first` (a thread on its way out may take a lock another handler holds across the
// fork), else last (their threads start again once the others have let go of their locks).
template <class Hook>
void Dispatch(Registry& registry, const wchar_t* phase, bool in_child, bool threads_first,
              Hook hook) {
  for (const bool ends_threads : {threads_first, !threads_first}) {
    for (ForkHandler* handler : registry.handlers) {
      if (handler->EndsThreadsBeforeFork() != ends_threads) continue;
      try {
        hook(*handler);
      } catch (...) {
        try {
          const std::wstring text =
              HandlerFailureText(phase, DescribeCurrentException().value_or(kUnknownErrorText));
          if (in_child) {
            ReportInChild(text);
          } else {
            LogError(text);
          }
        } catch (...) {
        }
      }
    }
  }
}

void PrepareFork() {
  Registry* registry = g_registry;
  if (registry == nullptr || registry->disabled.load() || t_exec_only_fork) return;
  registry->mutex.lock();
  t_holds_registry_for_fork = true;
  Dispatch(*registry, kPhaseBefore, false, true, [](ForkHandler& h) { h.BeforeFork(); });
}

void AfterFork(const wchar_t* phase, bool in_child) {
  if (!t_holds_registry_for_fork) return;
  Registry* registry = g_registry;
  t_holds_registry_for_fork = false;
  if (!registry->disabled.load()) {
    Dispatch(*registry, phase, in_child, false, [in_child](ForkHandler& h) {
      if (in_child) {
        h.AfterForkInChild();
      } else {
        h.AfterForkInParent();
      }
    });
  }
  registry->mutex.unlock();
}

void AfterForkParent() { AfterFork(kPhaseParent, false); }
void AfterForkChild() { AfterFork(kPhaseChild, true); }

}  // namespace

ForkHandler::ExecOnlyFork::ExecOnlyFork() noexcept { t_exec_only_fork = true; }
ForkHandler::ExecOnlyFork::~ExecOnlyFork() { t_exec_only_fork = false; }

ForkHandler::ForkHandler() {
  Registry& registry = GetRegistry();
  std::unique_lock lock(registry.mutex, std::defer_lock);
  if (!t_holds_forks) lock.lock();
  registry.handlers.push_back(this);
}

ForkHandler::~ForkHandler() {
  Registry& registry = GetRegistry();
  std::unique_lock lock(registry.mutex, std::defer_lock);
  if (!t_holds_forks) lock.lock();
  auto it = std::find(registry.handlers.begin(), registry.handlers.end(), this);
  if (it != registry.handlers.end()) {
    *it = registry.handlers.back();
    registry.handlers.pop_back();
  }
}

void ForkHandler::DisableAll() { GetRegistry().disabled.store(true); }

void ForkHandler::HoldForks(const std::function<void()>& body) {
  Registry& registry = GetRegistry();
  if (t_holds_registry_for_fork || t_holds_forks) {
    body();  // a hook of this thread's fork, or a hold already: the registry is held
    return;
  }
  std::lock_guard lock(registry.mutex);
  t_holds_forks = true;
  struct EndHold {
    ~EndHold() { t_holds_forks = false; }
  } end_hold;
  body();
}

}  // namespace quor
