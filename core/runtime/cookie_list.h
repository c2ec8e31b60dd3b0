// The cookie record and the parsing of "Cookie" header values into cookies by name.
//   ParseCookieList(L"a=1; b=2")  // {"a": "1", "b": "2"}
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <type_traits>

#include "core/text/from_string.h"
#include "core/text/string_view.h"

namespace quor {

// One cookie. Only the value is read in this system; a new record has the flag byte 1.
struct Cookie {
  std::wstring value;
  std::wstring path;
  std::wstring domain;
  std::optional<std::int64_t> max_age;
  std::uint16_t version = 0;
  std::wstring comment;
  std::optional<std::int64_t> expires;
  std::uint8_t flags = 1;
};

// Cookies by name; names compare code unit by code unit, so "a" and "A" are two cookies.
using CookieMap = std::map<std::wstring, Cookie>;

namespace detail {
// Calls pair(name, value) for each segment of the text: segments end at every ';' (a ';' at the
// very end opens none, so ";;" and a leading ';' give empty segments); a segment's first '='
// separates name and value (without one it is all name); both are trimmed of white space.
void ForEachCookiePair(StringView text, void (*pair)(void*, StringView, StringView), void* context);
}  // namespace detail

//   ForEachCookiePair(L"a=1;b", [](StringView name, StringView value) { ... });  // (a,1), (b,)
template <class Callback>
void ForEachCookiePair(StringView text, Callback&& callback) {
  detail::ForEachCookiePair(
      text,
      [](void* context, StringView name, StringView value) {
        (*static_cast<std::remove_reference_t<Callback>*>(context))(name, value);
      },
      &callback);
}

// The pairs as cookies: a later pair of a name replaces its value; only the value is set. An
// empty text gives no cookies; an empty name is a name like any other.
CookieMap ParseCookieList(StringView text);

template <>
struct DeStringify<CookieMap> {
  static CookieMap FromString(const StringView& text) { return ParseCookieList(text); }
};

}  // namespace quor
