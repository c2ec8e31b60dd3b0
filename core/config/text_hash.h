// The platform's hash of a wide text, used to bucket parameter names and translation keys.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/text/string_view.h"

namespace quor {

// h = h * 65599 + c over the characters (each sign-extended to 64 bits), then h ^ (h >> 16).
//   TextHash(L"") == 0;  TextHash(L"a") == 97
constexpr std::uint64_t TextHash(std::wstring_view text) noexcept {
  std::uint64_t h = 0;
  for (wchar_t c : text) {
    h = h * 65599u + static_cast<std::uint64_t>(static_cast<std::int64_t>(c));
  }
  return h ^ (h >> 16);
}

// The hasher of name tables; transparent, so a table keyed by std::wstring is searched by a view
// without making a string.
struct TextHasher {
  using is_transparent = void;
  std::size_t operator()(std::wstring_view text) const noexcept { return TextHash(text); }
  std::size_t operator()(const std::wstring& text) const noexcept { return TextHash(text); }
  std::size_t operator()(StringView text) const noexcept { return TextHash(text.sv()); }
};

}  // namespace quor
