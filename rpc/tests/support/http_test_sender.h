// A request sender over real HTTP for tests (the product registers none), and a python3
// http.server on loopback, plain or TLS, that records every request as a JSON line and answers
// with the replies the test sets per path.
//   RecordingHttpServer server(true);                       // https, the test CA's certificate
//   server.SetReply("/api", {200, {{"Content-Type", "application/json"}}, R"({"result":1})"});
//   auto registration = RegisterHttpTestSender(0, L"HTTP");
//   CallParams params(0);  params.SetUrl(server.Url("/api"));  params.SetTransportProtocol(L"HTTP");
//   caller.Call(params);   server.Requests() holds the request
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "rpc/client/remote_call.h"
#include "rpc/tests/support/test_servers.h"

namespace quor::rpc_testing {

// Sends the request with "Connection: close" (POST with a body, GET for a call that went into the
// URL), TLS always verified. Outcomes without an answer become status 33 (time-out), 40 (TLS),
// 38 (cancelled) or 3 (anything else) with the failure's text. The call's time-out (CallParams)
// limits connecting and each read; 5 s when it has none.
class HttpTestSender : public rpc::ISyncRequestSender {
 public:
  void Attach(rpc::BaseRemoteFuncCaller&) override {}
  int ResponseIntValue() const override { return 2; }
  // An https URL: this sender verifies every TLS connection.
  bool IsSecure() const override;
  Reply Send(const std::optional<std::wstring>& url_suffix, std::istream& body) override;
};

[[nodiscard]] rpc::SenderRegistration RegisterHttpTestSender(int kind, std::wstring transport);

class RecordingHttpServer {
 public:
  struct Reply {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    double delay_seconds = 0;  // silence before the answer
  };

  // With tls the server presents a certificate: the test CA's for 127.0.0.1, or the given one.
  explicit RecordingHttpServer(bool tls, const std::string& cert = {}, const std::string& key = {});
  ~RecordingHttpServer();
  RecordingHttpServer(const RecordingHttpServer&) = delete;
  RecordingHttpServer& operator=(const RecordingHttpServer&) = delete;

  bool Started() const { return started_; }
  std::wstring Url(const std::string& path) const;
  void SetReply(const std::string& path, const Reply& reply);
  // One JSON object a request, in arrival order: {"method", "path", "headers": [[name, value]],
  // "body": Base64}.
  std::vector<std::string> Requests() const;
  // The file holding them, one a line.
  std::string RequestsFile() const;

 private:
  quor::testing_support::TempDir dir_;
  bool tls_ = false;
  int port_ = 0;
  bool started_ = false;
  std::vector<std::pair<std::string, Reply>> replies_;
  shared::setup::web::testing::ChildProcess process_;
};

}  // namespace quor::rpc_testing
