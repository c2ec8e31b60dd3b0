// The run's one line on standard error: a tail that must be read whole (where an elevated run's
// logs stayed) keeps its place within the cause's limit, and the cause before it is cut instead.
#include "installer/app/report_to_stderr.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(RunFailureLineTest, ATailStaysWholeAndTheCauseIsCutForIt) {
  const std::wstring folder = L"/var/tmp/kavro-elevated-AbC123";
  const std::wstring tail = L"the elevated run's logs stayed in " + folder;
  const std::wstring log = L"/h/.tmp/web-events.log";
  const std::wstring longCause = L"cannot open /home/ann/" + std::wstring(300, L'x');
  struct Case {
    const char* name;
    std::wstring what;
    std::wstring tail;
    std::wstring shown;  // between "web-installer: " and " (error type"
  };
  const std::vector<Case> cases = {
      {"no tail", L"the run failed", L"", L"the run failed"},
      {"a short cause", L"cannot open /u", tail, L"cannot open /u; " + tail},
      {"a cause cut for the tail", longCause, tail,
       longCause.substr(0, ::web::kCauseLimit - tail.size() - 2 - 3) + L"...; " + tail},
      {"a line break in the cause", L"one\ntwo", tail, L"one two; " + tail},
      {"a cause cut without a tail", longCause, L"",
       longCause.substr(0, ::web::kCauseLimit - 3) + L"..."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::wstring line = ::web::RunFailureLine(c.what, 1, log, c.tail);
    EXPECT_EQ(line, L"web-installer: " + c.shown + L" (error type 1); log: " + log);
    EXPECT_LE(c.shown.size(), ::web::kCauseLimit);
  }
}

}  // namespace
