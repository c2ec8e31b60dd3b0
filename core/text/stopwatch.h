// Stopwatches that accumulate elapsed time across pauses and, when stopped, add a line
// "label - milliseconds" to a report.
#pragma once

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <cstdint>
#include <string>

#include "core/text/string_view.h"

namespace quor {

// The lines of the stopwatches that reported to it and the sum of their milliseconds.
struct StopwatchReport {
  bool enabled = false;
  std::wstring text;
  std::int64_t total = 0;

  // Appends "label - ms\n" and adds ms to total; nothing when not enabled.
  void Add(StringView label, std::int64_t milliseconds);
};

//   StopwatchReport report;  report.enabled = true;
//   Stopwatch watch(L"Call", &report);  ...;  watch.Stop();  // report.text == L"Call - 12\n"
class Stopwatch {
 public:
  // A stopwatch without a report does not measure.
  Stopwatch(StringView label, StopwatchReport* report);

  // Adds the time since start to the accumulated time; the owner sets a new start on resuming.
  void Pause();
  void Resume() { start = Now(); }
  // Adds the time since start, then writes the accumulated milliseconds to the report.
  void Stop();

  // The current UTC time with microseconds, from the clock in force.
  static boost::posix_time::ptime Now();

  // Replaces the clock Now reads (null: the system clock again) and returns the previous one;
  // tests put a clock of their own here to measure scripted durations.
  using Clock = boost::posix_time::ptime (*)();
  static Clock SetClock(Clock clock) noexcept;

  bool off;
  boost::posix_time::ptime start;
  boost::posix_time::time_duration accumulated;
  StringView label;
  StopwatchReport* report;
};

// Stops the stopwatch when the scope ends while it is still running.
class StopwatchScope {
 public:
  explicit StopwatchScope(Stopwatch& watch) noexcept : watch_(watch) {}
  StopwatchScope(const StopwatchScope&) = delete;
  StopwatchScope& operator=(const StopwatchScope&) = delete;
  ~StopwatchScope();

  bool running = true;

 private:
  Stopwatch& watch_;
};

}  // namespace quor
