// The process-wide registration of the event-channel manager's provider and the answers
// publication takes from it.
#include "blcore/events/event_channel_manager.h"

#include <atomic>
#include <utility>

namespace quor::event {
namespace {

using ProviderSlot = std::atomic<std::shared_ptr<IEventChannelManagerProvider>>;

// A function-local static is built on first use, so a host may register its provider even during
// static initialization. The slot is atomic, which lets registration and lookup run on different
// threads without a lock of their own.
ProviderSlot& Provider() {
  static ProviderSlot slot;
  return slot;
}

}  // namespace

std::shared_ptr<IEventChannelManagerProvider> SetEventChannelManagerProvider(
    std::shared_ptr<IEventChannelManagerProvider> provider) {
  return Provider().exchange(std::move(provider));
}

std::shared_ptr<IEventChannelManager> GetEventChannelManager() {
  // The local shared pointer keeps the provider alive through GetManager even if another thread
  // replaces it meanwhile.
  const std::shared_ptr<IEventChannelManagerProvider> provider = Provider().load();
  return provider ? provider->GetManager() : nullptr;
}

OptArray<std::wstring> ChannelDefaultSites(const Event& event) {
  const std::shared_ptr<IEventChannelManager> manager = GetEventChannelManager();
  return manager ? manager->DefaultSites(event) : OptArray<std::wstring>{};
}

bool IsChannelPublishAllowed(const std::wstring& eventType, Delivery isolationLevel) {
  const std::shared_ptr<IEventChannelManager> manager = GetEventChannelManager();
  // A missing manager means permission, so refusals come only from a host that has registered one.
  return manager ? manager->IsPublishAllowed(eventType, isolationLevel) : true;
}

std::wstring ChannelDefaultSite() {
  const std::shared_ptr<IEventChannelManager> manager = GetEventChannelManager();
  return manager ? manager->DefaultSite() : std::wstring{};
}

}  // namespace quor::event
