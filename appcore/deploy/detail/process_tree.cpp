// The run's process tree as the kernel tells it, and the package's part of it.
#include "appcore/deploy/detail/process_tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "core/runtime/checked_file.h"
#include "core/runtime/child_process.h"
#include "core/runtime/process_start_time.h"

namespace quor::remotehelper::detail {

namespace {

// A line of /proc/<pid>/stat is far shorter; what is longer is no stat line.
constexpr std::size_t kStatLimit = 4096;
// A task's children file lists pids; more than this is no list of children.
constexpr std::size_t kChildrenLimit = 1 << 20;
// A program gets at most a quarter of its stack for arguments and environment: 2 MiB with the
// usual 8 MiB. A larger environment is not read, and its process counts as the package's.
constexpr std::size_t kEnvironmentLimit = 2 << 20;

}  // namespace

// The stat line's fields after the command name: "S ppid pgrp session ... starttime".
std::optional<ProcessState> ReadState(int pid) {
  // A file of the kernel's /proc: its open and read never wait.
  const WholeFile stat =
      ReadRegularFile(AT_FDCWD, "/proc/" + std::to_string(pid) + "/stat", kStatLimit);
  if (stat.status != OpenStatus::Opened) return std::nullopt;
  const std::string& line = stat.bytes;
  const std::size_t open = line.find('(');
  const std::size_t close = line.rfind(')');
  if (open == std::string::npos || close == std::string::npos || close < open) return std::nullopt;
  ProcessState process;
  if (std::sscanf(line.c_str() + close + 1,
                  " %c %d %*d %d %*d %*d %*u %*u %*u %*u %*u %*u %*u %*d %*d %*d %*d %*d %*d %llu",
                  &process.state, &process.parent, &process.session, &process.start) != 4) {
    return std::nullopt;
  }
  process.pid = pid;
  process.name = line.substr(open + 1, close - open - 1);
  return process;
}

namespace {

std::optional<int> PidOf(const char* name) {
  if (name[0] == '\0' ||
      std::string_view(name).find_first_not_of("0123456789") != std::string_view::npos) {
    return std::nullopt;
  }
  return std::atoi(name);
}

// The children of every thread of `pid`, as the kernel lists them; nothing when it keeps no such
// lists (a kernel without CONFIG_PROC_CHILDREN).
std::optional<std::vector<int>> ChildrenOf(int pid) {
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  DIR* folder = ::opendir(tasks.c_str());
  if (folder == nullptr) return std::vector<int>{};
  std::vector<int> children;
  bool listed = false;
  bool missing = false;
  while (const dirent* entry = ::readdir(folder)) {
    if (!PidOf(entry->d_name)) continue;
    const WholeFile list =
        ReadRegularFile(AT_FDCWD, tasks + "/" + entry->d_name + "/children", kChildrenLimit);
    if (list.status != OpenStatus::Opened) {
      missing = missing || list.error == ENOENT;
      continue;
    }
    listed = true;
    std::istringstream pids(list.bytes);
    for (int child = 0; pids >> child;) children.push_back(child);
  }
  ::closedir(folder);
  if (missing && !listed) return std::nullopt;
  return children;
}

// The kernel's lists of children, from `self` down; nothing when it keeps none.
std::optional<std::vector<ProcessState>> DescendantsByLists(int self) {
  std::optional<std::vector<int>> next = ChildrenOf(self);
  if (!next) return std::nullopt;
  std::vector<ProcessState> found;
  std::vector<int> pending = std::move(*next);
  // A pid's reuse while the lists are read cannot make the walk go round for ever.
  std::unordered_set<int> seen;
  while (!pending.empty()) {
    const int pid = pending.back();
    pending.pop_back();
    if (pid == self || !seen.insert(pid).second) continue;
    std::optional<ProcessState> process = ReadState(pid);
    if (!process) continue;
    found.push_back(std::move(*process));
    if (std::optional<std::vector<int>> children = ChildrenOf(pid)) {
      pending.insert(pending.end(), children->begin(), children->end());
    }
  }
  return found;
}

}  // namespace

std::vector<ProcessState> DescendantsByScan(int self) {
  std::vector<ProcessState> all;
  if (DIR* proc = ::opendir("/proc")) {
    while (const dirent* entry = ::readdir(proc)) {
      const std::optional<int> pid = PidOf(entry->d_name);
      if (!pid) continue;
      if (std::optional<ProcessState> process = ReadState(*pid)) all.push_back(std::move(*process));
    }
    ::closedir(proc);
  }
  std::unordered_map<int, int> parents;
  for (const ProcessState& process : all) parents[process.pid] = process.parent;
  std::vector<ProcessState> found;
  for (ProcessState& process : all) {
    if (process.pid == self) continue;
    // A chain longer than the table holds a loop that a pid's reuse made while it was read.
    int parent = process.parent;
    for (std::size_t step = 0; parent > 1 && parent != self && step < parents.size(); ++step) {
      const auto up = parents.find(parent);
      parent = up == parents.end() ? 0 : up->second;
    }
    if (parent == self) found.push_back(std::move(process));
  }
  return found;
}

std::vector<ProcessState> Descendants(int self) {
  if (std::optional<std::vector<ProcessState>> found = DescendantsByLists(self)) return *found;
  return DescendantsByScan(self);
}

std::string OpenerMark() {
  const int self = ::getpid();
  return std::string(kOpenerMarkVariable) + "=" + std::to_string(self) + "." +
         std::to_string(ProcessStartTime(self));
}

namespace {

// Whether `mark` is one of the NUL-ended entries of the process's environment as it started.
bool CarriesMark(int pid, std::string_view mark) {
  const WholeFile environment =
      ReadRegularFile(AT_FDCWD, "/proc/" + std::to_string(pid) + "/environ", kEnvironmentLimit);
  if (environment.status != OpenStatus::Opened) return false;
  std::string_view entries = environment.bytes;
  while (!entries.empty()) {
    const std::size_t end = std::min(entries.find('\0'), entries.size());
    if (entries.substr(0, end) == mark) return true;
    entries.remove_prefix(std::min(end + 1, entries.size()));
  }
  return false;
}

}  // namespace

std::vector<ProcessState> PackageTree(const std::vector<ProcessState>& descendants,
                                      unsigned long long since, const std::vector<int>& tools) {
  const int self = ::getpid();
  const int own_session = ::getsid(0);
  std::unordered_map<int, const ProcessState*> by_pid;
  for (const ProcessState& process : descendants) by_pid[process.pid] = &process;
  const auto is_tool = [&tools](int pid) {
    return std::find(tools.begin(), tools.end(), pid) != tools.end();
  };
  // What the run adopted outside its session, by pid: whether it is the opener's.
  std::unordered_map<int, bool> opened;
  std::optional<std::string> mark;
  const auto is_opened = [&](int pid) {
    const auto [at, added] = opened.try_emplace(pid, false);
    if (added) {
      if (!mark) mark = OpenerMark();
      at->second = CarriesMark(pid, *mark);
    }
    return at->second;
  };
  std::vector<ProcessState> found;
  for (const ProcessState& process : descendants) {
    if (process.start < since) continue;
    bool package = is_tool(process.session);
    const ProcessState* top = &process;
    for (std::size_t step = 0; !package && step <= by_pid.size(); ++step) {
      package = is_tool(top->pid);
      if (top->parent == self) break;
      const auto up = by_pid.find(top->parent);
      if (up == by_pid.end()) break;
      top = up->second;
    }
    if (!package && top->parent == self && !IsStartedChild(top->pid)) {
      package = process.session != own_session && !is_opened(top->pid);
    }
    if (package) found.push_back(process);
  }
  std::sort(found.begin(), found.end(),
            [](const ProcessState& a, const ProcessState& b) { return a.pid < b.pid; });
  return found;
}

}  // namespace quor::remotehelper::detail
