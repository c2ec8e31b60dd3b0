// The loopback UI-testing driver of uitest_bench.
#include "bench/uitest_bench_driver.h"

#include <websocketpp/config/asio_no_tls.hpp>
#include <websocketpp/server.hpp>

#include <boost/asio/ip/tcp.hpp>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>

namespace quor::bench {

// Runs a websocketpp server on loopback, with its event loop on a thread of its own, and bridges
// it to blocking calls on the caller's thread. The constructor installs the handlers and listens
// before it starts that thread. The handlers record the newest open connection and queue incoming
// payloads, and the waiting methods pick these up. The mutex guards just the connection handle and
// the queue; one condition variable announces changes to both, so each wait tests its own
// predicate.
struct LoopbackUiTestingDriver::State {
  using Server = websocketpp::server<websocketpp::config::asio>;

  Server server;
  std::thread thread;
  std::string nonce_header;
  std::string proof_header;
  Proof proof;
  int port = 0;

  std::mutex mutex;
  std::condition_variable changed;
  std::optional<websocketpp::connection_hdl> open;
  std::deque<std::string> messages;
};

LoopbackUiTestingDriver::LoopbackUiTestingDriver(std::string nonce_header,
                                                 std::string proof_header, Proof proof)
    : state_(std::make_unique<State>()) {
  State& state = *state_;
  state.nonce_header = std::move(nonce_header);
  state.proof_header = std::move(proof_header);
  state.proof = std::move(proof);
  State::Server& server = state.server;
  server.clear_access_channels(websocketpp::log::alevel::all);
  server.clear_error_channels(websocketpp::log::elevel::all);
  server.init_asio();
  server.set_reuse_addr(true);
  server.set_validate_handler([&state](websocketpp::connection_hdl hdl) {
    auto connection = state.server.get_con_from_hdl(hdl);
    // Runs on the loop thread during the handshake, so the proof goes out with the response. A
    // request without the nonce header gives the proof function an empty string.
    connection->replace_header(state.proof_header,
                               state.proof(connection->get_request_header(state.nonce_header)));
    return true;
  });
  server.set_open_handler([&state](websocketpp::connection_hdl hdl) {
    std::lock_guard<std::mutex> lock(state.mutex);
    state.open = hdl;
    state.changed.notify_all();
  });
  server.set_close_handler([&state](websocketpp::connection_hdl hdl) {
    std::lock_guard<std::mutex> lock(state.mutex);
    // Handles are weak pointers without operator==; two are the same connection when neither
    // orders before the other. If B opens before A's close arrives, A's close leaves B in place.
    if (state.open && !state.open->owner_before(hdl) && !hdl.owner_before(*state.open)) {
      state.open.reset();
    }
  });
  server.set_message_handler([&state](websocketpp::connection_hdl, State::Server::message_ptr m) {
    std::lock_guard<std::mutex> lock(state.mutex);
    state.messages.push_back(m->get_payload());
    state.changed.notify_all();
  });
  server.listen(boost::asio::ip::tcp::endpoint(boost::asio::ip::address_v4::loopback(), 0));
  server.start_accept();
  websocketpp::lib::error_code ec;
  state.port = server.get_local_endpoint(ec).port();
  if (ec) throw std::runtime_error("the driver has no port: " + ec.message());
  // Started last, so the handlers and the port are set before the loop runs, and Port() can read
  // without the lock.
  state.thread = std::thread([&server] { server.run(); });
}

LoopbackUiTestingDriver::~LoopbackUiTestingDriver() {
  // stop() makes run() return; the join must come before state_ is freed, because the handlers
  // hold references into it.
  state_->server.stop();
  state_->thread.join();
}

int LoopbackUiTestingDriver::Port() const { return state_->port; }

bool LoopbackUiTestingDriver::WaitOpen(std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> lock(state_->mutex);
  return state_->changed.wait_for(lock, limit, [this] { return state_->open.has_value(); });
}

void LoopbackUiTestingDriver::Send(const std::string& text) {
  websocketpp::connection_hdl hdl;
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    if (!state_->open) throw std::runtime_error("no installer is connected to the driver");
    // Copied under the lock and used after it is released, so the send does not hold up the
    // handlers.
    hdl = *state_->open;
  }
  websocketpp::lib::error_code ec;
  state_->server.send(hdl, text, websocketpp::frame::opcode::text, ec);
  if (ec) throw std::runtime_error("the driver could not send: " + ec.message());
}

std::optional<std::string> LoopbackUiTestingDriver::Next(std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> lock(state_->mutex);
  // A message already queued returns at once, even with a limit of zero; an opening connection
  // also wakes this wait, but the predicate sends it back to sleep.
  if (!state_->changed.wait_for(lock, limit, [this] { return !state_->messages.empty(); })) {
    return std::nullopt;
  }
  std::string message = std::move(state_->messages.front());
  state_->messages.pop_front();
  return message;
}

}  // namespace quor::bench
