// What this process has read so far, as the kernel counts it (/proc/self/io: the bytes and the
// calls of read and pread, whatever the file). Used by the ZIP tests and bench/zip_bench.cpp.
//   const ziptest::ProcessReads before = ziptest::ReadsSoFar();
//   unzip.Open(stream, kUnZipNamesUtf8, 0);
//   ziptest::ReadsSoFar().calls - before.calls  // about the archive's size in 64 KiB
#pragma once

#include <cstdint>
#include <fstream>
#include <string>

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

}  // namespace quor::ziptest
