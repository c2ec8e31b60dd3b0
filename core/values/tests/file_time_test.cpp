// Tests of file modification times as DateTime values against touch(1) and stat(1).
#include "core/values/file_time.h"

#include <unistd.h>

#include <boost/filesystem.hpp>
#include <cstdio>
#include <fstream>
#include <string>

#include "core/text/exception.h"
#include "gtest/gtest.h"

namespace {

// Compares file modification times read and written as DateTime values with what the system's own
// tools report. A helper runs a shell command and returns its standard output without trailing
// newlines, or an empty text if the pipe cannot be opened. The test sets a time with touch and
// reads it back, then writes times and asks stat for them, and finally removes the file to check
// the failures.
std::string Shell(const std::string& command) {
  std::string out;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    // The buffer holds only a piece of the output; the pieces are appended, so longer output is
    // not cut.
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
    ::pclose(pipe);
  }
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

TEST(FileTime, ReadAndWriteAgreeWithStat) {
  char name[] = "/tmp/quor_file_time_XXXXXX";
  // mkstemp creates the file and writes the final name over the X characters, so name must be a
  // writable array.
  const int fd = ::mkstemp(name);
  ASSERT_GE(fd, 0);
  ::close(fd);
  const std::string file = name;
  using quor::filesystem::GetLastWriteTime;
  using quor::filesystem::SetLastWriteTime;

  // The shell prints ok only if touch succeeded, so a failed setup stops the test here.
  ASSERT_EQ(Shell("touch -d @1234567890 " + file + " && echo ok"), "ok");
  // The moment is 2009-02-13 23:31:30 UTC. Only the month has a single digit, which is why it
  // alone gets a leading zero in the comparison with date.
  const quor::DateTime t = GetLastWriteTime(quor::filesystem::Path(file));
  EXPECT_EQ(t.Ticks(), quor::filesystem::kUnixEpochTicks + 1'234'567'890'000'000);
  // date(1) names the same moment in universal time (the local offset is 0).
  EXPECT_EQ(Shell("date -u -d @1234567890 '+%Y %m %d %H %M %S'"),
            std::to_string(t.Year()) + " 0" + std::to_string(t.Month()) + " " +
                std::to_string(t.Day()) + " " + std::to_string(t.Hour()) + " " +
                std::to_string(t.Minute()) + " " + std::to_string(t.Second()));

  SetLastWriteTime(quor::filesystem::Path(file), quor::DateTime(quor::filesystem::kUnixEpochTicks));
  EXPECT_EQ(Shell("stat -c %Y " + file), "0");
  // One day plus 999'999 microseconds: stat must show 86400, so the fraction does not round up to
  // the next second.
  SetLastWriteTime(quor::filesystem::Path(file),
                   quor::DateTime(quor::filesystem::kUnixEpochTicks + 86'400'999'999));
  EXPECT_EQ(Shell("stat -c %Y " + file), "86400");
  EXPECT_EQ(GetLastWriteTime(quor::filesystem::Path(file)).Day(), 2);
  ::unlink(name);

  // The file is gone by now; reading throws, and writing throws too instead of creating it.
  EXPECT_THROW(GetLastWriteTime(quor::filesystem::Path(file)), quor::Exception);
  EXPECT_THROW(SetLastWriteTime(quor::filesystem::Path(file), t), quor::Exception);
}

}  // namespace
