// Helpers of the framework tests: every log record of a test kept in memory, so tests can check
// what the framework logged.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/log/log_pipeline.h"
#include "core/log/tests/support/captured_log.h"

namespace quor::appcore::testing {

using CapturedLog = quor::testing_support::CapturedLog;
using CaptureSink = quor::testing_support::CaptureSink;

// Routes every log record of the process into memory while the test runs.
class LogCaptureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto pipeline = std::make_shared<log::Pipeline>();
    pipeline->Add(std::make_unique<CaptureSink>(captured_));
    log::GetLogPipelineHolder().Replace(std::move(pipeline));
  }
  void TearDown() override {
    log::GetLogPipelineHolder().Replace(std::make_shared<log::Pipeline>());
  }

  CapturedLog& Log() { return *captured_; }

 private:
  std::shared_ptr<CapturedLog> captured_ = std::make_shared<CapturedLog>();
};

}  // namespace quor::appcore::testing
