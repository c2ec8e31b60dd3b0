// The CONNECT request of a proxied WebSocket connection and the reading of the proxy's answer,
// with the authenticator that answers its challenges. One processor serves every attempt of a
// connection through one proxy: a connection refused for want of credentials hands it to the next.
// Built on the WebSocket library's HTTP parser; `transport_config` gives the request, response
// and logger types.
#pragma once

#include <cstdlib>
#include <istream>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <utility>

#include <boost/system/error_code.hpp>
#include <websocketpp/http/request.hpp>
#include <websocketpp/http/response.hpp>
#include <websocketpp/logger/levels.hpp>

#include "core/text/digits.h"
#include "websocket/proxy/auth.h"
#include "websocket/proxy/error.h"
#include "websocket/proxy/header_grammar.h"
#include "websocket/transport/handshake_head.h"

namespace websocketpp::proxy {

namespace detail {
inline std::string lower_ascii(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}
}  // namespace detail

template <class transport_config>
class processor {
 public:
  using request_type = typename transport_config::request_type;
  using response_type = typename transport_config::response_type;
  using alog_type = typename transport_config::alog_type;
  using elog_type = typename transport_config::elog_type;

  explicit processor(std::string proxy_uri)
      : m_proxy_uri(std::move(proxy_uri)),
        m_authenticator(std::make_shared<authenticator>(authenticator::default_providers())) {
    m_authenticator->set_proxy_uri(m_proxy_uri);
  }

  void set_loggers(std::shared_ptr<alog_type> access_log, std::shared_ptr<elog_type> error_log) {
    m_alog = std::move(access_log);
    m_elog = std::move(error_log);
  }

  void set_credentials(const std::string& user, const std::string& password) {
    m_authenticator->set_credentials(user, password);
  }

  // `authority` is "host:port", an IPv6 host in brackets.
  boost::system::error_code proxy_init(const std::string& authority) {
    m_request.set_version("HTTP/1.1");
    m_request.set_method("CONNECT");
    m_request.set_uri(authority);
    m_request.replace_header("Host", authority);
    return {};
  }

  // The next CONNECT request, with the chosen provider's credentials once the proxy asked.
  std::string build_request() {
    challenge credentials;
    if (m_authenticator->current() && m_authenticator->take_authorization(credentials)) {
      m_request.replace_header(kAuthorization, format_authorization(credentials));
    }
    // A new request is answered by a new response.
    m_response = response_type();
    m_needs_more = false;
    return m_request.raw();
  }

  // The last built request as logs may show it: the credentials replaced by "HIDDEN".
  std::string request_for_log() const {
    const std::string& value = m_request.get_header(kAuthorization);
    if (value.empty()) return m_request.raw();
    request_type copy = m_request;
    const std::string::size_type space = value.find(' ');
    copy.replace_header(kAuthorization, value.substr(0, space) + " HIDDEN");
    return copy.raw();
  }

  // Reads the proxy's response head from `input`. Success for 200 and for a 407 answered on a
  // connection that stays open (last_status() tells them apart); otherwise the proxy error.
  void process_response(std::istream& input, boost::system::error_code& ec) {
    ec = {};
    m_last_status = 0;
    m_body_left = 0;
    const std::string text{std::istreambuf_iterator<char>(input), std::istreambuf_iterator<char>()};
    if (!m_needs_more) {
      m_head = quor::websocket::transport::handshake_head(
          quor::websocket::transport::proxy_answer_rules());
      m_handed.clear();
    }
    // Judged before the library's parser sees it, which gets the head in its plain form. Interim
    // answers are passed over: a head not ended yet is read on.
    std::string handed;
    if (!m_head.take(text.data(), text.size(), handed)) {
      ec = m_head.fault() == quor::HttpAnswerFault::kBadStatusLine
               ? error::make_error_code(error::invalid_response)
               : quor::websocket::transport::make_head_error(m_head.fault(), true);
      return;
    }
    m_handed += handed;
    if (!m_head.ended()) {
      m_needs_more = true;
      return;
    }
    m_needs_more = false;
    std::istringstream plain(std::exchange(m_handed, std::string()));
    try {
      m_response.consume(plain);
    } catch (const websocketpp::http::exception&) {
      // A status or header line the parser refuses, or a head over its size limit.
      ec = error::make_error_code(error::invalid_response);
      return;
    }
    if (!m_response.headers_ready()) {
      ec = error::make_error_code(error::general);
      return;
    }
    if (m_alog) m_alog->write(websocketpp::log::alevel::devel, m_response.raw());
    m_last_status = m_response.get_status_code();
    if (m_last_status == 200) return;
    if (m_last_status == 407) {
      ec = handle_challenge();
      if (ec) return;
      if (closes_connection()) {
        ec = error::make_error_code(error::authentication_required);
      } else if (const auto left = body_left_of(m_response)) {
        m_body_left = *left;
      } else {
        // A length that is no plain number: where the next answer starts cannot be known.
        ec = error::make_error_code(error::invalid_response);
        return;
      }
      m_response = response_type();
      return;
    }
    if (m_elog) {
      m_elog->write(websocketpp::log::elevel::info,
                    "Proxy connection error: " + std::to_string(m_last_status) + " (" +
                        m_response.get_status_msg() + ")");
    }
    ec = error::make_error_code(error::connection_failed);
  }

  boost::system::error_code handle_challenge() {
    const std::string& value = m_response.get_header("Proxy-Authenticate");
    auto [challenges, ec] = parse_challenges(value.begin(), value.end());
    if (ec) {
      if (m_elog) {
        m_elog->write(websocketpp::log::elevel::info,
                      "Could not parse Proxy-Authenticate header. Header value: " + value);
      }
      return ec;
    }
    return m_authenticator->process_challenges(challenges);
  }

  const std::shared_ptr<authenticator>& get_authenticator() const { return m_authenticator; }
  const std::string& get_proxy_uri() const { return m_proxy_uri; }
  // The answer's head has not ended yet (interim answers so far): read on, then call
  // process_response again with what follows.
  bool needs_more() const { return m_needs_more; }
  // The status of the last complete response head; 0 before one.
  int last_status() const { return m_last_status; }
  // The bytes of the last 407's body that the proxy has still to send: they must be read before
  // the next request on the same connection.
  std::size_t body_left() const { return m_body_left; }

 private:
  static constexpr const char* kAuthorization = "Proxy-Authorization";

  // HTTP/1.0 closes unless it says keep-alive.
  bool closes_connection() const {
    const std::string connection = detail::lower_ascii(m_response.get_header("Connection"));
    if (connection == "close") return true;
    if (detail::lower_ascii(m_response.get_header("Proxy-Connection")) == "close") return true;
    return m_response.get_version() == "HTTP/1.0" && connection != "keep-alive";
  }

  // Digits only, as every number from a peer is read; nullopt for anything else.
  static std::optional<std::size_t> body_left_of(const response_type& response) {
    const std::string& length = response.get_header("Content-Length");
    if (length.empty()) return 0;
    const auto total = quor::ParseDigits<std::size_t>(length);
    if (!total) return std::nullopt;
    const std::size_t taken = response.get_body().size();
    return *total > taken ? *total - taken : 0;
  }

  std::string m_proxy_uri;
  request_type m_request;
  response_type m_response;
  std::shared_ptr<alog_type> m_alog;
  std::shared_ptr<elog_type> m_elog;
  std::shared_ptr<authenticator> m_authenticator;
  int m_last_status = 0;
  std::size_t m_body_left = 0;
  quor::websocket::transport::handshake_head m_head{
      quor::websocket::transport::proxy_answer_rules()};
  std::string m_handed;  // the plain head so far
  bool m_needs_more = false;
};

}  // namespace websocketpp::proxy
