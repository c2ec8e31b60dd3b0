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

#include "core/text/opt_array.h"

namespace quor::event {
struct ChannelInfo;
}

namespace quor::rpc::amqp {

// A message's content and headers belong to its driver: the broker that made a message fills,
// copies and publishes it.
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

  // Messages of this broker's driver: a new empty one, and an independent copy of one.
  virtual std::unique_ptr<IAmqpMessage> NewMessage() = 0;
  virtual std::unique_ptr<IAmqpMessage> CopyMessage(const IAmqpMessage& message) = 0;
  // Headers replace one of the same name; removing a missing header does nothing.
  virtual void SetHeader(IAmqpMessage& message, const std::wstring& name,
                         const std::wstring& value) = 0;
  virtual void SetHeader(IAmqpMessage& message, const std::wstring& name,
                         std::int64_t value) = 0;
  virtual void SetHeader(IAmqpMessage& message, const std::wstring& name,
                         const OptArray<std::wstring>& value) = 0;
  virtual void RemoveHeader(IAmqpMessage& message, const std::wstring& name) = 0;
  virtual void SetBody(IAmqpMessage& message, const std::string& body) = 0;
  virtual void SetPriority(IAmqpMessage& message, std::uint8_t priority) = 0;

  // Publishes to the channel's exchange with its routing; waits at most timeoutMs for the
  // broker's confirmation when `confirm` is set.
  virtual PublishHandle Publish(const event::ChannelInfo& channel,
                                const std::shared_ptr<IAmqpMessage>& message, int timeoutMs,
                                const std::wstring& text, bool confirm, bool flag) = 0;

  // Whether the broker serves a process outside the cloud.
  virtual bool IsOutsideCloud() const = 0;
};

// Shares a uniquely owned message; a null one gives an empty pointer.
std::shared_ptr<IAmqpMessage> MakeSharedMessage(std::unique_ptr<IAmqpMessage> message);

}  // namespace quor::rpc::amqp
