// The event-channel manager: what a host process decides about the channels of published events
// (the sites of a client event that names none, whether a publication may go out, the site of a
// server event whose name has none). A host registers one provider for the whole process; the
// publication asks it for the manager each time. Without a provider, or when it yields no
// manager, client events get no default sites, every publication is allowed and the default site
// is empty.
//   auto previous = event::SetEventChannelManagerProvider(std::make_shared<HostProvider>());
//   event::ChannelDefaultSite()  // the host's site, or L"" without a manager
#pragma once

#include <memory>
#include <string>

#include "blcore/events/event.h"
#include "core/text/opt_array.h"

namespace quor::event {

class IEventChannelManager {
 public:
  virtual ~IEventChannelManager() = default;
  // The sites of a client event that names none.
  virtual OptArray<std::wstring> DefaultSites(const Event& event) = 0;
  // Whether events of the type may go out to clients at the isolation level.
  virtual bool IsPublishAllowed(const std::wstring& eventType, Delivery isolationLevel) = 0;
  // The site of a server event whose name has no site part.
  virtual std::wstring DefaultSite() = 0;
};

class IEventChannelManagerProvider {
 public:
  virtual ~IEventChannelManagerProvider() = default;
  // The manager in force; null when there is none at the moment.
  virtual std::shared_ptr<IEventChannelManager> GetManager() = 0;
};

// Registers the provider (null removes it) and returns the previous one. Any thread may call it.
std::shared_ptr<IEventChannelManagerProvider> SetEventChannelManagerProvider(
    std::shared_ptr<IEventChannelManagerProvider> provider);
// The registered provider's manager, or null. The provider runs with no lock held.
std::shared_ptr<IEventChannelManager> GetEventChannelManager();

// The manager's answers, or the answers without one (no sites, allowed, empty site).
OptArray<std::wstring> ChannelDefaultSites(const Event& event);
bool IsChannelPublishAllowed(const std::wstring& eventType, Delivery isolationLevel);
std::wstring ChannelDefaultSite();

}  // namespace quor::event
