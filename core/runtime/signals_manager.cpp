// The signal manager: the counting signal handler, the "SignalProcessor" thread, child reaping
// and the fork hooks that stop and restart that thread.
#include "core/runtime/signals_manager.h"

#include <signal.h>
#include <sys/wait.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/runtime/detail/thread_errors.h"
#include "core/runtime/fork_handler.h"
#include "core/runtime/quick_exit.h"
#include "core/runtime/semaphore.h"
#include "core/runtime/thread.h"
#include "core/text/encoding.h"
#include "core/text/error_log.h"
#include "core/text/exception.h"

namespace quor {

namespace {

constexpr wchar_t kThreadName[] = L"SignalProcessor";
constexpr wchar_t kInstallFailedText[] = L"Не удалось установить обработчик сигнала %1%. %2%";
constexpr wchar_t kBadPidText[] = L"Передан недопустимый PID процесса %1%";
constexpr wchar_t kSignalErrorText[] = L"Во время обработки сигнала ";
constexpr wchar_t kSignalErrorTail[] = L" возникла ошибка. ";
constexpr wchar_t kSignalUnknownErrorTail[] = L" возникла неизвестная ошибка";
constexpr int kSignalCount = 64;

std::atomic<SignalsManager::Impl*> g_instance{nullptr};

// Set on the "SignalProcessor" thread, which must never wait for itself.
thread_local bool t_on_processor = false;

void OnSignal(int signal);

// Logs a failure of the work for `signal` that is being handled now.
void LogSignalWorkFailure(int signal) noexcept {
  try {
    std::wstring text = kSignalErrorText + std::to_wstring(signal);
    if (const std::optional<std::wstring> what = DescribeCurrentException()) {
      text += kSignalErrorTail;
      text += *what;
    } else {
      text += kSignalUnknownErrorTail;
    }
    LogError(text);
  } catch (...) {
  }
}

}  // namespace

class SignalsManager::Impl : public ForkHandler {
 public:
  Impl() : wake_(Semaphore::Create(0)) {}
  ~Impl() override { Stop(); }

  // Runs with forks held (see Instance).
  void Start() {
    StartThread();
    InstallHandler(SIGCHLD);
  }

  void PostFromSignalHandler(int signal) noexcept {
    if (signal < 0 || signal >= kSignalCount) return;
    pending_[signal].fetch_add(1, std::memory_order_relaxed);
    wake_.PostFromSignalHandler();
  }

  SigChldHandle SetSigChldHandler(const SigChldHandler& handler) {
    if (stopped_.load()) return {};
    std::lock_guard lock(child_mutex_);
    InstallHandler(SIGCHLD);
    auto stored = std::make_shared<SigChldHandler>(handler);
    child_handlers_.insert(stored);
    // A child that ended before this registration sent its SIGCHLD already: look now.
    if (g_instance.load() != nullptr) {
      pending_[SIGCHLD].fetch_add(1, std::memory_order_relaxed);
      wake_.Post();
    }
    return stored;
  }

  void RemoveSigChldHandler(const SigChldHandle& handle) {
    if (stopped_.load()) return;
    // The mutex first, even when the handler is gone already: a reaping pass drops its last
    // reference to a handler it has called just before it lets the mutex go, and a caller whose
    // handler captures its own stack must not return before that pass has ended.
    std::lock_guard lock(child_mutex_);
    if (std::shared_ptr<SigChldHandler> handler = handle.lock()) child_handlers_.erase(handler);
  }

  SignalHandle AddSignalHandler(int signal, SignalHandler handler) {
    // SIGCHLD is served by the child reaping; numbers past 63 have no counter.
    if (signal <= 0 || signal >= kSignalCount || signal == SIGCHLD) {
      detail::ThrowRuntimeError(kInstallFailedText, std::to_wstring(signal), LastErrorText(EINVAL));
    }
    if (stopped_.load()) return {};
    std::lock_guard lock(handlers_mutex_);
    InstallHandler(signal);
    auto stored = std::make_shared<const SignalHandler>(std::move(handler));
    handlers_.emplace(signal, stored);
    return {signal, stored};
  }

  void RemoveSignalHandler(const SignalHandle& handle) {
    std::shared_ptr<const SignalHandler> handler = handle.handler.lock();
    if (!handler) return;
    // Taken while the processor calls handlers, so none of them is running once this returns.
    std::lock_guard lock(handlers_mutex_);
    auto [first, last] = handlers_.equal_range(handle.signal);
    for (auto it = first; it != last; ++it) {
      if (it->second != handler) continue;
      handlers_.erase(it);
      if (handlers_.count(handle.signal) == 0 && !stopped_.load()) RestoreHandler(handle.signal);
      return;
    }
  }

  void Stop() {
    if (stopped_.exchange(true)) return;
    {
      std::lock_guard lock(child_mutex_);
      child_handlers_.clear();
    }
    {
      std::lock_guard lock(handlers_mutex_);
      handlers_.clear();
    }
    const std::uint64_t installed = installed_.load();
    for (int signal = 1; signal < kSignalCount; ++signal) {
      if ((installed & (std::uint64_t{1} << signal)) == 0) continue;
      struct sigaction action {};
      // A process that is ending ignores what it served: a late stop signal must not turn the
      // end it is making (with its own code) into a kill. SIGCHLD keeps its default, so that the
      // exit handlers can still wait for a child.
      action.sa_handler = IsExiting() && signal != SIGCHLD ? SIG_IGN : SIG_DFL;
      sigemptyset(&action.sa_mask);
      sigaction(signal, &action, nullptr);
    }
    StopThread();
  }

  void BeforeFork() override { StopThread(); }
  bool EndsThreadsBeforeFork() const noexcept override { return true; }
  void AfterForkInParent() override { StartThread(); }
  void AfterForkInChild() override { StartThread(); }

 private:
  // Runs with forks held (the fork hooks, or Start): the processor thread object changes only
  // then. A handler that forked is the processor itself, which simply goes on.
  void StartThread() {
    if (t_on_processor) {
      thread_stop_.store(false);
      return;
    }
    if (processor_.Joinable()) return;  // running already
    thread_stop_.store(false);
    processor_ = Thread(kThreadName, [this] { Run(); });
  }

  // Ends the processor thread and, unless called on it, waits until it has ended.
  void StopThread() {
    if (t_on_processor) {
      thread_stop_.store(true);
      wake_.Post();
      return;
    }
    // Under the hold, so that a fork's restart cannot come between the request and the join.
    Thread ending;
    ForkHandler::HoldForks([&] {
      thread_stop_.store(true);
      wake_.Post();
      ending = std::move(processor_);
    });
    if (ending.Joinable()) ending.Join();
  }

  void InstallHandler(int signal) {
    struct sigaction action {};
    action.sa_handler = &OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART | SA_NOCLDSTOP;
    sigset_t unblock;
    sigemptyset(&unblock);
    sigaddset(&unblock, signal);
    const std::uint64_t bit = std::uint64_t{1} << signal;
    // The disposition found at the first installation is the one a removal gives back.
    struct sigaction* previous = (installed_.load() & bit) == 0 ? &previous_[signal] : nullptr;
    if (sigaction(signal, &action, previous) != 0 ||
        pthread_sigmask(SIG_UNBLOCK, &unblock, nullptr) != 0) {
      detail::ThrowRuntimeError(kInstallFailedText, std::to_wstring(signal), LastErrorText());
    }
    installed_.fetch_or(bit);
  }

  // The last handler of `signal` is gone: the signal does again what it did before.
  void RestoreHandler(int signal) {
    sigaction(signal, &previous_[signal], nullptr);
    installed_.fetch_and(~(std::uint64_t{1} << signal));
  }

  void Run() {
    t_on_processor = true;
    if (thread_stop_.load()) return;
    for (;;) {
      try {
        wake_.Wait();
      } catch (...) {
        // Logged by the semaphore; a broken semaphore must not end the process.
        continue;
      }
      if (thread_stop_.load()) break;
      for (int signal = 0; signal < kSignalCount; ++signal) {
        if (pending_[signal].load(std::memory_order_relaxed) < 1) continue;
        pending_[signal].fetch_sub(1, std::memory_order_relaxed);
        try {
          if (signal == SIGCHLD) {
            ReapChildren();
          } else {
            CallSignalHandlers(signal);
          }
        } catch (...) {
          LogSignalWorkFailure(signal);
        }
      }
    }
  }

  void CallSignalHandlers(int signal) {
    // Called under the mutex, so that a removal waits for a running handler; from a copy, so
    // that a handler that removes itself or another one does not pull the map from under us.
    std::lock_guard lock(handlers_mutex_);
    std::vector<std::shared_ptr<const SignalHandler>> handlers;
    auto [first, last] = handlers_.equal_range(signal);
    for (auto it = first; it != last; ++it) handlers.push_back(it->second);
    for (const auto& handler : handlers) {
      if (IsRegistered(signal, handler)) (*handler)(signal);
    }
  }

  bool IsRegistered(int signal, const std::shared_ptr<const SignalHandler>& handler) const {
    auto [first, last] = handlers_.equal_range(signal);
    for (auto it = first; it != last; ++it) {
      if (it->second == handler) return true;
    }
    return false;
  }

  void ReapChildren() {
    std::lock_guard lock(child_mutex_);
    // pid → status, or absent while the child runs; each pid is asked once per pass.
    std::unordered_map<int, std::pair<bool, int>> results;
    std::vector<std::shared_ptr<SigChldHandler>> ended;
    for (const auto& handler : child_handlers_) {
      const int pid = handler->Pid();
      auto found = results.find(pid);
      if (found == results.end()) {
        int status = 0;
        errno = 0;
        const pid_t rc = waitpid(pid, &status, WNOHANG);
        std::pair<bool, int> result{false, 0};
        if (rc > 0) {
          result = {true, status};
        } else if (rc == -1 && errno == ECHILD) {
          result = {true, -1};
        }
        found = results.emplace(pid, result).first;
      }
      if (found->second.first) ended.push_back(handler);
    }
    for (const auto& handler : ended) {
      // One failing callback must not cost the other children their status.
      try {
        (*handler)(handler->Pid(), results[handler->Pid()].second);
      } catch (...) {
        LogSignalWorkFailure(SIGCHLD);
      }
      child_handlers_.erase(handler);
    }
  }

  std::atomic<std::uint64_t> installed_{0};
  std::array<struct sigaction, kSignalCount> previous_{};
  std::array<std::atomic<int>, kSignalCount> pending_{};
  Thread processor_;
  Semaphore wake_;
  std::multimap<int, std::shared_ptr<const SignalHandler>> handlers_;
  std::recursive_mutex handlers_mutex_;
  std::unordered_set<std::shared_ptr<SigChldHandler>> child_handlers_;
  std::recursive_mutex child_mutex_;
  // Stop was called: registrations are refused for good.
  std::atomic<bool> stopped_{false};
  // The processor thread is asked to end (by Stop or before a fork).
  std::atomic<bool> thread_stop_{false};
};

namespace {

void OnSignal(int signal) {
  SignalsManager::Impl* impl = g_instance.load(std::memory_order_acquire);
  if (impl == nullptr) return;
  const int saved_errno = errno;
  impl->PostFromSignalHandler(signal);
  errno = saved_errno;
}

void StopOnQuickExit() {
  if (SignalsManager::Impl* impl = g_instance.load()) impl->Stop();
}

}  // namespace

SigChldHandler::SigChldHandler(int pid, Callback callback) : pid_(pid) {
  if (pid <= 0) {
    callback = nullptr;
    detail::ThrowRuntimeError(kBadPidText, std::to_wstring(pid));
  }
  callback_ = std::move(callback);
}

SignalsManager::SignalsManager() : impl_(std::make_unique<Impl>()) {}

SignalsManager::~SignalsManager() {
  impl_->Stop();
  g_instance.store(nullptr);
}

SignalsManager& SignalsManager::Instance() {
  static SignalsManager* const created = [] {
    SignalsManager* made = nullptr;
    // Made and started whole before a fork on another thread can run its hooks.
    ForkHandler::HoldForks([&made] {
      static SignalsManager manager;
      made = &manager;
      at_quick_exit(&StopOnQuickExit);
      g_instance.store(manager.impl_.get(), std::memory_order_release);
      manager.impl_->Start();
    });
    return made;
  }();
  g_instance.store(created->impl_.get(), std::memory_order_release);
  return *created;
}

SignalsManager::SigChldHandle SignalsManager::SetSigChldHandler(const SigChldHandler& handler) {
  return impl_->SetSigChldHandler(handler);
}

void SignalsManager::RemoveSigChldHandler(const SigChldHandle& handle) {
  impl_->RemoveSigChldHandler(handle);
}

SignalsManager::SignalHandle SignalsManager::AddSignalHandler(int signal, SignalHandler handler) {
  return impl_->AddSignalHandler(signal, std::move(handler));
}

void SignalsManager::RemoveSignalHandler(const SignalHandle& handle) {
  impl_->RemoveSignalHandler(handle);
}

void SignalsManager::Stop() { impl_->Stop(); }

}  // namespace quor
