// The client-event queues: adding, limits, request accounting and the publishers' lifecycle.
#include "blcore/events/client_event_publisher.h"

#include <algorithm>
#include <cwchar>
#include <utility>

#include "blcore/events/event_publish_log.h"
#include "blcore/loops/service_pool.h"
#include "core/config/config.h"
#include "core/log/log.h"
#include "core/runtime/condition.h"
#include "core/runtime/session.h"
#include "core/text/internal_error_format.h"
#include "core/text/uuid.h"

namespace quor::event {
namespace {

// Keeps client events in memory between the threads that add them and one publish thread per
// configured broker. Add builds an event, Enqueue puts it in the newest queue of its request or in
// a new one, and EnforceLimits discards old events once the overall totals are exceeded.
// queueLock_ guards the lists and maps: exclusive to change them, shared plus the queue's own
// mutex to push into an existing queue. The counters in RequestData let Shutdown wait for a
// request's events to be taken out. Start and Stop leave the queues alone, so a reload keeps
// waiting events.
constexpr wchar_t kMaxTotalSizeParameter[] =
    L"Ядро.Асинхронные сообщения.МаксимальныйРазмерКлиентскихСобытий";
constexpr wchar_t kMaxTotalCountParameter[] =
    L"Ядро.Асинхронные сообщения.МаксимальноеКоличествоКлиентскихСобытий";
constexpr wchar_t kQueueMaxSizeParameter[] =
    L"Ядро.Асинхронные сообщения.МаксимальныйРазмерКлиентскихСобытийДляВызова";
constexpr wchar_t kQueueMaxCountParameter[] =
    L"Ядро.Асинхронные сообщения.МаксимальноеКоличествоКлиентскихСобытийДляВызова";
constexpr wchar_t kOverflowDelayParameter[] =
    L"Ядро.Асинхронные сообщения.ЗадержкаПубликацииПриПереполненииОчереди";

constexpr std::int64_t kMiB = std::int64_t{1} << 20;
// The totals word keeps the queued bytes in 32 bits.
constexpr std::int64_t kLargestTotalSizeMiB = 4095;
// The cap applies separately to spare_ and spareRequests_; beyond it RemoveQueue erases the node
// and RemoveMarkedRequestData lets the data go.
constexpr std::size_t kMaxSpares = 32;
constexpr std::int32_t kRequestNumberKey = 18;
constexpr std::chrono::minutes kMarkedRequestLifetime{5};
constexpr std::chrono::seconds kShutdownTimeout{10};

// What one event weighs in the totals word: its bytes in the low half, one in the high half.
std::uint64_t Weight(std::size_t bodySize) {
  // One atomic add of this value updates both halves together. A body of 300 bytes gives
  // 4294967296 + 300 = 4294967596. The byte half must stay below 2^32, or its carry would count as
  // an extra event.
  return (static_cast<std::uint64_t>(bodySize) & 0xFFFFFFFFu) + (std::uint64_t{1} << 32);
}

bool DebugOn() { return log::IsLevelEnabled(logging::kLevelDebug); }

std::wstring Text(const boost::uuids::uuid& id) { return ToWString(id); }

// The current context's request number: the signed decimal prefix of its value under key 18.
std::int64_t CurrentRequestNumber() {
  const wchar_t* text = GetContextValue(kRequestNumberKey);
  // No value gives 0, and so does text that doesn't start with a number; both lead to a general
  // queue.
  if (text == nullptr) return 0;
  return static_cast<std::int64_t>(std::wcstoll(text, nullptr, 10));
}

}  // namespace

// The count test is strict because the event isn't in the queue yet, while the bytes may land
// exactly on the limit. With maxCount 100, a queue of 99 events has room and one of 100 has none.
// An event larger than maxSize has no room even in an empty queue; Enqueue ends up giving it a new
// one.
bool ClientEventAsyncPublisher::Queue::HasRoom(const QueuedClientEvent& event) const {
  return static_cast<std::int64_t>(events.size()) < maxCount &&
         size + static_cast<std::int64_t>(event.BodySize()) <= maxSize;
}

// Checks no limit and takes no lock: the caller holds queueLock_ exclusively, or shared together
// with this queue's mutex. totals_ isn't touched here; PushEvent adds to it.
void ClientEventAsyncPublisher::Queue::Push(std::unique_ptr<QueuedClientEvent> event) {
  const std::int64_t eventSize = static_cast<std::int64_t>(event->BodySize());
  size += eventSize;
  events.push_back(std::move(event));
  if (DebugOn()) {
    // The parameter was moved from above, so the log reads the event back from the end of the
    // deque.
    const QueuedClientEvent& added = *events.back();
    log::LogTyped(logging::kLevelDebug, log::kInfo,
                  L"[client_event] event %1% ruuid %2% added to queue %3%@%4%, event: size = %5%, "
                  L"queue: count=%6%, size=%7%",
                  added.event.name, added.requestId, Text(id), requestNumber, eventSize,
                  static_cast<std::uint64_t>(events.size()), size);
  }
}

// Takes out the oldest event and lowers this queue's size. totals_ and the request's counters are
// left to the caller, as in EnforceLimits.
std::unique_ptr<QueuedClientEvent> ClientEventAsyncPublisher::Queue::Extract() {
  if (events.empty()) {
    ThrowInternalErrorFormat(L"[client_event] attempt to extract event from empty queue %1%@%2%",
                             Text(id), requestNumber);
  }
  const std::int64_t eventSize = static_cast<std::int64_t>(events.front()->BodySize());
  // Checked before the event is moved out, so a throw leaves the queue whole and size can't drop
  // below zero.
  if (eventSize > size) {
    ThrowInternalErrorFormat(L"[client_event] event size is bigger than queue size: %1% > %2%",
                             eventSize, size);
  }
  std::unique_ptr<QueuedClientEvent> event = std::move(events.front());
  events.pop_front();
  size -= eventSize;
  if (DebugOn()) {
    log::LogTyped(
        logging::kLevelDebug, log::kInfo,
        L"[client_event] event %1% ruuid %2% extracted from queue %3%@%4%, event: size = %5% "
        L"queue: count=%6%, size=%7%",
        event->event.name, event->requestId, Text(id), requestNumber, eventSize,
        static_cast<std::uint64_t>(events.size()), size);
  }
  return event;
}

ClientEventAsyncPublisher::ClientEventAsyncPublisher() : alive_(std::make_shared<StillAlive>()) {
  requests_.max_load_factor(1.0f);
  SetParameters({kMaxTotalSizeParameter, kMaxTotalCountParameter, kQueueMaxSizeParameter,
                 kQueueMaxCountParameter, kOverflowDelayParameter});
  Start();
  // The pool keeps its handlers for the whole run; this one reaches the publisher only while it
  // lives. Waiting for the queues to drain runs on a thread of its own.
  rpc::ServicePool::Instance()->AddHandler([this, alive = std::weak_ptr<StillAlive>(alive_)] {
    const quor::detail::UseCountGuard guard(alive);
    if (!guard) return;
    auto done = std::make_shared<Condition>();
    Thread waiter(L"WaitForPublish", [this, done](const StopToken&) {
      try {
        Shutdown(kShutdownTimeout);
        done->Set();
      } catch (const ExecutionInterruptedException&) {
      }
    });
    waiter.Detach();
  });
}

ClientEventAsyncPublisher::~ClientEventAsyncPublisher() {
  // Comes first so that the stop handler can no longer enter an object whose members are about to
  // go. The threads are then joined while the queues they use still exist.
  alive_->MarkDeadAndWait();
  Stop();
  // Qualified because this class declares its own Stop, which hides the base's.
  ConfigureReloader::Stop();
}

ClientEventAsyncPublisher& ClientEventAsyncPublisher::Instance() {
  // Initialised once even when several threads make the first call. The constructor already starts
  // the publish threads.
  static ClientEventAsyncPublisher publisher;
  return publisher;
}

OptArray<std::wstring> ClientEventAsyncPublisher::ReadClientEventBrokers() {
  return ReadEndpointSection(kClientEventBrokersSection);
}

void ClientEventAsyncPublisher::Add(const Event& event, const std::wstring& requestId,
                                    const std::wstring& uniqueId, const std::wstring& eventType,
                                    const std::wstring& eventContext) {
  // Read here, on the publishing thread, because the number belongs to the current context.
  const std::int64_t requestNumber = CurrentRequestNumber();
  auto queued = std::make_unique<QueuedClientEvent>(event);
  queued->requestId = requestId;
  queued->uniqueId = uniqueId;
  queued->eventType = eventType;
  queued->eventContext = eventContext;
  queued->channelInfo = MakeChannelInfo(event);
  queued->methodName = CurrentMethodName();
  LogClientEvent(*queued);
  Enqueue(requestNumber, std::move(queued), false);
  // Runs after Enqueue has released queueLock_, which EnforceLimits takes itself. The event just
  // added may be among those discarded.
  EnforceLimits();
}

// Sizes are configured in MiB and stored in bytes: the default total of 100 becomes 104857600.
// Existing queues keep the limits that CreateQueue copied into them, so changed per-queue limits
// apply to queues made later.
void ClientEventAsyncPublisher::ReadLimits() {
  const Config& config = Config::Instance();
  std::int64_t totalSizeMiB = config.GetLongOr(kMaxTotalSizeParameter, 100);
  // 4095 MiB is 4293918720 bytes, still below 2^32 = 4294967296. A 32-bit byte count could never
  // exceed a limit of 4096 MiB.
  if (totalSizeMiB > kLargestTotalSizeMiB) {
    log::LogTyped(logging::kLevelMinimal, log::kWarning,
                  L"[client_event] total size limit %1% MiB does not fit the queued bytes counter, "
                  L"%2% MiB used",
                  totalSizeMiB, kLargestTotalSizeMiB);
    totalSizeMiB = kLargestTotalSizeMiB;
  }
  maxTotalSize_ = totalSizeMiB * kMiB;
  maxTotalCount_ = config.GetLongOr(kMaxTotalCountParameter, 1000);
  queueMaxSize_ = config.GetLongOr(kQueueMaxSizeParameter, 1) * kMiB;
  queueMaxCount_ = config.GetLongOr(kQueueMaxCountParameter, 100);
  overflowDelayMs_ = config.GetLongOr(kOverflowDelayParameter, 1000);
}

// Expects a stopped publisher, as in the constructor and Reload: emplace replaces the stop source,
// and the new threads are appended to threads_.
void ClientEventAsyncPublisher::Start() {
  log::LogTyped(logging::kLevelDebug, log::kInfo, L"[client_event] starting publishers");
  ReadLimits();
  std::lock_guard lock(startLock_);
  stopSource_.emplace();
  const StopToken token = stopSource_->GetToken();
  for (const std::optional<std::wstring>& broker : ReadClientEventBrokers()) {
    // Null entries are skipped. With no broker left no thread starts, and events stay queued until
    // EnforceLimits discards them.
    if (!broker) continue;
    // The connection string is copied into the thread's function, since the broker array is gone
    // after the loop.
    threads_.emplace_back(L"PublishThread",
                          [this, token, connectionString = *broker](const StopToken&) {
                            PublishThread(token, connectionString);
                          });
  }
}

// An empty stopSource_ marks a stopped publisher, so a second call does nothing. The joins run
// under startLock_, so a publish thread must not call Start or Stop itself.
void ClientEventAsyncPublisher::Stop() {
  std::lock_guard lock(startLock_);
  if (!stopSource_) return;
  log::LogTyped(logging::kLevelDebug, log::kInfo, L"[client_event] stopping publishers");
  // All threads are told to stop before the first join, so they wind down side by side.
  stopSource_->RequestStop();
  stopSource_.reset();
  for (Thread& thread : threads_) thread.Join();
  threads_.clear();
}

// The changed names don't matter: any change rereads all limits and restarts all threads.
// Producers can keep adding events between the two calls.
void ClientEventAsyncPublisher::Reload(const Names&) {
  Stop();
  Start();
}

// Waits for at most one request, the first in active_ order with a non-empty queue. If all queues
// are empty, requestNumber stays 0 and the general data, if present, is waited for. Events left
// after the timeout stay queued.
void ClientEventAsyncPublisher::Shutdown(std::chrono::milliseconds timeout) {
  log::LogTyped(logging::kLevelMinimal, log::kInfo,
                L"[client_event] shutting down client event publishing");
  RemoveSubscription();
  std::shared_ptr<RequestData> busy;
  {
    std::shared_lock lock(queueLock_);
    if (!active_.empty()) {
      log::LogTyped(logging::kLevelMinimal, log::kInfo,
                    L"[client_event] waiting event publishing to complete for %1%ms",
                    static_cast<std::int64_t>(timeout.count()));
      std::int64_t requestNumber = 0;
      for (Queue& queue : active_) {
        // Producers can still push under the shared lock, so events is read under the queue's
        // mutex.
        std::lock_guard queueLock(queue.mutex);
        if (!queue.events.empty()) {
          requestNumber = queue.requestNumber;
          break;
        }
      }
      busy = FindRequestData(requestNumber);
    }
  }
  // busy keeps the request data alive after queueLock_ is released. Holding that lock during the
  // wait would keep EnforceLimits from taking events out.
  if (busy) WaitRequestPublished(*busy, timeout);
  Stop();
}

// Works in three steps: a push into the request's newest queue under the shared lock, a wait for
// room up to the overflow delay, then a push under the exclusive lock, into a new queue if need
// be. With a per-queue limit of 100 events, the 101st waits and, if nothing is taken out, opens a
// second queue. Requeued events skip the wait.
void ClientEventAsyncPublisher::Enqueue(std::int64_t requestNumber,
                                        std::unique_ptr<QueuedClientEvent> event, bool requeue) {
  std::shared_lock shared(queueLock_);
  // A requeued event was counted when it was first added, so it isn't counted again unless it
  // moves to request 0, whose data hasn't counted it.
  bool counted = !requeue;
  if (requeue && requestNumber > 0) {
    const std::shared_ptr<RequestData> request = FindRequestData(requestNumber);
    if (!request || request->completed) {
      log::LogTyped(logging::kLevelMinimal, log::kInfo,
                    L"[client_event] event %1% requeued after request data %2% deletion, moving to "
                    L"general queue",
                    event->requestId, requestNumber);
      requestNumber = 0;
      counted = true;
    }
  }
  std::optional<boost::uuids::uuid> fullQueue;
  if (Queue* queue = FindQueue(requestNumber)) {
    std::unique_lock queueLock(queue->mutex);
    if (queue->HasRoom(*event)) {
      PushEvent(*queue, std::move(event), counted);
      return;
    }
    // Keeps the id, not the pointer: after the unlock the node may be erased or reused, and a
    // reused queue gets a new id.
    fullQueue = queue->id;
  }
  // A shared lock can't be upgraded; this thread would block on itself if it asked for the
  // exclusive lock while holding the shared one.
  shared.unlock();

  if (fullQueue && !requeue) {
    const std::int64_t delayMs = overflowDelayMs_;
    log::LogTyped(logging::kLevelMinimal, log::kInfo,
                  L"[client_event] queue %1%@%2% capacity exceeded, waiting for %3%ms",
                  Text(*fullQueue), requestNumber, delayMs);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(delayMs);
    std::unique_lock exclusive(queueLock_);
    // The shared pointer keeps the condition variable alive if RemoveQueue drops it from waiters_
    // during the wait.
    std::shared_ptr<Waiter> waiter = GetQueueWaiter(*fullQueue);
    for (;;) {
      // Releases queueLock_ while waiting. A wake-up can be spurious or shared with other
      // producers, so the queue and its room are looked up afresh each round, while the deadline
      // stays fixed.
      waiter->wait_until(exclusive, deadline);
      if (std::chrono::steady_clock::now() >= deadline) break;
      log::LogTyped(logging::kLevelDebug, log::kInfo,
                    L"[client_event] queue %1%@%2% capacity available", Text(*fullQueue),
                    requestNumber);
      Queue* queue = FindQueue(requestNumber);
      if (queue == nullptr) break;
      // The request's current queue is a different one now, and its room is announced through
      // another condition variable.
      if (queue->id != *fullQueue) {
        log::LogTyped(logging::kLevelMinimal, log::kInfo,
                      L"[client_event] queue %1% was removed. new queue %2%", Text(*fullQueue),
                      Text(queue->id));
        fullQueue = queue->id;
        waiter = GetQueueWaiter(queue->id);
      }
      if (queue->HasRoom(*event)) {
        PushEvent(*queue, std::move(event), counted);
        return;
      }
    }
  }

  // The lock was free for a moment, so the lookup is repeated. Room in a new queue isn't checked:
  // an event larger than the queue limit goes in all the same.
  std::unique_lock exclusive(queueLock_);
  Queue* queue = FindQueue(requestNumber);
  if (queue == nullptr || !queue->HasRoom(*event)) queue = &CreateQueue(requestNumber);
  PushEvent(*queue, std::move(event), counted);
}

// The caller holds queueLock_, plus the queue's mutex when that lock is shared. The weight must be
// added before the event is moved into the queue.
void ClientEventAsyncPublisher::PushEvent(Queue& queue, std::unique_ptr<QueuedClientEvent> event,
                                          bool counted) {
  totals_.fetch_add(Weight(event->BodySize()));
  queue.Push(std::move(event));
  if (counted) {
    if (const std::shared_ptr<RequestData> request = FindRequestData(queue.requestNumber)) {
      ++request->queued;
    } else {
      log::LogTyped(
          logging::kLevelMinimal, log::kError,
          L"[client_event] event published to queue %1%@%2%, but request data doesn't exist",
          Text(queue.id), queue.requestNumber);
    }
  } else {
    log::LogTyped(logging::kLevelMinimal, log::kInfo,
                  L"[client_event] event requeued to queue %1%@%2%", Text(queue.id),
                  queue.requestNumber);
  }
}

// Needs queueLock_, shared at least. Returns null for an unknown number, where GetRequestData
// would create the data.
std::shared_ptr<ClientEventAsyncPublisher::RequestData> ClientEventAsyncPublisher::FindRequestData(
    std::int64_t requestNumber) const {
  const auto found = requests_.find(requestNumber);
  return found != requests_.end() ? found->second : nullptr;
}

// The last queue takes new events even when an earlier one has room again. A completed request is
// logged but still served.
ClientEventAsyncPublisher::Queue* ClientEventAsyncPublisher::FindQueue(std::int64_t requestNumber) {
  const std::shared_ptr<RequestData> request = FindRequestData(requestNumber);
  if (!request) return nullptr;
  if (request->completed) {
    log::LogTyped(logging::kLevelMinimal, log::kError,
                  L"[client_event] event published from completed request %1%", requestNumber);
  }
  return request->queues.empty() ? nullptr : request->queues.back();
}

// Needs queueLock_ held exclusively, since it changes both queue lists and perhaps requests_.
ClientEventAsyncPublisher::Queue& ClientEventAsyncPublisher::CreateQueue(
    std::int64_t requestNumber) {
  const std::shared_ptr<RequestData> request = GetRequestData(requestNumber);
  if (request->completed) {
    log::LogTyped(logging::kLevelMinimal, log::kError,
                  L"[client_event] event published from completed request %1%", requestNumber);
  }
  // General queues stay together at the front, request queues follow in creation order.
  QueueList::iterator position = active_.end();
  if (requestNumber <= 0) {
    position = active_.begin();
    if (!request->queues.empty()) {
      // A further general queue goes right after the last one with the same number: g1, r7 becomes
      // g1, g2, r7. Without such a queue it goes to the very front.
      const Queue* last = request->queues.back();
      const auto found = std::find_if(active_.begin(), active_.end(),
                                      [last](const Queue& queue) { return &queue == last; });
      if (found != active_.end()) position = std::next(found);
    }
  }
  QueueList::iterator taken;
  if (!spare_.empty()) {
    // splice relinks the node without moving the Queue, which holds a mutex, and puts it just
    // before position; hence the std::prev.
    active_.splice(position, spare_, spare_.begin());
    taken = std::prev(position);
  } else {
    taken = active_.emplace(position);
  }
  Queue& queue = *taken;
  if (!queue.events.empty()) {
    // The format's request number lacks its closing mark; the line names it all the same.
    log::LogTyped(logging::kLevelMinimal, log::kError, L"[client_event] queue %1%@%2% isn't empty",
                  Text(queue.id), queue.requestNumber);
  }
  // A fresh id tells producers still waiting on the node's former use that their queue is gone.
  queue.id = GenerateUuid();
  queue.requestNumber = requestNumber;
  queue.maxSize = queueMaxSize_;
  queue.maxCount = queueMaxCount_;
  request->queues.push_back(&queue);
  log::LogTyped(logging::kLevelDebug, log::kInfo, L"[client_event] queue %1%@%2% created",
                Text(queue.id), requestNumber);
  // The event is pushed after this call, but Enqueue still holds queueLock_, so a thread that
  // takes the lock finds the queue filled.
  workSignal_.NotifyAll();
  return queue;
}

// Needs queueLock_ held exclusively and an empty queue, since a spare node keeps whatever events
// it holds. Afterwards the iterator can't be used to walk on through active_.
void ClientEventAsyncPublisher::RemoveQueue(QueueList::iterator queue) {
  log::LogTyped(logging::kLevelDebug, log::kInfo, L"[client_event] remove queue %1%@%2%",
                Text(queue->id), queue->requestNumber);
  // The raw pointer must leave the request, or FindQueue could return a spare or freed node.
  if (const std::shared_ptr<RequestData> request = FindRequestData(queue->requestNumber)) {
    request->queues.remove(&*queue);
  }
  const auto waiter = waiters_.find(queue->id);
  if (waiter != waiters_.end()) {
    log::LogTyped(logging::kLevelDebug, log::kInfo,
                  L"[client_event] notifying waiters for queue %1%", Text(queue->id));
    // Waiting producers wake up, find no queue or another one, and carry on in Enqueue. They share
    // ownership of the condition variable, so the map entry can go.
    waiter->second->notify_all();
    waiters_.erase(waiter);
  }
  if (spare_.size() < kMaxSpares) {
    spare_.splice(spare_.end(), active_, queue);
  } else {
    active_.erase(queue);
  }
}

std::shared_ptr<ClientEventAsyncPublisher::Waiter> ClientEventAsyncPublisher::GetQueueWaiter(
    const boost::uuids::uuid& id) {
  // An unknown id inserts a null entry, so queueLock_ must be held exclusively.
  std::shared_ptr<Waiter>& waiter = waiters_[id];
  if (!waiter) waiter = std::make_shared<Waiter>();
  return waiter;
}

void ClientEventAsyncPublisher::NotifyQueueWaiters(const boost::uuids::uuid& id) {
  const auto waiter = waiters_.find(id);
  if (waiter == waiters_.end()) return;
  log::LogTyped(logging::kLevelDebug, log::kInfo, L"[client_event] notifying waiters for queue %1%",
                Text(id));
  // Wakes all waiters because their events differ in size: the freed room may suit one and not
  // another.
  waiter->second->notify_all();
}

std::shared_ptr<ClientEventAsyncPublisher::RequestData> ClientEventAsyncPublisher::GetRequestData(
    std::int64_t requestNumber) {
  // A reference into the map, so filling it below also registers the data. Needs queueLock_ held
  // exclusively.
  std::shared_ptr<RequestData>& request = requests_[requestNumber];
  if (request) return request;
  if (!spareRequests_.empty()) {
    request = std::move(spareRequests_.back());
    spareRequests_.pop_back();
  } else {
    request = std::make_shared<RequestData>();
  }
  log::LogTyped(logging::kLevelDebug, log::kInfo, L"[client_event] request data #%1% created",
                requestNumber);
  // Spare data still carries its former counters and completed flag. completedAt can stay, as
  // RemoveMarkedRequestData reads it only when completed is set.
  request->queues.clear();
  request->queued = 0;
  request->published = 0;
  request->completed = false;
  request->requestNumber = requestNumber;
  return request;
}

void ClientEventAsyncPublisher::EnforceLimits() {
  std::uint64_t totals = totals_.load();
  std::int64_t size = static_cast<std::int64_t>(totals & 0xFFFFFFFFu);
  std::int64_t count = static_cast<std::int64_t>(totals >> 32);
  // Tests without the lock so that producers within the limits don't block each other. The totals
  // are read again under the lock because another producer may have trimmed in between.
  if (size <= maxTotalSize_ && count <= maxTotalCount_) return;

  std::unique_lock exclusive(queueLock_);
  totals = totals_.load();
  size = static_cast<std::int64_t>(totals & 0xFFFFFFFFu);
  count = static_cast<std::int64_t>(totals >> 32);
  const std::int64_t maxSize = maxTotalSize_;
  const std::int64_t maxCount = maxTotalCount_;

  // Discards the oldest events of the largest queues (by `measure`) while `over` holds.
  const auto trim = [&](auto measure, auto over) {
    std::vector<QueueList::iterator> largest;
    // RemoveQueue changes active_, so the loop below runs over copied iterators, which stay valid
    // when other nodes are moved or erased.
    for (auto it = active_.begin(); it != active_.end(); ++it) largest.push_back(it);
    std::stable_sort(largest.begin(), largest.end(),
                     [&](const auto& a, const auto& b) { return measure(*a) > measure(*b); });
    for (const QueueList::iterator& queue : largest) {
      const std::shared_ptr<RequestData> request = FindRequestData(queue->requestNumber);
      while (over() && !queue->events.empty()) {
        std::unique_ptr<QueuedClientEvent> event = queue->Extract();
        // A discarded event counts as published; otherwise WaitRequestPublished would wait for it
        // until its timeout.
        if (request) CountTakenOut(*request);
        log::LogTyped(logging::kLevelMinimal, log::kWarning,
                      L"[client_event] event %1% ruuid %2% discarded", event->event.name,
                      event->requestId);
        count -= 1;
        size -= static_cast<std::int64_t>(event->BodySize());
      }
      if (queue->events.empty()) {
        RemoveQueue(queue);
      } else {
        NotifyQueueWaiters(queue->id);
      }
      if (!over()) break;
    }
  };

  if (size > maxSize) {
    log::LogTyped(logging::kLevelMinimal, log::kInfo,
                  L"[client_event] queue event size limit exceeded: %1% > %2%", size, maxSize);
    trim([](const Queue& queue) { return queue.size; }, [&] { return size >= maxSize; });
  }
  if (count >= maxCount) {
    log::LogTyped(logging::kLevelMinimal, log::kInfo,
                  L"[client_event] queue event count limit exceeded: %1% > %2%", count, maxCount);
    // With a limit of 1000 and 1001 events queued, two are discarded: 1001, 1000, 999. The next
    // event then brings the count to 1000, which passes the first test without another round.
    trim([](const Queue& queue) { return queue.events.size(); }, [&] { return count >= maxCount; });
  }
  // Enqueue adds to totals_ while holding queueLock_, so its additions can't fall between the load
  // above and this store.
  totals_.store((static_cast<std::uint64_t>(count) << 32) + static_cast<std::uint64_t>(size));
}

void ClientEventAsyncPublisher::CountTakenOut(RequestData& request) {
  const std::uint32_t published = ++request.published;
  const std::uint32_t queued = request.queued;
  if (published == queued) {
    // Taking the mutex closes the gap between a waiter's check of the counters and its wait;
    // without it the notification could fall there and be lost.
    std::lock_guard lock(request.mutex);
    request.completion.notify_all();
  } else if (published > queued) {
    log::LogTyped(logging::kLevelMinimal, log::kError,
                  L"[client_event] published more events than queued: %1% > %2% rn %3%", published,
                  queued, request.requestNumber);
  }
}

void ClientEventAsyncPublisher::RemoveMarkedRequestData() {
  log::LogTyped(logging::kLevelDebug, log::kInfo, L"[client_event] removing marked request data");
  const DateTime threshold =
      DateTime::Now() - DateTimeDelta(0, std::chrono::microseconds(kMarkedRequestLifetime).count());
  std::unique_lock exclusive(queueLock_);
  for (auto it = requests_.begin(); it != requests_.end();) {
    RequestData& request = *it->second;
    // Data completed at 12:00:00 can go from 12:05:00 on, when threshold equals completedAt.
    if (!request.completed || threshold < request.completedAt) {
      ++it;
      continue;
    }
    // Data must stay while it has queues, since RemoveQueue and EnforceLimits reach it by request
    // number.
    if (!request.queues.empty()) {
      log::LogTyped(logging::kLevelDebug, log::kInfo,
                    L"[client_event] request data %1% marked for deletion has non empty queue",
                    request.requestNumber);
      ++it;
      continue;
    }
    log::LogTyped(logging::kLevelDebug, log::kInfo, L"[client_event] removing request data %1%",
                  request.requestNumber);
    if (spareRequests_.size() < kMaxSpares) spareRequests_.push_back(it->second);
    it = requests_.erase(it);
  }
}

// Returns true at once when the counters already match, also when nothing was queued (0 and 0).
bool ClientEventAsyncPublisher::WaitRequestPublished(RequestData& request,
                                                     std::chrono::milliseconds timeout) {
  std::unique_lock lock(request.mutex);
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (request.published == request.queued) return true;
    if (request.completion.wait_until(lock, deadline) == std::cv_status::timeout) {
      // Checked once more because the last event may have been taken out right at the deadline.
      return request.published == request.queued;
    }
  }
}

}  // namespace quor::event
