// The AMQP messages that carry published events to the brokers: the server-event message sent
// at once, the client-event messages of a queued event (one per application and batch of
// recipients), the broker probe and the body-size checks.
//   PublishServerMessage(event, brokers, requestId, uniqueId, EventType(event));
//   PublishClientMessages(*broker, queued);
#pragma once

#include <string>

#include "blcore/brokers/amqp_broker.h"
#include "blcore/events/event.h"
#include "core/text/opt_array.h"

namespace quor::event {

struct QueuedClientEvent;

// The site, "@" and the event name, both lower-cased. The site is the name's prefix before its
// first "@", or the default site. A name of 251 UTF-8 bytes or more, or a site that is not a host
// name, raises an internal error; a badly formed event name is logged only.
std::wstring FullChannelName(const Event& event, const std::wstring& defaultSite);

// Sends a server event through the first broker of the list (falling back on the others as
// PublishToBrokers does). Broker and publication errors reach the caller.
void PublishServerMessage(const Event& event, const OptArray<std::wstring>& brokerNames,
                          const std::wstring& requestId, const std::wstring& uniqueId,
                          const std::wstring& eventType);

// Sends a queued client event through the broker, inside the event's captured local slots.
void PublishClientMessages(rpc::amqp::IBroker& broker, QueuedClientEvent& queued);

// The probe of a broker connection: "test.event" to client 2147483646.
void PublishTestEvent(rpc::amqp::IBroker& broker);

// Logs a body above the configured limit (ERROR) and above the warning threshold (WARNING).
void CheckEventSize(const Event& event, unsigned long size);

// Recipients per client message: the configured number (default 50), 1 when below 2.
int RecipientsPerMessage();

}  // namespace quor::event
