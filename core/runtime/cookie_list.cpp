// Splitting "Cookie" header values into named cookies.
#include "core/runtime/cookie_list.h"

#include <string_view>

#include "core/text/trim.h"

namespace quor {

namespace detail {

void ForEachCookiePair(StringView text, void (*pair)(void*, StringView, StringView),
                       void* context) {
  const std::wstring_view all = text.sv();
  std::size_t at = 0;
  while (at < all.size()) {
    std::size_t end = all.find(L';', at);
    // Without this clamp, the step past the segment's end would wrap npos + 1 to 0 and scan the
    // text again forever.
    if (end == std::wstring_view::npos) end = all.size();
    const std::wstring_view segment = all.substr(at, end - at);
    const std::size_t equals = segment.find(L'=');
    // With no '=', equals is npos and substr takes the whole segment, so "b" is all name.
    const StringView name = Trim(StringView(segment.substr(0, equals)));
    const StringView value = equals == std::wstring_view::npos
                                 ? StringView()
                                 : Trim(StringView(segment.substr(equals + 1)));
    pair(context, name, value);
    at = end + 1;
  }
}

}  // namespace detail

CookieMap ParseCookieList(StringView text) {
  CookieMap cookies;
  ForEachCookiePair(text, [&cookies](StringView name, StringView value) {
    // operator[] creates a default record for a new name and finds the existing one for a repeat,
    // so "a=1; a=2" leaves one cookie holding "2".
    cookies[name.str()].value = value.str();
  });
  return cookies;
}

}  // namespace quor
