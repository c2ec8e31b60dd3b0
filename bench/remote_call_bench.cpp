// The remote call path's own cost for a small call: the JSON-RPC request written through the
// protocol's writer, the headers completed (two new UUIDs among them), the call's log record, an
// in-process sender answering a canned reply, and the reply read into the caller. Logging is on
// (records go to a pipeline without sinks). The yardstick does the same work by hand: the body
// appended to a string, two UUIDs, the log line, and the reply parsed with RapidJSON.
#include <benchmark/benchmark.h>
#include <rapidjson/document.h>

#include <memory>
#include <string>

#include "core/config/config.h"
#include "core/text/uuid.h"
#include "rpc/client/rpc_protocol.h"
#include "rpc/tests/support/canned_sender.h"

namespace {

constexpr char kReply[] = R"({"jsonrpc":"2.0","result":{"n":5,"s":"text"},"id":0})";

void WriteSmallParams(quor::IObjectWriter& writer) {
  writer.BeginMember(L"name");
  writer.WriteString(L"Отчёт за месяц");
  writer.EndMember(L"name");
  writer.BeginMember(L"count");
  writer.WriteInt64(42);
  writer.EndMember(L"count");
}

void BM_RemoteCall(benchmark::State& state) {
  quor::Config::Instance().Set(L"Ядро.Логирование.Уровень", L"стандартный",
                               quor::ConfigLayer::Runtime);
  auto reply = std::make_shared<quor::rpc_testing::CannedReply>();
  reply->headers = {{L"Content-Type", L"application/json; charset=utf-8"},
                    {L"X-Logic", L"node-1:8080"}};
  reply->body = kReply;
  const auto registration = quor::rpc_testing::RegisterCannedSender(0, L"BENCH", reply);
  quor::rpc_testing::TestCaller caller(quor::rpc::GetJsonRpcProtocol(3), L"Сервис.Метод",
                                       WriteSmallParams);
  for (auto _ : state) {
    quor::rpc::CallParams params(0);
    params.SetUrl(L"https://svc.example/api");
    params.SetTransportProtocol(L"BENCH");
    caller.Call(params);
    benchmark::DoNotOptimize(caller.result.data());
  }
  if (caller.result != L"{\"n\":5,\"s\":\"text\"}") state.SkipWithError("wrong result");
}
BENCHMARK(BM_RemoteCall);

void BM_HandRolledCall(benchmark::State& state) {
  for (auto _ : state) {
    std::string body = "{\"jsonrpc\":\"2.0\",\"method\":\"";
    body += "\xD0\xA1\xD0\xB5\xD1\x80\xD0\xB2\xD0\xB8\xD1\x81.\xD0\x9C\xD0\xB5\xD1\x82\xD0\xBE\xD0\xB4";
    body += "\",\"params\":{\"name\":\"";
    body += "\xD0\x9E\xD1\x82\xD1\x87\xD1\x91\xD1\x82 \xD0\xB7\xD0\xB0 \xD0\xBC\xD0\xB5\xD1\x81"
            "\xD1\x8F\xD1\x86";
    body += "\",\"count\":42},\"protocol\":3,\"id\":0}";
    const std::wstring unique = quor::ToWString(quor::GenerateUuid());
    const std::wstring request = quor::ToWString(quor::GenerateUuid());
    std::wstring line = L"Сервис.Метод url:https://svc.example/api uuid:" + unique +
                        L" ruuid:" + request + L" size:" + std::to_wstring(body.size());
    rapidjson::Document reply;
    reply.Parse(kReply);
    benchmark::DoNotOptimize(reply["result"]["n"].GetInt());
    benchmark::DoNotOptimize(line.data());
  }
}
BENCHMARK(BM_HandRolledCall);

}  // namespace
