// URL splitting for proxy and broker addresses: a small scanner that knows only the delimiters
// of scheme, user information, host, port, path, query and fragment. It decodes nothing.
//   ParseUrl(L"HTTP://user:pw@Proxy:3128/a?b#c", true)
//     -> scheme "http", credentials "user:pw", host "proxy", port 3128, path "/a", query "b",
//        fragment "c"
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/text/string_view.h"

namespace quor::communication {

struct UrlParts {
  std::wstring scheme;                      // lower-cased; empty when the text has none
  std::optional<std::wstring> credentials;  // raw user information, only when non-empty
  std::wstring host;                        // lower-cased; empty only for file URLs
  std::optional<std::uint64_t> port;        // only when a port is written
  std::wstring path;                        // starts with "/"; "/" when absent
  std::wstring query;                       // without the "?"
  std::wstring fragment;                    // without the "#"

  friend bool operator==(const UrlParts&, const UrlParts&) = default;
};

// The parts of the URL, or nothing when it does not parse: a missing "://" or a malformed scheme
// (only when requireScheme), an empty host or one with characters other than letters, digits,
// "-", "." and "_" (file URLs may have an empty host), or a port that is not 1-65535 in decimal
// digits only (quor::ParsePort: "+80", " 80", "80x" and "0" do not parse). For the scheme "file" everything after the host is the path.
std::optional<UrlParts> ParseUrl(StringView url, bool requireScheme);

// The scanner behind ParseUrl, writing into the caller's strings (passed empty). port becomes
// UINT64_MAX when the URL has none; credentials and query are emptied and path is "/" on entry.
// Returns false when the text does not parse; the fields are then of no use.
bool SplitUrl(StringView url, std::wstring& scheme, std::wstring& credentials, std::wstring& host,
              std::uint64_t& port, std::wstring& path, std::wstring& query,
              std::wstring& fragment, bool requireScheme);

}  // namespace quor::communication
