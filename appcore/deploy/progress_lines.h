// The line callbacks that turn the package tools' own progress lines into percentages. Each is
// handed to LogProcess for the tool's standard output and runs on that pump's thread.
#pragma once

#include <string>

#include "appcore/deploy/deployer.h"

namespace quor::remotehelper {

// rpm --percent: "%% 52.985073" reports 52, but only when it is more than the last value
// reported, so the values rise strictly and 0 is never reported. A line without digits after the
// prefix, a value beyond int, and an exception of the callback are reported to the error sink
// with the scope "RpmInstall::Run"; the next lines are handled as before.
class RpmPercentLines {
 public:
  explicit RpmPercentLines(deployers::ProgressCallback progress) : progress_(std::move(progress)) {}
  void operator()(int line_number, const std::wstring& line);

 private:
  deployers::ProgressCallback progress_;
  int last_ = 0;
};

// dpkg --status-fd: every "status: " line moves the progress on by 20, up to 100 (20, 40, 60,
// 80, 100, 100, ...). An exception of the callback is reported to the error sink with the scope
// "DebInstall::Run".
class DebStatusLines {
 public:
  explicit DebStatusLines(deployers::ProgressCallback progress) : progress_(std::move(progress)) {}
  void operator()(int line_number, const std::wstring& line);

 private:
  deployers::ProgressCallback progress_;
  int value_ = 0;
};

// A shell package's "install progress: 45": the number after the line's last blank, read as
// wcstol reads it (leading white space and a sign allowed, reading stops at the first non-digit:
// "45%" is 45), reported as it is, also when lower than before or negative. No digits, or a
// value beyond int, throws std::invalid_argument or std::out_of_range; that, and an exception of
// the callback, ends the progress reports (LogProcess reports it).
class ShProgressLines {
 public:
  explicit ShProgressLines(deployers::ProgressCallback progress) : progress_(std::move(progress)) {}
  void operator()(int line_number, const std::wstring& line) const;

 private:
  deployers::ProgressCallback progress_;
};

}  // namespace quor::remotehelper
