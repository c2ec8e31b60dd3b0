// An in-process broker driver for tests: each connection string it knows has a script (succeed,
// throw AmqpException, throw another error, the answer to give) that every broker made for the
// string follows, and the driver records what was made and published, in order.
//   FakeBrokerDriver driver(L"fake-publish");
//   driver.Add(L"amqp://a").behaviour = FakeBrokerBehaviour::kThrowAmqp;
//   PublishToBrokers(...);  driver.Tried() == {L"amqp://a", ...}
#pragma once

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "blcore/amqp_broker.h"
#include "blcore/amqp_brokers.h"
#include "blcore/amqp_exception.h"

namespace quor::blcore::testing {

enum class FakeBrokerBehaviour { kSucceed, kThrowAmqp, kThrowOther };

struct FakePublishCall {
  std::wstring connectionString;
  std::wstring textA;
  std::wstring textB;
  bool confirm = false;
  bool flag = false;
  std::optional<rpc::amqp::PublishOption> option;
  std::shared_ptr<rpc::amqp::IAmqpMessage> message;
};

struct FakeBrokerScript {
  std::atomic<FakeBrokerBehaviour> behaviour{FakeBrokerBehaviour::kSucceed};
  std::optional<std::wstring> answer;  // set before publishing starts
};

// Brokers share the driver's state, so a broker that a process-wide cache still holds after its
// test stays harmless.
class FakeBrokerDriver {
 public:
  explicit FakeBrokerDriver(std::wstring key)
      : key_(std::move(key)), state_(std::make_shared<State>()) {
    rpc::amqp::RegisterBrokerDriver(
        key_, [state = state_](const std::wstring& connectionString, int driverArg) {
          return Make(state, connectionString, driverArg);
        });
  }
  ~FakeBrokerDriver() { rpc::amqp::UnregisterBrokerDriver(key_); }
  FakeBrokerDriver(const FakeBrokerDriver&) = delete;
  FakeBrokerDriver& operator=(const FakeBrokerDriver&) = delete;

  // The driver takes this string from now on.
  FakeBrokerScript& Add(const std::wstring& connectionString) {
    std::lock_guard lock(state_->mutex);
    auto& script = state_->scripts[connectionString];
    if (!script) script = std::make_unique<FakeBrokerScript>();
    return *script;
  }
  // A pause inside every broker creation, to let concurrent requests meet.
  void SetCreationDelay(std::chrono::milliseconds delay) { state_->delay = delay; }

  // How many brokers were made for the string.
  int Created(const std::wstring& connectionString) {
    std::lock_guard lock(state_->mutex);
    return state_->created[connectionString];
  }
  std::vector<int> DriverArgs() {
    std::lock_guard lock(state_->mutex);
    return state_->driverArgs;
  }
  std::vector<FakePublishCall> Calls() {
    std::lock_guard lock(state_->mutex);
    return state_->calls;
  }
  // The connection strings published to, in order.
  std::vector<std::wstring> Tried() {
    std::vector<std::wstring> tried;
    for (const FakePublishCall& call : Calls()) tried.push_back(call.connectionString);
    return tried;
  }
  std::vector<rpc::amqp::PublishHandle> TakenHandles() {
    std::lock_guard lock(state_->mutex);
    return state_->taken;
  }
  void ClearCalls() {
    std::lock_guard lock(state_->mutex);
    state_->calls.clear();
  }

 private:
  struct State {
    std::atomic<std::chrono::milliseconds> delay{std::chrono::milliseconds(0)};
    std::mutex mutex;
    std::map<std::wstring, std::unique_ptr<FakeBrokerScript>> scripts;
    std::map<std::wstring, int> created;
    std::vector<int> driverArgs;
    std::vector<FakePublishCall> calls;
    std::vector<rpc::amqp::PublishHandle> taken;
  };

  class Broker final : public rpc::amqp::IBroker {
   public:
    Broker(std::shared_ptr<State> state, std::wstring connectionString, FakeBrokerScript& script)
        : state_(std::move(state)),
          connectionString_(std::move(connectionString)),
          script_(script) {}

    rpc::amqp::PublishHandle Publish(const std::wstring& textA,
                                     const std::shared_ptr<rpc::amqp::IAmqpMessage>& message,
                                     const std::wstring& textB, bool confirm, bool flag) override {
      return Record({connectionString_, textA, textB, confirm, flag, std::nullopt, message});
    }
    rpc::amqp::PublishHandle PublishWithOption(
        const std::wstring& textA, const std::shared_ptr<rpc::amqp::IAmqpMessage>& message,
        const std::wstring& textB, bool confirm, bool flag,
        rpc::amqp::PublishOption option) override {
      return Record({connectionString_, textA, textB, confirm, flag, option, message});
    }
    std::optional<std::wstring> TakeResult(rpc::amqp::PublishHandle handle) override {
      std::lock_guard lock(state_->mutex);
      state_->taken.push_back(handle);
      return script_.answer;
    }

   private:
    rpc::amqp::PublishHandle Record(FakePublishCall call) {
      rpc::amqp::PublishHandle handle = 0;
      {
        std::lock_guard lock(state_->mutex);
        state_->calls.push_back(std::move(call));
        handle = 1000 + state_->calls.size();
      }
      switch (script_.behaviour.load()) {
        case FakeBrokerBehaviour::kThrowAmqp:
          throw rpc::amqp::AmqpException(7, L"refused by " + connectionString_, L"");
        case FakeBrokerBehaviour::kThrowOther:
          throw std::runtime_error("broken driver");
        case FakeBrokerBehaviour::kSucceed:
          break;
      }
      return handle;
    }

    const std::shared_ptr<State> state_;
    const std::wstring connectionString_;
    FakeBrokerScript& script_;
  };

  static std::shared_ptr<rpc::amqp::IBroker> Make(const std::shared_ptr<State>& state,
                                                  const std::wstring& connectionString,
                                                  int driverArg) {
    FakeBrokerScript* script = nullptr;
    {
      std::lock_guard lock(state->mutex);
      const auto found = state->scripts.find(connectionString);
      if (found == state->scripts.end()) return nullptr;
      script = found->second.get();
      ++state->created[connectionString];
      state->driverArgs.push_back(driverArg);
    }
    const std::chrono::milliseconds delay = state->delay;
    if (delay.count() > 0) std::this_thread::sleep_for(delay);
    return std::make_shared<Broker>(state, connectionString, *script);
  }

  const std::wstring key_;
  const std::shared_ptr<State> state_;
};

}  // namespace quor::blcore::testing
