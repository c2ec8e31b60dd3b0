// Proxy and broker URLs as ParseUrl and SplitUrl split them: the input's first byte chooses
// whether a scheme is required, the rest is the URL, each byte one character, and a byte with its
// high bit set joins the next one into a character beyond Latin-1 (letters of other scripts).
#include "rpc/http/url.h"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

namespace quor::fuzz::url {

int TestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const bool require_scheme = (data[0] & 1) != 0;
  std::wstring text;
  for (std::size_t i = 1; i < size; ++i) {
    if (data[i] >= 0x80 && i + 1 < size) {
      text += static_cast<wchar_t>(((data[i] & 0x7F) << 8) | data[i + 1]);
      ++i;
    } else {
      text += static_cast<wchar_t>(data[i]);
    }
  }
  const std::optional<communication::UrlParts> parts =
      communication::ParseUrl(text, require_scheme);
  std::wstring scheme, credentials, host, path, query, fragment;
  std::uint64_t port = 0;
  const bool split = communication::SplitUrl(text, scheme, credentials, host, port, path, query,
                                             fragment, require_scheme);
  if (split != parts.has_value()) __builtin_trap();
  if (!parts) return 0;
  if (parts->path.empty() || parts->path.front() != L'/') __builtin_trap();
  if (parts->host.empty() && parts->scheme != L"file") __builtin_trap();
  // A host of any URL but a file URL is of the run's one grammar of hosts.
  if (parts->scheme != L"file" && !communication::IsHost(std::wstring_view(parts->host))) {
    __builtin_trap();
  }
  if (parts->credentials && parts->credentials->empty()) __builtin_trap();
  if (parts->port) {
    // Only what the strict reader takes: 1-65535.
    if (*parts->port < 1 || *parts->port > 65535 || port != *parts->port) __builtin_trap();
  } else if (port != std::numeric_limits<std::uint64_t>::max()) {
    __builtin_trap();
  }
  return 0;
}

}  // namespace quor::fuzz::url
