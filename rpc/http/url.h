// URL splitting for proxy and broker addresses: a small scanner that knows only the delimiters
// of scheme, user information, host, port, path, query and fragment. It decodes nothing.
//   ParseUrl(L"HTTP://user:pw@Proxy:3128/a?b#c", true)
//     -> scheme "http", credentials "user:pw", host "proxy", port 3128, path "/a", query "b",
//        fragment "c"
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/text/string_view.h"

namespace quor::communication {

struct UrlParts {
  std::wstring scheme;                      // lower-cased; empty when the text has none
  std::optional<std::wstring> credentials;  // raw user information, only when non-empty
  std::wstring host;  // lower-cased ("[::1]" for IPv6); empty only for file URLs
  std::optional<std::uint64_t> port;        // only when a port is written
  std::wstring path;                        // starts with "/"; "/" when absent
  std::wstring query;                       // without the "?"
  std::wstring fragment;                    // without the "#"

  friend bool operator==(const UrlParts&, const UrlParts&) = default;
};

// The one grammar of a host the run reads, wherever it reads one: a URL (ParseUrl), the update
// client's server address whose host its CONNECT asks for, and the CONNECT target the local
// SOCKS5 bridge is asked for. A host is an IPv6 literal in brackets as inet_pton reads it, or a
// name of letters and digits of any script (the platform locale decides), "-" and "_" in labels
// that single dots separate; one dot may end the name. Nothing else: no user information, "/",
// blank, control character, empty label or empty host. The narrow form reads UTF-8.
//   IsHost(L"update.example.") && IsHost(L"10.0.0.1") && IsHost(L"[::1]") && IsHost(L"пример.рф")
//   !IsHost(L"u@h") && !IsHost(L"h/p") && !IsHost(L"a b") && !IsHost(L"..") && !IsHost(L"::1")
bool IsHost(std::wstring_view host);
bool IsHost(std::string_view host);

// The host as a resolver or a SOCKS5 request takes it: an IPv6 literal without its brackets.
//   HostAddress(L"[::1]") == L"::1"      HostAddress(L"proxy.local") == L"proxy.local"
std::wstring HostAddress(std::wstring_view host);

// The parts of the URL, or nothing when it does not parse: a missing "://" or a malformed scheme
// (only when requireScheme), a host that IsHost refuses (file URLs may have an empty host), or a
// port that is not 1-65535 in decimal digits only (quor::ParsePort: "+80", " 80", "80x" and "0"
// do not parse). An IPv6 literal keeps its brackets in `host`. For the scheme "file" everything
// after the host is the path.
std::optional<UrlParts> ParseUrl(StringView url, bool requireScheme);

// The scanner behind ParseUrl, writing into the caller's strings (passed empty). port becomes
// UINT64_MAX when the URL has none; credentials and query are emptied and path is "/" on entry.
// Returns false when the text does not parse; the fields are then of no use.
bool SplitUrl(StringView url, std::wstring& scheme, std::wstring& credentials, std::wstring& host,
              std::uint64_t& port, std::wstring& path, std::wstring& query,
              std::wstring& fragment, bool requireScheme);

}  // namespace quor::communication
