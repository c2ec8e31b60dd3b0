// The heads of the HTTP answers a connection reads before it is open (the proxy's answer to
// CONNECT, the server's answer to the opening handshake), judged by quor::HttpAnswerBounds, the one
// strict reader of answers the platform has: lines of at most 8 KiB, at most 256 header lines and
// 64 KiB of head (the library's own parser stops at 16000 bytes first), a status line whose code
// websocketpp's status enum holds (100 to 511), interim answers passed over, a bare LF taken as a
// line end. websocketpp's parser is handed the judged head in its plain form (every line ending in
// CR LF), then the bytes after it as they came; the read that brings a refused byte fails, which
// ends the connection with this error.
#pragma once

#include <string>

#include <boost/system/error_code.hpp>

#include "core/runtime/http_answer_bounds.h"

namespace quor::websocket::transport {

// websocketpp's status codes end at 511: a larger one loaded into its enum is undefined.
inline constexpr int kHighestHandshakeStatus = 511;

// The opening handshake asks for an upgrade; nothing after the head is looked at.
inline HttpAnswerBounds::Rules handshake_head_rules() {
  HttpAnswerBounds::Rules rules;
  rules.upgrade_asked = true;
  rules.highest_status = kHighestHandshakeStatus;
  return rules;
}

// The answer to CONNECT: a 2xx is followed by the tunnel.
inline HttpAnswerBounds::Rules proxy_answer_rules() {
  HttpAnswerBounds::Rules rules;
  rules.connect_request = true;
  rules.highest_status = kHighestHandshakeStatus;
  return rules;
}

// The error values: HttpAnswerFault's, plus kProxy for the proxy's answer.
enum class head_error { proxy = 100 };

class head_category : public boost::system::error_category {
 public:
  const char* name() const noexcept override { return "quor.websocket.head"; }
  std::string message(int value) const override {
    const bool proxy = value >= static_cast<int>(head_error::proxy);
    const auto fault =
        static_cast<HttpAnswerFault>(proxy ? value - static_cast<int>(head_error::proxy) : value);
    const HttpAnswerSpeaker speaker = proxy ? HttpAnswerSpeaker{"proxy", "the proxy's answer"}
                                            : HttpAnswerSpeaker{"server", "the server's handshake answer"};
    return HttpAnswerFaultText(fault, speaker, kHighestHandshakeStatus);
  }
};

inline boost::system::error_code make_head_error(HttpAnswerFault fault, bool proxy) {
  static const head_category category;
  return boost::system::error_code(
      static_cast<int>(fault) + (proxy ? static_cast<int>(head_error::proxy) : 0), category);
}

// Judges the answer up to the blank line that ends its final head; the bytes after it are not
// looked at.
class handshake_head {
 public:
  explicit handshake_head(const HttpAnswerBounds::Rules& rules = handshake_head_rules())
      : m_bounds(rules) {}

  bool ended() const { return m_bounds.HeadEnded(); }
  HttpAnswerFault fault() const { return m_bounds.Fault(); }

  // Appends to `handed` what the library's parser is to read of these bytes: the judged head in
  // its plain form, then what follows it as it came. False once the bytes are refused (fault()
  // says why).
  bool take(const char* data, std::size_t size, std::string& handed) {
    const std::size_t taken = m_bounds.Done() ? 0 : m_bounds.Take(data, size, &handed);
    if (m_bounds.Fault() != HttpAnswerFault::kNone) return false;
    handed.append(data + taken, size - taken);
    return true;
  }

 private:
  HttpAnswerBounds m_bounds;
};

}  // namespace quor::websocket::transport
