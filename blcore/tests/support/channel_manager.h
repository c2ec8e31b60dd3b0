// A channel manager for tests: answers what the test sets, records what it is asked, and is
// registered through a provider for as long as the scope lives.
//   ScopedChannelManager scoped;
//   scoped.manager->allowed = false;
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "blcore/events/event_channel_manager.h"

namespace quor::blcore::testing {

// Both recording methods lock the private mutex, but tests reach the public fields without it. Set
// the answers before other threads start calling, and read the records once those calls are over.
class RecordingChannelManager final : public event::IEventChannelManager {
 public:
  struct Permission {
    std::wstring type;
    event::Delivery level;
    friend bool operator==(const Permission&, const Permission&) = default;
  };

  OptArray<std::wstring> DefaultSites(const event::Event& event) override {
    std::lock_guard lock(mutex_);
    sitesAskedFor.push_back(event.name);
    return sites;
  }
  bool IsPublishAllowed(const std::wstring& eventType, event::Delivery level) override {
    std::lock_guard lock(mutex_);
    // The question is recorded whatever the answer, so with allowed set to false a refused
    // publication still leaves its type and level here.
    permissions.push_back({eventType, level});
    return allowed;
  }
  std::wstring DefaultSite() override { return site; }

  OptArray<std::wstring> sites;
  bool allowed = true;
  std::wstring site;
  std::vector<std::wstring> sitesAskedFor;
  std::vector<Permission> permissions;

 private:
  std::mutex mutex_;
};

class FixedChannelManagerProvider final : public event::IEventChannelManagerProvider {
 public:
  explicit FixedChannelManagerProvider(std::shared_ptr<event::IEventChannelManager> manager)
      : manager_(std::move(manager)) {}
  std::shared_ptr<event::IEventChannelManager> GetManager() override { return manager_; }

 private:
  std::shared_ptr<event::IEventChannelManager> manager_;
};

class ScopedChannelManager {
 public:
  ScopedChannelManager()
      : previous_(event::SetEventChannelManagerProvider(
            std::make_shared<FixedChannelManagerProvider>(manager))) {}
  // Puts back whatever provider the constructor's call returned, so nested scopes must end in
  // reverse order, or an outer one would be reinstated after its end.
  ~ScopedChannelManager() { event::SetEventChannelManagerProvider(std::move(previous_)); }
  ScopedChannelManager(const ScopedChannelManager&) = delete;
  ScopedChannelManager& operator=(const ScopedChannelManager&) = delete;

  // Must stay declared above previous_: members are initialized in declaration order, and the
  // initializer of previous_ already hands this pointer to the new provider. The provider shares
  // ownership, so a caller still holding it keeps the manager alive after the scope.
  const std::shared_ptr<RecordingChannelManager> manager =
      std::make_shared<RecordingChannelManager>();

 private:
  std::shared_ptr<event::IEventChannelManagerProvider> previous_;
};

}  // namespace quor::blcore::testing
