// Test access to the client-event publisher's queues and accounting, and the settings its tests
// change: parameters restored when the scope ends, the client-event broker section, the request
// number of the calling thread, and events made for publishing.
//   ScopedParameter delay(kOverflowDelayParameter, L"50", L"1000");
//   SetClientEventBrokers({L"fake-pub://a"});  ClientEventAsyncPublisher publisher;
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "blcore/events/client_event_publisher.h"
#include "blcore/events/event.h"
#include "blcore/events/event_publish_log.h"
#include "core/config/config.h"
#include "core/runtime/session.h"
#include "core/text/uuid.h"

namespace quor::event {

// Friend of the publisher: reads and changes what its tests need to see.
class ClientEventPublisherProbe {
 public:
  struct QueueView {
    std::int64_t requestNumber = 0;
    std::size_t count = 0;
    std::int64_t size = 0;
    std::wstring id;
    std::vector<std::wstring> requestIds;  // of the queued events, front first
  };

  static std::vector<QueueView> Active(ClientEventAsyncPublisher& publisher) {
    std::unique_lock lock(publisher.queueLock_);
    std::vector<QueueView> views;
    for (ClientEventAsyncPublisher::Queue& queue : publisher.active_) {
      QueueView view{queue.requestNumber, queue.events.size(), queue.size, ToWString(queue.id), {}};
      for (const auto& event : queue.events) view.requestIds.push_back(event->requestId);
      views.push_back(std::move(view));
    }
    return views;
  }
  static std::size_t SpareCount(ClientEventAsyncPublisher& publisher) {
    std::unique_lock lock(publisher.queueLock_);
    return publisher.spare_.size();
  }
  // Queued bytes and events as the totals word holds them.
  static std::pair<std::uint64_t, std::uint64_t> Totals(ClientEventAsyncPublisher& publisher) {
    const std::uint64_t totals = publisher.totals_.load();
    return {totals & 0xFFFFFFFFu, totals >> 32};
  }
  // queued and published of a request, when it has a record.
  static std::optional<std::pair<std::uint32_t, std::uint32_t>> Counts(
      ClientEventAsyncPublisher& publisher, std::int64_t requestNumber) {
    std::unique_lock lock(publisher.queueLock_);
    const auto request = publisher.FindRequestData(requestNumber);
    if (!request) return std::nullopt;
    return std::make_pair(request->queued.load(), request->published.load());
  }
  static std::size_t ThreadCount(ClientEventAsyncPublisher& publisher) {
    std::lock_guard lock(publisher.startLock_);
    return publisher.threads_.size();
  }
  static std::vector<Thread::Id> ThreadIds(ClientEventAsyncPublisher& publisher) {
    std::lock_guard lock(publisher.startLock_);
    std::vector<Thread::Id> ids;
    for (const Thread& thread : publisher.threads_) ids.push_back(thread.GetId());
    return ids;
  }
  // Takes the request's current queue out of use with whatever it still holds.
  static void RetireCurrentQueue(ClientEventAsyncPublisher& publisher,
                                 std::int64_t requestNumber) {
    std::unique_lock lock(publisher.queueLock_);
    ClientEventAsyncPublisher::Queue* current = publisher.FindQueue(requestNumber);
    for (auto it = publisher.active_.begin(); it != publisher.active_.end(); ++it) {
      if (&*it == current) {
        publisher.RemoveQueue(it);
        return;
      }
    }
  }
  // Puts an event back as a failed publication does.
  static void Requeue(ClientEventAsyncPublisher& publisher, std::int64_t requestNumber,
                      std::unique_ptr<QueuedClientEvent> event) {
    publisher.Enqueue(requestNumber, std::move(event), true);
  }
  static void Limits(ClientEventAsyncPublisher& publisher, std::int64_t& maxTotalSize,
                     std::int64_t& maxTotalCount) {
    maxTotalSize = publisher.maxTotalSize_;
    maxTotalCount = publisher.maxTotalCount_;
  }
};

}  // namespace quor::event

namespace quor::blcore::testing {

// The publisher's settings its tests change, spelled here apart from the publisher's own.
inline constexpr wchar_t kOverflowDelayParameter[] =
    L"Ядро.Асинхронные сообщения.ЗадержкаПубликацииПриПереполненииОчереди";
inline constexpr wchar_t kTotalSizeParameter[] =
    L"Ядро.Асинхронные сообщения.МаксимальныйРазмерКлиентскихСобытий";
inline constexpr wchar_t kTotalCountParameter[] =
    L"Ядро.Асинхронные сообщения.МаксимальноеКоличествоКлиентскихСобытий";
inline constexpr wchar_t kQueueCountParameter[] =
    L"Ядро.Асинхронные сообщения.МаксимальноеКоличествоКлиентскихСобытийДляВызова";

// Sets a runtime parameter for the scope and sets `restore` when it ends.
class ScopedParameter {
 public:
  ScopedParameter(std::wstring name, const std::wstring& value, std::wstring restore)
      : name_(std::move(name)), restore_(std::move(restore)) {
    Config::Instance().Set(name_, value, ConfigLayer::Runtime);
  }
  ~ScopedParameter() { Config::Instance().Set(name_, restore_, ConfigLayer::Runtime); }
  ScopedParameter(const ScopedParameter&) = delete;
  ScopedParameter& operator=(const ScopedParameter&) = delete;

 private:
  std::wstring name_;
  std::wstring restore_;
};

// The client-event broker section naming these connection strings (as endpoints b0, b1, ...),
// emptied when the scope ends.
class ScopedClientEventBrokers {
 public:
  explicit ScopedClientEventBrokers(const std::vector<std::wstring>& connectionStrings) {
    std::wstring section = L"{";
    for (std::size_t i = 0; i < connectionStrings.size(); ++i) {
      if (i != 0) section += L",";
      section += L"\"b" + std::to_wstring(i) + L"\":[{\"master\":\"" + connectionStrings[i] +
                 L"\"}]";
    }
    section += L"}";
    Config::Instance().Set(event::kClientEventBrokersSection, section, ConfigLayer::Runtime);
  }
  ~ScopedClientEventBrokers() {
    Config::Instance().Set(event::kClientEventBrokersSection, L"", ConfigLayer::Runtime);
  }
  ScopedClientEventBrokers(const ScopedClientEventBrokers&) = delete;
  ScopedClientEventBrokers& operator=(const ScopedClientEventBrokers&) = delete;
};

// The calling thread's request number (key 18 of its context) for the scope.
class ScopedRequestNumber {
 public:
  explicit ScopedRequestNumber(std::int64_t number) {
    const std::wstring text = std::to_wstring(number);
    CurrentContext().SetValue(18, text.c_str());
  }
  ~ScopedRequestNumber() { CurrentContext().SetValue(18, nullptr); }
  ScopedRequestNumber(const ScopedRequestNumber&) = delete;
  ScopedRequestNumber& operator=(const ScopedRequestNumber&) = delete;
};

// A client event for one client with a body of `bodySize` bytes.
inline event::Event ClientEventFor(long clientId, std::size_t bodySize = 4,
                                   const std::wstring& name = L"site@billing.paid") {
  event::Event event(name, event::Visibility::Client);
  event.SetClientId(clientId);
  event.body.assign(bodySize, 'x');
  return event;
}

}  // namespace quor::blcore::testing
