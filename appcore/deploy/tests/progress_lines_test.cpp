// The package tools' progress lines, fed line by line as the standard-output pump feeds them.
#include "appcore/deploy/progress_lines.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "appcore/deploy/tests/deploy_test_support.h"

namespace quor::remotehelper {
namespace {

using test_support::SinkCapture;

// Feeds the lines in order and returns the values reported.
template <class Handler>
std::vector<int> Feed(const std::vector<std::wstring>& lines) {
  // One handler takes all the lines, so what it remembers between them is part of the test. Lines
  // are numbered from 1.
  std::vector<int> reported;
  Handler handler([&](int value) { reported.push_back(value); });
  int number = 0;
  for (const std::wstring& line : lines) handler(++number, line);
  return reported;
}

TEST(RpmPercentLinesTest, ReportsTheWholePercentOnlyWhenItRises) {
  struct Case {
    std::vector<std::wstring> lines;
    std::vector<int> reported;
  };
  // A percentage is cut to its whole part and reported only above the highest reported so far. 0
  // is no rise from the start, 12.5 gives 12, and 12.9 is 12 again and stays silent. In 30, 20,
  // 30, 31 the second 30 is silent too, which a comparison with the line before would have let
  // through. The doubled percent signs are two literal characters, as nothing here is a format
  // string.
  const Case cases[] = {
      {{L"%% 0.000000", L"%% 12.5", L"%% 12.9", L"%% 100.000000"}, {12, 100}},
      // rpm's own output: verification, preparation and the install itself.
      {{L"Verifying packages...", L"%% 0.000000", L"Preparing packages...", L"%% 0.000000",
        L"quortest-1.0-1.noarch", L"%% 0.000000", L"%% 52.985073", L"%% 100.000000"},
       {52, 100}},
      {{L"%% 30", L"%% 20", L"%% 30", L"%% 31"}, {30, 31}},
      // Not percent lines: a blank before the prefix, no blank, the number after a percent sign.
      {{L" %% 40", L"%%40", L"% 40", L"40%", L"%%"}, {}},
      {{L"%% 7abc"}, {7}},
  };
  for (const Case& c : cases) {
    SinkCapture sink;
    EXPECT_EQ(Feed<RpmPercentLines>(c.lines), c.reported) << test_support::ToString(c.lines);
    // Lines that are not percent lines are passed over without a report, unlike the percent lines
    // with a bad number in the next test.
    EXPECT_TRUE(sink.Seen().empty());
  }
}

TEST(RpmPercentLinesTest, ALineWithoutANumberIsReportedAndTheNextLinesStillCount) {
  SinkCapture sink;
  // "%% " has the full prefix and so counts as a percent line with its number absent, whereas "%%"
  // without the blank is ignored. 99999999999 does not fit an int. None of the three bad lines
  // disturbs the remembered 10, so 20 is still a rise.
  EXPECT_EQ(Feed<RpmPercentLines>({L"%% 10", L"%% abc", L"%% ", L"%% 99999999999", L"%% 20"}),
            (std::vector<int>{10, 20}));
  EXPECT_EQ(sink.Seen(), (std::vector<std::wstring>{
                             L"[RpmInstall::Run] RpmInstall::Run exception: no percentage in "
                             L"\"%% abc\"",
                             L"[RpmInstall::Run] RpmInstall::Run exception: no percentage in "
                             L"\"%% \"",
                             L"[RpmInstall::Run] RpmInstall::Run exception: percentage out of "
                             L"range in \"%% 99999999999\""}));
}

TEST(RpmPercentLinesTest, ACallbackThatThrowsIsReportedAndCalledAgain) {
  SinkCapture sink;
  int calls = 0;
  RpmPercentLines handler([&](int) {
    ++calls;
    throw std::runtime_error("busy");
  });
  // The exception must stay inside the handler: if it escaped, the test would end here. The second
  // value is higher because a repeated 10 would not reach the callback at all.
  handler(1, L"%% 10");
  handler(2, L"%% 20");
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(sink.Seen(),
            std::vector<std::wstring>(2, L"[RpmInstall::Run] RpmInstall::Run exception: busy"));
}

TEST(DebStatusLinesTest, EveryStatusLineMovesOnByTwentyUpToAHundred) {
  // Only the prefix counts, not the package or its state. The six status lines give 20, 40, 60,
  // 80, 100 and 100 again, so the value stops at 100 but is still reported; the "processing" line
  // adds nothing.
  EXPECT_EQ(Feed<DebStatusLines>({L"status: a: half-installed", L"processing: install: a",
                                  L"status: a: unpacked", L"status: a: half-configured",
                                  L"status: a: installed", L"status: b: x", L"status: c: y"}),
            (std::vector<int>{20, 40, 60, 80, 100, 100}));
  // The prefix is "status: " with its blank, in lower case and at the very start of the line.
  EXPECT_EQ(Feed<DebStatusLines>({L"status:", L"status:x", L"Status: a", L" status: a", L""}),
            std::vector<int>{});
}

TEST(DebStatusLinesTest, ACallbackThatThrowsIsReportedAndCountingGoesOn) {
  SinkCapture sink;
  std::vector<int> seen;
  DebStatusLines handler([&](int value) {
    seen.push_back(value);
    if (value == 20) throw std::logic_error("first");
  });
  handler(1, L"status: a");
  handler(2, L"status: a");
  // The second value is 40 and not 20: the step taken before the callback threw is kept.
  EXPECT_EQ(seen, (std::vector<int>{20, 40}));
  EXPECT_EQ(sink.Seen(),
            std::vector<std::wstring>{L"[DebInstall::Run] DebInstall::Run exception: first"});
}

TEST(ShProgressLinesTest, TheNumberAfterTheLastBlankIsReportedAsItIs) {
  struct Case {
    std::wstring line;
    std::vector<int> reported;
  };
  // The value is neither limited to 0 to 100 nor compared with earlier ones, so -5 and 250 go
  // through. A percent sign after the number is ignored, and in "step 3 of 7" the text after the
  // last blank is "7".
  const Case cases[] = {
      {L"install progress: 45", {45}},
      {L"install progress: 45%", {45}},
      {L"install progress: -5", {-5}},
      {L"install progress: 250", {250}},
      {L"install progress: step 3 of 7", {7}},
      {L"install progress: +12", {12}},
      // Not progress lines: the prefix without its blank, other words, a blank before it.
      {L"install progress:", {}},
      {L"install progress:45", {}},
      {L"Install progress: 45", {}},
      {L" install progress: 45", {}},
      {L"", {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Feed<ShProgressLines>({c.line}), c.reported) << test_support::ToString({c.line});
  }
}

// The rpm and deb handlers report such errors themselves; this one lets them out, so its caller
// has to be ready for both exception types.
TEST(ShProgressLinesTest, ALineWithoutAUsableNumberThrows) {
  // The handler can be const because calling it changes nothing in it: each line is judged alone.
  const ShProgressLines handler([](int) {});
  EXPECT_THROW(handler(1, L"install progress: %"), std::invalid_argument);
  // The prefix's own blank is the last one here, which leaves an empty text to convert.
  EXPECT_THROW(handler(1, L"install progress: "), std::invalid_argument);
  EXPECT_THROW(handler(1, L"install progress: 99999999999"), std::out_of_range);
  EXPECT_THROW(handler(1, L"install progress: -99999999999"), std::out_of_range);
  // Without a callback a progress line is not looked at.
  EXPECT_NO_THROW(ShProgressLines(nullptr)(1, L"install progress: %"));
}

}  // namespace
}  // namespace quor::remotehelper
