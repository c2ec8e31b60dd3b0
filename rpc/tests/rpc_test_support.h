// Helpers of the communication tests: every log record of a test kept in memory, and a scope that
// sets the log level.
#pragma once

#include <memory>

#include "core/config/config.h"
#include "core/log/log_pipeline.h"
#include "core/log/tests/support/captured_log.h"

namespace quor::rpc_testing {

using CapturedRpcLog = quor::testing_support::CapturedLog;

// Routes every log record of the process into memory for its lifetime, at the given level.
class RpcLogCapture {
 public:
  explicit RpcLogCapture(const wchar_t* level = L"стандартный") {
    SetLevel(level);
    auto pipeline = std::make_shared<log::Pipeline>();
    pipeline->Add(std::make_unique<quor::testing_support::CaptureSink>(log_));
    log::GetLogPipelineHolder().Replace(std::move(pipeline));
  }
  ~RpcLogCapture() {
    log::GetLogPipelineHolder().Replace(std::make_shared<log::Pipeline>());
    SetLevel(L"стандартный");
  }
  RpcLogCapture(const RpcLogCapture&) = delete;
  RpcLogCapture& operator=(const RpcLogCapture&) = delete;

  static void SetLevel(const wchar_t* level) {
    Config::Instance().Set(L"Ядро.Логирование.Уровень", level, ConfigLayer::Runtime);
  }
  CapturedRpcLog& Log() { return *log_; }

 private:
  std::shared_ptr<CapturedRpcLog> log_ = std::make_shared<CapturedRpcLog>();
};

}  // namespace quor::rpc_testing
