/*
 * Builds events, checks their recipient ids and holds the replaceable functions that pass events
 * on. By default server events go to PublishServerMessage and client events to
 * ClientEventAsyncPublisher. One mutex guards the hand-offs, which are swapped and copied as a
 * whole.
 */
#include "blcore/events/event.h"

#include <algorithm>
#include <mutex>
#include <string>
#include <utility>

#include "blcore/events/client_event_publisher.h"
#include "blcore/events/event_broker_messages.h"
#include "blcore/events/event_channel_manager.h"
#include "blcore/events/event_handoffs.h"
#include "core/text/format.h"
#include "core/text/internal_error.h"

namespace quor::event {
namespace {

constexpr long kLargestId = 4294967295L;

// Checks every id before anything changes, so a refused list leaves the event as it was.
std::vector<boost::optional<long>> NormalisedIds(std::vector<boost::optional<long>> ids,
                                                 const wchar_t* what) {
  for (const boost::optional<long>& id : ids) {
    if (id && *id >= 0 && *id <= kLargestId) continue;
    ThrowInternalError(
        -1, Format(L"[event] Значение %1% (%2%) выходит за пределы диапазона допустимых значений "
                   L"[%3%, %4%]",
                   what, id ? std::to_wstring(*id) : std::wstring(L"null"), std::uint32_t{0},
                   std::uint32_t{4294967295u}));
  }
  // unique drops only neighbouring duplicates, hence the sort: 5, 2, 5 becomes 2, 5, 5 and then 2,
  // 5.
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  return ids;
}

std::mutex& HandOffsLock() {
  static std::mutex lock;
  return lock;
}

// Callers hold HandOffsLock. The client function asks for the publisher when it is called, so
// installing the defaults doesn't create it.
EventHandOffs& InstalledHandOffs() {
  static EventHandOffs handOffs{
      PublishServerMessage,
      [](const Event& event, const std::wstring& requestId, const std::wstring& uniqueId,
         const std::wstring& eventType, const std::wstring& eventContext) {
        ClientEventAsyncPublisher::Instance().Add(event, requestId, uniqueId, eventType,
                                                  eventContext);
      }};
  return handOffs;
}

}  // namespace

Event::Event(std::wstring name, Visibility visibility, OptArray<std::wstring> sites)
    : name(std::move(name)), visibility(visibility), sites(std::move(sites)) {
  // The sites parameter was moved from, so this->sites is needed to reach the member.
  if (visibility != Visibility::Server && this->sites.empty()) {
    this->sites = ChannelDefaultSites(*this);
  }
}

void Event::SetUserIds(std::vector<boost::optional<long>> ids) {
  recipients = NormalisedIds(std::move(ids), L"user_id");
  isolationLevel = Delivery::User;
}

void Event::SetClientIds(std::vector<boost::optional<long>> ids) {
  recipients = NormalisedIds(std::move(ids), L"client_id");
  isolationLevel = Delivery::Client;
}

void Event::SetClientId(long id) { SetClientIds({id}); }

// Returns the previous functions, so a caller can put them back later.
EventHandOffs SetEventHandOffs(EventHandOffs handOffs) {
  std::lock_guard lock(HandOffsLock());
  return std::exchange(InstalledHandOffs(), std::move(handOffs));
}

// Returns a copy, so a caller can run the functions after the lock is released.
EventHandOffs CurrentEventHandOffs() {
  std::lock_guard lock(HandOffsLock());
  return InstalledHandOffs();
}

}  // namespace quor::event
