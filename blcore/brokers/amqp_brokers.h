// Brokers by connection string: the driver registry that makes them and the process-wide cache
// that keeps them until the configuration changes.
//   auto broker = GetBroker(L"amqp://host", false, 1);  // the cached broker, made on first use
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "blcore/brokers/amqp_broker.h"
#include "core/config/configure_reloader.h"

namespace quor::rpc::amqp {

// A driver's factory: a broker for the connection string, or null when the driver does not take
// it. The int is the caller's driver argument.
using BrokerFactory =
    std::function<std::shared_ptr<IBroker>(const std::wstring& connectionString, int driverArg)>;

// Puts a driver into the registry under its key (replacing one of that key). The product
// registers none; tests register their in-process driver.
void RegisterBrokerDriver(std::wstring key, BrokerFactory factory);
void UnregisterBrokerDriver(const std::wstring& key);

// Asks the drivers in key order; the first broker made is the result. When no driver takes the
// string, throws the internal error "Работа с брокером асинхронного обмена невозможна, т.к.
// строке подключения "<string>" не соответствует ни один из зарегистрированных драйверов".
std::shared_ptr<IBroker> CreateBroker(const std::wstring& connectionString, int driverArg);

// The broker cache. It subscribes to changes of every parameter when it first makes a broker, and
// a change empties it.
class AmqpBrokers : public ConfigureReloader {
 public:
  // The process-wide cache, made on first use.
  static AmqpBrokers& Instance();

  AmqpBrokers() = default;
  ~AmqpBrokers() override;

  // With bypassCache, a new broker that is neither kept nor subscribes the cache. Otherwise the
  // cached broker for exactly this string, made (with the cache locked, so once) when missing.
  std::shared_ptr<IBroker> GetBroker(const std::wstring& connectionString, bool bypassCache,
                                     int driverArg);

  void Reload(const Names& changed) override;

  std::size_t Size() const;
  bool Subscribed() const;

 private:
  mutable std::mutex mutex_;
  std::map<std::wstring, std::shared_ptr<IBroker>> brokers_;
};

// The connection string without the user information of its authority, for messages and logs.
//   WithoutCredentials(L"amqps://u:p@h:5671/v") == L"amqps://h:5671/v"
std::wstring WithoutCredentials(const std::wstring& connectionString);

// AmqpBrokers::Instance().GetBroker(...).
std::shared_ptr<IBroker> GetBroker(const std::wstring& connectionString, bool bypassCache,
                                   int driverArg);

}  // namespace quor::rpc::amqp
