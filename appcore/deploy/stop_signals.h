// The signals that end a run (SIGTERM, SIGINT, SIGHUP): each is logged ("stopped by signal N")
// and the run ends with 128 + N once the log is flushed. While a package tool runs in a process
// group of its own (a PackageStep), the signal goes to that group instead, and the run ends only
// when the whole group has ended: a package manager finishes or rolls back on it, nothing is
// killed harder, and the package is never left running on its own.
//   StopOnSignals();                          // once, when the log is set up
//   PackageStep step;                         // before the tool starts
//   Process tool = Process::Start(options.SetNewProcessGroup(true));
//   step.Started(tool.Pid());
//   ... pump its output, wait for it ...
//   step.Ended();                             // returns only when no stop came
#pragma once

namespace quor::remotehelper {

// Installs the handlers (on the signal manager's thread) of the signals not ignored already;
// calling it again changes nothing.
void StopOnSignals();

// A package tool's run; one tool runs at a time, and a step may hold a shorter one (rpm's run
// holds the making of its database). A stop signal that comes while no tool runs in the step
// waits for Started and then goes to the group.
class PackageStep {
 public:
  PackageStep();
  // Ends the step as Ended does, also when the tool never started.
  ~PackageStep();
  PackageStep(const PackageStep&) = delete;
  PackageStep& operator=(const PackageStep&) = delete;

  // The tool runs as the leader of process group `group`.
  void Started(int group);
  // The tool has ended: when a stop signal came, waits for its group to end and ends the run.
  void Ended();

 private:
  bool ended_ = false;
};

namespace testing {
// Where a stop ends the run, in place of flushing the log and quick_exit; null puts it back.
using StopExit = void (*)(int code);
void SetStopExit(StopExit exit);
}  // namespace testing

}  // namespace quor::remotehelper
