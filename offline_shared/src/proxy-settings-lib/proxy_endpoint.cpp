// The check of a typed proxy server address and port.
#include "offline_shared/src/proxy-settings-lib/proxy_endpoint.h"

#include <arpa/inet.h>

#include <string>

#include "core/text/digits.h"

namespace quor::proxy_settings {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool IsLabel(std::string_view label) {
  // A label has 1 to 63 characters and no hyphen at either end, as DNS demands.
  if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') {
    return false;
  }
  for (const char c : label) {
    if (!IsDigit(c) && !IsLetter(c) && c != '-') return false;
  }
  return true;
}

bool IsDnsName(std::string_view host) {
  if (host.empty() || host.size() > 253) return false;
  std::string_view last;
  for (std::size_t begin = 0;;) {
    const std::size_t end = host.find('.', begin);
    last = host.substr(begin, end == std::string_view::npos ? end : end - begin);
    // An empty label fails here, so "a..b", ".a" and a name with a closing dot such as "proxy."
    // are all refused.
    if (!IsLabel(last)) return false;
    if (end == std::string_view::npos) break;
    begin = end + 1;
  }
  // A name whose last label is a number would be read as an address by resolvers.
  for (const char c : last) {
    if (!IsDigit(c)) return true;
  }
  return false;
}

template <int Family, std::size_t Size>
bool IsAddress(std::string_view text) {
  unsigned char address[Size];
  // The copy supplies the terminating zero that inet_pton needs and a string_view does not
  // promise.
  return ::inet_pton(Family, std::string(text).c_str(), address) == 1;
}

}  // namespace

bool IsProxyHost(std::string_view host) {
  // More than two characters are asked for, so "[]" does not count as a literal.
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
    return IsAddress<AF_INET6, 16>(host.substr(1, host.size() - 2));
  }
  return IsAddress<AF_INET, 4>(host) || IsDnsName(host);
}

bool IsProxyPort(std::string_view port) { return ParsePort(port).has_value(); }

}  // namespace quor::proxy_settings
