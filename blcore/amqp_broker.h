// The message broker as drivers make it: a connection that publishes messages and hands back its
// answer to each. No driver is built into the product; hosts and tests register theirs
// (amqp_brokers.h).
//   auto handle = broker->Publish(L"exchange", message, L"routing", true, true);
//   std::optional<std::wstring> answer = broker->TakeResult(handle);
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace quor::rpc::amqp {

// A message's content and headers belong to its driver; the operations on them come with the
// code that fills messages.
class IAmqpMessage {
 public:
  virtual ~IAmqpMessage() = default;
};

// The driver's token for one publication, exchanged for its answer by TakeResult.
using PublishHandle = std::uint64_t;
// The extra value PublishWithOption passes to the driver.
using PublishOption = std::int64_t;

class IBroker {
 public:
  virtual ~IBroker() = default;

  // A broker failure is an AmqpException; publishing then tries another broker.
  virtual PublishHandle Publish(const std::wstring& textA,
                                const std::shared_ptr<IAmqpMessage>& message,
                                const std::wstring& textB, bool confirm, bool flag) = 0;
  virtual PublishHandle PublishWithOption(const std::wstring& textA,
                                          const std::shared_ptr<IAmqpMessage>& message,
                                          const std::wstring& textB, bool confirm, bool flag,
                                          PublishOption option) = 0;
  // The broker's answer to the publication, if it gave one.
  virtual std::optional<std::wstring> TakeResult(PublishHandle handle) = 0;
};

// Shares a uniquely owned message; a null one gives an empty pointer.
std::shared_ptr<IAmqpMessage> MakeSharedMessage(std::unique_ptr<IAmqpMessage> message);

}  // namespace quor::rpc::amqp
