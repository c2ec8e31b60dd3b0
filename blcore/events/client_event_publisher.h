// quor::event::ClientEventAsyncPublisher: the process-wide queue of client events between the
// threads that publish them and one "PublishThread" per configured client-event broker.
// Events wait in per-request queues within per-queue and global limits; publish threads take
// the newest request's events first and put back what a broker refused.
//   ClientEventAsyncPublisher::Instance().Add(event, requestId, uniqueId, type, context);
#pragma once

#include <boost/container_hash/hash.hpp>
#include <boost/uuid/uuid.hpp>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "blcore/events/event.h"
#include "blcore/events/queued_client_event.h"
#include "core/config/configure_reloader.h"
#include "core/runtime/condition_variable.h"
#include "core/runtime/stop_token.h"
#include "core/runtime/thread.h"
#include "core/text/opt_array.h"
#include "core/values/date_time.h"

namespace quor::rpc::amqp {
class IBroker;
}

namespace quor::event {

class ClientEventAsyncPublisher : public ConfigureReloader {
 public:
  // One request's FIFO of events (a request number of 0 or less: a general queue). A list node,
  // so it keeps its address while it moves between the active and the spare list.
  struct Queue {
    boost::uuids::uuid id{};
    std::int64_t requestNumber = 0;
    std::deque<std::unique_ptr<QueuedClientEvent>> events;
    std::int64_t size = 0;
    std::int64_t maxSize = 0;
    std::int64_t maxCount = 0;
    // Guards events and size while only the shared queue lock is held.
    std::mutex mutex;

    bool HasRoom(const QueuedClientEvent& event) const;
    void Push(std::unique_ptr<QueuedClientEvent> event);
    // An empty queue, or a front event larger than the queue's size, raises an internal error.
    std::unique_ptr<QueuedClientEvent> Extract();
  };

  struct RequestData {
    std::mutex mutex;
    std::list<Queue*> queues;  // in creation order; the last is the current queue
    std::atomic<std::uint32_t> queued{0};
    std::atomic<std::uint32_t> published{0};
    std::condition_variable completion;
    DateTime completedAt;
    bool completed = false;
    std::int64_t requestNumber = 0;
  };

  // Reads the limits, starts the publish threads and registers the stop handler with the RPC
  // service pool.
  ClientEventAsyncPublisher();
  // Stops and joins the threads; events still queued are freed.
  ~ClientEventAsyncPublisher() override;

  // The process-wide publisher, made by the first call.
  static ClientEventAsyncPublisher& Instance();

  // Queues the event for the current request (waiting up to the overflow delay for room in a
  // full queue), then applies the global limits. Routing errors leave nothing queued.
  void Add(const Event& event, const std::wstring& requestId, const std::wstring& uniqueId,
           const std::wstring& eventType, const std::wstring& eventContext);

  void Start();
  // Stops and joins the publish threads; queued events stay.
  void Stop();
  void Reload(const Names& changed) override;
  // Waits up to `timeout` for the first request that still has queued events, then stops.
  void Shutdown(std::chrono::milliseconds timeout);

  // The brokers of the client-event broker setting.
  static OptArray<std::wstring> ReadClientEventBrokers();

  // The pause of a publish thread after a broker failure (10 seconds); for tests.
  void SetRetryDelay(std::chrono::microseconds delay) { retryDelay_ = delay; }

 private:
  friend class ClientEventPublisherProbe;

  using QueueList = std::list<Queue>;
  using Waiter = std::condition_variable_any;

  void ReadLimits();
  void Enqueue(std::int64_t requestNumber, std::unique_ptr<QueuedClientEvent> event, bool requeue);
  void PushEvent(Queue& queue, std::unique_ptr<QueuedClientEvent> event, bool counted);
  Queue* FindQueue(std::int64_t requestNumber);
  Queue& CreateQueue(std::int64_t requestNumber);
  void RemoveQueue(QueueList::iterator queue);
  std::shared_ptr<Waiter> GetQueueWaiter(const boost::uuids::uuid& id);
  std::shared_ptr<RequestData> GetRequestData(std::int64_t requestNumber);
  std::shared_ptr<RequestData> FindRequestData(std::int64_t requestNumber) const;
  void NotifyQueueWaiters(const boost::uuids::uuid& id);
  void EnforceLimits();
  void CountTakenOut(RequestData& request);
  void RemoveMarkedRequestData();
  bool WaitRequestPublished(RequestData& request, std::chrono::milliseconds timeout);

  void PublishThread(const StopToken& token, const std::wstring& connectionString);
  void PublishingLoop(const StopToken& token, rpc::amqp::IBroker& broker);

  std::shared_mutex queueLock_;
  ConditionVariable workSignal_;
  std::mutex startLock_;
  std::optional<StopSource> stopSource_;
  std::vector<Thread> threads_;
  QueueList active_;
  QueueList spare_;
  std::unordered_map<std::int64_t, std::shared_ptr<RequestData>> requests_;
  std::vector<std::shared_ptr<RequestData>> spareRequests_;
  std::unordered_map<boost::uuids::uuid, std::shared_ptr<Waiter>, boost::hash<boost::uuids::uuid>>
      waiters_;
  // Written by Start while producers read them.
  std::atomic<std::int64_t> overflowDelayMs_{1000};
  std::atomic<std::int64_t> maxTotalSize_{0};
  std::atomic<std::int64_t> maxTotalCount_{0};
  std::atomic<std::int64_t> queueMaxSize_{0};
  std::atomic<std::int64_t> queueMaxCount_{0};
  // Low 32 bits: body bytes of all queued events; high 32 bits: their number.
  std::atomic<std::uint64_t> totals_{0};
  std::atomic<std::chrono::microseconds> retryDelay_{std::chrono::seconds(10)};
  // Lets the stop handler, which the service pool keeps for the whole run, reach this object
  // only while it lives.
  std::shared_ptr<StillAlive> alive_;
};

// The name logs give a broker: the host of an "amqp://" URL ("<<unknown>>" when it does not
// parse), any other string without the user information of its authority.
std::wstring BrokerDisplayName(const std::wstring& connectionString);

}  // namespace quor::event
