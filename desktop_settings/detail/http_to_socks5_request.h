// What the bridge reads from its HTTP client: the CONNECT request head (a Beast parser with the
// bounds of a head) and its target, and how the bridge tells a client why it refused. Included by
// the bridge's connection code and by the fuzz targets that feed them outside bytes.
#pragma once

#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/text/string_view.h"

namespace quor::shared::bridge_detail {

// The CONNECT target as the SOCKS5 server needs it.
struct HostPort {
  std::vector<std::uint8_t> address;  // ATYP and address
  std::uint16_t port = 0;
};

// RFC 1928 address field: an IPv4 or IPv6 literal as its bytes, anything else as a name.
std::vector<std::uint8_t> MakeSocks5Address(const std::string& host);

enum class TargetError { kNone, kRefused };

// "host:port" split at the first colon, or "[IPv6 literal]:port"; the host as the run's one
// grammar of hosts takes it (communication::IsHost: what ParseUrl refuses is refused here too)
// and at most 255 bytes, the port 1-65535 in digits only (quor::ParsePort). Logs why a target is
// refused ("Impl::ParseHostPort"), and puts the same text into `why`.
//   ParseHostPort("[::1]:443", hp, why) == kNone   (hp.address[0] == 4, hp.port == 443)
//   ParseHostPort("h:+443", hp, why) == kRefused   (why == L"Invalid target format: port is bad")
//   ParseHostPort("u@h:443", hp, why) == kRefused
//     (why == L"Invalid target format: not a host name or address")
TargetError ParseHostPort(const std::string& target, HostPort& result, std::wstring& why);

// The request parser with a bound on the number of header field lines besides the byte bound of
// the header.
class BoundedRequestParser
    : public boost::beast::http::request_parser<boost::beast::http::empty_body> {
 private:
  void on_field_impl(boost::beast::http::field name, boost::beast::string_view name_string,
                     boost::beast::string_view value, boost::beast::error_code& ec) override;

  std::size_t lines_ = 0;
};

// What the bridge saw of the SOCKS5 server when it could not carry a CONNECT. Its lead in the
// answer's reason phrase lets a client tell a refusal from a server that never refused.
enum class SocksFailure {
  kRefused,      // "SOCKS5: " - a refusal: the server's (a reply code, a method, a login) or
                 // the bridge's own (a login too long to send)
  kUnreachable,  // "SOCKS5 unreachable: " - no connection to it: refused, unroutable, no address
  kClosed,       // "SOCKS5 closed: " - it closed (or reset) the connection during its handshake
  kForeign,      // "SOCKS5 foreign: " - its bytes are not a SOCKS5 server's (HTTP, SOCKS4, ...)
  kUnusable,     // "SOCKS5 unusable: " - its URL names no server the bridge can ask
  kUnreadable,   // "SOCKS5 unreadable: " - a SOCKS5 server's answer to the login of no version
                 // RFC 1929 knows
};

// The reason phrase of the bridge's answer to a CONNECT it could not carry: the lead of `kind`
// and the cause it logged, printable ASCII only (CR, LF and other control bytes and anything
// outside ASCII dropped), at most 200 bytes in all, so a client can tell what the SOCKS5 server
// did from an answer of the server behind it.
//   RefusalPhrase(L"SOCKS5 CONNECT failed. first_byte is 5, second_byte is 5")
//     == "SOCKS5: SOCKS5 CONNECT failed. first_byte is 5, second_byte is 5"
//   RefusalPhrase(L"SOCKS5 handshake failed.", SocksFailure::kClosed)
//     == "SOCKS5 closed: SOCKS5 handshake failed."
std::string RefusalPhrase(StringView cause, SocksFailure kind = SocksFailure::kRefused);

// The reason phrase of the bridge's 400 answer to a target it refuses: the reason ParseHostPort
// gave, printable ASCII only, at most 200 bytes; no "SOCKS5: ", as no SOCKS5 proxy was asked.
//   BadTargetPhrase(L"Invalid target format: port is bad") == "Invalid target format: port is bad"
std::string BadTargetPhrase(StringView why);

}  // namespace quor::shared::bridge_detail
