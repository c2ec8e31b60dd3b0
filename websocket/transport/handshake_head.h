// The bounds on the heads of the HTTP answers a connection reads before it is open (the proxy's
// answer to CONNECT, the server's answer to the opening handshake), kept by quor::HttpAnswerBounds
// as for every HTTP answer the platform reads: lines of at most 8 KiB, at most 256 header lines
// and 64 KiB of head (the library's own parser stops at 16000 bytes first), and a status line whose
// code websocketpp's status enum holds (100 to 511), checked before the library parses it. The
// transport looks at the bytes as they arrive and fails the read that passes a bound, which ends
// the connection with this error.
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

// Follows the head of the answer up to the blank line that ends it; the bytes after it are not
// looked at.
class handshake_head {
 public:
  bool ended() const { return m_bounds.HeadEnded(); }
  HttpAnswerFault fault() const { return m_bounds.Fault(); }

  // False once the bytes pass a bound (fault() says which).
  bool take(const char* data, std::size_t size) {
    if (!m_bounds.Done()) m_bounds.Take(data, size);
    return m_bounds.Fault() == HttpAnswerFault::kNone;
  }

 private:
  HttpAnswerBounds m_bounds{handshake_head_rules()};
};

}  // namespace quor::websocket::transport
