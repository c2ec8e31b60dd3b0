// Methods of the process's method registry for local event tests: each records the members of
// its parameter object (as JSON texts), runs the test's body and answers with the body's value as
// a JSON-RPC result. One registry source serves every name that has a body; bodies are looked up
// at call time, so entries the registry cached keep working as bodies change. Also an endpoint
// factory whose endpoints call the registry, as a local endpoint would.
//   SubscriberMethods methods;
//   methods.Set(L"Test.OnChange", [](const SubscriberArguments&) { return AnyValue(true); });
//   LocalEvents::Instance().Subscribe(L"a.change", {L"Test.OnChange", L"\"p\":\"_____MsgBody_____\""});
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "blcore/services/endpoint.h"
#include "blcore/events/local_events.h"
#include "core/runtime/object_reader.h"
#include "core/runtime/session.h"
#include "core/text/encoding.h"
#include "core/text/exception.h"
#include "core/values/any_value.h"
#include "data/serialization/json_object_reader.h"
#include "data/serialization/json_object_writer.h"
#include "data/serialization/object_values.h"
#include "rpc/server/call_param.h"
#include "rpc/server/func_list.h"
#include "rpc/server/response_writer.h"

namespace quor::blcore::testing {

// Member name and its JSON text, in the request's order.
using SubscriberArguments = std::vector<std::pair<std::wstring, std::wstring>>;
using SubscriberBody = std::function<AnyValue(const SubscriberArguments&)>;

struct SubscriberCall {
  std::wstring method;
  SubscriberArguments arguments;
  std::thread::id thread;
};

namespace detail_subscribers {

struct Table {
  std::mutex mutex;
  std::map<std::wstring, SubscriberBody> bodies;
  std::vector<SubscriberCall> calls;
};

inline Table& Shared() {
  static Table* const table = new Table();
  return *table;
}

class RecordingCall final : public IFuncCall {
 public:
  RecordingCall(std::wstring method, IResponseHandler& handler)
      : method_(std::move(method)), handler_(handler) {}
  quor::detail::IParam* Result() override { return nullptr; }
  FuncParams ReadParams(IObjectReader& reader) override {
    if (reader.ValueKind() == IObjectReader::kObject) {
      reader.DoIterateObject([this](StringView name, IObjectReader& member) {
        AnyValue value;
        ReadAnyValue(member, value);
        arguments_.emplace_back(name.str(), value.ToString());
      });
    } else {
      std::size_t index = 0;
      reader.DoIterateArray([&](IObjectReader& element) {
        AnyValue value;
        ReadAnyValue(element, value);
        arguments_.emplace_back(std::to_wstring(index++), value.ToString());
      });
    }
    return FuncParams();
  }
  // The body runs here, where the answer can be written.
  void Complete() override {
    SubscriberBody body;
    {
      Table& table = Shared();
      std::lock_guard lock(table.mutex);
      table.calls.push_back({method_, arguments_, std::this_thread::get_id()});
      const auto found = table.bodies.find(method_);
      if (found != table.bodies.end()) body = found->second;
    }
    if (!body) throw Exception(L"no test body for " + method_);
    const AnyValue answer = body(arguments_);
    if (rpc::IResponseWriter* writer = handler_.ResponseWriter()) {
      writer->BeginResult();
      WriteAnyValue(writer->ResultWriter(), answer);
      writer->EndResult();
    }
  }

 private:
  std::wstring method_;
  IResponseHandler& handler_;
  SubscriberArguments arguments_;
};

class RecordingCaller final : public IFuncCaller {
 public:
  explicit RecordingCaller(std::wstring method) : method_(std::move(method)) {}
  std::unique_ptr<IFuncCall> CreateCall(IResponseHandler& handler) override {
    return std::make_unique<RecordingCall>(method_, handler);
  }
  void Call(IContext&, FuncParams, quor::detail::IParam*) override {}

 private:
  std::wstring method_;
};

class Source final : public IFuncListSource {
 public:
  bool TryGetEntry(StringView name, std::uint64_t, FuncListEntryInfo& info) override {
    Table& table = Shared();
    std::lock_guard lock(table.mutex);
    if (!table.bodies.count(name.str())) return false;
    info.caller = std::make_shared<RecordingCaller>(name.str());
    info.name = name.str();
    return true;
  }
};

}  // namespace detail_subscribers

// While it lives, the methods given bodies are known to the registry.
class SubscriberMethods {
 public:
  SubscriberMethods() {
    ServiceFuncList::Instance().AddSource(L"~local-subscriber-tests",
                                          std::make_shared<detail_subscribers::Source>());
    Reset();
  }
  ~SubscriberMethods() {
    ServiceFuncList::Instance().RemoveSource(L"~local-subscriber-tests");
    Reset();
  }
  SubscriberMethods(const SubscriberMethods&) = delete;
  SubscriberMethods& operator=(const SubscriberMethods&) = delete;

  // An empty body makes the method unknown again (to sources; the registry's cache remembers).
  void Set(const std::wstring& method, SubscriberBody body) {
    auto& table = detail_subscribers::Shared();
    std::lock_guard lock(table.mutex);
    if (body) {
      table.bodies[method] = std::move(body);
    } else {
      table.bodies.erase(method);
    }
  }
  std::vector<SubscriberCall> Calls() {
    auto& table = detail_subscribers::Shared();
    std::lock_guard lock(table.mutex);
    return table.calls;
  }
  std::vector<std::wstring> CalledMethods() {
    std::vector<std::wstring> names;
    for (const SubscriberCall& call : Calls()) names.push_back(call.method);
    return names;
  }

 private:
  static void Reset() {
    auto& table = detail_subscribers::Shared();
    std::lock_guard lock(table.mutex);
    table.bodies.clear();
    table.calls.clear();
  }
};

// Subscribes one recording method to each of the events while it lives (every local subscriber
// is forgotten when it goes) and tells what arrived: event name and payload as JSON text, in
// delivery order.
class LocalEventRecorder {
 public:
  explicit LocalEventRecorder(const std::vector<std::wstring>& eventNames) {
    for (std::size_t i = 0; i < eventNames.size(); ++i) {
      const std::wstring method = L"EventRecorder.Event" + std::to_wstring(i);
      events_[method] = eventNames[i];
      methods_.Set(method, [](const SubscriberArguments&) { return AnyValue(true); });
      event::LocalEvents::Instance().Subscribe(
          eventNames[i], {method, L"\"payload\":\"_____MsgBody_____\"", false, 0});
    }
  }
  ~LocalEventRecorder() { event::LocalEvents::Instance().ClearForTesting(); }
  LocalEventRecorder(const LocalEventRecorder&) = delete;
  LocalEventRecorder& operator=(const LocalEventRecorder&) = delete;

  std::vector<std::pair<std::wstring, std::wstring>> Events() {
    std::vector<std::pair<std::wstring, std::wstring>> events;
    for (const SubscriberCall& call : methods_.Calls()) {
      const auto found = events_.find(call.method);
      if (found == events_.end() || call.arguments.size() != 1) continue;
      events.emplace_back(found->second, call.arguments[0].second);
    }
    return events;
  }

 private:
  SubscriberMethods methods_;
  std::map<std::wstring, std::wstring> events_;
};

// Endpoints that call "<object>.<method>" through the method registry with the arguments as a
// JSON array, and read the JSON-RPC result back into the result wrapper.
class RegistryEndPoint final : public AbstractEndPoint {
 public:
  void InvokeMethod(const std::wstring& fullName, IContext*, std::shared_ptr<IContext>,
                    const ParamList& params, quor::detail::IParam& result) override {
    std::wstring request = L"[";
    for (std::size_t i = 0; i < params.size(); ++i) {
      std::ostringstream out;
      rpc::JsonObjectWriter writer(out, Encoding::Utf8);
      params[i]->WriteTo(writer);
      if (i != 0) request += L',';
      request += FromUtf8(out.str());
    }
    request += L']';
    rpc::RootJsonObjectReader reader(std::move(request));
    struct Handler final : IResponseHandler {
      rpc::JsonResponseWriter writer{L"application/json; charset=UTF-8", Encoding::Utf8};
      rpc::IResponseWriter* ResponseWriter() override { return &writer; }
    } handler;
    ServiceFuncList::Instance().Call(handler, fullName, reader, CurrentContext());
    rpc::ResponseBody body = handler.writer.TakeBody();
    std::string bytes;
    char chunk[1024];
    while (body.stream) {
      const std::size_t got = body.stream->ReadSome(chunk, sizeof chunk);
      if (got == 0) break;
      bytes.append(chunk, got);
    }
    if (bytes.empty()) return;
    auto answer = rpc::JsonParseUtf8(bytes.data(), bytes.size(), 5);
    if (answer->HasMember(L"result")) {
      answer->DoReadMember(L"result", [&](IObjectReader& value) {
        if (value.ValueKind() != IObjectReader::kNull) result.ReadFrom(value);
      });
    }
  }
  void SetCallOption(int, int) override {}
};

class RegistryEndPointFactory final : public IEndPointFactory {
 public:
  AbstractEndPoint* Create(const std::wstring&, bool,
                           const std::shared_ptr<const rpc::SidAuthData>&) override {
    return new RegistryEndPoint();
  }
};

// Registers the registry endpoints as the local factory while it lives.
class ScopedRegistryEndPoints {
 public:
  ScopedRegistryEndPoints()
      : previous_(SetLocalEndPointFactory(std::make_shared<RegistryEndPointFactory>())) {}
  ~ScopedRegistryEndPoints() { SetLocalEndPointFactory(previous_); }
  ScopedRegistryEndPoints(const ScopedRegistryEndPoints&) = delete;
  ScopedRegistryEndPoints& operator=(const ScopedRegistryEndPoints&) = delete;

 private:
  std::shared_ptr<IEndPointFactory> previous_;
};

}  // namespace quor::blcore::testing
