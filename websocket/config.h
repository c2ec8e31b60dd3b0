// The WebSocket library's configuration of the platform's clients, over the library's plain or
// secure client configuration: the logging bridge for both logs, a larger message limit, and the
// project's own transport (run-time limits, the proxy stage). Heavy: include it only where a
// client endpoint is instantiated.
#pragma once

#include <cstddef>
#include <type_traits>

#include <websocketpp/config/asio_client.hpp>
#include <websocketpp/config/asio_no_tls_client.hpp>

#include "websocket/logger.h"
#include "websocket/transport/endpoint.h"

namespace quor::websocket {

// `Base` is websocketpp::config::asio_client or asio_tls_client; the flag has no effect.
template <class Base, bool Reserved = false>
struct WebsocketConfig : public Base {
  using type = WebsocketConfig<Base, Reserved>;
  using base = Base;
  using concurrency_type = typename Base::concurrency_type;
  using request_type = typename Base::request_type;
  using response_type = typename Base::response_type;
  using message_type = typename Base::message_type;
  using con_msg_manager_type = typename Base::con_msg_manager_type;
  using endpoint_msg_manager_type = typename Base::endpoint_msg_manager_type;
  using alog_type = Logger<concurrency_type>;
  using elog_type = Logger<concurrency_type>;
  using rng_type = typename Base::rng_type;

  struct transport_config {
    using concurrency_type = typename type::concurrency_type;
    using alog_type = typename type::alog_type;
    using elog_type = typename type::elog_type;
    using request_type = typename type::request_type;
    using response_type = typename type::response_type;
    static constexpr bool secure =
        std::is_same_v<Base, websocketpp::config::asio_tls_client>;
  };
  using transport_type = transport::endpoint<transport_config>;

  static const websocketpp::log::level alog_level = websocketpp::log::alevel::all;
  static const websocketpp::log::level elog_level = websocketpp::log::elevel::all;
  static const std::size_t max_message_size = 256000000;
};

using PlainConfig = WebsocketConfig<websocketpp::config::asio_client, false>;
using SecureConfig = WebsocketConfig<websocketpp::config::asio_tls_client, false>;

}  // namespace quor::websocket
