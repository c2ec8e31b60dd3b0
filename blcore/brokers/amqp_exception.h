// quor::rpc::amqp::AmqpException: a message broker's failure to take a message. Publishing turns
// to the next broker only for this error.
//   throw AmqpException(-1, L"connection refused", L"Внутренняя ошибка");
#pragma once

#include <string>
#include <typeinfo>
#include <vector>

#include "core/text/exception.h"

namespace quor::rpc::amqp {

class AmqpException : public Exception {
 public:
  AmqpException(int code, std::wstring&& details, std::wstring&& message);
  std::vector<const std::type_info*> TypeHierarchy() const override;
};

}  // namespace quor::rpc::amqp
