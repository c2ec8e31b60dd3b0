// The process-wide configuration for one test, put back when the test ends.
//   testing::ScopedConfig config(testing::Config({App(L"A")}));
#pragma once

#include <utility>

#include "installer/startup/parse_config.h"

namespace quor::shared::setup::web::testing {

class ScopedConfig {
 public:
  explicit ScopedConfig(ParseConfig config) : saved_(std::move(ParseConfig::Instance())) {
    ParseConfig::Instance() = std::move(config);
  }
  ~ScopedConfig() { ParseConfig::Instance() = std::move(saved_); }
  ScopedConfig(const ScopedConfig&) = delete;
  ScopedConfig& operator=(const ScopedConfig&) = delete;

 private:
  ParseConfig saved_;
};

}  // namespace quor::shared::setup::web::testing
