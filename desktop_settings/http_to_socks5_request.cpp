// The bridge's reading of its client's CONNECT request: the bounded head parser, the target's
// host and port, and the phrase that tells the client why a CONNECT was refused.
#include "desktop_settings/detail/http_to_socks5_request.h"

#include <arpa/inet.h>

#include <boost/beast/http/error.hpp>

#include "appcore/framework/generic_log.h"
#include "core/runtime/http_headers_pack.h"
#include "core/text/digits.h"
#include "rpc/http/url.h"

namespace quor::shared::bridge_detail {

namespace {

using appcore::generic::logging::GenericLogLevel;
using appcore::generic::logging::Log;

constexpr const char* kScope = "Impl::ParseHostPort";
constexpr wchar_t kMissingPort[] = L"Invalid target format: missing port.";
constexpr wchar_t kBadPort[] = L"Invalid target format: port is bad";
constexpr wchar_t kBadLiteral[] = L"Invalid target format: not an IPv6 literal in brackets";
constexpr wchar_t kLongHost[] = L"Invalid target format: host is longer than 255 bytes";
constexpr wchar_t kMissingHost[] = L"Invalid target format: missing host.";
constexpr wchar_t kNotHost[] = L"Invalid target format: not a host name or address";
constexpr char kPhrasePrefix[] = "SOCKS5: ";
constexpr std::size_t kPhraseLimit = 200;

TargetError Refuse(const wchar_t* text, std::wstring& why) {
  Log(GenericLogLevel::kError, text, kScope);
  why = text;
  return TargetError::kRefused;
}

// Printable ASCII of the text (CR, LF, other control bytes and anything beyond ASCII dropped),
// after `prefix`, at most kPhraseLimit bytes in all.
std::string Phrase(std::string phrase, StringView text) {
  for (const wchar_t c : text.sv()) {
    if (phrase.size() >= kPhraseLimit) break;
    if (c >= 0x20 && c < 0x7F) phrase += static_cast<char>(c);
  }
  return phrase;
}

}  // namespace

std::vector<std::uint8_t> MakeSocks5Address(const std::string& host) {
  std::vector<std::uint8_t> field;
  unsigned char bytes[16];
  if (inet_pton(AF_INET, host.c_str(), bytes) == 1) {
    field.push_back(0x01);
    field.insert(field.end(), bytes, bytes + 4);
  } else if (inet_pton(AF_INET6, host.c_str(), bytes) == 1) {
    field.push_back(0x04);
    field.insert(field.end(), bytes, bytes + 16);
  } else {
    field.push_back(0x03);
    field.push_back(static_cast<std::uint8_t>(host.size()));
    field.insert(field.end(), host.begin(), host.end());
  }
  return field;
}

TargetError ParseHostPort(const std::string& target, HostPort& result, std::wstring& why) {
  std::string_view host;
  std::string_view port_text;
  const bool literal = !target.empty() && target.front() == '[';
  if (literal) {
    // An IPv6 literal holds colons of its own: the brackets end it.
    const std::size_t close = target.find(']');
    if (close == std::string::npos) return Refuse(kBadLiteral, why);
    if (close + 1 == target.size() || target[close + 1] != ':') return Refuse(kMissingPort, why);
    host = std::string_view(target).substr(0, close + 1);
    port_text = std::string_view(target).substr(close + 2);
  } else {
    const std::size_t colon = target.find(':');
    if (colon == std::string::npos) return Refuse(kMissingPort, why);
    host = std::string_view(target).substr(0, colon);
    port_text = std::string_view(target).substr(colon + 1);
  }
  const std::optional<std::uint16_t> port = ParsePort(port_text);
  if (!port) return Refuse(kBadPort, why);
  // An empty host is no host: SOCKS5 is never asked for a name of no bytes.
  if (host.empty()) return Refuse(kMissingHost, why);
  // The run's one grammar of hosts: what a URL could not name is never sent on as a name.
  if (!communication::IsHost(host)) return Refuse(literal ? kBadLiteral : kNotHost, why);
  if (literal) host = host.substr(1, host.size() - 2);
  if (host.size() > 255) return Refuse(kLongHost, why);
  result.address = MakeSocks5Address(std::string(host));
  result.port = *port;
  return TargetError::kNone;
}

void BoundedRequestParser::on_field_impl(boost::beast::http::field name,
                                         boost::beast::string_view name_string,
                                         boost::beast::string_view value,
                                         boost::beast::error_code& ec) {
  if (++lines_ > kMaxHttpHeadLines) {
    ec = boost::beast::http::error::header_limit;
    return;
  }
  get().insert(name, name_string, value);
}

std::string RefusalPhrase(StringView cause, SocksFailure kind) {
  switch (kind) {
    case SocksFailure::kUnreachable:
      return Phrase("SOCKS5 unreachable: ", cause);
    case SocksFailure::kClosed:
      return Phrase("SOCKS5 closed: ", cause);
    case SocksFailure::kForeign:
      return Phrase("SOCKS5 foreign: ", cause);
    case SocksFailure::kUnusable:
      return Phrase("SOCKS5 unusable: ", cause);
    case SocksFailure::kUnreadable:
      return Phrase("SOCKS5 unreadable: ", cause);
    case SocksFailure::kRefused:
      break;
  }
  return Phrase(kPhrasePrefix, cause);
}

std::string BadTargetPhrase(StringView why) { return Phrase({}, why); }

}  // namespace quor::shared::bridge_detail
