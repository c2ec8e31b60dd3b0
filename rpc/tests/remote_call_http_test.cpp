// Remote calls end to end over loopback: a python3 http.server, plain or TLS with the test CA,
// records every request; python3 checks what arrived (Content-Length against the body, the
// request UUID's version, the original method name) and canned replies come back as results or
// as the readers' exceptions. Also: an untrusted certificate, a server that stalls past the
// time-out, and session headers that must not travel over plain http.
#include <chrono>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/runtime/rpc_exception.h"
#include "core/text/encoding.h"
#include "core/text/exception.h"
#include "core/text/tests/support/python_oracle.h"
#include "rpc/client/auth_data.h"
#include "rpc/http/network_exception.h"
#include "rpc/client/remote_call.h"
#include "rpc/client/rpc_protocol.h"
#include "rpc/tests/support/canned_sender.h"
#include "rpc/tests/support/http_test_sender.h"
#include "gtest/gtest.h"

namespace {

using quor::rpc::CallParams;
using quor::rpc_testing::RecordingHttpServer;
using quor::rpc_testing::TestCaller;

std::shared_ptr<quor::rpc::IRpcProtocol> HtProtocol(const std::wstring& name, int version) {
  for (const auto& protocol : quor::rpc::ProtocolTable()) {
    if (protocol->Name() == name && protocol->Version() == version) return protocol;
  }
  return nullptr;
}

CallParams HtParams(const std::wstring& url, int kind = 0) {
  CallParams params(0);
  params.SetUrl(url);
  params.SetCallKind(kind);
  params.SetTransportProtocol(L"HTTP");
  params.SetTimeoutMs(5000);
  return params;
}

// What python3 sees in each recorded request, one line each.
std::vector<std::string> HtArrived(const RecordingHttpServer& server) {
  return quor::testing_support::RunPython(
      "import sys, json, base64, uuid\n"
      "for line in sys.stdin:\n"
      "    r = json.loads(line)\n"
      "    h = {k.lower(): v for k, v in r['headers']}\n"
      "    body = base64.b64decode(r['body'])\n"
      "    print(r['method'], r['path'].split('?')[0], int(h['content-length']) == len(body),\n"
      "          uuid.UUID(h['x-requestuuid']).version, h['x-originalmethodname'],\n"
      "          h.get('connection'), h.get('x-quorsessionid', '-'))\n",
      server.Requests());
}

const std::string kHtJsonResult = R"({"jsonrpc":"2.0","result":{"n":5,"s":"да"},"id":0})";

TEST(RemoteCallHttpTest, EveryProtocolArrivesWhole) {
  RecordingHttpServer server(true);
  ASSERT_TRUE(server.Started());
  const auto registration = quor::rpc_testing::RegisterHttpTestSender(0, L"HTTP");
  const RecordingHttpServer::Reply json{200, {{"Content-Type", "application/json; charset=utf-8"}},
                                        kHtJsonResult};
  const RecordingHttpServer::Reply file{200, {{"Content-Type", "application/octet-stream"}},
                                        std::string("\x00\x01raw\xFF", 6)};
  const RecordingHttpServer::Reply soap{
      200,
      {{"Content-Type", "text/xml; charset=utf-8"}},
      "<?xml version=\"1.0\"?><soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/"
      "envelope/\"><soap:Body><GetResponse><n>5</n></GetResponse></soap:Body></soap:Envelope>"};
  server.SetReply("/json", json);
  server.SetReply("/file", file);
  server.SetReply("/soap", soap);

  struct Case {
    std::wstring protocol;
    int version;
    std::string path;
    std::wstring method;
    std::string expected_method_header;
    std::string http_method;
  };
  const std::vector<Case> cases = {
      {L"JSON_RPC", 1, "/json", L"Service.Get", "Service.Get", "POST"},
      {L"JSON_RPC", 5, "/json", L"Файл.Прочитать", "0KTQsNC50Lsu0J/RgNC+0YfQuNGC0LDRgtGM", "POST"},
      {L"JSON_RPC_MULTIPART", 3, "/json", L"Multi.Put", "Multi.Put", "POST"},
      {L"SOAP", 1, "/soap", L"Get xmlns=\"urn:s\" SOAPAction=urn:s#Get",
       "Get xmlns=\"urn:s\" SOAPAction=urn:s#Get", "POST"},
      {L"FILE", 1, "/file", L"File.Get", "File.Get", "GET"},
      {L"RAW_FILE_RESPONSE", 2, "/file", L"Raw.Get", "Raw.Get", "POST"},
      {L"RAW_FILE_SYNC", 1, "/file", L"Sync.Get", "Sync.Get", "POST"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(quor::ToUtf8(c.protocol));
    TestCaller caller(HtProtocol(c.protocol, c.version), c.method, [](quor::IObjectWriter& w) {
      w.BeginMember(L"n");
      w.WriteInt64(5);
      w.EndMember(L"n");
      std::istringstream bytes(std::string("\x00\x10\xFF", 3));
      w.BeginMember(L"b");
      w.WriteBinary(bytes);
      w.EndMember(L"b");
    });
    CallParams params = HtParams(server.Url(c.path));
    caller.Call(params);
    EXPECT_TRUE(caller.read);
    if (c.path == "/json") {
      EXPECT_EQ(caller.result, LR"({"n":5,"s":"да"})");
    } else if (c.path == "/file") {
      EXPECT_EQ(caller.file, file.body);
    }
  }

  const std::vector<std::string> arrived = HtArrived(server);
  ASSERT_EQ(arrived.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // The header carries the caller's method text as it stands (ASCII: no Base64).
    std::string name = cases[i].expected_method_header;
    EXPECT_EQ(arrived[i], cases[i].http_method + " " + cases[i].path + " True 7 " + name +
                              " close -")
        << i;
  }
  // The query of the file protocol and the raw-file suffix reached the server.
  const std::vector<std::string> requests = server.Requests();
  EXPECT_NE(requests[4].find("?id=0&method=File.Get&protocol=1&params="), std::string::npos);
  EXPECT_NE(requests[5].find("/file?raw_file_result"), std::string::npos);
}

TEST(RemoteCallHttpTest, CannedRepliesGiveTheReadersExceptions) {
  RecordingHttpServer server(false);
  ASSERT_TRUE(server.Started());
  const auto registration = quor::rpc_testing::RegisterHttpTestSender(0, L"HTTP");
  struct Row {
    const char* name;
    RecordingHttpServer::Reply reply;
    std::function<bool(const quor::Exception&)> is_expected;
  };
  const std::vector<Row> rows = {
      {"server error object",
       {500,
        {{"Content-Type", "application/json"}},
        R"({"jsonrpc":"2.0","error":{"code":-32000,"message":"Сломалось","details":"broken"},"id":0})"},
       [](const quor::Exception& e) {
         return dynamic_cast<const quor::rpc::RpcException*>(&e) && e.Details() == L"broken";
       }},
      {"bad gateway", {502, {}, "gateway"},
       [](const quor::Exception& e) {
         return dynamic_cast<const quor::rpc::BadGatewayException*>(&e) && e.ErrorCode() == 502;
       }},
      {"unavailable", {503, {{"X-Target", "node"}}, ""},
       [](const quor::Exception& e) {
         const auto* unavailable = dynamic_cast<const quor::rpc::ServiceUnavailableException*>(&e);
         return unavailable && e.ErrorCode() == 503 && unavailable->Target() == L"node";
       }},
      {"unparsable reply", {200, {{"Content-Type", "application/json"}}, "not json"},
       [](const quor::Exception& e) {
         return dynamic_cast<const quor::rpc::ParseError*>(&e) != nullptr;
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    server.SetReply("/err", row.reply);
    TestCaller caller(quor::rpc::GetJsonRpcProtocol(1), L"M");
    CallParams params = HtParams(server.Url("/err"));
    try {
      caller.Call(params);
      ADD_FAILURE() << "no error";
    } catch (const quor::Exception& error) {
      EXPECT_TRUE(row.is_expected(error)) << quor::ToUtf8(error.Details());
    }
  }
  // A good reply over plain http: calls without credentials may go there.
  server.SetReply("/ok", {200, {{"Content-Type", "application/json"}}, kHtJsonResult});
  TestCaller caller(quor::rpc::GetJsonRpcProtocol(1), L"M");
  CallParams params = HtParams(server.Url("/ok"));
  caller.Call(params);
  EXPECT_EQ(caller.result, LR"({"n":5,"s":"да"})");
}

TEST(RemoteCallHttpTest, UntrustedCertificateIsATlsError) {
  const auto* certificates = quor::shared::setup::web::testing::TestCertificates();
  ASSERT_NE(certificates, nullptr);
  const auto registration = quor::rpc_testing::RegisterHttpTestSender(0, L"HTTP");
  struct Row {
    const std::string* cert;
    const std::string* key;
  };
  const Row rows[] = {{&certificates->untrusted_cert, &certificates->untrusted_key},
                      {&certificates->wrong_host_cert, &certificates->wrong_host_key}};
  for (const Row& row : rows) {
    RecordingHttpServer server(true, *row.cert, *row.key);
    ASSERT_TRUE(server.Started());
    server.SetReply("/api", {200, {{"Content-Type", "application/json"}}, kHtJsonResult});
    TestCaller caller(quor::rpc::GetJsonRpcProtocol(1), L"M");
    CallParams params = HtParams(server.Url("/api"));
    // Even a call that asks to ignore certificate errors is verified.
    params.SetIgnoreSslErrors(true);
    try {
      caller.Call(params);
      ADD_FAILURE() << "no error";
    } catch (const quor::rpc::SslConnectError& error) {
      EXPECT_EQ(error.ErrorCode(), 525);
    }
    EXPECT_TRUE(server.Requests().empty());
    EXPECT_FALSE(caller.read);
  }
}

TEST(RemoteCallHttpTest, StallingServerTimesOut) {
  RecordingHttpServer server(true);
  ASSERT_TRUE(server.Started());
  const auto registration = quor::rpc_testing::RegisterHttpTestSender(0, L"HTTP");
  RecordingHttpServer::Reply slow{200, {{"Content-Type", "application/json"}}, kHtJsonResult};
  slow.delay_seconds = 5;
  server.SetReply("/slow", slow);
  TestCaller caller(quor::rpc::GetJsonRpcProtocol(1), L"M");
  CallParams params = HtParams(server.Url("/slow"));
  params.SetTimeoutMs(300);
  // The reply comes after five seconds: only the call's own timeout ends it with an error.
  try {
    caller.Call(params);
    ADD_FAILURE() << "no error";
  } catch (const quor::rpc::TimeoutError& error) {
    EXPECT_EQ(error.ErrorCode(), 408);
  }
  EXPECT_EQ(server.Requests().size(), 1u);
}

TEST(RemoteCallHttpTest, SessionHeadersTravelOnlyOverTls) {
  const auto registration = quor::rpc_testing::RegisterHttpTestSender(0, L"HTTP");
  const quor::rpc::SidAuthData session(L"session-42");
  for (const bool tls : {false, true}) {
    RecordingHttpServer server(tls);
    ASSERT_TRUE(server.Started());
    server.SetReply("/api", {200, {{"Content-Type", "application/json"}}, kHtJsonResult});
    TestCaller caller(quor::rpc::GetJsonRpcProtocol(1), L"M");
    CallParams params = HtParams(server.Url("/api"));
    session.FillHeaders(params.Headers());
    if (!tls) {
      try {
        caller.Call(params);
        ADD_FAILURE() << "no error";
      } catch (const quor::Exception& error) {
        EXPECT_EQ(error.Details(), quor::rpc::kCredentialsNeedTlsText);
      }
      EXPECT_TRUE(server.Requests().empty());
    } else {
      caller.Call(params);
      const std::vector<std::string> arrived = HtArrived(server);
      ASSERT_EQ(arrived.size(), 1u);
      EXPECT_EQ(arrived[0], "POST /api True 7 M close session-42");
    }
  }
}

}  // namespace
