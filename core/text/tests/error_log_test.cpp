// The error-log seam: records reach an installed writer with their level and type, failures of the
// writer never reach the caller, and nothing is written while no writer is installed.
#include "core/text/error_log.h"
#include "core/text/tests/support/error_log_records.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Seen = quor::testing_support::ErrorLogRecord;
using quor::testing_support::CaptureErrorLog;
using quor::testing_support::ErrorLogRecords;

void Explode(int, int, quor::StringView) { throw std::runtime_error("sink failed"); }

class ErrorLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ErrorLogRecords().clear();
    previous_ = quor::SetErrorLogWriter(&CaptureErrorLog);
  }
  void TearDown() override { quor::SetErrorLogWriter(previous_); }

 private:
  quor::ErrorLogWriter previous_ = nullptr;
};

TEST_F(ErrorLogTest, ErrorAndWarningRecordsReachTheWriter) {
  quor::LogError(L"disk full");
  quor::LogWarning(std::wstring(L"Предупреждение: мало места"));
  const std::wstring with_nul(L"a\0b", 3);
  quor::LogError(with_nul);
  ASSERT_EQ(ErrorLogRecords().size(), 3u);
  EXPECT_EQ(ErrorLogRecords()[0].level, 1);
  EXPECT_EQ(ErrorLogRecords()[0].type, 2);
  EXPECT_EQ(ErrorLogRecords()[0].text, L"disk full");
  EXPECT_EQ(ErrorLogRecords()[1].level, 1);
  EXPECT_EQ(ErrorLogRecords()[1].type, 1);
  EXPECT_EQ(ErrorLogRecords()[1].text, L"Предупреждение: мало места");
  EXPECT_EQ(ErrorLogRecords()[2].text, with_nul);  // the view's length is kept, not cut at the NUL
}

TEST_F(ErrorLogTest, NothingIsWrittenWithoutAWriter) {
  EXPECT_EQ(quor::SetErrorLogWriter(nullptr), &CaptureErrorLog);
  quor::LogError(L"lost");
  quor::LogWarning(L"lost");
  EXPECT_TRUE(ErrorLogRecords().empty());
  EXPECT_EQ(quor::SetErrorLogWriter(&CaptureErrorLog), nullptr);
  quor::LogError(L"kept");
  EXPECT_EQ(ErrorLogRecords().size(), 1u);
}

TEST_F(ErrorLogTest, WriterFailuresDoNotReachTheCaller) {
  quor::SetErrorLogWriter(&Explode);
  EXPECT_NO_THROW(quor::LogError(L"x"));
  EXPECT_NO_THROW(quor::LogWarning(L"x"));
}

}  // namespace
