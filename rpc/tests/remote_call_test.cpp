// The call path with an in-process sender: results and typed errors, the calls that find no
// sender, the ignore-errors rule, credentials only over a secure sender, exceptions that are not
// platform errors, the start and main log lines with their codes, statistics records, hooks,
// subtask ids; the call log record, call parameters, session authentication data, the pool name
// and the target URL provider.
#include <memory>
#include <mutex>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/config/config.h"
#include "core/log/statistics.h"
#include "core/runtime/factory.h"
#include "core/runtime/rpc_exception.h"
#include "core/text/exception.h"
#include "core/values/any_value.h"
#include "core/values/hash_table.h"
#include "rpc/client/auth_data.h"
#include "rpc/client/call_log_record.h"
#include "rpc/http/network_exception.h"
#include "rpc/client/pool_name.h"
#include "rpc/client/remote_call.h"
#include "rpc/client/response_reader.h"
#include "rpc/client/rpc_protocol.h"
#include "rpc/tests/rpc_test_support.h"
#include "rpc/tests/support/canned_sender.h"
#include "gtest/gtest.h"

namespace {

using quor::HttpHeadersPack;
using quor::HttpStatus;
using quor::rpc::CallParams;
using quor::rpc_testing::CannedReply;
using quor::rpc_testing::SeenRequest;
using quor::rpc_testing::TestCaller;

constexpr wchar_t kRcIgnoreAsync[] = L"Ядро.Асинхронные сообщения.ИгнорироватьОшибкиОтправки";
constexpr wchar_t kRcZeroCloud[] = L"Ядро.Сервер приложений.РежимНулевогоОблака";

void RcSet(const wchar_t* name, const wchar_t* value) {
  quor::Config::Instance().Set(name, value, quor::ConfigLayer::Runtime);
}

// Keeps the statistics records of the remote calls made while it lives.
class RcStatistics final : public quor::stats::StatisticStorageTemplate {
 public:
  void Store(const quor::stats::StatisticRecord* record) override {
    if (record->kind != quor::rpc::kRemoteCallStatisticKind) return;
    std::lock_guard lock(mutex_);
    records_.push_back(*static_cast<const quor::rpc::RemoteCallStatistic*>(record));
  }
  std::vector<quor::rpc::RemoteCallStatistic> Records() {
    std::lock_guard lock(mutex_);
    return records_;
  }

 private:
  std::mutex mutex_;
  std::vector<quor::rpc::RemoteCallStatistic> records_;
};

CallParams RcParams(int kind, const wchar_t* transport, const wchar_t* url = L"https://svc/api") {
  CallParams params(0);
  params.SetUrl(url);
  params.SetCallKind(kind);
  params.SetTransportProtocol(transport);
  return params;
}

std::shared_ptr<CannedReply> RcJsonReply(std::string body) {
  auto reply = std::make_shared<CannedReply>();
  reply->headers = {{L"Content-Type", L"application/json; charset=utf-8"},
                    {L"X-Logic", L"node-1:8080"},
                    {L"X-Application-Task", L"77"}};
  reply->body = std::move(body);
  return reply;
}

std::wstring RcDetails(const std::function<void()>& call) {
  try {
    call();
  } catch (const quor::Exception& error) {
    return error.Details();
  }
  return L"<no error>";
}

TEST(RemoteCallTest, ResultOfAGoodCallAndWhatTheSenderGot) {
  auto seen = std::make_shared<std::vector<SeenRequest>>();
  const auto registration = quor::rpc_testing::RegisterCannedSender(
      0, L"TEST", RcJsonReply(R"({"jsonrpc":"2.0","result":{"a":[1,"б"]},"id":0})"), seen);
  TestCaller caller(quor::rpc::GetJsonRpcProtocol(3), L"Сервис.Метод",
                    [](quor::IObjectWriter& writer) {
                      writer.BeginMember(L"x");
                      writer.WriteInt64(5);
                      writer.EndMember(L"x");
                    });
  CallParams params = RcParams(0, L"TEST");
  caller.Call(params);
  EXPECT_EQ(caller.result, LR"({"a":[1,"б"]})");
  ASSERT_EQ(seen->size(), 1u);
  const SeenRequest& request = seen->front();
  EXPECT_EQ(request.url, L"https://svc/api");
  EXPECT_FALSE(request.suffix.has_value());
  EXPECT_EQ(request.body,
            "{\"jsonrpc\":\"2.0\",\"method\":\"\xD0\xA1\xD0\xB5\xD1\x80\xD0\xB2\xD0\xB8\xD1\x81."
            "\xD0\x9C\xD0\xB5\xD1\x82\xD0\xBE\xD0\xB4\",\"params\":{\"x\":5},\"protocol\":3,"
            "\"id\":0}");
  EXPECT_EQ(request.headers.Find(L"Content-Length")->str(), std::to_wstring(request.body.size()));
  EXPECT_EQ(request.headers.Find(L"Content-Type")->str(), L"application/json;charset=utf-8");
  EXPECT_TRUE(request.headers.Contains(L"X-RequestUUID"));
  EXPECT_GT(request.subtask, 0);
}

TEST(RemoteCallTest, FileProtocolSendsItsQueryAsSuffix) {
  auto seen = std::make_shared<std::vector<SeenRequest>>();
  auto reply = std::make_shared<CannedReply>();
  reply->headers = {{L"Content-Type", L"application/octet-stream"}};
  reply->body = "raw bytes";
  const auto registration = quor::rpc_testing::RegisterCannedSender(0, L"TEST", reply, seen);
  const auto& table = quor::rpc::ProtocolTable();
  std::shared_ptr<quor::rpc::IRpcProtocol> file;
  for (const auto& protocol : table) {
    if (protocol->Name() == L"FILE") file = protocol;
  }
  ASSERT_TRUE(file);
  TestCaller caller(file, L"Файл.Получить");
  CallParams params = RcParams(0, L"TEST");
  caller.Call(params);
  ASSERT_EQ(seen->size(), 1u);
  EXPECT_EQ(seen->front().suffix.value_or(L""),
            L"?id=0&method=%D0%A4%D0%B0%D0%B9%D0%BB.%D0%9F%D0%BE%D0%BB%D1%83%D1%87%D0%B8%D1%82%D1%8C"
            L"&protocol=1&params=e30%3D");
  EXPECT_TRUE(seen->front().body.empty());
  EXPECT_EQ(seen->front().headers.Find(L"Content-Length")->str(), L"0");
  EXPECT_EQ(caller.file, "raw bytes");  // the raw file reached the caller's reader
}

TEST(RemoteCallTest, TypedErrorsOfReplies) {
  struct Row {
    const char* name;
    HttpStatus status;
    std::string body;
    std::optional<std::wstring> error_text;
    std::function<void(const std::function<void()>&)> check;
  };
  const std::vector<Row> rows = {
      {"server error object", quor::HttpStatusFromCode(500),
       R"({"jsonrpc":"2.0","error":{"code":-32000,"message":"broken","details":"bad thing"},"id":0})",
       std::nullopt,
       [](const std::function<void()>& call) {
         EXPECT_THROW(call(), quor::rpc::RpcException);
       }},
      {"time-out", quor::rpc::kHttpStatusTimedOut, "", std::nullopt,
       [](const std::function<void()>& call) {
         try {
           call();
           ADD_FAILURE();
         } catch (const quor::rpc::TimeoutError& error) {
           EXPECT_EQ(error.ErrorCode(), 408);
         }
       }},
      {"TLS", quor::rpc::kHttpStatusTlsFailed, "", std::wstring(L"certificate verify failed"),
       [](const std::function<void()>& call) {
         try {
           call();
           ADD_FAILURE();
         } catch (const quor::rpc::SslConnectError& error) {
           EXPECT_EQ(error.ErrorCode(), 525);
           EXPECT_EQ(error.Details(), L"certificate verify failed");
         }
       }},
      {"transport", static_cast<HttpStatus>(3), "", std::wstring(L"Connection refused"),
       [](const std::function<void()>& call) {
         try {
           call();
           ADD_FAILURE();
         } catch (const quor::rpc::TransportError& error) {
           EXPECT_EQ(error.Details(), L"Connection refused");
         }
       }},
      {"empty reply of kind 0", HttpStatus::kOk, "", std::nullopt,
       [](const std::function<void()>& call) { EXPECT_ANY_THROW(call()); }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto reply = RcJsonReply(row.body);
    reply->status = row.status;
    reply->error_text = row.error_text;
    const auto registration = quor::rpc_testing::RegisterCannedSender(0, L"TEST", reply);
    TestCaller caller(quor::rpc::GetJsonRpcProtocol(1), L"M");
    row.check([&] {
      CallParams params = RcParams(0, L"TEST");
      caller.Call(params);
    });
    EXPECT_FALSE(caller.read);
  }
}

TEST(RemoteCallTest, AcceptedEmptyRepliesAreNotRead) {
  const auto registration =
      quor::rpc_testing::RegisterCannedSender(1, L"TEST", RcJsonReply(""));
  TestCaller caller(quor::rpc::GetJsonRpcProtocol(1), L"M");
  CallParams params = RcParams(1, L"TEST");
  caller.Call(params);
  EXPECT_FALSE(caller.read);
}

TEST(RemoteCallTest, WithoutASenderKindZeroThrowsAndWritesNoStartLine) {
  quor::rpc_testing::RpcLogCapture capture;
  quor::Factory::TemplateItem<quor::stats::StatisticStorageTemplate, RcStatistics> statistics;
  TestCaller caller(quor::rpc::GetJsonRpcProtocol(1), L"M");
  try {
    CallParams params = RcParams(0, L"NOWHERE", L"");
    caller.Call(params);
    ADD_FAILURE() << "no error";
  } catch (const quor::Exception& error) {
    EXPECT_EQ(error.Details(), L"Sync request sender not found for protocol NOWHERE");
    EXPECT_EQ(error.ErrorCode(), -1);
  }
  const auto lines = capture.Log().Lines();
  std::vector<quor::testing_support::CapturedLog::Line> calls;
  for (const auto& line : lines) {
    if (line.kind == 48 || line.kind == 49) calls.push_back(line);
  }
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].kind, 49);
  EXPECT_EQ(calls[0].type, quor::log::kWarning);
  EXPECT_TRUE(std::regex_match(
      calls[0].text,
      std::wregex(LR"(M ruuid:[0-9a-f-]{36}\nSync request sender not found for protocol NOWHERE\n)")))
      << quor::ToUtf8(calls[0].text);
  const auto records = statistics.Object().Records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_TRUE(records[0].failed);
  EXPECT_EQ(records[0].status, 1);
  EXPECT_EQ(records[0].call_kind, 0);
  EXPECT_EQ(records[0].method, L"M");
  EXPECT_EQ(records[0].transport, L"NOWHERE");
}

TEST(RemoteCallTest, IgnoreErrorsRuleByKind) {
  struct Row {
    int kind;
    const wchar_t* ignore_async;
    const wchar_t* zero_cloud;
    bool throws;
  };
  const Row rows[] = {
      {2, L"true", L"false", false}, {2, L"false", L"false", true}, {2, L"false", L"true", false},
      {0, L"true", L"true", true},   {1, L"true", L"false", true},  {1, L"false", L"true", false},
  };
  for (const Row& row : rows) {
    RcSet(kRcIgnoreAsync, row.ignore_async);
    RcSet(kRcZeroCloud, row.zero_cloud);
    quor::rpc_testing::RpcLogCapture capture;
    TestCaller caller(quor::rpc::GetJsonRpcProtocol(5), L"Event.Publish");
    CallParams params = RcParams(row.kind, L"AMQP", L"");
    bool thrown = false;
    try {
      caller.Call(params);
    } catch (const quor::Exception&) {
      thrown = true;
    }
    EXPECT_EQ(thrown, row.throws) << row.kind << " " << quor::ToUtf8(row.ignore_async) << " "
                                  << quor::ToUtf8(row.zero_cloud);
    if (row.kind == 2 && !row.throws) {
      // One line only, code 14, ending in the error and a line feed.
      const auto lines = capture.Log().MatchingLines(L"Event.Publish");
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_EQ(lines[0].kind, 14);
      EXPECT_EQ(lines[0].type, quor::log::kWarning);
      const std::wstring tail = L"\nSync request sender not found for protocol AMQP\n";
      ASSERT_GE(lines[0].text.size(), tail.size());
      EXPECT_EQ(lines[0].text.substr(lines[0].text.size() - tail.size()), tail);
      EXPECT_EQ(lines[0].text.find(L"Event.Publish subtask:"), 0u);
    }
  }
  RcSet(kRcIgnoreAsync, L"false");
  RcSet(kRcZeroCloud, L"false");
}

TEST(RemoteCallTest, StartAndMainLinesOfAGoodCall) {
  quor::rpc_testing::RpcLogCapture capture;
  quor::Factory::TemplateItem<quor::stats::StatisticStorageTemplate, RcStatistics> statistics;
  auto reply = RcJsonReply(R"({"jsonrpc":"2.0","result":1,"id":0})");
  reply->headers.emplace_back(L"X-K8s-Logic", L"pod-7");
  reply->headers.emplace_back(L"X-Sent-Via", L"gw");
  const auto registration = quor::rpc_testing::RegisterCannedSender(0, L"TEST", reply);
  TestCaller caller(quor::rpc::GetJsonRpcProtocol(1), L"M", nullptr, 7);
  CallParams params = RcParams(0, L"TEST", L"https://user:s3cret@svc:8443/api");
  params.SetSubtaskId(41);
  params.AddHeader(L"X-RequestPool", L"pool-a");
  caller.Call(params);

  std::vector<quor::testing_support::CapturedLog::Line> calls;
  for (const auto& line : capture.Log().Lines()) {
    if (line.kind == 48 || line.kind == 49) calls.push_back(line);
  }
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].kind, 48);
  EXPECT_EQ(calls[1].kind, 49);
  EXPECT_EQ(calls[1].type, quor::log::kInfo);
  const std::wstring uuid = L"[0-9a-f-]{36}";
  EXPECT_TRUE(std::regex_match(
      calls[0].text,
      std::wregex(L"M/7 url:https://user:HIDDEN@svc:8443/api subtask:41 uuid:" + uuid +
                  L" ruuid:(" + uuid + L") size:\\d+ pool_name:pool-a pool_type:main")))
      << quor::ToUtf8(calls[0].text);
  EXPECT_TRUE(std::regex_match(
      calls[1].text, std::wregex(L"M/7 ruuid:" + uuid +
                                 L" sent_via:gw host:node-1:8080 task:77")))
      << quor::ToUtf8(calls[1].text);
  // The same request id in both lines.
  const std::wstring start_ruuid = calls[0].text.substr(calls[0].text.find(L" ruuid:") + 7, 36);
  EXPECT_NE(calls[1].text.find(start_ruuid), std::wstring::npos);
  EXPECT_EQ(calls[0].text.find(L"s3cret"), std::wstring::npos);

  const auto records = statistics.Object().Records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].kind, 10);
  EXPECT_FALSE(records[0].failed);
  EXPECT_EQ(records[0].host, L"pod-7:8080");
  EXPECT_EQ(records[0].call_context, 7u);
  EXPECT_EQ(records[0].transport, L"TEST");
  EXPECT_GT(records[0].request_size, 0);
  EXPECT_NE(records[0].wall_time, 0);
}

TEST(RemoteCallTest, LoggingOffWritesNothing) {
  quor::rpc_testing::RpcLogCapture capture(L"выключен");
  quor::Factory::TemplateItem<quor::stats::StatisticStorageTemplate, RcStatistics> statistics;
  TestCaller caller(quor::rpc::GetJsonRpcProtocol(1), L"M");
  CallParams params = RcParams(0, L"NOWHERE");
  EXPECT_ANY_THROW(caller.Call(params));
  EXPECT_TRUE(capture.Log().Lines().empty());
  EXPECT_TRUE(statistics.Object().Records().empty());
}

TEST(RemoteCallTest, CredentialsGoOnlyOverASecureSender) {
  const wchar_t* const credentials[] = {L"X-QUORSessionID", L"X-QUORAccessToken",
                                        L"X-CustomGuest", L"Authorization", L"Cookie"};
  for (const bool secure : {false, true}) {
    for (const wchar_t* header : credentials) {
      auto seen = std::make_shared<std::vector<SeenRequest>>();
      auto reply = RcJsonReply(R"({"jsonrpc":"2.0","result":1,"id":0})");
      reply->secure = secure;
      const auto registration = quor::rpc_testing::RegisterCannedSender(0, L"TEST", reply, seen);
      quor::rpc_testing::RpcLogCapture capture;
      TestCaller caller(quor::rpc::GetJsonRpcProtocol(1), L"M");
      CallParams params = RcParams(0, L"TEST");
      params.AddHeader(header, L"secret-value");
      const std::wstring details = RcDetails([&] { caller.Call(params); });
      if (secure) {
        EXPECT_EQ(details, L"<no error>");
        EXPECT_EQ(seen->size(), 1u);
      } else {
        EXPECT_EQ(details, quor::rpc::kCredentialsNeedTlsText) << quor::ToUtf8(header);
        EXPECT_TRUE(seen->empty());
        EXPECT_EQ(capture.Log().Count(std::wstring(L"\n") + quor::rpc::kCredentialsNeedTlsText),
                  1u);
      }
      EXPECT_EQ(capture.Log().Count(L"secret-value"), 0u);
    }
  }
  // A plain call carries none of them.
  auto reply = RcJsonReply(R"({"jsonrpc":"2.0","result":1,"id":0})");
  reply->secure = false;
  const auto registration = quor::rpc_testing::RegisterCannedSender(0, L"TEST", reply);
  TestCaller caller(quor::rpc::GetJsonRpcProtocol(1), L"M");
  CallParams params = RcParams(0, L"TEST");
  EXPECT_NO_THROW(caller.Call(params));
}

TEST(RemoteCallTest, OtherExceptionsAreTracedAndPassedOnUnchanged) {
  quor::rpc_testing::RpcLogCapture capture;
  quor::Factory::TemplateItem<quor::stats::StatisticStorageTemplate, RcStatistics> statistics;
  RcSet(kRcIgnoreAsync, L"true");
  for (const int kind : {0, 2}) {
    TestCaller caller(quor::rpc::GetJsonRpcProtocol(1), L"Broken.Params",
                      [](quor::IObjectWriter&) { throw std::out_of_range("no such member"); });
    CallParams params = RcParams(kind, L"NOWHERE", L"");
    EXPECT_THROW(caller.Call(params), std::out_of_range) << kind;
  }
  RcSet(kRcIgnoreAsync, L"false");
  const auto lines = capture.Log().MatchingLines(L"Broken.Params");
  ASSERT_EQ(lines.size(), 2u);
  for (const auto& line : lines) {
    EXPECT_EQ(line.type, quor::log::kWarning);
    EXPECT_NE(line.text.find(L"\nno such member\n"), std::wstring::npos);
  }
  const auto records = statistics.Object().Records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_TRUE(records[0].failed && records[1].failed);
}

TEST(RemoteCallTest, HooksSubtasksAndTheTaskCounter) {
  auto seen = std::make_shared<std::vector<SeenRequest>>();
  const auto registration = quor::rpc_testing::RegisterCannedSender(
      0, L"TEST", RcJsonReply(R"({"jsonrpc":"2.0","result":1,"id":0})"), seen);
  std::vector<std::wstring> events;
  quor::rpc::CallHooks& hooks = quor::rpc::CallHooks::Instance();
  hooks.before_send.push_back([&](const std::wstring& method, std::uint64_t context,
                                  quor::IContext&, CallParams& params) {
    events.push_back(L"before " + method + L" " + std::to_wstring(context) + L" " +
                     std::to_wstring(params.SubtaskId() > 0));
    params.AddHeader(L"X-Hook", L"1");
  });
  hooks.after_response.push_back([&](const std::wstring& method, std::uint64_t, quor::IContext&,
                                     CallParams& params, const HttpHeadersPack& headers,
                                     HttpStatus status) {
    events.push_back(L"after " + method + L" " + params.Url() + L" " +
                     headers.Find(L"X-Logic")->str() + L" " +
                     std::to_wstring(static_cast<int>(status)));
  });
  TestCaller caller(quor::rpc::GetJsonRpcProtocol(1), L"M", nullptr, 3);
  CallParams first = RcParams(0, L"TEST");
  caller.Call(first);
  CallParams second = RcParams(0, L"TEST");
  second.SetSubtaskId(1000);
  caller.Call(second);
  hooks.before_send.clear();
  hooks.after_response.clear();
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[0], L"before M 3 1");
  EXPECT_EQ(events[1], L"after M https://svc/api node-1:8080 0");
  ASSERT_EQ(seen->size(), 2u);
  EXPECT_TRUE(seen->at(0).headers.Contains(L"X-Hook"));
  EXPECT_EQ(seen->at(1).subtask, 1000);
  const std::int64_t next = quor::rpc::NextTaskNumber();
  EXPECT_GT(next, seen->at(0).subtask);
  EXPECT_EQ(quor::rpc::NextTaskNumber(), next + 1);

  // An empty hook is a bad function call.
  hooks.before_send.emplace_back();
  CallParams third = RcParams(0, L"TEST");
  EXPECT_THROW(caller.Call(third), std::bad_function_call);
  hooks.before_send.clear();
}

TEST(CallLogRecordTest, PartsOfTheLines) {
  quor::rpc_testing::RpcLogCapture capture;
  quor::Factory::TemplateItem<quor::stats::StatisticStorageTemplate, RcStatistics> statistics;
  {
    // Kind 2: one line, code 14, the service named after an error when no host answered.
    CallParams params = RcParams(2, L"AMQP", L"amqp://guest:pw@broker:5672/vhost");
    params.SetServiceName(L"events");
    params.SetSubtaskId(9);
    quor::rpc::CallLogRecord record(L"E", 0, params);
    EXPECT_TRUE(record.StartLine().empty());
    HttpHeadersPack request;
    request.Add(L"X-RequestPriority", L"high");
    request.Add(L"X-CloudDst", L"dst-1");
    request.Add(L"Content-Length", L"12");
    record.AddRequestInfo(request);
    record.AddError(L"failed");
  }
  {
    // Kind 1: codes 38.
    CallParams params = RcParams(1, L"T", L"");
    quor::rpc::CallLogRecord record(L"K1", 0, params);
    HttpHeadersPack response;
    response.Add(L"X-Logic", L"logic-only");
    response.Add(L"Content-Length", L"5");
    record.AddResponseInfo(response);
  }
  std::vector<quor::testing_support::CapturedLog::Line> lines;
  for (const auto& line : capture.Log().Lines()) {
    if (line.kind == 14 || line.kind == 38) lines.push_back(line);
  }
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].text,
            L"E url:amqp://guest:HIDDEN@broker:5672/vhost subtask:9 size:12 pool_type:service"
            L" service:events\nfailed\n");
  EXPECT_EQ(lines[0].kind, 14);
  EXPECT_EQ(lines[0].type, quor::log::kWarning);
  EXPECT_EQ(lines[1].text, L"K1 host:logic-only reply_size:5");
  EXPECT_EQ(lines[1].kind, 38);
  EXPECT_EQ(lines[1].type, quor::log::kInfo);
  const auto records = statistics.Object().Records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].host, L"eventsamqp://guest:HIDDEN@broker:5672/vhost");
  EXPECT_EQ(records[0].destination, L"dst-1");
  EXPECT_EQ(records[0].request_size, 12);
  EXPECT_EQ(records[1].host, L"logic-only");

  CallParams params = RcParams(2, L"AMQP", L"");
  quor::rpc::CallLogRecord bad(L"B", 0, params);
  HttpHeadersPack request;
  request.Add(L"Content-Length", L"12x");
  EXPECT_ANY_THROW(bad.AddRequestInfo(request));
}

TEST(CallLogRecordTest, HiddenPasswords) {
  const std::pair<const wchar_t*, const wchar_t*> rows[] = {
      {L"https://u:p@h/x", L"https://u:HIDDEN@h/x"},
      {L"https://u@h/x", L"https://u@h/x"},
      {L"https://h/x?a=b@c:d", L"https://h/x?a=b@c:d"},
      {L"https://u:p:q@h:1", L"https://u:HIDDEN@h:1"},
      {L"u:p@h", L"u:HIDDEN@h"},
      {L"", L""},
      {L"/path@x", L"/path@x"},
  };
  for (const auto& [url, hidden] : rows) {
    EXPECT_EQ(quor::rpc::HideUrlPassword(url), hidden) << quor::ToUtf8(url);
  }
}

TEST(CallParamsTest, TransportProxyAndDefaults) {
  CallParams params(0);
  EXPECT_TRUE(params.TransportProtocolName().empty());
  EXPECT_EQ(params.CallKind(), 0);
  EXPECT_EQ(params.SubtaskId(), 0);
  params.SetTransportProtocol(L"HTTP");
  EXPECT_EQ(params.TransportProtocolName().str(), L"HTTP");
  params.SetTransportProtocol(L"AMQP");
  EXPECT_EQ(params.TransportProtocolName().str(), L"AMQP");
  struct Named : quor::rpc::ITransportProtocol {
    quor::StringView Name() const override { return L"OBJECT"; }
  };
  params.SetTransportProtocol(std::make_shared<Named>());
  EXPECT_EQ(params.TransportProtocolName().str(), L"OBJECT");

  params.SetUrl(L"https://example.org/");
  EXPECT_EQ(params.Url(), L"https://example.org/");
  EXPECT_EQ(params.Proxy(), nullptr);
  CallParams lookup(1);
  lookup.SetUrl(L"https://example.org/");
  ASSERT_NE(lookup.Proxy(), nullptr);
  EXPECT_EQ(*lookup.Proxy(), quor::communication::InternetProxy{});

  params.AddHeader(L"A", L"1");
  const wchar_t value[] = L"22";
  params.AddHeader(L"B", value, 1);
  CallParams moved = std::move(params);
  EXPECT_EQ(moved.Headers().Find(L"B")->str(), L"2");
  EXPECT_EQ(moved.TransportProtocolName().str(), L"OBJECT");
  EXPECT_FALSE(moved.UserAgent().empty());

  const wchar_t kIgnoreSsl[] = L"Ядро.Сервер приложений.ИгнорироватьОшибкиSSLПоУмолчанию";
  RcSet(kIgnoreSsl, L"true");
  CallParams ignoring(0);
  RcSet(kIgnoreSsl, L"false");
  EXPECT_TRUE(ignoring.IgnoreSslErrors());
  EXPECT_FALSE(CallParams(0).IgnoreSslErrors());

  EXPECT_EQ(quor::rpc::FindRegisteredProtocol(L"HUGE_PAYLOAD", 5), nullptr);
  EXPECT_EQ(quor::rpc::FindRegisteredProtocol(L"JSON_RPC", 1), nullptr);
}

TEST(CallParamsTest, PoolNameFollowsTheConfiguration) {
  const wchar_t kPools[] = L"Ядро.Сервер приложений.ИменаТекущегоПула";
  EXPECT_EQ(quor::rpc::GetCurrentPoolName(), L"");
  RcSet(kPools, L"[\"first\",\"second\"]");
  EXPECT_EQ(quor::rpc::GetCurrentPoolName(), L"first");
  RcSet(kPools, L"[\"other\"]");
  EXPECT_EQ(quor::rpc::GetCurrentPoolName(), L"other");
  RcSet(kPools, L"[]");
  EXPECT_EQ(quor::rpc::GetCurrentPoolName(), L"");
}

TEST(CallParamsTest, TargetUrlProvider) {
  std::wstring url = L"unchanged";
  EXPECT_FALSE(quor::rpc::DefaultTargetUrl(url));
  EXPECT_EQ(url, L"unchanged");
  struct Provider : quor::rpc::ITargetUrlProvider {
    void CurrentTargetUrl(std::wstring& target) override { target = L"https://target/"; }
  };
  quor::rpc::SetTargetUrlProvider(std::make_shared<Provider>());
  EXPECT_TRUE(quor::rpc::DefaultTargetUrl(url));
  EXPECT_EQ(url, L"https://target/");
  quor::rpc::SetTargetUrlProvider(nullptr);
}

TEST(SidAuthDataTest, HeadersTablesAndEquality) {
  const quor::rpc::SidAuthData sid(L"Session-1");
  HttpHeadersPack headers;
  sid.FillHeaders(headers);
  EXPECT_EQ(headers.Find(L"X-QUORSessionID")->str(), L"Session-1");
  HttpHeadersPack preset;
  preset.Add(L"X-QUORSessionID", L"old");
  sid.FillHeaders(preset);
  EXPECT_EQ(preset.Count(), 1u);
  EXPECT_EQ(preset.Find(L"X-QUORSessionID")->str(), L"old");
  const HttpHeadersPack made = quor::rpc::SidAuthData(L"").MakeHeaders();
  EXPECT_EQ(made.Count(), 1u);
  EXPECT_EQ(made.Find(L"X-QUORSessionID")->str(), L"");

  struct Receiver : quor::rpc::IAuthDataReceiver {
    void Receive(int kind, const wchar_t* text) override {
      got = std::to_wstring(kind) + L":" + text;
    }
    std::wstring got;
  } receiver;
  sid.ApplyTo(receiver);
  EXPECT_EQ(receiver.got, L"0:Session-1");

  quor::HashTable table;
  sid.Save(table);
  quor::rpc::SidAuthData loaded(L"x");
  loaded.Load(table);
  EXPECT_TRUE(loaded.Equals(sid));
  EXPECT_FALSE(quor::rpc::SidAuthData(L"session-1").Equals(sid));
  EXPECT_TRUE(quor::rpc::SidAuthData(L"").Equals(quor::rpc::SidAuthData(L"")));
  EXPECT_EQ(sid.TypeName(), L"SidAuthData");
  EXPECT_EQ(&sid.TypeName(), &loaded.TypeName());

  quor::HashTable empty;
  EXPECT_THROW(loaded.Load(empty), quor::HashKeyNotFoundException);
  quor::HashTable number;
  number.Set(std::wstring(L"Sid"), quor::AnyValue(std::int64_t{5}));
  EXPECT_THROW(loaded.Load(number), quor::AnyValueWrongTypeException);
  EXPECT_EQ(loaded.SessionId(), L"Session-1");
}

}  // namespace
