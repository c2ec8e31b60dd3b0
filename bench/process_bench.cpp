// Children started and reaped per second: quor::Process (vfork/exec, reaped on the signal
// thread) against posix_spawn with waitpid on the calling thread.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>

#include "core/runtime/child_process.h"

// POSIX leaves the declaration of environ to the program. Passing it on gives the spawned child
// this process's environment.
extern char** environ;

namespace {

constexpr char kProgram[] = "/bin/true";

void BM_QuorProcessStartAndWait(benchmark::State& state) {
  for (auto _ : state) {
    quor::Process process = quor::Process::Start(L"/bin/true", {}, 0);
    // Wait comes first: the || leaves ExitCode unread when waiting fails.
    if (!process.Wait() || process.ExitCode() != 0) state.SkipWithError("child failed");
  }
  state.SetItemsProcessed(state.iterations());
}
// Wall time, because the child's work and the wait for it do not show in this thread's CPU time.
BENCHMARK(BM_QuorProcessStartAndWait)->UseRealTime();

void BM_QuorProcessWithPipes(benchmark::State& state) {
  for (auto _ : state) {
    quor::Process process =
        quor::Process::Start(L"/bin/true", {}, quor::ProcessStartOptions::kPipeStreams);
    if (!process.Wait() || process.ExitCode() != 0) state.SkipWithError("child failed");
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_QuorProcessWithPipes)->UseRealTime();

void BM_PosixSpawnAndWaitpid(benchmark::State& state) {
  char* argv[] = {const_cast<char*>(kProgram), nullptr};
  for (auto _ : state) {
    pid_t pid = 0;
    // posix_spawn returns the error number itself, so 0 is the only success.
    if (posix_spawn(&pid, kProgram, nullptr, nullptr, argv, environ) != 0) {
      state.SkipWithError("posix_spawn failed");
      // Leaves before waitpid: a pid still at 0 would make it wait for any child in the process
      // group.
      break;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    benchmark::DoNotOptimize(status);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PosixSpawnAndWaitpid)->UseRealTime();

}  // namespace
