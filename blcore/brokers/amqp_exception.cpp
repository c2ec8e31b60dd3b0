/*
 * Builds the broker error from texts it takes over by move, and appends its own type to the base
 * class's list.
 */
#include "blcore/brokers/amqp_exception.h"

#include <utility>

namespace quor::rpc::amqp {

AmqpException::AmqpException(int code, std::wstring&& details, std::wstring&& message)
    : Exception(code, std::move(details), std::move(message)) {}

std::vector<const std::type_info*> AmqpException::TypeHierarchy() const {
  return AppendType<AmqpException>(Exception::TypeHierarchy());
}

}  // namespace quor::rpc::amqp
