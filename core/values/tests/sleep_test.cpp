// The plain sleep lasts at least its interval and returns at once for empty intervals.
#include "core/values/sleep.h"

#include <chrono>
#include <future>
#include <thread>

#include "gtest/gtest.h"

namespace {

TEST(SleepFor, LastsAtLeastTheInterval) {
  const auto start = std::chrono::steady_clock::now();
  quor::SleepFor(quor::TimeDelta::FromUnits(15, 4));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(15));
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
