// Test support: python3 as an oracle, run on a script over input lines.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "core/text/tests/support/temp_dir.h"

namespace quor::testing_support {

// The Debian interpreter when present (a user-level shim in front of it may take seconds to
// start), otherwise whatever python3 the path finds.
inline std::string Python() {
  return ::access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
}

// Runs the script with the lines on its standard input and returns the lines it prints.
inline std::vector<std::string> RunPython(const std::string& script,
                                          const std::vector<std::string>& in) {
  const TempDir dir("quor-python");
  dir.Write("script.py", script);
  {
    std::ofstream input(dir.File("in.txt"));
    for (const std::string& line : in) input << line << '\n';
  }
  const std::string command = Python() + " " + dir.File("script.py") + " < " +
                              dir.File("in.txt") + " > " + dir.File("out.txt");
  const int rc = std::system(command.c_str());
  EXPECT_EQ(rc, 0) << command;
  std::vector<std::string> out;
  std::ifstream output(dir.File("out.txt"));
  for (std::string line; std::getline(output, line);) out.push_back(line);
  return out;
}

}  // namespace quor::testing_support
