// quor::event::QueuedClientEvent: a client event accepted by the client-event publisher, with
// the texts of its publication, the method that published it, its routing and a snapshot of the
// publisher's session; and the rules that fill it.
//   auto queued = std::make_unique<QueuedClientEvent>(event);
//   queued->channelInfo = MakeChannelInfo(event);  queued->methodName = CurrentMethodName();
#pragma once

#include <string>

#include "blcore/events/event.h"
#include "blcore/events/event_publish_log.h"
#include "core/runtime/thread.h"

namespace quor::event {

struct QueuedClientEvent {
  // Copies the event and takes a snapshot of the caller's session; every text empty.
  explicit QueuedClientEvent(const Event& publishedEvent);
  QueuedClientEvent(const QueuedClientEvent&) = delete;
  QueuedClientEvent& operator=(const QueuedClientEvent&) = delete;

  // The byte length of the UTF-8 body, which the publisher's limits count.
  std::size_t BodySize() const noexcept { return event.body.size(); }

  Event event;
  std::wstring requestId;
  std::wstring uniqueId;
  std::wstring eventType;
  std::wstring eventContext;
  std::wstring methodName;
  ChannelInfo channelInfo;
  quor::detail::LocalSlots localSlots;
};

// The routing of a client event: exchange "!web-entrypoint", one hexadecimal routing key per
// recipient (one empty key for Global), the visibility text and default priority of its
// isolation level, this host and process as sender, its sites and applications. Missing
// recipients of a User or Client event and an unknown isolation level raise internal errors.
ChannelInfo MakeChannelInfo(const Event& event);

// "<root method>/<its number>" of the thread's log context; without one, the coordinator's or a
// worker's internal activity.
std::wstring CurrentMethodName();

// One "[client_event]" line per application describing the queued event.
void LogClientEvent(const QueuedClientEvent& queued);

}  // namespace quor::event
