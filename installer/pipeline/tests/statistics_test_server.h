// A loopback HTTPS server for the statistics tests: it keeps every request it takes and answers
// each with the status and body it was given, holding the answer back while it is told to. It
// presents the test CA's server certificate (or the one it is given).
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/text/tests/support/eventually.h"

namespace quor::shared::setup::web::testing {

class StatisticsServer {
 public:
  struct Received {
    std::string method;
    std::string path;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    // The first value of a header, empty when it is missing.
    std::string Header(const std::string& name) const;
  };

  // An empty certificate means the trusted server certificate.
  explicit StatisticsServer(const std::string& cert = {}, const std::string& key = {});
  ~StatisticsServer();
  StatisticsServer(const StatisticsServer&) = delete;
  StatisticsServer& operator=(const StatisticsServer&) = delete;

  std::string Base() const;  // "https://127.0.0.1:<port>"
  void Answer(int status, std::string body);
  // While held, requests wait for their answer until Release.
  void Hold();
  void Release();
  // Blocks until this many requests are waiting in Hold; false when the time is up first (by
  // default only a hang's).
  bool WaitForHeld(int count, std::chrono::milliseconds limit = quor::testing_support::kHangLimit);
  std::vector<Received> Requests() const;
  // The most requests that were being answered at one time.
  int MostAtOnce() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace quor::shared::setup::web::testing
