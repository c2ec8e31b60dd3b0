// The plain sleep lasts at least its interval and returns at once for empty intervals.
#include "core/values/sleep.h"

#include <chrono>

#include "gtest/gtest.h"

namespace {

TEST(SleepFor, LastsAtLeastTheInterval) {
  const auto start = std::chrono::steady_clock::now();
  quor::SleepFor(quor::TimeDelta::FromUnits(15, 4));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(15));
}

TEST(SleepFor, EmptyIntervalsReturnAtOnce) {
  quor::SleepFor(quor::TimeDelta::FromUnits(0, 4));
  quor::SleepFor(quor::TimeDelta::FromUnits(-5, 4));
  quor::SleepFor(quor::TimeDelta::NotADateTime());
  quor::SleepFor(quor::TimeDelta::NegInfinity());
}

}  // namespace
