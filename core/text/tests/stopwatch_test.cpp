// Stopwatches: accumulated periods, report lines and totals, switched-off forms.
#include "core/text/stopwatch.h"

#include <string>
#include <utility>
#include <vector>

#include "gtest/gtest.h"

namespace {

using boost::posix_time::microseconds;

// The periods are set by their start points, but the test still runs on a real clock: a busy
// machine may add a few milliseconds between two clock reads. Lines are checked as
// "label - N" with N from the expected value up to that slack.
constexpr std::int64_t kSlackMs = 250;

std::vector<std::pair<std::wstring, std::int64_t>> Lines(const std::wstring& text) {
  std::vector<std::pair<std::wstring, std::int64_t>> lines;
  std::size_t begin = 0;
  while (begin < text.size()) {
    const std::size_t end = text.find(L'\n', begin);
    EXPECT_NE(end, std::wstring::npos) << "every line ends in a line feed";
    if (end == std::wstring::npos) break;
    const std::wstring line = text.substr(begin, end - begin);
    const std::size_t dash = line.rfind(L" - ");
    EXPECT_NE(dash, std::wstring::npos) << "line without \" - \"";
    if (dash == std::wstring::npos) break;
    lines.emplace_back(line.substr(0, dash), std::stoll(line.substr(dash + 3)));
    begin = end + 1;
  }
  return lines;
}

void ExpectNear(std::int64_t actual, std::int64_t expected) {
  EXPECT_GE(actual, expected);
  EXPECT_LE(actual, expected + kSlackMs);
}

TEST(Stopwatch, AccumulatesPeriodsAcrossAPause) {
  quor::StopwatchReport report;
  report.enabled = true;
  quor::Stopwatch watch(L"Call", &report);
  // Set the periods by their start points instead of sleeping.
  watch.start = quor::Stopwatch::Now() - microseconds(1500);
  watch.Pause();
  watch.start = quor::Stopwatch::Now() - microseconds(2600);
  watch.Stop();
  const auto lines = Lines(report.text);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].first, L"Call");
  ExpectNear(lines[0].second, 4);  // both periods count: 1.5 ms + 2.6 ms
  EXPECT_EQ(report.total, lines[0].second);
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
  const auto lines = Lines(report.text);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].first, L"a");
  ExpectNear(lines[0].second, 12);
  EXPECT_EQ(lines[1].first, L"b");
  ExpectNear(lines[1].second, 3);
  EXPECT_EQ(report.total, lines[0].second + lines[1].second);

  const std::wstring before = report.text;
  report.Add(L"big", 9223372036854775807);
  EXPECT_EQ(report.text, before + L"big - 9223372036854775807\n");
  // The total stays at the limit instead of wrapping into a negative sum.
  EXPECT_EQ(report.total, 9223372036854775807);
  report.Add(L"more", 5);
  EXPECT_EQ(report.total, 9223372036854775807);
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
  const auto lines = Lines(report.text);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].first, L"s");
  ExpectNear(lines[0].second, 0);
  const std::wstring after_first = report.text;
  {
    quor::StopwatchScope scope(watch);
    scope.running = false;
  }
  EXPECT_EQ(report.text, after_first);  // a scope over a stopped watch writes nothing
}


// A clock that advances only when the test moves it.
boost::posix_time::ptime g_stopwatch_test_now(boost::gregorian::date(2024, 3, 1));
boost::posix_time::ptime StopwatchTestClock() { return g_stopwatch_test_now; }

TEST(Stopwatch, ATestClockGivesExactPeriodsAndTheSystemClockReturns) {
  const quor::Stopwatch::Clock previous = quor::Stopwatch::SetClock(&StopwatchTestClock);
  EXPECT_EQ(quor::Stopwatch::Now(), g_stopwatch_test_now);
  quor::StopwatchReport report;
  report.enabled = true;
  quor::Stopwatch watch(L"t", &report);
  g_stopwatch_test_now += microseconds(1'000'999);
  watch.Pause();
  g_stopwatch_test_now += microseconds(5'000'000);  // paused: not counted
  watch.Resume();
  g_stopwatch_test_now += microseconds(499'002);
  watch.Stop();
  EXPECT_EQ(report.text, L"t - 1500\n");  // 1500001 us, truncated to whole milliseconds
  EXPECT_EQ(report.total, 1500);

  EXPECT_EQ(quor::Stopwatch::SetClock(previous), &StopwatchTestClock);
  EXPECT_GT(quor::Stopwatch::Now().date().year(), 2024);
}

}  // namespace
