// The driver registry and the broker cache.
#include "blcore/brokers/amqp_brokers.h"

#include <algorithm>
#include <utility>

#include "core/text/internal_error_format.h"

namespace quor::rpc::amqp {
namespace {

// Finds or makes a broker for a connection string. A cached request looks the string up under the
// cache lock and, on a miss, asks the registered factories in key order and keeps the result; a
// bypassing request goes straight to the factories. The registry and the cache each have their own
// mutex, and a miss takes the registry's while holding the cache's, so a factory must call back
// into neither.
constexpr wchar_t kNoDriver[] =
    L"Работа с брокером асинхронного обмена невозможна, т.к. строке подключения \"%1%\" не "
    L"соответствует ни один из зарегистрированных драйверов";

struct DriverRegistry {
  std::mutex mutex;
  std::map<std::wstring, BrokerFactory> factories;
};

// Built on the first call, so drivers can register even during static initialization.
DriverRegistry& Drivers() {
  static DriverRegistry registry;
  return registry;
}

}  // namespace

void RegisterBrokerDriver(std::wstring key, BrokerFactory factory) {
  DriverRegistry& registry = Drivers();
  std::lock_guard lock(registry.mutex);
  registry.factories.insert_or_assign(std::move(key), std::move(factory));
}

void UnregisterBrokerDriver(const std::wstring& key) {
  DriverRegistry& registry = Drivers();
  std::lock_guard lock(registry.mutex);
  registry.factories.erase(key);
}

std::shared_ptr<IBroker> CreateBroker(const std::wstring& connectionString, int driverArg) {
  {
    DriverRegistry& registry = Drivers();
    std::lock_guard lock(registry.mutex);
    for (const auto& [key, factory] : registry.factories) {
      // A null result passes the string to the next driver, but an exception ends the search.
      if (auto broker = factory(connectionString, driverArg)) return broker;
    }
  }
  // Connection strings may carry a user and password, which must not reach the logs.
  ThrowInternalErrorFormat(kNoDriver, WithoutCredentials(connectionString));
}

std::wstring WithoutCredentials(const std::wstring& connectionString) {
  const std::size_t scheme = connectionString.find(L"://");
  if (scheme == std::wstring::npos) return connectionString;
  const std::size_t authority = scheme + 3;
  const std::size_t authorityEnd =
      std::min(connectionString.find_first_of(L"/?#", authority), connectionString.size());
  const std::size_t at = connectionString.rfind(L'@', authorityEnd);
  if (at == std::wstring::npos || at < authority) return connectionString;
  std::wstring shown = connectionString;
  shown.erase(authority, at + 1 - authority);
  return shown;
}

// ---- The cache

AmqpBrokers& AmqpBrokers::Instance() {
  static AmqpBrokers cache;
  return cache;
}

// Stop runs while mutex_ and brokers_, which Reload uses, still exist.
AmqpBrokers::~AmqpBrokers() { Stop(); }

std::shared_ptr<IBroker> AmqpBrokers::GetBroker(const std::wstring& connectionString,
                                                bool bypassCache, int driverArg) {
  if (bypassCache) return CreateBroker(connectionString, driverArg);
  std::lock_guard lock(mutex_);
  // A hit ignores driverArg: the broker keeps the value it was first made with.
  if (auto found = brokers_.find(connectionString); found != brokers_.end()) {
    return found->second;
  }
  // Brokers made under one configuration must not outlive it, but a process that never makes
  // one need not hear of any change.
  if (!IsSubscribed()) TrackAll();
  // If this throws, nothing is cached and the next request tries again.
  auto broker = CreateBroker(connectionString, driverArg);
  brokers_.emplace(connectionString, broker);
  return broker;
}

void AmqpBrokers::Reload(const Names&) {
  // Declared outside the locked block so that it is destroyed after the unlock; brokers that
  // callers still hold live on.
  std::map<std::wstring, std::shared_ptr<IBroker>> dropped;
  {
    std::lock_guard lock(mutex_);
    dropped.swap(brokers_);
  }
  // The brokers close their connections here, with the cache free for new requests.
}

std::size_t AmqpBrokers::Size() const {
  std::lock_guard lock(mutex_);
  return brokers_.size();
}

bool AmqpBrokers::Subscribed() const {
  std::lock_guard lock(mutex_);
  return IsSubscribed();
}

std::shared_ptr<IBroker> GetBroker(const std::wstring& connectionString, bool bypassCache,
                                   int driverArg) {
  return AmqpBrokers::Instance().GetBroker(connectionString, bypassCache, driverArg);
}

}  // namespace quor::rpc::amqp
