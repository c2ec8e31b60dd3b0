// quor::SignalsManager: signals are counted by an async-signal-safe handler and served on the
// thread "SignalProcessor"; its main use is reaping child processes on SIGCHLD.
#pragma once

#include <functional>
#include <memory>

namespace quor {

// A request to be told once, with the wait status, when the child process `pid` has ended.
// The status is -1 when somebody else reaped the child first.
class SigChldHandler {
 public:
  using Callback = std::function<void(int pid, int status)>;
  // A pid of 0 or less throws an internal error.
  SigChldHandler(int pid, Callback callback);

  int Pid() const noexcept { return pid_; }
  void operator()(int pid, int status) const { callback_(pid, status); }

 private:
  int pid_;
  Callback callback_;
};

//   auto handle = SignalsManager::Instance().SetSigChldHandler(
//       SigChldHandler(pid, [](int pid, int status) { ... }));
//   auto usr1 = SignalsManager::Instance().AddSignalHandler(SIGUSR1, [](int) { Reload(); });
//   SignalsManager::Instance().RemoveSignalHandler(usr1);
class SignalsManager {
 public:
  class Impl;
  using SigChldHandle = std::weak_ptr<SigChldHandler>;
  using SignalHandler = std::function<void(int signal)>;
  // The registration of one signal handler; empty when nothing was registered.
  struct SignalHandle {
    int signal = 0;
    std::weak_ptr<const SignalHandler> handler;
  };

  // Created on first use: starts "SignalProcessor" and installs the SIGCHLD handler.
  static SignalsManager& Instance();

  // Stores a copy; the callback runs on "SignalProcessor" once the child has ended (at once when
  // it has ended already), then the registration is dropped. After Stop the handle is empty.
  SigChldHandle SetSigChldHandler(const SigChldHandler& handler);
  // Empty or expired handles are ignored.
  void RemoveSigChldHandler(const SigChldHandle& handle);
  // Serves `signal` (1..63, not SIGCHLD, which is for SetSigChldHandler) on "SignalProcessor"
  // with `handler`; any other number throws an internal error. After Stop the handle is empty.
  SignalHandle AddSignalHandler(int signal, SignalHandler handler);
  // Once it returns, the handler is not running and is never called again (unless it is the
  // caller itself). Removing the last handler of a signal gives the signal back the disposition
  // it had before. Empty or already removed handles are ignored.
  void RemoveSignalHandler(const SignalHandle& handle);
  // Drops every registration, restores the default dispositions and ends the thread; the quick
  // exit path calls it.
  void Stop();

  ~SignalsManager();
  SignalsManager(const SignalsManager&) = delete;
  SignalsManager& operator=(const SignalsManager&) = delete;

 private:
  SignalsManager();
  std::unique_ptr<Impl> impl_;
};

}  // namespace quor
