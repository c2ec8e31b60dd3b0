// The published event: its name (optionally "site@type"), UTF-8 body, recipients, sites,
// applications, aggregation key, visibility and publication policy.
//   event::Event change(L"desktop_settings.change", event::Visibility::ClientAndServer);
//   change.body = "[\"k\"]";
//   change.policy = event::PublishPolicy::Immediate;
//   event::Publish(change);
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <boost/optional.hpp>

#include "core/text/opt_array.h"

namespace quor::event {

// Any other value publishes nothing.
enum class Visibility : int { Client = 0, Server = 1, ClientAndServer = 2 };
// Any other value is refused when the event is published.
enum class PublishPolicy : int { Immediate = 0, OnTransactionCallback = 1, AfterCommit = 2 };
// Whose clients receive a client event: recipients are user ids, client ids, or nobody (all).
enum class Delivery : std::int32_t { User = 0, Client = 1, Global = 2 };

struct AggregationKey {
  std::wstring key;
  bool aggregateServerEvents = false;
  bool aggregatorOption = true;
};

class Event {
 public:
  // An event for clients that names no sites takes the channel manager's default sites (none
  // without a manager; blcore/event_channel_manager.h).
  Event(std::wstring name, Visibility visibility, OptArray<std::wstring> sites = {});

  // Each checks every id (present, 0..4294967295) before it changes anything, then stores the
  // ids sorted without duplicates and sets the isolation level.
  void SetUserIds(std::vector<boost::optional<long>> ids);
  void SetClientIds(std::vector<boost::optional<long>> ids);
  void SetClientId(long id);

  std::wstring name;
  std::string body;
  std::wstring aggregationKey;
  bool aggregateServerEvents = false;
  bool aggregatorOption = true;
  OptArray<std::wstring> applications;
  Visibility visibility;
  PublishPolicy policy = PublishPolicy::OnTransactionCallback;
  Delivery isolationLevel = Delivery::User;
  std::vector<boost::optional<long>> recipients;
  OptArray<std::wstring> sites;
  std::uint8_t priority = 0;
};

}  // namespace quor::event
