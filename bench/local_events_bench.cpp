// Local event delivery to one synchronous subscriber (a registry method: the payload put into the
// parameter template, read by the JSON reader, a one-member JSON-RPC answer written) beside the
// application event bus emitting the same payload to a handler with the same body. Logging off,
// then at the default level into a file; and a delivery without subscribers.
// Run build*/bench/local_events_bench.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "appcore/framework/event_bus.h"
#include "bench/scratch_directory.h"
#include "blcore/events/local_events.h"
#include "core/config/config.h"
#include "core/log/log_pipeline.h"
#include "core/runtime/object_reader.h"
#include "core/text/encoding.h"
#include "core/values/any_value.h"
#include "data/serialization/json_object_reader.h"
#include "data/serialization/object_values.h"
#include "rpc/server/call_param.h"
#include "rpc/server/func_list.h"
#include "rpc/server/response_writer.h"

namespace {

const std::string kPayload = "[\"quor::shared::ProxySettingsStorage\",\"Язык\",\"Тема\"]";

// The handler's body on both sides: read the payload member, answer with one member.
void AnswerPayload(quor::IObjectReader& parameters, quor::IReturnWriter& answer) {
  quor::AnyValue payload;
  parameters.DoReadMember(quor::StringView(L"payload"),
                          [&](quor::IObjectReader& member) { quor::ReadAnyValue(member, payload); });
  answer.BeginResult();
  quor::IObjectWriter& out = answer.ResultWriter();
  out.BeginObject();
  out.BeginMember(quor::StringView(L"count"));
  out.WriteInt64(static_cast<std::int64_t>(payload.ToString().size()));
  out.EndMember(quor::StringView(L"count"));
  out.EndObject();
  answer.EndResult();
}

class BenchCall final : public quor::IFuncCall {
 public:
  explicit BenchCall(quor::IResponseHandler& handler) : handler_(handler) {}
  quor::detail::IParam* Result() override { return nullptr; }
  quor::FuncParams ReadParams(quor::IObjectReader& reader) override {
    reader_ = &reader;
    return {};
  }
  void Complete() override { AnswerPayload(*reader_, *handler_.ResponseWriter()); }

 private:
  quor::IResponseHandler& handler_;
  quor::IObjectReader* reader_ = nullptr;
};

class BenchCaller final : public quor::IFuncCaller {
 public:
  std::unique_ptr<quor::IFuncCall> CreateCall(quor::IResponseHandler& handler) override {
    return std::make_unique<BenchCall>(handler);
  }
  void Call(quor::IContext&, quor::FuncParams, quor::detail::IParam*) override {}
};

class BenchSource final : public quor::IFuncListSource {
 public:
  bool TryGetEntry(quor::StringView name, std::uint64_t, quor::FuncListEntryInfo& info) override {
    if (name.sv() != L"Bench.OnChange") return false;
    info.caller = std::make_shared<BenchCaller>();
    info.name = L"Bench.OnChange";
    return true;
  }
};

void SubscribeOnce() {
  static const bool done = [] {
    quor::ServiceFuncList::Instance().AddSource(L"bench", std::make_shared<BenchSource>());
    quor::event::LocalEvents::Instance().Subscribe(
        L"bench_settings.change", {L"Bench.OnChange", L"\"payload\":\"_____MsgBody_____\"", false, 0});
    return true;
  }();
  (void)done;
}

// The log files' folder, removed when the run ends.
const std::string& BenchDirectory() {
  static const quor::bench::ScratchDirectory directory("quor-events-bench");
  static const std::string path = directory.Ready() ? directory.Path() : "/tmp";
  return path;
}

// Off, or the default level with the log files in a private folder.
void SetLogging(bool on) {
  quor::Config& config = quor::Config::Instance();
  config.Set(L"Ядро.Сервер приложений.КаталогДанных",
             std::wstring(BenchDirectory().begin(), BenchDirectory().end()),
             quor::ConfigLayer::Runtime);
  config.Set(L"Ядро.Логирование.Уровень", on ? L"стандартный" : L"выключен",
             quor::ConfigLayer::Runtime);
  quor::log::ReconfigurePipeline();
}

void RunLocalEvents(benchmark::State& state, bool logging) {
  SetLogging(logging);
  SubscribeOnce();
  for (auto _ : state) {
    quor::event::CallLocalSubscribers(L"bench_settings.change", kPayload, false, false);
  }
  state.SetItemsProcessed(state.iterations());
}

struct SettingsChanged {
  std::string payload;
};

// The same work a delivery does around its handler: decode the payload, put it into the
// parameter object, read it, answer.
void RunEventBus(benchmark::State& state, bool logging) {
  SetLogging(logging);
  quor::appcore::EventBus bus;
  quor::appcore::ScopedConnections connections(bus);
  std::size_t answered = 0;
  quor::appcore::Subscribe<SettingsChanged>(connections, [&](const SettingsChanged& event) {
    const std::wstring payload = quor::DecodeToString<quor::Encoding::Utf8>(
        quor::BinaryStringView(event.payload.data(), event.payload.size()),
        quor::ExceptionThrowPolicy());
    quor::rpc::RootJsonObjectReader reader(L"{\"payload\":" + payload + L"}");
    reader.SetProtocolVersion(5);
    quor::rpc::JsonResponseWriter writer(L"application/json; charset=UTF-8", quor::Encoding::Utf8);
    writer.SetProtocolVersion(5);
    AnswerPayload(reader, writer);
    answered += static_cast<std::size_t>(writer.TakeBody().size);
  });
  quor::appcore::GetConnectionList<SettingsChanged>(bus).SetLogging(logging);
  const SettingsChanged event{kPayload};
  for (auto _ : state) {
    quor::appcore::Emit(bus, event);
  }
  benchmark::DoNotOptimize(answered);
  state.SetItemsProcessed(state.iterations());
}

void BM_LocalEventsLoggingOff(benchmark::State& state) { RunLocalEvents(state, false); }
void BM_EventBusLoggingOff(benchmark::State& state) { RunEventBus(state, false); }
void BM_LocalEventsFileLog(benchmark::State& state) { RunLocalEvents(state, true); }
void BM_EventBusFileLog(benchmark::State& state) { RunEventBus(state, true); }

void BM_LocalEventsNoSubscriber(benchmark::State& state) {
  SetLogging(false);
  for (auto _ : state) {
    quor::event::CallLocalSubscribers(L"nobody.listens", kPayload, false, false);
  }
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_LocalEventsLoggingOff);
BENCHMARK(BM_EventBusLoggingOff);
BENCHMARK(BM_LocalEventsFileLog);
BENCHMARK(BM_EventBusFileLog);
BENCHMARK(BM_LocalEventsNoSubscriber);

}  // namespace
