// The process-wide table of each broker's last publish failure, which publishing orders its
// candidates by; open here so that tests can date a failure.
#pragma once

#include <optional>
#include <string>

#include "core/values/date_time.h"

namespace quor::rpc::amqp::detail {

void RecordBrokerFailure(const std::wstring& connectionString, DateTime when);
std::optional<DateTime> LastBrokerFailure(const std::wstring& connectionString);

}  // namespace quor::rpc::amqp::detail
