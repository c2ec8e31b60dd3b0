// An in-process broker driver for tests: each connection string it knows has a script (succeed,
// throw AmqpException, throw another error, fail a share of publications at random, the answer
// to give, outside the cloud or not) that every broker made for the string follows, and the
// driver records what was made and published, in order, with a snapshot of each message.
//   FakeBrokerDriver driver(L"fake-publish");
//   driver.Add(L"amqp://a").behaviour = FakeBrokerBehaviour::kThrowAmqp;
//   PublishToBrokers(...);  driver.Tried() == {L"amqp://a", ...}
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "blcore/brokers/amqp_broker.h"
#include "blcore/brokers/amqp_brokers.h"
#include "blcore/brokers/amqp_exception.h"
#include "blcore/events/event_publish_log.h"

namespace quor::blcore::testing {

enum class FakeBrokerBehaviour { kSucceed, kThrowAmqp, kThrowOther };

using FakeHeaderValue = std::variant<std::wstring, std::int64_t, OptArray<std::wstring>>;

// The driver's message: what the broker interface put into it.
class FakeMessage final : public rpc::amqp::IAmqpMessage {
 public:
  std::map<std::wstring, FakeHeaderValue> headers;
  std::string body;
  std::uint8_t priority = 0;
  // Numbered as the driver makes them; a copy names the message it was copied from.
  std::int64_t serial = 0;
  std::int64_t copiedFrom = 0;

  // The text header of that name, empty when it is missing or not a text.
  std::wstring Text(const std::wstring& name) const {
    const auto found = headers.find(name);
    if (found == headers.end()) return {};
    const std::wstring* text = std::get_if<std::wstring>(&found->second);
    return text ? *text : std::wstring();
  }
  // The list header of that name; an empty list when it is missing.
  OptArray<std::wstring> List(const std::wstring& name) const {
    const auto found = headers.find(name);
    if (found == headers.end()) return {};
    const auto* list = std::get_if<OptArray<std::wstring>>(&found->second);
    return list ? *list : OptArray<std::wstring>();
  }
  bool Has(const std::wstring& name) const { return headers.count(name) != 0; }
};

struct FakePublishCall {
  std::wstring connectionString;
  std::wstring textA;
  std::wstring textB;
  bool confirm = false;
  bool flag = false;
  std::optional<rpc::amqp::PublishOption> option;
  std::shared_ptr<rpc::amqp::IAmqpMessage> message;
  // Publications with channel information carry it and their timeout.
  std::optional<event::ChannelInfo> channel;
  int timeoutMs = 0;
  // The message as it was when it was published (later changes to it do not show here).
  FakeMessage snapshot;
  bool failed = false;
};

struct FakeBrokerScript {
  std::atomic<FakeBrokerBehaviour> behaviour{FakeBrokerBehaviour::kSucceed};
  // Besides the behaviour: this share of publications (0..100) throws AmqpException.
  std::atomic<int> failPercent{0};
  std::atomic<bool> outsideCloud{false};
  // A pause inside every publication.
  std::atomic<std::chrono::microseconds> publishDelay{std::chrono::microseconds(0)};
  // The next publications of messages other than the connection probe ("test.event") fail.
  std::atomic<int> failNextEvents{0};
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
  // Off: publications are only counted (benchmarks).
  void SetRecording(bool record) { state_->recording = record; }
  // Publications that did not fail, recorded or not.
  std::int64_t Published() const { return state_->published; }
  // The publications with channel information that did not fail, in order.
  std::vector<FakePublishCall> Delivered() {
    std::vector<FakePublishCall> delivered;
    for (FakePublishCall& call : Calls()) {
      if (call.channel && !call.failed) delivered.push_back(std::move(call));
    }
    return delivered;
  }

 private:
  struct State {
    std::atomic<std::chrono::milliseconds> delay{std::chrono::milliseconds(0)};
    std::atomic<bool> recording{true};
    std::atomic<std::int64_t> published{0};
    std::atomic<std::int64_t> messages{0};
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
      return Record(Call(textA, message, textB, confirm, flag, std::nullopt));
    }
    rpc::amqp::PublishHandle PublishWithOption(
        const std::wstring& textA, const std::shared_ptr<rpc::amqp::IAmqpMessage>& message,
        const std::wstring& textB, bool confirm, bool flag,
        rpc::amqp::PublishOption option) override {
      return Record(Call(textA, message, textB, confirm, flag, option));
    }
    std::optional<std::wstring> TakeResult(rpc::amqp::PublishHandle handle) override {
      std::lock_guard lock(state_->mutex);
      state_->taken.push_back(handle);
      return script_.answer;
    }

    std::unique_ptr<rpc::amqp::IAmqpMessage> NewMessage() override {
      auto message = std::make_unique<FakeMessage>();
      message->serial = ++state_->messages;
      return message;
    }
    std::unique_ptr<rpc::amqp::IAmqpMessage> CopyMessage(
        const rpc::amqp::IAmqpMessage& message) override {
      auto copy = std::make_unique<FakeMessage>(Of(message));
      copy->serial = ++state_->messages;
      copy->copiedFrom = Of(message).serial;
      return copy;
    }
    void SetHeader(rpc::amqp::IAmqpMessage& message, const std::wstring& name,
                   const std::wstring& value) override {
      Of(message).headers[name] = value;
    }
    void SetHeader(rpc::amqp::IAmqpMessage& message, const std::wstring& name,
                   std::int64_t value) override {
      Of(message).headers[name] = value;
    }
    void SetHeader(rpc::amqp::IAmqpMessage& message, const std::wstring& name,
                   const OptArray<std::wstring>& value) override {
      Of(message).headers[name] = value;
    }
    void RemoveHeader(rpc::amqp::IAmqpMessage& message, const std::wstring& name) override {
      Of(message).headers.erase(name);
    }
    void SetBody(rpc::amqp::IAmqpMessage& message, const std::string& body) override {
      Of(message).body = body;
    }
    void SetPriority(rpc::amqp::IAmqpMessage& message, std::uint8_t priority) override {
      Of(message).priority = priority;
    }
    rpc::amqp::PublishHandle Publish(const event::ChannelInfo& channel,
                                     const std::shared_ptr<rpc::amqp::IAmqpMessage>& message,
                                     int timeoutMs, const std::wstring& text, bool confirm,
                                     bool flag) override {
      FakePublishCall call = Call(channel.exchange, message, text, confirm, flag, std::nullopt);
      call.channel = channel;
      call.timeoutMs = timeoutMs;
      return Record(std::move(call));
    }
    bool IsOutsideCloud() const override { return script_.outsideCloud; }

   private:
    static FakeMessage& Of(rpc::amqp::IAmqpMessage& message) {
      return dynamic_cast<FakeMessage&>(message);
    }
    static const FakeMessage& Of(const rpc::amqp::IAmqpMessage& message) {
      return dynamic_cast<const FakeMessage&>(message);
    }

    bool FailsAtRandom() {
      const int percent = script_.failPercent;
      if (percent <= 0) return false;
      thread_local std::minstd_rand random(std::random_device{}());
      return static_cast<int>(random() % 100) < percent;
    }

    FakePublishCall Call(const std::wstring& textA,
                         const std::shared_ptr<rpc::amqp::IAmqpMessage>& message,
                         const std::wstring& textB, bool confirm, bool flag,
                         std::optional<rpc::amqp::PublishOption> option) const {
      FakePublishCall call;
      call.connectionString = connectionString_;
      call.textA = textA;
      call.textB = textB;
      call.confirm = confirm;
      call.flag = flag;
      call.option = option;
      call.message = message;
      return call;
    }

    bool FailsAsEvent(const FakePublishCall& call) {
      const auto* fake = dynamic_cast<const FakeMessage*>(call.message.get());
      if (fake == nullptr || fake->Text(L"event-type") == L"test.event") return false;
      int left = script_.failNextEvents.load();
      while (left > 0) {
        if (script_.failNextEvents.compare_exchange_weak(left, left - 1)) return true;
      }
      return false;
    }

    rpc::amqp::PublishHandle Record(FakePublishCall call) {
      const std::chrono::microseconds delay = script_.publishDelay;
      if (delay.count() > 0) std::this_thread::sleep_for(delay);
      FakeBrokerBehaviour behaviour = script_.behaviour.load();
      if (behaviour == FakeBrokerBehaviour::kSucceed && (FailsAtRandom() || FailsAsEvent(call))) {
        behaviour = FakeBrokerBehaviour::kThrowAmqp;
      }
      call.failed = behaviour != FakeBrokerBehaviour::kSucceed;
      if (!call.failed) ++state_->published;
      rpc::amqp::PublishHandle handle = 0;
      if (state_->recording) {
        if (auto* fake = dynamic_cast<FakeMessage*>(call.message.get())) call.snapshot = *fake;
        std::lock_guard lock(state_->mutex);
        state_->calls.push_back(std::move(call));
        handle = 1000 + state_->calls.size();
      }
      switch (behaviour) {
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
