// The plain sleep ends at its interval's deadline and returns at once for empty intervals.
#include "core/values/sleep.h"

#include <chrono>
#include <cstdint>
#include <future>
#include <optional>
#include <thread>

#include "gtest/gtest.h"

namespace {

// The deadline is the start plus the interval in its own unit; an endless or too long interval
// stops an hour before the clock's end instead of overflowing.
TEST(SleepFor, TheDeadlineIsTheStartPlusTheInterval) {
  using std::chrono::steady_clock;
  const steady_clock::time_point start{std::chrono::hours(1000)};
  const steady_clock::time_point latest = steady_clock::time_point::max() - std::chrono::hours(1);
  struct Case {
    const char* name;
    quor::TimeDelta interval;
    std::optional<steady_clock::time_point> deadline;
  };
  const Case cases[] = {
      {"milliseconds", quor::TimeDelta::FromUnits(15, 4), start + std::chrono::milliseconds(15)},
      {"microseconds", quor::TimeDelta::FromUnits(7, 5), start + std::chrono::microseconds(7)},
      {"seconds", quor::TimeDelta::FromUnits(2, 3), start + std::chrono::seconds(2)},
      {"positive infinity", quor::TimeDelta::PosInfinity(), latest},
      {"beyond the clock", quor::TimeDelta::FromUnits(INT64_MAX / 2, 5), latest},
      {"zero", quor::TimeDelta::FromUnits(0, 4), std::nullopt},
      {"negative", quor::TimeDelta::FromUnits(-5, 4), std::nullopt},
      {"not a date time", quor::TimeDelta::NotADateTime(), std::nullopt},
      {"negative infinity", quor::TimeDelta::NegInfinity(), std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(quor::SleepDeadline(c.interval, start), c.deadline) << c.name;
  }
}

// A short sleep ends (the limit below only ends a hang).
TEST(SleepFor, AShortSleepEnds) {
  std::promise<void> returned;
  std::future<void> done = returned.get_future();
  std::thread([returned = std::move(returned)]() mutable {
    quor::SleepFor(quor::TimeDelta::FromUnits(15, 4));
    returned.set_value();
  }).detach();
  EXPECT_EQ(done.wait_for(std::chrono::seconds(60)), std::future_status::ready);
}

TEST(SleepFor, EmptyIntervalsReturnAtOnce) {
  struct Case {
    const char* name;
    quor::TimeDelta interval;
  };
  const Case cases[] = {
      {"zero", quor::TimeDelta::FromUnits(0, 4)},
      {"negative", quor::TimeDelta::FromUnits(-5, 4)},
      {"not a date time", quor::TimeDelta::NotADateTime()},
      {"negative infinity", quor::TimeDelta::NegInfinity()},
  };
  for (const Case& c : cases) {
    // Taken for a long or endless sleep, the interval would keep the sleeper far beyond this
    // generous bound, which only guards against the hang. The sleeper is detached so that a hung
    // one cannot hold up the test.
    std::promise<void> returned;
    std::future<void> done = returned.get_future();
    std::thread([interval = c.interval, returned = std::move(returned)]() mutable {
      quor::SleepFor(interval);
      returned.set_value();
    }).detach();
    EXPECT_EQ(done.wait_for(std::chrono::seconds(30)), std::future_status::ready) << c.name;
  }
}

}  // namespace
