// The endpoint half of the client transport under the WebSocket library: the I/O loop it owns
// (with a work guard for a loop that must wait for connections), the limits of name resolution
// and TCP connect shared by every connection, the defaults of the per-connection limits, and the
// TLS context callback of a secure configuration. Chosen as the configuration's transport_type.
#pragma once

#include <memory>
#include <optional>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <websocketpp/common/connection_hdl.hpp>
#include <websocketpp/error.hpp>
#include <websocketpp/transport/base/endpoint.hpp>
#include <websocketpp/uri.hpp>

#include "websocket/transport/connection.h"

namespace quor::websocket::transport {

template <class config>
class endpoint {
 public:
  using type = endpoint<config>;
  using transport_con_type = connection<config>;
  using transport_con_ptr = typename transport_con_type::ptr;
  using alog_type = typename config::alog_type;
  using elog_type = typename config::elog_type;

  endpoint() = default;
  endpoint(const endpoint&) = delete;
  endpoint& operator=(const endpoint&) = delete;

  bool is_secure() const { return config::secure; }

  // Makes the loop this endpoint owns; once only.
  void init_asio() {
    if (m_io) throw websocketpp::exception(websocketpp::error::make_error_code(websocketpp::error::invalid_state));
    m_io = std::make_unique<boost::asio::io_context>();
  }
  boost::asio::io_context& get_io_context() { return *m_io; }
  std::size_t run() { return m_io->run(); }
  void stop() { m_io->stop(); }
  bool stopped() const { return m_io->stopped(); }
  // While perpetual, the loop keeps running without connections.
  void start_perpetual() { m_work.emplace(m_io->get_executor()); }
  void stop_perpetual() { m_work.reset(); }

  void set_tls_init_handler(tls_init_handler handler) { m_tls_init = std::move(handler); }

  // For every connection.
  void set_dns_resolve_timeout(long ms) { m_resolve_timeout = ms; }
  void set_tcp_connect_timeout(long ms) { m_connect_timeout = ms; }
  long get_dns_resolve_timeout() const { return m_resolve_timeout; }
  long get_tcp_connect_timeout() const { return m_connect_timeout; }
  // Copied into every connection made from now on.
  void set_socket_post_init_timeout(long ms) { m_post_init_timeout = ms; }
  void set_socket_shutdown_timeout(long ms) { m_shutdown_timeout = ms; }
  long get_socket_post_init_timeout() const { return m_post_init_timeout; }
  long get_socket_shutdown_timeout() const { return m_shutdown_timeout; }

 protected:
  // --- the transport interface the library's endpoint calls ---
  void init_logging(const std::shared_ptr<alog_type>& alog, const std::shared_ptr<elog_type>& elog) {
    m_alog = alog;
    m_elog = elog;
  }

  websocketpp::lib::error_code init(transport_con_ptr con) {
    if (!m_io) return websocketpp::error::make_error_code(websocketpp::error::invalid_state);
    con->init_asio(*m_io, m_tls_init);
    con->set_socket_post_init_timeout(m_post_init_timeout);
    con->set_socket_shutdown_timeout(m_shutdown_timeout);
    return {};
  }

  void async_connect(transport_con_ptr con, websocketpp::uri_ptr uri,
                     websocketpp::transport::connect_handler done) {
    con->start_connect(uri, m_resolve_timeout, m_connect_timeout, std::move(done));
  }

 private:
  std::unique_ptr<boost::asio::io_context> m_io;
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> m_work;
  std::shared_ptr<alog_type> m_alog;
  std::shared_ptr<elog_type> m_elog;
  tls_init_handler m_tls_init;
  long m_resolve_timeout = kDefaultTimeout;
  long m_connect_timeout = kDefaultTimeout;
  long m_post_init_timeout = kDefaultTimeout;
  long m_shutdown_timeout = kDefaultTimeout;
};

}  // namespace quor::websocket::transport
