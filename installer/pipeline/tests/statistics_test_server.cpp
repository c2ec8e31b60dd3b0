// The statistics tests' server, over the same HTTP library the installer's client uses.
#include "installer/pipeline/tests/statistics_test_server.h"

#include <httplib.h>
#include <strings.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "core/text/tests/support/eventually.h"
#include "rpc/tests/support/test_servers.h"

namespace quor::shared::setup::web::testing {

// Runs an HTTPS server on its own thread and lets a test steer it through one shared State. A
// single handler takes POST and GET alike: it records the request, waits while answers are held,
// then replies with the current status and body. One mutex guards what the handler and the test's
// calls share, and one condition variable carries the signals both ways. The calls that steer or
// read the server need the test certificates to have been found.
struct StatisticsServer::State {
  State(const std::string& cert, const std::string& key) : server(cert.c_str(), key.c_str()) {}
  httplib::SSLServer server;
  std::thread thread;
  int port = 0;
  mutable std::mutex mutex;
  std::condition_variable changed;
  int status = 200;
  std::string body;
  bool held = false;
  int waiting = 0;
  int active = 0;
  int most = 0;
  std::vector<Received> requests;
};

std::string StatisticsServer::Received::Header(const std::string& name) const {
  for (const auto& [key, value] : headers) {
    if (::strcasecmp(key.c_str(), name.c_str()) == 0) return value;
  }
  return {};
}

StatisticsServer::StatisticsServer(const std::string& cert, const std::string& key) {
  const Certificates* certificates = TestCertificates();
  if (certificates == nullptr) return;
  // Certificate and key fall back separately, so a caller that brings its own certificate must
  // pass the matching key too.
  state_ = std::make_unique<State>(cert.empty() ? certificates->server_cert : cert,
                                   key.empty() ? certificates->server_key : key);
  State* state = state_.get();
  const auto handler = [state](const httplib::Request& request, httplib::Response& response) {
    std::unique_lock lock(state->mutex);
    Received received{request.method, request.path, {}, request.body};
    for (const auto& [name, value] : request.headers) received.headers.emplace_back(name, value);
    state->requests.push_back(std::move(received));
    state->most = std::max(state->most, ++state->active);
    ++state->waiting;
    state->changed.notify_all();
    // The wait gives up the mutex, so another request can enter the handler only while this one is
    // held. With three requests held, active and most reach 3; unheld requests pass one by one and
    // never raise most above 1.
    state->changed.wait(lock, [state] { return !state->held; });
    --state->waiting;
    --state->active;
    // Read after the wait, so an Answer given between Hold and Release also applies to the
    // requests already waiting.
    response.status = state->status;
    if (!state->body.empty()) response.set_content(state->body, "text/plain");
  };
  state->server.Post(".*", handler);
  state->server.Get(".*", handler);
  state->port = state->server.bind_to_any_port("127.0.0.1");
  state->thread = std::thread([state] { state->server.listen_after_bind(); });
  testing_support::Eventually([&] { return state->server.is_running(); });
}

StatisticsServer::~StatisticsServer() {
  if (!state_) return;
  // Held handlers must be let go first, or the join below would wait for them without end.
  Release();
  state_->server.stop();
  if (state_->thread.joinable()) state_->thread.join();
}

std::string StatisticsServer::Base() const {
  return "https://127.0.0.1:" + std::to_string(state_ ? state_->port : 0);
}

void StatisticsServer::Answer(int status, std::string body) {
  std::lock_guard lock(state_->mutex);
  state_->status = status;
  state_->body = std::move(body);
}

void StatisticsServer::Hold() {
  std::lock_guard lock(state_->mutex);
  state_->held = true;
}

void StatisticsServer::Release() {
  std::lock_guard lock(state_->mutex);
  state_->held = false;
  state_->changed.notify_all();
}

bool StatisticsServer::WaitForHeld(int count, std::chrono::milliseconds limit) {
  std::unique_lock lock(state_->mutex);
  // The result is the predicate's value, so it is true at once when enough requests already wait.
  return state_->changed.wait_for(lock, limit,
                                  [&] { return state_->waiting >= count; });
}

std::vector<StatisticsServer::Received> StatisticsServer::Requests() const {
  std::lock_guard lock(state_->mutex);
  return state_->requests;
}

int StatisticsServer::MostAtOnce() const {
  std::lock_guard lock(state_->mutex);
  return state_->most;
}

}  // namespace quor::shared::setup::web::testing
