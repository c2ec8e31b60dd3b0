// What this process, or a command it starts, has read so far, as the kernel counts it
// (/proc/PID/io: the bytes and the calls of read and pread, whatever the file). Used by the ZIP
// tests and bench/zip_bench.cpp.
//   const ziptest::ProcessReads before = ziptest::ReadsSoFar();
//   unzip.Open(stream, kUnZipNamesUtf8, 0);
//   ziptest::ReadsSoFar().calls - before.calls  // about the archive's size in 64 KiB
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace quor::ziptest {

struct ProcessReads {
  std::uint64_t bytes = 0;  // rchar
  std::uint64_t calls = 0;  // syscr
};

// What the process `pid` has read (the bench's children, read before they are reaped).
inline ProcessReads ReadsOfProcess(const std::string& pid) {
  ProcessReads reads;
  std::ifstream io("/proc/" + pid + "/io");
  for (std::string key; io >> key;) {
    std::uint64_t value = 0;
    io >> value;
    if (key == "rchar:") reads.bytes = value;
    if (key == "syscr:") reads.calls = value;
  }
  return reads;
}

inline ProcessReads ReadsOfProcess(int pid) { return ReadsOfProcess(std::to_string(pid)); }

inline ProcessReads ReadsSoFar() { return ReadsOfProcess("self"); }

// Starts `argv` (found on PATH) with its output thrown away and waits for it; false unless it
// exits with 0. `reads` gets what it read, taken before it is reaped.
//   ReadsOfCommand({"unzip", "-l", "a.zip"}, reads)  // reads.bytes: its directory and a little
inline bool ReadsOfCommand(const std::vector<std::string>& argv, ProcessReads& reads) {
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  const pid_t child = ::fork();
  if (child == 0) {
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, STDOUT_FILENO);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  if (child < 0) return false;
  siginfo_t info{};
  if (::waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT) != 0) return false;
  reads = ReadsOfProcess(child);
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace quor::ziptest
