// "Cookie" header values, UTF-8 decoded as a header value is read, into cookies by name.
#include <cstddef>
#include <cstdint>

#include "core/runtime/cookie_list.h"
#include "core/text/encoding.h"
#include "core/text/exception.h"

namespace quor::fuzz::cookies {

int TestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::wstring text =
      DecodeToString<Encoding::Utf8>(BinaryStringView(reinterpret_cast<const char*>(data), size),
                                     detail::BaseReplacePolicy<wchar_t>(L'\uFFFD'));
  try {
    const CookieMap cookies = ParseCookieList(text);
    std::size_t total = 0;
    for (const auto& [name, cookie] : cookies) total += name.size() + cookie.value.size();
    if (total > text.size()) __builtin_trap();
  } catch (const Exception&) {
  }
  return 0;
}

}  // namespace quor::fuzz::cookies
