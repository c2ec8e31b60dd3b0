// Stopwatches: accumulated periods, report lines and totals, switched-off forms.
#include "core/text/stopwatch.h"

#include "gtest/gtest.h"

namespace {

using boost::posix_time::microseconds;

TEST(Stopwatch, AccumulatesPeriodsAcrossAPause) {
  quor::StopwatchReport report;
  report.enabled = true;
  quor::Stopwatch watch(L"Call", &report);
  // Set the periods by their start points instead of sleeping.
  watch.start = quor::Stopwatch::Now() - microseconds(1500);
  watch.Pause();
  watch.start = quor::Stopwatch::Now() - microseconds(2600);
  watch.Stop();
  EXPECT_EQ(report.text, L"Call - 4\n");
  EXPECT_EQ(report.total, 4);
}

TEST(Stopwatch, LinesInOrderAndTotalIsTheSum) {
  quor::StopwatchReport report;
  report.enabled = true;
  quor::Stopwatch first(L"a", &report);
  quor::Stopwatch second(L"b", &report);
  first.start = quor::Stopwatch::Now() - microseconds(12400);
  second.start = quor::Stopwatch::Now() - microseconds(3400);
  first.Stop();
  second.Stop();
  EXPECT_EQ(report.text, L"a - 12\nb - 3\n");
  EXPECT_EQ(report.total, 15);

  report.Add(L"big", 9223372036854775807);
  EXPECT_EQ(report.text, L"a - 12\nb - 3\nbig - 9223372036854775807\n");
}

TEST(Stopwatch, OffAndDisabledWriteNothing) {
  quor::StopwatchReport report;
  report.enabled = true;
  quor::Stopwatch watch(L"off", &report);
  watch.off = true;
  watch.Stop();
  EXPECT_TRUE(report.text.empty());

  quor::Stopwatch no_report(L"none", nullptr);
  EXPECT_TRUE(no_report.off);
  no_report.Stop();  // no report to write to, and no crash

  quor::StopwatchReport disabled;
  quor::Stopwatch quiet(L"q", &disabled);
  quiet.Stop();
  EXPECT_TRUE(disabled.text.empty());
  EXPECT_EQ(disabled.total, 0);
}

TEST(Stopwatch, ScopeStopsOnlyARunningWatch) {
  quor::StopwatchReport report;
  report.enabled = true;
  quor::Stopwatch watch(L"s", &report);
  { quor::StopwatchScope scope(watch); }
  EXPECT_EQ(report.text, L"s - 0\n");
  {
    quor::StopwatchScope scope(watch);
    scope.running = false;
  }
  EXPECT_EQ(report.text, L"s - 0\n");
}

}  // namespace
