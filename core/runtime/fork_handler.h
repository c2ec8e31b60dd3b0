// quor::ForkHandler: objects that own threads, pipes or process-specific values derive from it to
// stop, re-create or refresh them around a fork of the process.
#pragma once

#include <functional>

namespace quor {

// Registered while it lives; its hooks run in every fork made through the C library's fork.
// A handler must not be constructed or destroyed from inside one of these hooks.
//   class Worker : public ForkHandler { void AfterForkInChild() override { Restart(); } };
class ForkHandler {
 public:
  ForkHandler();
  ForkHandler(const ForkHandler&) = delete;
  ForkHandler& operator=(const ForkHandler&) = delete;
  virtual ~ForkHandler();

  virtual void BeforeFork() {}
  virtual void AfterForkInParent() {}
  virtual void AfterForkInChild() {}
  // True for a handler whose BeforeFork ends threads of its own and waits for them: its
  // BeforeFork runs before every other handler's, since those may hold locks across the fork
  // that an ending thread takes on its way out (the log's writer slots); its after hooks run
  // after every other handler's.
  virtual bool EndsThreadsBeforeFork() const noexcept { return false; }

  // No handler runs in any later fork, for the rest of the process. Called before outside
  // programs are run through the C library's own process facilities.
  static void DisableAll();

  // While one lives, a fork made by this thread runs no hook: for a child that only execs, made
  // with vfork, which runs none; a sanitizer may turn that vfork into a fork, whose hooks (a
  // thread stopped and waited for, one started in the child) the product's start never runs.
  class ExecOnlyFork {
   public:
    ExecOnlyFork() noexcept;
    ~ExecOnlyFork();
    ExecOnlyFork(const ExecOnlyFork&) = delete;
    ExecOnlyFork& operator=(const ExecOnlyFork&) = delete;
  };

  // Runs `body` while no fork on another thread can run the hooks: for changing what the hooks
  // look at, or for making a handler whole before any hook can reach it. Inside a hook it
  // simply runs (and must then not make or destroy handlers).
  static void HoldForks(const std::function<void()>& body);
};

}  // namespace quor
