// The signal manager: reaping children on "SignalProcessor", early-ended and foreign-reaped
// children, other signals, and the thread's restart around a fork.
#include "core/runtime/signals_manager.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "core/runtime/condition.h"
#include "core/runtime/thread.h"
#include "core/text/exception.h"
#include "core/text/tests/support/eventually.h"
#include "core/text/tests/support/process_state.h"

// POSIX leaves this declaration to the program. It is handed to posix_spawn so that the shell gets
// the test's environment.
extern char** environ;

namespace quor {
namespace {

using namespace std::chrono_literals;
using testing_support::ProcessState;

// Gives 0 when the shell could not be started, which callers catch with ASSERT_GT(pid, 0). The
// child is not waited for here; reaping it is up to the test.
pid_t SpawnShell(const char* script) {
  pid_t pid = 0;
  char* argv[] = {const_cast<char*>("sh"), const_cast<char*>("-c"), const_cast<char*>(script),
                  nullptr};
  // posix_spawn reports failure through its result, not through errno.
  if (posix_spawn(&pid, "/bin/sh", nullptr, nullptr, argv, environ) != 0) return 0;
  return pid;
}

// Each directory under /proc/self/task is a thread, and its comm file holds the name. Linux keeps
// at most 15 characters there; "SignalProcessor" has exactly 15, so it can be compared whole.
bool HasThreadNamed(const std::string& wanted) {
  DIR* dir = opendir("/proc/self/task");
  if (dir == nullptr) return false;
  bool found = false;
  while (dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    // A thread may end between the listing and this open. Reading the line then fails and the
    // entry is passed over.
    std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
    std::string name;
    if (std::getline(comm, name) && name == wanted) found = true;
  }
  closedir(dir);
  return found;
}

using testing_support::Eventually;

// Filled on the processor thread and read by the test, hence the atomics. It must be declared
// before the registration that refers to it, so that it is destroyed after it.
struct Result {
  Condition done;
  std::atomic<int> pid{0};
  std::atomic<int> status{0};
  std::atomic<int> calls{0};
  std::atomic<bool> on_processor{false};
};

// Registrations that end with the test, also when an assertion leaves it early: a handler left
// behind would call into a finished test's locals.
class ScopedChildHandler {
 public:
  explicit ScopedChildHandler(const SigChldHandler& handler)
      : handle_(SignalsManager::Instance().SetSigChldHandler(handler)) {}
  // Works also after the handler has fired and its handle expired: removing an expired handle does
  // nothing.
  ~ScopedChildHandler() { SignalsManager::Instance().RemoveSigChldHandler(handle_); }
  const SignalsManager::SigChldHandle& Handle() const { return handle_; }

 private:
  SignalsManager::SigChldHandle handle_;
};

class ScopedSignalHandler {
 public:
  ScopedSignalHandler(int signal, SignalsManager::SignalHandler handler)
      : handle_(SignalsManager::Instance().AddSignalHandler(signal, std::move(handler))) {}
  ~ScopedSignalHandler() { SignalsManager::Instance().RemoveSignalHandler(handle_); }
  const SignalsManager::SignalHandle& Handle() const { return handle_; }

 private:
  SignalsManager::SignalHandle handle_;
};

// Holds result by reference and fills in all its fields before setting done, so a test woken by
// done sees complete values.
SigChldHandler Recording(pid_t pid, Result& result) {
  return SigChldHandler(pid, [&result](int p, int status) {
    result.pid = p;
    result.status = status;
    result.on_processor = GetCurrentThreadName() == L"SignalProcessor";
    ++result.calls;
    result.done.Set();
  });
}

TEST(SignalsManagerTest, ReapsAChildThatEndedBeforeRegistration) {
  // The first use of the instance starts the processor thread. The thread's name may show up a
  // little later, so the next line polls for it.
  SignalsManager::Instance();
  EXPECT_TRUE(Eventually([] { return HasThreadNamed("SignalProcessor"); }));
  const pid_t pid = SpawnShell("exit 7");
  ASSERT_GT(pid, 0);
  // Wait until it is a zombie nobody has reaped: its SIGCHLD found no handler for it.
  ASSERT_TRUE(Eventually([&] { return ProcessState(pid) == 'Z'; }));
  Result result;
  // No further SIGCHLD will come for this child, so registration itself has to lead to a check for
  // children that have already ended.
  ScopedChildHandler registration(Recording(pid, result));
  const SignalsManager::SigChldHandle& handle = registration.Handle();
  // The limit is only there to turn a lost notification into a failure instead of a hang.
  ASSERT_TRUE(result.done.WaitFor(60s));
  EXPECT_EQ(result.pid.load(), pid);
  EXPECT_TRUE(WIFEXITED(result.status.load()));
  EXPECT_EQ(WEXITSTATUS(result.status.load()), 7);
  EXPECT_TRUE(result.on_processor.load());
  EXPECT_EQ(ProcessState(pid), 0);                            // reaped: no zombie left
  EXPECT_TRUE(Eventually([&] { return handle.expired(); }));  // dropped after it fired
  // Checked after the handle has expired, when the handler can no longer be called again.
  EXPECT_EQ(result.calls.load(), 1);
}

TEST(SignalsManagerTest, SeveralHandlersForOnePidGetTheSameStatus) {
  const pid_t pid = SpawnShell("exec sleep 30");  // ends only when killed
  ASSERT_GT(pid, 0);
  Result first, second;
  ScopedChildHandler first_registration(Recording(pid, first));
  ScopedChildHandler second_registration(Recording(pid, second));
  // Killed only after both registrations, so both are waiting when the child ends. A process can
  // be reaped only once, so the single status obtained has to be passed to both.
  kill(pid, SIGKILL);
  ASSERT_TRUE(first.done.WaitFor(60s));
  ASSERT_TRUE(second.done.WaitFor(60s));
  EXPECT_TRUE(WIFSIGNALED(first.status.load()));
  EXPECT_EQ(WTERMSIG(first.status.load()), SIGKILL);
  EXPECT_EQ(first.status.load(), second.status.load());
}

TEST(SignalsManagerTest, ChildReapedElsewhereGivesMinusOne) {
  const pid_t pid = SpawnShell("exit 0");
  ASSERT_GT(pid, 0);
  int status = 0;
  // Takes the status away before the manager can. The manager finds no such child and reports -1,
  // which keeps the handler from waiting forever.
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  Result result;
  ScopedChildHandler registration(Recording(pid, result));
  ASSERT_TRUE(result.done.WaitFor(60s));
  EXPECT_EQ(result.status.load(), -1);
}

TEST(SignalsManagerTest, RemovedHandlerIsNotCalledAndBadPidsAreRefused) {
  SignalsManager& manager = SignalsManager::Instance();
  const pid_t pid = SpawnShell("exec sleep 30");  // no grandchild to keep the output open
  ASSERT_GT(pid, 0);
  Result removed, kept;
  // A bare handle instead of the scoped one, because removal is the thing under test.
  auto handle = manager.SetSigChldHandler(Recording(pid, removed));
  ScopedChildHandler kept_registration(Recording(pid, kept));
  manager.RemoveSigChldHandler(handle);
  manager.RemoveSigChldHandler(handle);  // expired now: nothing
  manager.RemoveSigChldHandler({});
  kill(pid, SIGKILL);
  // Once the kept handler has run, the child's end has been processed, so a count of zero for the
  // removed one means something.
  ASSERT_TRUE(kept.done.WaitFor(60s));
  EXPECT_EQ(removed.calls.load(), 0);

  // To waitpid, 0 and negative numbers mean process groups, not one child. The SigChldHandler
  // constructor refuses them, before the manager is involved.
  for (int bad : {0, -3}) {
    try {
      SigChldHandler handler(bad, [](int, int) {});
      ADD_FAILURE();
    } catch (const Exception& e) {
      EXPECT_EQ(e.Details(), L"Передан недопустимый PID процесса " + std::to_wstring(bad));
    }
  }
}

TEST(SignalsManagerTest, OtherSignalsAreServedOnTheProcessorThread) {
  Condition served;
  std::atomic<bool> on_processor{false};
  ScopedSignalHandler registration(SIGUSR1, [&](int signal) {
    if (signal != SIGUSR1) return;
    on_processor = GetCurrentThreadName() == L"SignalProcessor";
    served.Set();
  });
  // A signal sent to the process may be delivered on any thread that does not block it; the
  // handler must run on the processor thread all the same.
  kill(getpid(), SIGUSR1);
  ASSERT_TRUE(served.WaitFor(60s));
  EXPECT_TRUE(on_processor.load());
}

// The handler currently set for the signal.
void (*Disposition(int signal))(int) {
  // A null new action makes sigaction only report the current one, without changing it.
  struct sigaction current {};
  sigaction(signal, nullptr, &current);
  return current.sa_handler;
}

TEST(SignalsManagerTest, RemovedSignalHandlersAreNotCalledAndTheSignalIsGivenBack) {
  SignalsManager& manager = SignalsManager::Instance();
  // What SIGUSR2 did before the manager took it: it comes back with the last removal.
  struct sigaction ignore {};
  // SIG_IGN differs from the default action, so finding it again at the end shows that the earlier
  // setting was restored and not merely reset.
  ignore.sa_handler = SIG_IGN;
  struct sigaction before {};
  ASSERT_EQ(sigaction(SIGUSR2, &ignore, &before), 0);

  std::atomic<int> removed_calls{0}, kept_calls{0}, self_calls{0};
  // Waited on twice, once per signal, so it has to be resettable.
  ResetCondition served;
  auto removed = manager.AddSignalHandler(SIGUSR2, [&](int) { ++removed_calls; });
  auto kept = manager.AddSignalHandler(SIGUSR2, [&](int) {
    ++kept_calls;
    served.Set();
  });
  // Declared ahead of its registration so the handler can refer to it. It is assigned before any
  // signal is sent, so the handler finds a filled handle.
  SignalsManager::SignalHandle self;
  self = manager.AddSignalHandler(SIGUSR2, [&](int) {
    ++self_calls;
    // Removal from within the call must neither wait for that same call to finish nor upset the
    // round of handlers in progress.
    SignalsManager::Instance().RemoveSignalHandler(self);  // from inside its own call
  });
  EXPECT_NE(Disposition(SIGUSR2), SIG_IGN);
  manager.RemoveSignalHandler(removed);
  manager.RemoveSignalHandler(removed);  // gone already: nothing
  manager.RemoveSignalHandler({});
  kill(getpid(), SIGUSR2);
  ASSERT_TRUE(served.WaitFor(60s));
  // self_calls is left unchecked here: the kept handler sets served, and the self-removing one may
  // not have run yet.
  EXPECT_EQ(removed_calls.load(), 0);
  EXPECT_EQ(kept_calls.load(), 1);

  // The self-removed handler ran once; a second signal reaches only the kept one.
  served.Reset();
  kill(getpid(), SIGUSR2);
  ASSERT_TRUE(served.WaitFor(60s));
  EXPECT_EQ(kept_calls.load(), 2);
  EXPECT_EQ(self_calls.load(), 1);

  // The self-removing handler is already gone, so this removes the last one and the manager gives
  // the signal back.
  manager.RemoveSignalHandler(kept);
  EXPECT_EQ(Disposition(SIGUSR2), SIG_IGN);
  // Restores what was set before the test, so that later tests are not left with SIGUSR2 ignored.
  sigaction(SIGUSR2, &before, nullptr);
}

TEST(SignalsManagerTest, SignalsWithoutAHandlerSlotAreRefused) {
  // 0 and -1 are not signals, SIGKILL cannot be caught, and SIGCHLD is served through the child
  // handlers instead. 64 is refused just like 65, although Linux signal numbers reach 64.
  for (int bad : {0, -1, SIGCHLD, 64, 65, SIGKILL}) {
    try {
      SignalsManager::Instance().AddSignalHandler(bad, [](int) {});
      ADD_FAILURE() << bad;
    } catch (const Exception& e) {
      // rfind with position 0 matches only at the start, so this checks the beginning of the
      // message and leaves the reason after it open.
      EXPECT_EQ(e.Details().rfind(
                    L"Не удалось установить обработчик сигнала " + std::to_wstring(bad) + L". ", 0),
                0u)
          << bad;
    }
  }
}

TEST(SignalsManagerTest, ForkedChildHasItsOwnSignalProcessor) {
  // The manager must exist before the fork. The child then inherits the object but not its thread,
  // since fork copies only the calling thread.
  SignalsManager::Instance();
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // In the child: the processor thread must be running again, and reap the child's children.
    const bool found = Eventually([] { return HasThreadNamed("SignalProcessor"); });
    // Exit codes name the step that failed: 2 no processor thread, 3 no notification, 4 a wrong
    // status. _exit leaves without running the parent's test teardown in the child.
    if (!found) _exit(2);
    const pid_t grandchild = SpawnShell("exit 4");
    Condition done;
    std::atomic<int> status{0};
    SignalsManager::Instance().SetSigChldHandler(SigChldHandler(grandchild, [&](int, int s) {
      status = s;
      done.Set();
    }));
    if (!done.WaitFor(60s)) _exit(3);
    _exit(WEXITSTATUS(status.load()) == 4 ? 0 : 4);
  }
  int status = 0;
  // No handler is registered for this pid, so the processor leaves the child to be reaped here.
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // And the parent's processor still works.
  Result result;
  const pid_t child = SpawnShell("exit 1");
  ScopedChildHandler registration(Recording(child, result));
  ASSERT_TRUE(result.done.WaitFor(60s));
  EXPECT_EQ(WEXITSTATUS(result.status.load()), 1);
}

}  // namespace
}  // namespace quor
