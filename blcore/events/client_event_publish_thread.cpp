// The body of a "PublishThread": connect to one broker, probe it, then take events out of the
// publisher's queues and publish them, putting back what the broker refused.
#include <utility>

#include "blcore/brokers/amqp_brokers.h"
#include "blcore/events/client_event_publisher.h"
#include "blcore/events/event_broker_messages.h"
#include "core/log/log.h"
#include "core/text/encoding.h"
#include "core/text/uuid.h"
#include "rpc/http/url.h"

namespace quor::event {
namespace {

constexpr wchar_t kAmqpScheme[] = L"amqp://";
constexpr wchar_t kUnknownBroker[] = L"<<unknown>>";
// A new connection, not the cached one, with the default driver argument.
constexpr bool kNewConnection = true;
constexpr int kConnectionDriverArg = 0;

// The broker as logs name it, never with its user or password: an "amqp://" URL by its host;
// any other string without the user information of its authority.
std::wstring DisplayName(const std::wstring& connectionString) {
  if (connectionString.compare(0, 7, kAmqpScheme) == 0) {
    const auto url = communication::ParseUrl(StringView(connectionString), true);
    return url ? url->host : std::wstring(kUnknownBroker);
  }
  return rpc::amqp::WithoutCredentials(connectionString);
}

// The reason a publication or a connection failed, as its log line shows it.
std::optional<std::wstring> FailureReason() {
  try {
    throw;
  } catch (const Exception& error) {
    return error.Details();
  } catch (const std::exception& error) {
    return FromUtf8(BinaryStringView(error.what()));
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace

std::wstring BrokerDisplayName(const std::wstring& connectionString) {
  return DisplayName(connectionString);
}

void ClientEventAsyncPublisher::PublishThread(const StopToken& token,
                                              const std::wstring& connectionString) {
  const std::wstring displayName = DisplayName(connectionString);
  log::LogTyped(logging::kLevelDebug, log::kInfo,
                L"[client_event] starting publishing thread for broker %1%", displayName);
  while (!token.IsStopRequested()) {
    try {
      std::shared_ptr<rpc::amqp::IBroker> broker =
          rpc::amqp::GetBroker(connectionString, kNewConnection, kConnectionDriverArg);
      if (broker) {
        PublishTestEvent(*broker);
        PublishingLoop(token, *broker);
        broker.reset();
      }
      token.SleepFor(retryDelay_.load());
      continue;
    } catch (const ExecutionInterruptedException&) {
      return;
    } catch (...) {
      if (const std::optional<std::wstring> reason = FailureReason()) {
        log::LogTyped(logging::kLevelMinimal, log::kError,
                      L"[client_event] broker %1% is unavailable: %2%", displayName, *reason);
      } else {
        log::LogTyped(logging::kLevelMinimal, log::kError,
                      L"[client_event] broker %1% is unavailable", displayName);
      }
    }
    try {
      token.SleepFor(retryDelay_.load());
    } catch (const ExecutionInterruptedException&) {
      return;
    }
  }
}

void ClientEventAsyncPublisher::PublishingLoop(const StopToken& token, rpc::amqp::IBroker& broker) {
  while (!token.IsStopRequested()) {
    std::unique_ptr<QueuedClientEvent> current;
    std::int64_t requestNumber = 0;
    boost::uuids::uuid queueId{};
    bool sawEmptyQueue = false;
    {
      std::shared_lock shared(queueLock_);
      // The wait registers a stop callback; a pass that finds work goes without it.
      if (active_.empty()) workSignal_.Wait(shared, token, [this] { return !active_.empty(); });
      token.ThrowIfStopRequested();
      // Newest request queues sit at the end, general queues at the front.
      for (auto it = active_.end(); it != active_.begin();) {
        Queue& queue = *--it;
        std::lock_guard queueLock(queue.mutex);
        if (queue.events.empty()) {
          sawEmptyQueue = true;
          continue;
        }
        current = queue.Extract();
        requestNumber = queue.requestNumber;
        queueId = queue.id;
        if (queue.events.empty()) sawEmptyQueue = true;
        break;
      }
      if (current) {
        totals_.fetch_sub((static_cast<std::uint64_t>(current->BodySize()) & 0xFFFFFFFFu) +
                          (std::uint64_t{1} << 32));
        NotifyQueueWaiters(queueId);
      }
    }

    if (current) {
      try {
        PublishClientMessages(broker, *current);
      } catch (...) {
        const std::optional<std::wstring> reason = FailureReason();
        if (reason) {
          log::LogTyped(logging::kLevelMinimal, log::kWarning,
                        L"[client_event] unable to publish event %1% ruuid %2% queue %3%@%4%: %5%",
                        current->event.name, current->requestId, ToWString(queueId), requestNumber,
                        *reason);
        } else {
          log::LogTyped(logging::kLevelMinimal, log::kWarning,
                        L"[client_event] unable to publish event %1% ruuid %2% queue %3%@%4%",
                        current->event.name, current->requestId, ToWString(queueId), requestNumber);
        }
        log::LogTyped(logging::kLevelDebug, log::kInfo,
                      L"[client_event] requeue event %1% ruuid %2%", current->event.name,
                      current->requestId);
        Enqueue(requestNumber, std::move(current), true);
        return;
      }
      current.reset();
      std::shared_ptr<RequestData> request;
      {
        std::shared_lock shared(queueLock_);
        request = FindRequestData(requestNumber);
      }
      if (request) CountTakenOut(*request);
    }

    if (sawEmptyQueue) {
      log::LogTyped(logging::kLevelDebug, log::kInfo, L"[client_event] removing empty queues");
      {
        std::unique_lock exclusive(queueLock_);
        while (!active_.empty() && active_.back().events.empty()) {
          RemoveQueue(std::prev(active_.end()));
        }
      }
      RemoveMarkedRequestData();
    }
  }
}

}  // namespace quor::event
