// Whole-process start of a silent installer run (`--silent --multi_start`, analysing a missing
// install log, the pipeline's shortest road) against the yardstick startup_yardstick, which is
// linked with exactly the shared libraries the installer names as needed and returns at once from
// main: what the loader and the libraries cost is the yardstick's share, the rest is the
// installer's own. Each iteration spawns one process and waits for it. Every run gets a fresh
// private HOME and log folder (made outside the timed part), the PATH, and no window system.
//   build/bench/startup_bench --benchmark_repetitions=9
//       --benchmark_enable_random_interleaving=true --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "bench/scratch_directory.h"

namespace {

namespace fs = std::filesystem;

// A private folder for the whole benchmark run, removed at exit.
class Sandbox {
 public:
  bool Ready() const { return root_.Ready(); }
  fs::path Home() const { return root_.File("home"); }
  fs::path Logs() const { return root_.File("logs"); }
  // Both folders empty and closed to others, as a first run finds them.
  bool Reset() const { return root_.Renew({"home", "logs"}); }

 private:
  quor::bench::ScratchDirectory root_{"quor-startup-bench"};
};

Sandbox& TheSandbox() {
  static Sandbox sandbox;
  return sandbox;
}

struct Command {
  std::vector<std::string> args;
  std::vector<std::string> env;
  int expected_code = 0;
};

// Runs the command with standard input and output on /dev/null (output into the file, if named)
// and standard error kept; the exit code, or -1 when it could not run or did not exit.
int Spawn(const Command& command, const char* output = "/dev/null") {
  std::vector<char*> argv;
  for (const std::string& a : command.args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const std::string& e : command.env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output, O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  pid_t pid = 0;
  const int failed = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (failed != 0) return -1;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::vector<std::string> Environment() {
  return {"HOME=" + TheSandbox().Home().string(), "PATH=/usr/bin:/bin"};
}

// The run analyses an install log that is not there: the whole start, then the pipeline's
// shortest road (log analysis, error page, exit 2) without the network or the stage pauses.
Command Installer() {
  return {{QUOR_WEB_INSTALLER, "--silent", "--multi_start",
           "--log_path=" + TheSandbox().Logs().string(),
           "--analyze_log_path=" + (TheSandbox().Home() / "no-install.log").string()},
          Environment(),
          2};
}

Command Yardstick() { return {{QUOR_STARTUP_YARDSTICK}, Environment()}; }

// The names of the shared objects the loader maps for the executable (what ldd lists).
std::set<std::string> LoadedObjects(const std::string& executable) {
  std::set<std::string> names;
  const std::string listing = (TheSandbox().Home().parent_path() / "objects.txt").string();
  if (Spawn({{executable}, {"LD_TRACE_LOADED_OBJECTS=1"}}, listing.c_str()) != 0) return names;
  if (FILE* file = std::fopen(listing.c_str(), "r")) {
    char line[1024];
    while (std::fgets(line, sizeof line, file) != nullptr) {
      std::string text(line);
      text.erase(0, text.find_first_not_of(" \t"));
      // The first word names the object; the load address after it changes from run to run.
      const std::string name = text.substr(0, text.find_first_of(" \t\n"));
      if (!name.empty()) names.insert(name);
    }
    std::fclose(file);
  }
  return names;
}

// The yardstick is only fair while it maps exactly the installer's shared objects.
bool SameSharedObjects(benchmark::State& state) {
  static const bool same = [] {
    const std::set<std::string> installer = LoadedObjects(QUOR_WEB_INSTALLER);
    return !installer.empty() && installer == LoadedObjects(QUOR_STARTUP_YARDSTICK);
  }();
  if (!same) state.SkipWithError("the yardstick does not map the installer's shared objects");
  return same;
}

bool Ready(benchmark::State& state) {
  if (!TheSandbox().Ready()) {
    state.SkipWithError("no private folder");
    return false;
  }
  return SameSharedObjects(state);
}

// One run in a fresh private folder: its wall time in seconds, or none when it failed.
std::optional<double> TimedRun(benchmark::State& state, const Command& run) {
  if (!TheSandbox().Reset()) {
    state.SkipWithError("the private folder cannot be reset");
    return std::nullopt;
  }
  const auto start = std::chrono::steady_clock::now();
  const int code = Spawn(run);
  const auto end = std::chrono::steady_clock::now();
  if (code != run.expected_code) {
    state.SkipWithError("the run did not end with its expected code");
    return std::nullopt;
  }
  return std::chrono::duration<double>(end - start).count();
}

void RunStarts(benchmark::State& state, Command (*command)()) {
  if (!Ready(state)) return;
  const Command run = command();
  for (auto _ : state) {
    const std::optional<double> seconds = TimedRun(state, run);
    if (!seconds) break;
    state.SetIterationTime(*seconds);
  }
}

void BM_SilentInstallerStart(benchmark::State& state) { RunStarts(state, Installer); }
BENCHMARK(BM_SilentInstallerStart)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_YardstickStart(benchmark::State& state) { RunStarts(state, Yardstick); }
BENCHMARK(BM_YardstickStart)->UseManualTime()->Unit(benchmark::kMillisecond);

// Both programs in every iteration, in turns; the time is the installer's, and the counter
// "ratio" is the median over the iterations of the installer's time over the yardstick's beside
// it, which a load that comes and goes on a shared machine hardly moves.
void BM_SilentInstallerOverYardstick(benchmark::State& state) {
  if (!Ready(state)) return;
  const Command installer = Installer();
  const Command yardstick = Yardstick();
  std::vector<double> ratios;
  bool yardstick_first = true;
  for (auto _ : state) {
    std::optional<double> before = TimedRun(state, yardstick_first ? yardstick : installer);
    std::optional<double> after =
        before ? TimedRun(state, yardstick_first ? installer : yardstick) : std::nullopt;
    if (!after) break;
    if (!yardstick_first) std::swap(before, after);
    state.SetIterationTime(*after);
    ratios.push_back(*after / *before);
    yardstick_first = !yardstick_first;
  }
  if (ratios.empty()) return;
  std::nth_element(ratios.begin(), ratios.begin() + ratios.size() / 2, ratios.end());
  state.counters["ratio"] = ratios[ratios.size() / 2];
}
BENCHMARK(BM_SilentInstallerOverYardstick)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
