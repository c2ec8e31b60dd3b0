// The run's process tree as the kernel tells it, and which of it is a package's: the search a
// stop repeats while it waits for the package's processes.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace quor::remotehelper::detail {

// What the kernel tells of a process in its stat line.
struct ProcessState {
  int pid = 0;
  int parent = 0;
  int session = 0;
  char state = 0;
  unsigned long long start = 0;  // clock ticks after boot
  std::string name;
};

// The stat line of `pid`, or nothing once it is gone.
std::optional<ProcessState> ReadState(int pid);

// The descendants of `self` (this process), ended ones not yet reaped included: walked down the
// kernel's lists of children (/proc/<pid>/task/<tid>/children), which costs what the tree holds;
// where the kernel keeps no such lists, as DescendantsByScan finds them.
std::vector<ProcessState> Descendants(int self);
// The same from every process's stat line, the tree made from their parents: what a kernel
// without lists of children allows, at the cost of reading all of /proc.
std::vector<ProcessState> DescendantsByScan(int self);

// The variable whose entry marks the opener's process (opener.h) and, through inheritance, what
// it starts: "QUOR_OPENED_BY=<pid>.<start time>" of the run that opened.
inline constexpr char kOpenerMarkVariable[] = "QUOR_OPENED_BY";

// This run's mark as an environment entry, "QUOR_OPENED_BY=4242.81234"; another run's (one left
// in this run's own environment by a browser an earlier run opened) never equals it.
std::string OpenerMark();

// The package's processes among the run's descendants that started at `since` or later, by pid:
// what descends from a tool or stays in a tool's session (tools lead sessions of their own), and
// what the run adopted (a process whose parent ended) outside the run's own session, as one that
// called setsid. A child another thread of the run started, and what it leaves in the run's
// session (an opener's browser), is not the package's; nor is what the run adopted that carries
// this run's OpenerMark in /proc/<pid>/environ (what the opener left in a session of its own).
// Only those adopted outside the run's session are read, once a call; an environment that cannot
// be read is not marked.
std::vector<ProcessState> PackageTree(const std::vector<ProcessState>& descendants,
                                      unsigned long long since, const std::vector<int>& tools);

}  // namespace quor::remotehelper::detail
