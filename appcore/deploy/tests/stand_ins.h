// Test support: stand-in programs in a private folder that tests put first (or alone) on PATH.
// Each records its name and arguments into the folder's "records" file (readable and writable
// by everyone, so a child run as nobody records too), then runs its extra shell text and exits
// with its code. Records hold any bytes: quotes, line feeds, "$(...)" arrive as given.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "appcore/deploy/tests/deploy_test_support.h"
#include "core/text/tests/support/eventually.h"

namespace quor::appcore::test_support {

// One program's start: its name, then its arguments.
using StandInRecord = std::vector<std::string>;

// The NUL-terminated fields of the bytes ("a\0b\0" gives "a", "b"; an unended tail is left out).
inline std::vector<std::string> SplitNulTerminated(const std::string& bytes) {
  std::vector<std::string> fields;
  std::size_t start = 0;
  for (std::size_t end; (end = bytes.find('\0', start)) != std::string::npos; start = end + 1) {
    fields.push_back(bytes.substr(start, end - start));
  }
  return fields;
}

class StandIns {
 public:
  StandIns() {
    ::chmod(Folder().c_str(), 0755);
    std::ofstream created(Records());
    ::chmod(Records().c_str(), 0666);
  }

  const std::string& Folder() const { return folder_.Path(); }
  std::string Records() const { return folder_ / "records"; }

  // The program `name`: records "<count>\0<name>\0<argument>\0...", runs `extra`, exits with
  // `code`. Only absolute paths work inside `extra`: the PATH may hold nothing but this folder.
  void Add(const std::string& name, const std::string& extra = "", int code = 0) const {
    const std::string path = folder_ / name;
    std::ofstream(path) << "#!/bin/sh\nprintf '%s\\0' \"$#\" \"${0##*/}\" \"$@\" >>'" << Records()
                        << "'\n"
                        << extra << "\nexit " << code << "\n";
    ::chmod(path.c_str(), 0755);
  }

  std::vector<StandInRecord> Read() const {
    const std::vector<std::string> fields =
        SplitNulTerminated(remotehelper::test_support::ReadFile(Records()));
    std::vector<StandInRecord> records;
    for (std::size_t at = 0; at < fields.size();) {
      const std::size_t count = std::stoul(fields[at]);
      if (at + 2 + count > fields.size()) break;  // still being written
      records.emplace_back(fields.begin() + at + 1, fields.begin() + at + 2 + count);
      at += 2 + count;
    }
    return records;
  }

  // The records once there are at least `count` of them (or after a generous limit that ends a
  // hang, for the failure to show): programs started without waiting record in their own time.
  std::vector<StandInRecord> WaitFor(std::size_t count) const {
    std::vector<StandInRecord> records;
    testing_support::Eventually([&] {
      records = Read();
      return records.size() >= count;
    });
    return records;
  }

 private:
  remotehelper::test_support::TempFolder folder_;
};

}  // namespace quor::appcore::test_support
