// The bare websocketpp client of websocket_bench's yardstick.
#include "bench/websocket_bench_yardstick.h"

#include <websocketpp/client.hpp>
#include <websocketpp/config/asio_no_tls_client.hpp>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>

namespace quor::bench {

// Keeps one websocketpp client connection whose event loop runs on its own thread, and turns its
// callbacks into blocking calls. The handlers store the outcome of the connection attempt and the
// latest message under the mutex, then wake the waiting thread. The message slot holds a single
// payload, so RoundTrip is meant for one caller at a time, with one message under way.
struct BareWebsocketClient::State {
  using Endpoint = websocketpp::client<websocketpp::config::asio_client>;
  Endpoint endpoint;
  websocketpp::connection_hdl handle;
  std::thread thread;
  std::mutex mutex;
  std::condition_variable arrived;
  bool open = false;
  bool failed = false;
  std::optional<std::string> message;
};

BareWebsocketClient::BareWebsocketClient(const std::string& url) : state_(std::make_unique<State>()) {
  State& state = *state_;
  state.endpoint.clear_access_channels(websocketpp::log::alevel::all);
  state.endpoint.clear_error_channels(websocketpp::log::elevel::all);
  state.endpoint.init_asio();
  state.endpoint.set_open_handler([&state](websocketpp::connection_hdl) {
    std::lock_guard<std::mutex> lock(state.mutex);
    state.open = true;
    state.arrived.notify_all();
  });
  // Without this wake-up a refused connection would leave the constructor waiting for an open that
  // never comes.
  state.endpoint.set_fail_handler([&state](websocketpp::connection_hdl) {
    std::lock_guard<std::mutex> lock(state.mutex);
    state.failed = true;
    state.arrived.notify_all();
  });
  state.endpoint.set_message_handler(
      [&state](websocketpp::connection_hdl, State::Endpoint::message_ptr message) {
        std::lock_guard<std::mutex> lock(state.mutex);
        state.message = message->get_payload();
        state.arrived.notify_all();
      });
  websocketpp::lib::error_code ec;
  auto connection = state.endpoint.get_connection(url, ec);
  if (ec) throw std::runtime_error(ec.message());
  state.handle = connection->get_handle();
  // Queues the connection attempt before run() starts; run() returns when it has no work, so a
  // loop started first could end at once.
  state.endpoint.connect(connection);
  state.thread = std::thread([&state] { state.endpoint.run(); });
  std::unique_lock<std::mutex> lock(state.mutex);
  state.arrived.wait(lock, [&state] { return state.open || state.failed; });
  if (!state.open) throw std::runtime_error("the yardstick's connection failed");
}

BareWebsocketClient::~BareWebsocketClient() {
  websocketpp::lib::error_code ec;
  // Starts the closing handshake and leaves the loop running to finish it; the join below returns
  // once the loop has no work left. The error code overload keeps a connection that is already
  // closed from throwing here.
  state_->endpoint.close(state_->handle, websocketpp::close::status::normal, "", ec);
  state_->endpoint.stop_perpetual();
  state_->thread.join();
}

std::string BareWebsocketClient::RoundTrip(const std::string& payload) {
  State& state = *state_;
  {
    std::lock_guard<std::mutex> lock(state.mutex);
    // Emptied before the send: a payload left from the previous call would satisfy the wait below
    // at once. Clearing after the send could drop a fast echo.
    state.message.reset();
  }
  websocketpp::lib::error_code ec;
  state.endpoint.send(state.handle, payload, websocketpp::frame::opcode::text, ec);
  if (ec) throw std::runtime_error(ec.message());
  std::unique_lock<std::mutex> lock(state.mutex);
  // An echo that arrived before this line is already in the slot, so the predicate holds and the
  // call does not sleep.
  state.arrived.wait(lock, [&state] { return state.message.has_value(); });
  return *state.message;
}

}  // namespace quor::bench
