// The proxy stage of a WebSocket transport connection: between the TCP connect and the TLS or
// WebSocket handshake it asks an HTTP proxy for a tunnel with CONNECT, answers a Basic challenge,
// and otherwise ends with the proxy error that says why. The connection embeds one stage, gives it
// the proxy before connecting, connects to the host and port the connect step names and runs the
// exchange on the connected socket; the exchange calls back exactly once, with success when the
// tunnel is open.
//   stage<config> s(alog, elog);
//   s.set_proxy("http://127.0.0.1:3128");  s.set_proxy_basic_auth("user", "pass");
//   s.connect_step(websocketpp::uri("ws://example.org/"), host, port);  // then connect there
//   s.run(socket, strand, [](const boost::system::error_code& ec) { ... });
#pragma once

#include <algorithm>
#include <array>
#include <chrono>
#include <functional>
#include <istream>
#include <memory>
#include <sstream>
#include <string>
#include <type_traits>
#include <utility>

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/io_context_strand.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>
#include <websocketpp/error.hpp>
#include <websocketpp/transport/asio/base.hpp>
#include <websocketpp/transport/base/connection.hpp>
#include <websocketpp/uri.hpp>

#include "websocket/proxy/processor.h"

namespace websocketpp::proxy {

// The most of the proxy's answer one read takes; the answer's reader bounds its head.
inline constexpr std::size_t kProxyReadBlock = 16 * 1024;
inline constexpr long kDefaultProxyTimeout = 5000;

// The state of one connection's exchange, made fresh with every processor installed.
struct proxy_data {
  std::string write_buf;
  boost::asio::streambuf read_buf{kProxyReadBlock};
  long timeout_proxy = kDefaultProxyTimeout;  // milliseconds, per request
  std::shared_ptr<boost::asio::steady_timer> timer;
  // The rest belongs to the exchange in flight; every handler runs in the strand.
  bool timed_out = false;
  bool finished = false;
  std::size_t drain_left = 0;
  std::array<char, 4096> drain_buf{};
};

template <class transport_config>
class stage {
 public:
  using processor_type = processor<transport_config>;
  using processor_ptr = std::shared_ptr<processor_type>;
  using alog_type = typename transport_config::alog_type;
  using elog_type = typename transport_config::elog_type;
  using socket_type = boost::asio::ip::tcp::socket;
  using strand_type = boost::asio::io_context::strand;
  using callback = std::function<void(const boost::system::error_code&)>;

  stage(std::shared_ptr<alog_type> access_log, std::shared_ptr<elog_type> error_log)
      : m_alog(std::move(access_log)), m_elog(std::move(error_log)) {}

  // A new processor for the URI; the URI is examined only by the connect step.
  boost::system::error_code set_proxy(const std::string& proxy_uri) {
    set_proxy_processor(std::make_shared<processor_type>(proxy_uri));
    return {};
  }

  // Installs a processor taken from a failed connection (its authenticator remembers the chosen
  // provider); an empty one leaves the connection without proxy.
  void set_proxy_processor(processor_ptr proxy_processor) {
    m_proxy_processor = std::move(proxy_processor);
    if (!m_proxy_processor) {
      m_proxy_data.reset();
      return;
    }
    m_proxy_processor->set_loggers(m_alog, m_elog);
    m_proxy_data = std::make_shared<proxy_data>();
  }

  void set_proxy_basic_auth(const std::string& user, const std::string& password) {
    if (!m_proxy_processor) {
      throw websocketpp::exception(websocketpp::error::make_error_code(websocketpp::error::invalid_state));
    }
    m_proxy_processor->set_credentials(user, password);
  }

  boost::system::error_code set_proxy_timeout(long milliseconds) {
    if (!m_proxy_data) return websocketpp::error::make_error_code(websocketpp::error::invalid_state);
    m_proxy_data->timeout_proxy = milliseconds;
    return {};
  }

  bool has_proxy() const { return m_proxy_processor != nullptr; }
  // Kept after a failed exchange, for the client's retry; empty after a successful one.
  const processor_ptr& get_proxy_processor() const { return m_proxy_processor; }
  processor_ptr take_proxy_processor() {
    m_proxy_data.reset();
    return std::move(m_proxy_processor);
  }
  long get_proxy_timeout() const { return m_proxy_data ? m_proxy_data->timeout_proxy : 0; }

  // Before name resolution: the proxy's host and port to connect to instead of the server's,
  // and the CONNECT request for the server's authority. The port is always named.
  boost::system::error_code connect_step(const websocketpp::uri& server, std::string& proxy_host,
                                         std::string& proxy_port) {
    namespace asio_error = websocketpp::transport::asio::error;
    const websocketpp::uri proxy(m_proxy_processor ? m_proxy_processor->get_proxy_uri() : "");
    if (!proxy.get_valid()) return asio_error::make_error_code(asio_error::proxy_invalid);
    if (proxy.get_secure()) {
      // Speaking plain TCP to a proxy the user asked to reach over TLS would expose the
      // credentials the user meant to protect.
      if (m_elog) {
        m_elog->write(websocketpp::log::elevel::info,
                      "Proxy URI scheme " + proxy.get_scheme() +
                          " refused: TLS to the proxy is not supported");
      }
      return asio_error::make_error_code(asio_error::proxy_invalid);
    }
    const std::string& host = server.get_host();
    const std::string authority = (host.find(':') != std::string::npos ? "[" + host + "]" : host) +
                                  ":" + std::to_string(server.get_port());
    if (boost::system::error_code ec = m_proxy_processor->proxy_init(authority)) return ec;
    proxy_host = proxy.get_host();
    proxy_port = std::to_string(proxy.get_port());
    return {};
  }

  // The exchange on the socket connected to the proxy. The stage and the socket must outlive it:
  // `done` is held by every handler until the last one ran, so it may hold their owner.
  void run(socket_type& socket, strand_type& strand, callback done) {
    auto exchange = std::make_shared<exchange_state>();
    exchange->socket = &socket;
    exchange->strand = &strand;
    exchange->done = std::move(done);
    exchange->data = m_proxy_data;
    exchange->proxy_processor = m_proxy_processor;
    if (m_proxy_data) {
      // A connection may run the exchange again after a failed one.
      m_proxy_data->timed_out = false;
      m_proxy_data->finished = false;
      m_proxy_data->drain_left = 0;
      m_proxy_data->read_buf.consume(m_proxy_data->read_buf.size());
    }
    proxy_write(exchange);
  }

 private:
  struct exchange_state {
    socket_type* socket = nullptr;
    strand_type* strand = nullptr;
    callback done;
    std::shared_ptr<proxy_data> data;
    processor_ptr proxy_processor;
  };
  using exchange_ptr = std::shared_ptr<exchange_state>;

  void alog_devel(const std::string& text) const {
    if (m_alog) m_alog->write(websocketpp::log::alevel::devel, text);
  }
  void elog(websocketpp::log::level channel, const std::string& text) const {
    if (m_elog) m_elog->write(channel, text);
  }
  static std::string describe(const std::string& what, const boost::system::error_code& ec) {
    std::ostringstream text;
    text << what << " error: " << ec << " (" << ec.message() << ")";
    return text.str();
  }
  static boost::system::error_code asio_error(websocketpp::transport::asio::error::value value) {
    return websocketpp::transport::asio::error::make_error_code(value);
  }

  // Ends the exchange once; a later completion finds it finished.
  void finish(const exchange_ptr& exchange, const boost::system::error_code& ec) {
    proxy_data& data = *exchange->data;
    if (data.finished) return;
    data.finished = true;
    if (data.timer) data.timer->cancel();
    if (!ec) {
      // The tunnel is open: what follows is the connection's own set-up, without proxy.
      if (m_proxy_processor == exchange->proxy_processor) {
        m_proxy_processor.reset();
        m_proxy_data.reset();
      }
    }
    exchange->done(ec);
  }

  bool missing_state(const exchange_ptr& exchange, const char* step, bool need_processor) {
    const char* missing = !exchange->data ? "!m_proxy_data"
                          : need_processor && !exchange->proxy_processor ? "!m_proxy_processor"
                                                                          : nullptr;
    if (!missing) return false;
    elog(websocketpp::log::elevel::library,
         std::string("assertion failed: ") + missing + " in asio::connection::" + step);
    exchange->done(asio_error(websocketpp::transport::asio::error::general));
    return true;
  }

  void proxy_write(const exchange_ptr& exchange) {
    alog_devel("asio connection proxy_write");
    if (missing_state(exchange, "proxy_write", true)) return;
    proxy_data& data = *exchange->data;
    data.write_buf = exchange->proxy_processor->build_request();
    alog_devel(exchange->proxy_processor->request_for_log());

    if (data.timer) data.timer->cancel();
    auto timer = std::make_shared<boost::asio::steady_timer>(exchange->socket->get_executor());
    timer->expires_after(std::chrono::milliseconds(data.timeout_proxy));
    data.timer = timer;
    timer->async_wait(boost::asio::bind_executor(
        *exchange->strand, [this, exchange, timer](const boost::system::error_code& ec) {
          handle_proxy_timeout(exchange, timer, ec);
        }));

    boost::asio::async_write(
        *exchange->socket, boost::asio::buffer(data.write_buf),
        boost::asio::bind_executor(*exchange->strand,
                                   [this, exchange](const boost::system::error_code& ec,
                                                    std::size_t) { handle_proxy_write(exchange, ec); }));
  }

  void handle_proxy_timeout(const exchange_ptr& exchange,
                            const std::shared_ptr<boost::asio::steady_timer>& timer,
                            const boost::system::error_code& ec) {
    proxy_data& data = *exchange->data;
    // A timer replaced by the next request's, or one whose request was answered, may still
    // complete without error: it is as good as cancelled.
    if (ec == boost::asio::error::operation_aborted || data.timer != timer || data.finished) {
      alog_devel("asio handle_proxy_write timer cancelled");
      return;
    }
    if (ec) {
      elog(websocketpp::log::elevel::devel, describe("asio handle_proxy_write", ec));
      finish(exchange, ec);
      return;
    }
    alog_devel("asio handle_proxy_write timer expired");
    data.timed_out = true;
    boost::system::error_code cancel_ec;
    exchange->socket->cancel(cancel_ec);
    if (cancel_ec) elog(websocketpp::log::elevel::warn, describe("socket cancel failed", cancel_ec));
    finish(exchange, websocketpp::transport::error::make_error_code(
                         websocketpp::transport::error::timeout));
  }

  bool stale(const exchange_ptr& exchange, const boost::system::error_code& ec) const {
    const proxy_data& data = *exchange->data;
    return ec == boost::asio::error::operation_aborted || data.timed_out || data.finished;
  }

  void handle_proxy_write(const exchange_ptr& exchange, const boost::system::error_code& ec) {
    alog_devel("asio connection handle_proxy_write");
    if (stale(exchange, ec)) {
      elog(websocketpp::log::elevel::devel, "write operation aborted");
      return;
    }
    if (ec) {
      elog(websocketpp::log::elevel::info, describe("asio handle_proxy_write", ec));
      finish(exchange, asio_error(websocketpp::transport::asio::error::pass_through));
      return;
    }
    proxy_read(exchange);
  }

  void proxy_read(const exchange_ptr& exchange) {
    alog_devel("asio connection proxy_read");
    if (missing_state(exchange, "proxy_read", false)) return;
    // Whatever arrives goes to the answer's reader, which alone finds where the final head ends,
    // however the proxy's interim answers and its head are spread over reads.
    exchange->socket->async_read_some(
        exchange->data->read_buf.prepare(kProxyReadBlock),
        boost::asio::bind_executor(*exchange->strand,
                                   [this, exchange](const boost::system::error_code& ec,
                                                    std::size_t size) {
                                     exchange->data->read_buf.commit(size);
                                     handle_proxy_read(exchange, ec);
                                   }));
  }

  void handle_proxy_read(const exchange_ptr& exchange, const boost::system::error_code& ec) {
    alog_devel("asio connection handle_proxy_read");
    if (stale(exchange, ec)) {
      elog(websocketpp::log::elevel::devel, "read operation aborted");
      return;
    }
    proxy_data& data = *exchange->data;
    if (ec) {
      elog(websocketpp::log::elevel::info, "asio handle_proxy_read error: " + ec.message());
      finish(exchange, asio_error(websocketpp::transport::asio::error::pass_through));
      return;
    }
    if (missing_state(exchange, "handle_proxy_read", true)) return;

    boost::system::error_code result;
    {
      std::istream input(&data.read_buf);
      exchange->proxy_processor->process_response(input, result);
    }
    // Whatever followed the head belonged to this response.
    data.read_buf.consume(data.read_buf.size());
    if (result) {
      finish(exchange, result);
      return;
    }
    if (exchange->proxy_processor->needs_more()) {
      proxy_read(exchange);
      return;
    }
    if (exchange->proxy_processor->last_status() != 407) {
      finish(exchange, {});
      return;
    }
    // A 407 on a connection that stays open: answer it once; a 407 after the credentials were
    // sent means they were refused.
    if (!exchange->proxy_processor->get_authenticator()->needs_retry()) {
      finish(exchange, error::make_error_code(error::authentication_required));
      return;
    }
    data.drain_left = exchange->proxy_processor->body_left();
    drain_body(exchange);
  }

  // Reads and drops the rest of the 407's body, so the next response is read from its start.
  // The request's timer still runs.
  void drain_body(const exchange_ptr& exchange) {
    proxy_data& data = *exchange->data;
    if (data.drain_left == 0) {
      proxy_write(exchange);
      return;
    }
    const std::size_t want = std::min(data.drain_left, data.drain_buf.size());
    exchange->socket->async_read_some(
        boost::asio::buffer(data.drain_buf.data(), want),
        boost::asio::bind_executor(
            *exchange->strand,
            [this, exchange](const boost::system::error_code& ec, std::size_t size) {
              if (stale(exchange, ec)) {
                elog(websocketpp::log::elevel::devel, "read operation aborted");
                return;
              }
              if (ec) {
                elog(websocketpp::log::elevel::info,
                     "asio handle_proxy_read error: " + ec.message());
                finish(exchange, asio_error(websocketpp::transport::asio::error::pass_through));
                return;
              }
              exchange->data->drain_left -= size;
              drain_body(exchange);
            }));
  }

  std::shared_ptr<alog_type> m_alog;
  std::shared_ptr<elog_type> m_elog;
  processor_ptr m_proxy_processor;
  std::shared_ptr<proxy_data> m_proxy_data;
};

}  // namespace websocketpp::proxy
