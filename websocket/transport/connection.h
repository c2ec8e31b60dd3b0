// The connection half of the client transport under the WebSocket library: one TCP socket (under
// TLS for a secure configuration) worked on through one strand, with run-time limits for every
// step of opening and closing, and the HTTP proxy stage between the TCP connect and the TLS or
// WebSocket handshake. The library's connection derives from it and calls it through the
// transport interface (init, reads, writes, timers, dispatch, shutdown); the endpoint half
// creates the socket and runs the connect steps.
#pragma once

#include <openssl/ssl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/io_context_strand.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <websocketpp/common/connection_hdl.hpp>
#include <websocketpp/transport/base/connection.hpp>
#include <websocketpp/transport/base/endpoint.hpp>
#include <websocketpp/uri.hpp>

#include "websocket/proxy/stage.h"
#include "websocket/transport/handshake_head.h"

namespace quor::websocket::transport {

inline constexpr long kDefaultTimeout = 5000;  // milliseconds, the library's own default

using tls_init_handler =
    std::function<std::shared_ptr<boost::asio::ssl::context>(websocketpp::connection_hdl)>;

template <class config>
class connection : public std::enable_shared_from_this<connection<config>> {
 public:
  using type = connection<config>;
  using ptr = std::shared_ptr<type>;
  using alog_type = typename config::alog_type;
  using elog_type = typename config::elog_type;
  using timer_ptr = std::shared_ptr<boost::asio::steady_timer>;
  using tcp = boost::asio::ip::tcp;
  using tls_stream = boost::asio::ssl::stream<tcp::socket>;
  using strand_type = boost::asio::io_context::strand;
  using proxy_stage = websocketpp::proxy::stage<config>;
  using proxy_processor_ptr = typename proxy_stage::processor_ptr;
  using error_code = boost::system::error_code;
  static constexpr bool secure = config::secure;

  connection(bool /*is_server*/, const std::shared_ptr<alog_type>& alog,
             const std::shared_ptr<elog_type>& elog)
      : m_alog(alog), m_elog(elog), m_proxy(alog, elog) {}

  ptr get_shared() { return this->shared_from_this(); }
  bool is_secure() const { return secure; }
  void set_handle(websocketpp::connection_hdl hdl) { m_hdl = std::move(hdl); }

  // Limits of this connection in milliseconds; 0 or less runs the step without a timer.
  void set_socket_post_init_timeout(long ms) { m_post_init_timeout = ms; }
  void set_socket_shutdown_timeout(long ms) { m_shutdown_timeout = ms; }
  long get_socket_post_init_timeout() const { return m_post_init_timeout; }
  long get_socket_shutdown_timeout() const { return m_shutdown_timeout; }

  // The proxy this connection goes through (before it is started).
  error_code set_proxy(const std::string& uri) { return m_proxy.set_proxy(uri); }
  void set_proxy_basic_auth(const std::string& user, const std::string& password) {
    m_proxy.set_proxy_basic_auth(user, password);
  }
  error_code set_proxy_timeout(long ms) { return m_proxy.set_proxy_timeout(ms); }
  long get_proxy_timeout() const { return m_proxy.get_proxy_timeout(); }
  void set_proxy_processor(proxy_processor_ptr processor) {
    m_proxy.set_proxy_processor(std::move(processor));
  }
  proxy_processor_ptr take_proxy_processor() { return m_proxy.take_proxy_processor(); }

  // The TCP socket, beneath TLS for a secure connection; null before the endpoint set it up.
  tcp::socket* get_tcp_socket() {
    if constexpr (secure) {
      return m_tls ? &m_tls->next_layer() : nullptr;
    } else {
      return m_plain.get();
    }
  }

  // The library marks a connection open without the lock under which send() reads that state;
  // the client sends only once the open handler ran, which this flag tells with the order the
  // sender needs.
  void set_open_handler_ran() { m_open_handler_ran.store(true, std::memory_order_release); }
  bool open_handler_ran() const { return m_open_handler_ran.load(std::memory_order_acquire); }

  std::string get_remote_endpoint() const {
    error_code ec;
    const tcp::socket* socket = const_cast<type*>(this)->get_tcp_socket();
    if (!socket) return "Unknown";
    const tcp::endpoint remote = socket->remote_endpoint(ec);
    if (ec) return "Unknown";
    const std::string address = remote.address().to_string();
    return (remote.address().is_v6() ? "[" + address + "]" : address) + ":" +
           std::to_string(remote.port());
  }

  // --- called by the endpoint half ---

  void init_asio(boost::asio::io_context& io, tls_init_handler tls_init) {
    m_io = &io;
    m_strand = std::make_unique<strand_type>(io);
    m_tls_init = std::move(tls_init);
    if constexpr (!secure) m_plain = std::make_unique<tcp::socket>(io);
  }

  // Name resolution, TCP connect and the proxy exchange, each within its limit; `done` runs
  // once, in the strand.
  void start_connect(const websocketpp::uri_ptr& uri, long resolve_timeout, long connect_timeout,
                     websocketpp::transport::connect_handler done) {
    m_uri = uri;
    std::string host = uri->get_host();
    std::string port = uri->get_port_str();
    if (m_proxy.has_proxy()) {
      if (error_code ec = m_proxy.connect_step(*uri, host, port)) {
        post_result(std::move(done), ec);
        return;
      }
    }
    if constexpr (secure) {
      if (error_code ec = make_tls_stream()) {
        post_result(std::move(done), ec);
        return;
      }
    }
    auto resolver = std::make_shared<tcp::resolver>(*m_io);
    auto step = start_step(resolve_timeout, [resolver] { resolver->cancel(); }, done);
    resolver->async_resolve(
        host, port,
        boost::asio::bind_executor(
            *m_strand, [self = get_shared(), resolver, step, connect_timeout, done](
                           const error_code& ec, tcp::resolver::results_type results) {
              if (!step->finish()) return;
              if (ec) {
                done(ec);
                return;
              }
              self->connect_tcp(results, connect_timeout, done);
            }));
  }

  // --- the transport interface the library's connection calls ---

  // The socket set-up after connecting: the TLS handshake for a secure connection.
  void init(websocketpp::transport::init_handler done) {
    if constexpr (!secure) {
      post_result(std::move(done), error_code());
    } else {
      if (!m_tls) {
        post_result(std::move(done), make_error(websocketpp::transport::error::general));
        return;
      }
      auto step = start_step(
          m_post_init_timeout, [self = get_shared()] { self->cancel_socket(); }, done);
      m_tls->async_handshake(
          boost::asio::ssl::stream_base::client,
          boost::asio::bind_executor(*m_strand,
                                     [self = get_shared(), step, done](const error_code& ec) {
                                       if (!step->finish()) return;
                                       if (!ec) self->m_tls_ready = true;
                                       done(ec);
                                     }));
    }
  }

  void async_read_at_least(std::size_t num_bytes, char* buf, std::size_t len,
                           websocketpp::transport::read_handler handler) {
    if (num_bytes > len) {
      post_read(std::move(handler), make_error(websocketpp::transport::error::invalid_num_bytes));
      return;
    }
    // What the judged head handed on beyond the last read's room comes first.
    if (!m_handed.empty()) {
      const std::size_t n = std::min(len, m_handed.size());
      std::memcpy(buf, m_handed.data(), n);
      m_handed.erase(0, n);
      boost::asio::post(*m_strand, [self = get_shared(), handler = std::move(handler), n] {
        handler(error_code(), n);
      });
      return;
    }
    // The first reads carry the server's answer to the opening handshake: judged before the
    // library's parser reads it, which gets the head in its plain form.
    auto complete = boost::asio::bind_executor(
        *m_strand, [self = get_shared(), handler, buf, len, num_bytes](const error_code& ec,
                                                                       std::size_t size) {
          if (ec || self->m_head.ended()) {
            handler(self->translate(ec), size);
            return;
          }
          std::string handed;
          if (!self->m_head.take(buf, size, handed)) {
            handler(make_head_error(self->m_head.fault(), false), 0);
            return;
          }
          if (handed.empty()) {
            // An interim answer or a line's start: nothing for the parser yet.
            self->async_read_at_least(num_bytes, buf, len, handler);
            return;
          }
          const std::size_t n = std::min(len, handed.size());
          std::memcpy(buf, handed.data(), n);
          self->m_handed.assign(handed, n, std::string::npos);
          handler(error_code(), n);
        });
    if (m_shut_down || !get_tcp_socket()) {
      post_read(std::move(handler), make_error(websocketpp::transport::error::action_after_shutdown));
      return;
    }
    if constexpr (secure) {
      boost::asio::async_read(*m_tls, boost::asio::buffer(buf, len),
                              boost::asio::transfer_at_least(num_bytes), complete);
    } else {
      boost::asio::async_read(*m_plain, boost::asio::buffer(buf, len),
                              boost::asio::transfer_at_least(num_bytes), complete);
    }
  }

  void async_write(const char* buf, std::size_t len, websocketpp::transport::write_handler handler) {
    std::vector<boost::asio::const_buffer> buffers{boost::asio::buffer(buf, len)};
    write_buffers(std::move(buffers), std::move(handler));
  }
  void async_write(const std::vector<websocketpp::transport::buffer>& bufs,
                   websocketpp::transport::write_handler handler) {
    std::vector<boost::asio::const_buffer> buffers;
    buffers.reserve(bufs.size());
    for (const auto& b : bufs) buffers.push_back(boost::asio::buffer(b.buf, b.len));
    write_buffers(std::move(buffers), std::move(handler));
  }

  // A timer on this connection's strand; its handler sees the transport's operation_aborted
  // when it was cancelled.
  timer_ptr set_timer(long duration, websocketpp::transport::timer_handler handler) {
    auto timer = std::make_shared<boost::asio::steady_timer>(*m_io);
    timer->expires_after(std::chrono::milliseconds(duration));
    timer->async_wait(boost::asio::bind_executor(
        *m_strand, [self = get_shared(), timer, handler](const error_code& ec) {
          if (ec == boost::asio::error::operation_aborted) {
            handler(make_error(websocketpp::transport::error::operation_aborted));
          } else if (ec) {
            handler(make_error(websocketpp::transport::error::pass_through));
          } else {
            handler(error_code());
          }
        }));
    return timer;
  }

  error_code dispatch(websocketpp::transport::dispatch_handler handler) {
    boost::asio::post(*m_strand, std::move(handler));
    return {};
  }
  error_code interrupt(websocketpp::transport::interrupt_handler handler) {
    boost::asio::post(*m_strand, std::move(handler));
    return {};
  }

  // Ends TLS (when its handshake completed) and the TCP stream within the shutdown limit. The
  // socket itself is closed by the connection's owner once the library is done with it.
  void async_shutdown(websocketpp::transport::shutdown_handler done) {
    m_shut_down = true;
    tcp::socket* socket = get_tcp_socket();
    if (!socket) {
      post_result(std::move(done), error_code());
      return;
    }
    if constexpr (secure) {
      if (m_tls_ready) {
        auto step = start_step(
            m_shutdown_timeout, [self = get_shared()] { self->cancel_socket(); }, done);
        m_tls->async_shutdown(boost::asio::bind_executor(
            *m_strand, [self = get_shared(), step, done](const error_code& ec) {
              if (!step->finish()) return;
              self->shutdown_tcp();
              done(self->shutdown_result(ec));
            }));
        return;
      }
    }
    shutdown_tcp();
    post_result(std::move(done), error_code());
  }

 private:
  // One step that a timer may cut short: whichever of the two ends first wins.
  struct step_state {
    bool finished = false;
    timer_ptr timer;
    bool finish() {
      if (finished) return false;
      finished = true;
      if (timer) timer->cancel();
      return true;
    }
  };
  using step_ptr = std::shared_ptr<step_state>;

  template <class Cancel, class Done>
  step_ptr start_step(long timeout, Cancel cancel, Done done) {
    auto step = std::make_shared<step_state>();
    if (timeout <= 0) return step;
    step->timer = std::make_shared<boost::asio::steady_timer>(*m_io);
    step->timer->expires_after(std::chrono::milliseconds(timeout));
    step->timer->async_wait(boost::asio::bind_executor(
        *m_strand, [step, cancel, done](const error_code& ec) {
          if (ec || step->finished) return;
          step->finished = true;
          cancel();
          done(make_error(websocketpp::transport::error::timeout));
        }));
    return step;
  }

  void connect_tcp(const tcp::resolver::results_type& results, long timeout,
                   websocketpp::transport::connect_handler done) {
    auto step = start_step(timeout, [self = get_shared()] { self->cancel_socket(); }, done);
    boost::asio::async_connect(
        *get_tcp_socket(), results,
        boost::asio::bind_executor(*m_strand, [self = get_shared(), step, done](
                                                  const error_code& ec, const tcp::endpoint&) {
          if (!step->finish()) return;
          if (ec) {
            done(ec);
            return;
          }
          if (!self->m_proxy.has_proxy()) {
            done(ec);
            return;
          }
          // The stage keeps `done`, and with it this connection, until its last handler ran.
          self->m_proxy.run(*self->get_tcp_socket(), *self->m_strand,
                            [self, done](const error_code& result) { done(result); });
        }));
  }

  error_code make_tls_stream() {
    std::shared_ptr<boost::asio::ssl::context> context;
    if (m_tls_init) context = m_tls_init(m_hdl);
    if (!context) return make_error(websocketpp::transport::error::tls_error);
    m_tls_context = context;
    m_tls = std::make_unique<tls_stream>(*m_io, *context);
    // Name the server for the certificate it presents, unless it is reached by address.
    const std::string& host = m_uri->get_host();
    error_code not_address;
    boost::asio::ip::make_address(host, not_address);
    if (not_address && !SSL_set_tlsext_host_name(m_tls->native_handle(), host.c_str())) {
      return make_error(websocketpp::transport::error::tls_error);
    }
    return {};
  }

  void write_buffers(std::vector<boost::asio::const_buffer> buffers,
                     websocketpp::transport::write_handler handler) {
    if (m_shut_down || !get_tcp_socket()) {
      post_result(std::move(handler), make_error(websocketpp::transport::error::action_after_shutdown));
      return;
    }
    auto complete = boost::asio::bind_executor(
        *m_strand, [self = get_shared(), handler](const error_code& ec, std::size_t) {
          handler(self->translate(ec));
        });
    if constexpr (secure) {
      boost::asio::async_write(*m_tls, buffers, complete);
    } else {
      boost::asio::async_write(*m_plain, buffers, complete);
    }
  }

  void cancel_socket() {
    error_code ignored;
    if (tcp::socket* socket = get_tcp_socket()) socket->cancel(ignored);
  }
  void shutdown_tcp() {
    error_code ignored;
    if (tcp::socket* socket = get_tcp_socket()) socket->shutdown(tcp::socket::shutdown_both, ignored);
  }
  // A peer that already went away is a finished shutdown.
  error_code shutdown_result(const error_code& ec) const {
    if (!ec || ec == boost::asio::error::eof || ec == boost::asio::error::not_connected ||
        ec == boost::asio::ssl::error::stream_truncated ||
        ec == boost::asio::error::operation_aborted) {
      return {};
    }
    return ec;
  }

  // The library tells a closed stream, a truncated TLS stream and a cancelled operation by the
  // transport's own codes; every other error reaches it as it is, so its text stays readable.
  error_code translate(const error_code& ec) const {
    if (!ec) return ec;
    if (ec == boost::asio::error::eof) return make_error(websocketpp::transport::error::eof);
    if (ec == boost::asio::ssl::error::stream_truncated) {
      return make_error(websocketpp::transport::error::tls_short_read);
    }
    if (ec == boost::asio::error::operation_aborted) {
      return make_error(websocketpp::transport::error::operation_aborted);
    }
    return ec;
  }

  static error_code make_error(websocketpp::transport::error::value value) {
    return websocketpp::transport::error::make_error_code(value);
  }
  // The posted result holds the connection: the library binds some of its handlers (the frame
  // writer's) to the bare connection, which must outlive them.
  template <class Handler>
  void post_result(Handler handler, const error_code& ec) {
    boost::asio::post(*m_strand,
                      [self = get_shared(), handler = std::move(handler), ec] { handler(ec); });
  }
  void post_read(websocketpp::transport::read_handler handler, const error_code& ec) {
    boost::asio::post(*m_strand,
                      [self = get_shared(), handler = std::move(handler), ec] { handler(ec, 0); });
  }

  std::shared_ptr<alog_type> m_alog;
  std::shared_ptr<elog_type> m_elog;
  proxy_stage m_proxy;
  websocketpp::connection_hdl m_hdl;
  websocketpp::uri_ptr m_uri;
  boost::asio::io_context* m_io = nullptr;
  std::unique_ptr<strand_type> m_strand;
  tls_init_handler m_tls_init;
  std::shared_ptr<boost::asio::ssl::context> m_tls_context;
  std::unique_ptr<tls_stream> m_tls;
  std::unique_ptr<tcp::socket> m_plain;
  handshake_head m_head;
  std::string m_handed;  // handed on by the head's reader, past the room of the read that took it
  std::atomic<bool> m_open_handler_ran{false};
  bool m_tls_ready = false;
  bool m_shut_down = false;
  long m_post_init_timeout = kDefaultTimeout;
  long m_shutdown_timeout = kDefaultTimeout;
};

}  // namespace quor::websocket::transport
