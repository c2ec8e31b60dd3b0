/*
 * Converts proxy addresses between typed text, the record with separate host and port, and the
 * HTTP layer's form with one URL. All the parsing rests on SplitOnce(), which cuts at the first
 * separator and lets the caller choose which half gets a text without one. Text passes through
 * scheme, credentials, then host and port, in that order, as each step relies on the earlier parts
 * being gone.
 */
#include "offline_shared/src/proxy-settings-lib/proxy_record.h"

#include "core/text/compare.h"

namespace quor::proxy_settings {

namespace {

// (host, port) of a text without a scheme.
std::pair<std::wstring, std::wstring> SplitHostPort(const std::wstring& hostPort) {
  if (!hostPort.empty() && hostPort.front() == L'[') {
    // An IPv6 literal: its colons belong to the host.
    const std::size_t close = hostPort.find(L']');
    // In "[::1]:3128" the bracket closes at index 4 with a colon after it, which gives "[::1]" and
    // "3128"; the host keeps its brackets.
    if (close != std::wstring::npos && close + 1 < hostPort.size() &&
        hostPort[close + 1] == L':') {
      return {hostPort.substr(0, close + 1), hostPort.substr(close + 2)};
    }
    if (close != std::wstring::npos) return {hostPort, std::wstring()};
  }
  // Without a colon the whole text is the host and the port stays empty.
  return SplitOnce(hostPort, L":", true);
}

bool SchemeIs(const std::wstring& scheme, const wchar_t* name) {
  return EqualsNoCase(scheme, name, std::char_traits<wchar_t>::length(name));
}

}  // namespace

const wchar_t* ProxyTypeText(std::int32_t type) noexcept {
  if (type == HTTP) return L"HTTP";
  if (type == SOCKS5_HOSTNAME) return L"SOCKS5_HOSTNAME";
  // Any value other than the two above reads as SOCKS5.
  return L"SOCKS5";
}

ProxyRecord::ProxyRecord(std::int32_t type, std::wstring url, std::wstring port,
                         std::wstring login, std::wstring password)
    : type(type),
      url(std::move(url)),
      port(std::move(port)),
      login(std::move(login)),
      password(std::move(password)) {}

ProxyRecord::ProxyRecord(std::int32_t type, const std::wstring& address, std::wstring login,
                         std::wstring password)
    : ProxyRecord(type, HostFromUrl(address), PortFromUrl(address), std::move(login),
                  std::move(password)) {}

std::wstring ProxyRecord::Address() const {
  // Without a host the address is empty even if a port is set, so ":3128" never comes out.
  if (url.empty()) return {};
  if (port.empty()) return url;
  return url + L":" + port;
}

ProxyRecord FromInternetProxy(const communication::InternetProxy& proxy) {
  // Credentials written into the URL are not the proxy's host.
  const std::wstring hostPort = SplitOnce(StripScheme(proxy.url), L"@", false).second;
  return ProxyRecord(proxy.type, hostPort, proxy.login, proxy.password);
}

communication::InternetProxy ToInternetProxy(const ProxyRecord& record) {
  return communication::InternetProxy{record.Address(), record.login, record.password,
                                      record.type};
}

ProxyRecord ParseProxyUrl(const std::wstring& text) {
  if (text.empty()) return ProxyRecord();
  std::wstring copy = text;
  if (copy.back() == L'/') copy.pop_back();
  const auto [scheme, rest] = SplitOnce(copy, L"://", false);
  const auto [credentials, hostPort] = SplitOnce(rest, L"@", false);
  std::wstring login;
  std::wstring password;
  if (!credentials.empty()) std::tie(login, password) = SplitOnce(credentials, L":", true);
  std::int32_t type = HTTP;
  if (SchemeIs(scheme, L"socks5")) {
    type = SOCKS5;
  } else if (SchemeIs(scheme, L"socks5h")) {
    type = SOCKS5_HOSTNAME;
  }
  return ProxyRecord(type, hostPort, std::move(login), std::move(password));
}

std::pair<std::wstring, std::wstring> SplitOnce(const std::wstring& text,
                                                const std::wstring& separator,
                                                bool wholeToFirst) {
  const std::size_t at = text.find(separator);
  if (at == std::wstring::npos) {
    // "host" split at ":" with true gives "host" and nothing; split at "://" with false it gives
    // nothing and "host", since there the optional part comes first.
    if (wholeToFirst) return {text, std::wstring()};
    return {std::wstring(), text};
  }
  return {text.substr(0, at), text.substr(at + separator.size())};
}

std::wstring StripScheme(const std::wstring& text) { return SplitOnce(text, L"://", false).second; }

std::wstring HostFromUrl(const std::wstring& text) { return SplitHostPort(StripScheme(text)).first; }

std::wstring PortFromUrl(const std::wstring& text) {
  return SplitHostPort(StripScheme(text)).second;
}

}  // namespace quor::proxy_settings
