// Publishing one message through a list of brokers: candidates spread at random, brokers that
// failed within the recovery period ("Ядро.Асинхронные сообщения.ПериодВосстановленияБрокера",
// seconds, default 600) tried last, at most two tried.
//   std::optional<std::wstring> answer;
//   PublishToBrokers(answer, OptArray<std::wstring>{L"amqp://a", L"amqp://b"}, message,
//                    L"exchange", L"routing", true, true);
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "blcore/brokers/amqp_broker.h"
#include "core/text/opt_array.h"

namespace quor::rpc::amqp {

// Throws AmqpException "Unable to publish message since no brokers were provided" when no entry
// names a broker, and passes on the AmqpException of the last broker tried when none took the
// message. Errors other than AmqpException end publishing at the broker that raised them.
void PublishToBrokers(std::optional<std::wstring>& result, const OptArray<std::wstring>& brokers,
                      const std::shared_ptr<IAmqpMessage>& message, const std::wstring& textA,
                      const std::wstring& textB, bool confirm, bool flag);
// The same through PublishWithOption when the option holds a value.
void PublishToBrokers(std::optional<std::wstring>& result, const OptArray<std::wstring>& brokers,
                      const std::shared_ptr<IAmqpMessage>& message, const std::wstring& textA,
                      const std::wstring& textB, bool confirm, bool flag,
                      std::optional<PublishOption> option);

}  // namespace quor::rpc::amqp
