// The signals that end a run (SIGTERM, SIGINT, SIGHUP): each is logged and the run ends with
// 128 + N once the log is flushed. While a package step runs ("stopped by signal N; waiting up to
// 30 s for the package's processes"), the run ends as soon as the package's processes have ended,
// a second stop signal comes, or the wait limit has passed. A self-installing package's group is
// passed the signal; a package manager's transaction (rpm, dpkg: a PackageStep::Transaction)
// never is, and no tool of its step starts once a stop has come: the run waits for the tool, and
// the tool's own end decides, never the database: 0 from the run's last package ends it 0, any
// other 0 ends it 128 + N, a failure ends it as that failure; a wait that ends first ends it with
// 128 + N, the tool named as still running and its outcome not known yet.
// The package's processes are what descends from the step's tools, also one that left the tool's
// session or whose parent ended: the run makes itself their child subreaper, and reaps the ones
// it adopts (never a child another thread of the run started, which gets its own exit status).
// What still runs then is named at ERROR (pid and command name), told to the stop report and
// left alone: nothing is killed harder, so a package manager can finish or roll back on its own.
//   StopOnSignals();                          // once, when the log is set up
//   PackageStep step(installed);              // before the tool starts
//   Process tool = step.Start(options);       // started and registered in one act
//   ... pump its output, wait for it ...
//   step.Ended();                             // returns only when no stop came
// The run ends in one place: from the moment a stop begins to end it (at any depth), every other
// thread that reaches a package step, a step folder, another commit point, a process start or the
// process's exit (QuickExit) blocks until the process is gone. A stop that finds the end claimed
// by the run's own ending (ClaimRunEnd), or that comes once a silent run's last package tool has
// succeeded (ClaimEndWhenInstalled), ends the run 0 at once: nothing more is started. One that
// comes once the run knows its failure (RunFailed, a transaction's tool that failed) is handed
// to that failure: the run ends as the failure ends.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/runtime/child_process.h"

namespace quor::remotehelper {

// How long a stop waits for the package's processes.
inline constexpr std::chrono::milliseconds kStopWaitLimit = std::chrono::seconds(30);

struct StopOptions {
  // How long a stop waits for the package's processes (tests shorten it).
  std::chrono::milliseconds wait_limit = kStopWaitLimit;
};

// Installs the handlers of the signals not ignored already; calling it again changes nothing.
// The signal manager's thread only hands each signal to a thread of the stops' own, which acts on
// them in their order: a stop may wait for what a thread starting a package's tool holds across
// its fork, and a fork waits for the signal manager's thread.
void StopOnSignals(StopOptions options = {});

// A process of the package that still ran when a stop ended the run.
struct LeftProcess {
  int pid = 0;
  std::string name;  // the command name the kernel keeps (at most 15 bytes)
  // A package manager's tool that still runs (first in the list): its whole command, as it was
  // started. Empty for every other process.
  std::string tool_command;
  // That tool installs the package (rpm, dpkg), so whether the package gets installed is not
  // known yet; false for one that only prepares (rpmdb --initdb), after which nothing starts.
  bool installs = false;
};

// Told (on whichever thread ends the run) of the package's processes that still run when a stop
// ends the run, before it ends; never with an empty list. A package manager's tool that still
// runs comes first, with its command. Null: nobody is told.
using StopReport = void (*)(int signal, const std::vector<LeftProcess>& left);
void SetStopReport(StopReport report);

// The line a stop is logged with when it ends the run 0 for its installed package.
inline constexpr wchar_t kInstalledStopText[] =
    L"the package is installed; the run ends as it succeeded";

// The package steps that follow install the run's last package, every one before it having
// succeeded: a stop that meets its package manager's transaction ends the run 0 when the
// installing tool ends 0 within the wait (else 128 + N, or the tool's failure).
void InstallingLastPackage();

// InstallingLastPackage, and from now on the moment a package tool that installs
// (PackageStep::Tool::kInstalls) is seen to exit with 0, the run claims its end for success
// (ClaimRunEnd): a stop that comes after it is logged with kInstalledStopText and ends the run 0
// at once. For a run without a window, before its last package when all before it succeeded.
void ClaimEndWhenInstalled();

// True once the run's end was claimed for a package tool's success.
bool InstalledClaimedEnd() noexcept;

// The run knows its failure (an entry's error, the error page): a stop from now on never ends it
// with 128 + N but is handed to that failure, and the run ends as the failure ends (its exit
// code, its error type and its line), however soon after it the stop comes. A package manager's
// tool that fails is such a failure from its exit on. The next package step forgets it (the run
// went on past a failure its configuration lets pass), and so does RunRetried.
//   if (EntryFailed()) RunFailed();
void RunFailed();

// A windowed run starts its stages again after its error page: the failure, the end of the last
// tool and the arming of its last package (InstallingLastPackage) are forgotten.
void RunRetried();

// The stop signal handed to the run's failure (RunFailed, or a package manager's tool that
// failed while a stop waited for it); 0 when none was. A page that would wait for the user ends
// the run instead.
int StopHandedToFailure() noexcept;

// Told (on the stops' own thread, without a lock) when a stop is handed to a failure the run
// already knows, so that a page up for the user stops waiting; the function must only hand the
// news on (post it to the run's own thread). Null: nobody is told.
void SetStopAfterFailure(std::function<void()> told);

// Ends the run with 128 + N for the stop handed to a failure when the run goes on past that
// failure as though it succeeded (the configuration let the failed tool pass): nothing more is
// done after a stop. Returns at once when no stop was handed.
void EndStopOfPassedFailure();

// A package tool's run; one tool runs at a time, and a step may hold a shorter one (rpm's run
// holds the making of its database). A stop signal that comes while no tool runs in a
// self-installing package's step waits for the tool's start and then goes to the group.
class PackageStep {
 public:
  // What a tool's success means: only an installing tool's claims the run's end.
  enum class Tool { kPrepares, kInstalls };

  struct Transaction {};

  // A self-installing package's step: a stop is passed on to its tool's group.
  PackageStep();
  // A package manager's transaction: a stop is never passed on to its tools and none of them
  // starts once a stop came; the tool's own end decides the stop (a step inside is the outer
  // one's too).
  explicit PackageStep(Transaction);
  // Ends the step as Ended does, also when the tool never started.
  ~PackageStep();
  PackageStep(const PackageStep&) = delete;
  PackageStep& operator=(const PackageStep&) = delete;

  // Starts the step's tool in a session of its own and registers its group for a stop in the
  // same act, inside the run's commit point: no stop falls between the two, and none that has
  // claimed the end lets it start (the calling thread then blocks until the process is gone);
  // in a transaction, a stop that came before it ends the run instead of starting the tool.
  // A tool that cannot be started throws as Process::Start does.
  Process Start(ProcessStartOptions options, Tool tool = Tool::kInstalls);
  // The tool has ended: when a stop signal came, waits for the package's processes (within the
  // limit) and ends the run. Returns only when no stop came: once a stop ends the run (on this
  // thread or another), it blocks until the process is gone. In a transaction the tool's exit code
  // (Process::ExitCode) decides at once: 0 from the installation's last package (an installing
  // tool) ends the run 0; any other 0 ends it 128 + N; a failure returns, for the run to end as
  // that failure ends without a stop (and no package step begins after it).
  void Ended(std::optional<int> exit_code);
  void Ended();

 private:
  explicit PackageStep(bool transaction);
  bool ended_ = false;
};

// Makes a folder from the mkdtemp pattern (ending in "XXXXXX"), 0700, for the package step under
// way: a stop removes it with its content before it ends the run; on every other ending the
// caller removes it. Throws std::system_error when it cannot be made.
std::string MakeStepFolder(std::string pattern);

// A temporary of the run's own made outside a package step (a file, or a folder with its
// content: an archive being written, downloads, an unpack folder): a stop removes it before it
// ends the run, whether a package step is under way or not. KeepOnStop forgets it again once it
// is gone or has become a result.
void RemoveOnStop(const std::string& path);
void KeepOnStop(const std::string& path);

}  // namespace quor::remotehelper
