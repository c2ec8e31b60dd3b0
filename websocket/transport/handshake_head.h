// The bound on the heads of the HTTP answers a connection reads before it is open (the proxy's
// answer to CONNECT, the server's answer to the opening handshake): at most 256 header field
// lines. The library's own parser bounds a head's bytes (16000, under the 64 KiB any HTTP head may
// have here) but not its lines; the transport counts them as the bytes arrive and fails the read
// that passes the bound, which ends the connection with this error.
#pragma once

#include <cstddef>
#include <string>

#include <boost/system/error_code.hpp>

namespace quor::websocket::transport {

inline constexpr std::size_t kMaxHeadFieldLines = 256;

enum class head_error { too_many_lines = 1, proxy_too_many_lines = 2 };

class head_category : public boost::system::error_category {
 public:
  const char* name() const noexcept override { return "quor.websocket.head"; }
  std::string message(int value) const override {
    return std::string(value == static_cast<int>(head_error::proxy_too_many_lines)
                           ? "The proxy's answer"
                           : "The server's handshake answer") +
           " has more than " + std::to_string(kMaxHeadFieldLines) + " header lines";
  }
};

inline boost::system::error_code make_head_error(head_error value) {
  static const head_category category;
  return boost::system::error_code(static_cast<int>(value), category);
}

// Counts the lines of the head up to the blank line that ends it; the bytes after it are not
// looked at.
class handshake_head {
 public:
  bool ended() const { return m_ended; }

  // False once the head has more field lines than allowed (the status line is not one).
  bool take(const char* data, std::size_t size) {
    for (std::size_t i = 0; i < size && !m_ended; ++i) {
      const char c = data[i];
      if (c == '\n' && m_previous == '\r') {
        if (m_line_length == 1) {
          m_ended = true;
        } else if (++m_lines > kMaxHeadFieldLines + 1) {
          return false;
        }
        m_line_length = 0;
      } else {
        ++m_line_length;
      }
      m_previous = c;
    }
    return true;
  }

 private:
  std::size_t m_lines = 0;
  std::size_t m_line_length = 0;  // bytes of the current line so far, its '\r' included
  char m_previous = 0;
  bool m_ended = false;
};

}  // namespace quor::websocket::transport
