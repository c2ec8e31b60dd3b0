// Event publication by policy: at once, after commit through "TransactionCallback.Add", or after
// commit through the transaction callback table; and the dispatcher that sends an event to the
// aggregator and hands it to the server-event brokers and the client-event publisher.
//   event::Publish(L"desktop_settings.change", "[\"k\"]", event::Visibility::ClientAndServer,
//                  event::PublishPolicy::Immediate, event::Delivery::Global, {}, boost::none);
#pragma once

#include <string>

#include <boost/optional.hpp>

#include "blcore/events/event.h"

namespace quor::event {

// The part after the first "@" (the whole name without one), lower-cased; a type that breaks the
// naming rule is logged as an ERROR and returned all the same.
std::wstring EventType(const Event& event);

// Publishes by the event's policy, with the event context of the current context
// ("X-EventContext", else key 90, else empty). An unknown policy is an internal error.
void Publish(const Event& event);
// Builds the event (recipients: the given one, else the session's client or user id by level,
// none for Global) and publishes it.
void Publish(std::wstring name, std::string body, Visibility visibility, PublishPolicy policy,
             Delivery level, const AggregationKey& key, boost::optional<long> recipient);

// Sends the event now: the server side (aggregator or server-event brokers) for visibility 1 and
// 2, then the client side (aggregator or client publisher) for 0 and 2.
void PublishNow(const Event& event, const std::wstring& eventContext);

}  // namespace quor::event
