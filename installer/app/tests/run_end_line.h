// What the end of a run writes on standard error for its exit code, read back by a test:
//   EXPECT_EQ(RunEndLine(2), "web-installer: ... (error type 21); log: ...\n");
#pragma once

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "installer/app/report_to_stderr.h"

// Standard error goes into a file of its own while ReportRunEnd(code) writes, as at a run's end.
inline std::string RunEndLine(int code) {
  char name[] = "/tmp/quor-run-end-XXXXXX";
  const int file = ::mkstemp(name);
  if (file < 0) return "mkstemp failed";
  std::fflush(stderr);
  const int saved = ::dup(STDERR_FILENO);
  ::dup2(file, STDERR_FILENO);
  ::web::ReportRunEnd(code);
  ::dup2(saved, STDERR_FILENO);
  ::close(saved);
  ::close(file);
  std::ifstream in(name, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::remove(name);
  return text;
}
