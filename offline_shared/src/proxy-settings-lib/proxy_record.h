// The proxy settings library's flat proxy record and the proxy URL texts it is read from and
// written to (the value of HTTP_PROXY, the URL of an InternetProxy).
//   ParseProxyUrl(L"socks5h://u:p@10.0.0.1:1080/")
//     -> {SOCKS5_HOSTNAME, url "10.0.0.1", port "1080", login "u", password "p"}
//   ToInternetProxy({ProxyType::HTTP, L"10.0.0.5", L"3128", L"", L""}).url == L"10.0.0.5:3128"
//   HostFromUrl(L"http://[::1]:8080") == L"[::1]"   PortFromUrl(L"[::1]:8080") == L"8080"
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "rpc/http/internet_proxy.h"

namespace quor::proxy_settings {

// The values are the InternetProxy type numbers.
enum ProxyType : std::int32_t {
  HTTP = 0,             // also every scheme other than the two below
  SOCKS5 = 5,           // socks5
  SOCKS5_HOSTNAME = 7,  // socks5h: the proxy resolves host names
};

// "HTTP" for 0, "SOCKS5_HOSTNAME" for 7, "SOCKS5" for any other value.
const wchar_t* ProxyTypeText(std::int32_t type) noexcept;

struct ProxyRecord {
  std::int32_t type = HTTP;
  std::wstring url;  // the host alone: no scheme, port or credentials
  std::wstring port;  // as written, possibly empty
  std::wstring login;
  std::wstring password;
  // Only a copy carries it: every constructor leaves it off.
  bool autoconfig = false;

  ProxyRecord() = default;
  ProxyRecord(std::int32_t type, std::wstring url, std::wstring port, std::wstring login,
              std::wstring password);
  // Host and port taken from the address ("host:port", with or without a scheme).
  ProxyRecord(std::int32_t type, const std::wstring& address, std::wstring login,
              std::wstring password);

  // Autoconfig off and no host.
  bool IsEmpty() const noexcept { return !autoconfig && url.empty(); }
  // Empty without a host; the host alone without a port; else "host:port".
  std::wstring Address() const;

  friend bool operator==(const ProxyRecord&, const ProxyRecord&) = default;
};

// The record of an InternetProxy: its type, host and port from its URL (any scheme and any
// credentials written before the host dropped; the credentials travel in their own fields),
// its login and password.
ProxyRecord FromInternetProxy(const communication::InternetProxy& proxy);
// An InternetProxy whose URL is the record's Address(), without a scheme.
communication::InternetProxy ToInternetProxy(const ProxyRecord& record);

// A proxy URL as HTTP_PROXY holds it: "[scheme://][login[:password]@]host[:port][/]". An empty
// text gives the default record; one trailing "/" is dropped, anything else after the port stays
// in the port text.
ProxyRecord ParseProxyUrl(const std::wstring& text);

// The text before and after the first separator. Not found: (text, "") when wholeToFirst, else
// ("", text). An empty separator is found at the start.
std::pair<std::wstring, std::wstring> SplitOnce(const std::wstring& text,
                                                const std::wstring& separator, bool wholeToFirst);
// What follows the first "://", or the whole text.
std::wstring StripScheme(const std::wstring& text);
// The host and the port of StripScheme(text): split at the first colon, except that a host in
// brackets (an IPv6 literal) keeps its brackets and ends at the closing one.
std::wstring HostFromUrl(const std::wstring& text);
std::wstring PortFromUrl(const std::wstring& text);

}  // namespace quor::proxy_settings
