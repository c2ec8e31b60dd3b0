// Where the dispatcher hands an event over to the brokers: the server-event message
// (PublishServerMessage) and the client-event publisher (ClientEventAsyncPublisher::Add). Tests
// replace the pair to see what reaches it.
//   auto previous = event::SetEventHandOffs({recordServer, recordClient});
#pragma once

#include <functional>
#include <string>

#include "core/text/opt_array.h"

namespace quor::event {

class Event;

struct EventHandOffs {
  // The event, the server-event broker addresses, the request id, the unique id, the type.
  std::function<void(const Event& event, const OptArray<std::wstring>& brokers,
                     const std::wstring& requestId, const std::wstring& uniqueId,
                     const std::wstring& eventType)>
      publishServerMessage;
  // The event, the request id, the unique id, the type, the event context.
  std::function<void(const Event& event, const std::wstring& requestId,
                     const std::wstring& uniqueId, const std::wstring& eventType,
                     const std::wstring& eventContext)>
      addClientEvent;
};

// Installs both hand-offs and returns the previous pair. Install before publishing threads start.
EventHandOffs SetEventHandOffs(EventHandOffs handOffs);
// The installed pair, copied under the slot's lock.
EventHandOffs CurrentEventHandOffs();

}  // namespace quor::event
