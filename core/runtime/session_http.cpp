// Header pack, cookie parsing and the call-depth counter of the session.
#include "core/runtime/session_http.h"

#include "core/runtime/execution_context.h"
#include "core/text/compare.h"
#include "core/text/trim.h"

namespace quor {

void HttpHeadersPack::Add(std::wstring name, std::wstring value) {
  headers_.emplace_back(std::move(name), std::move(value));
}

StringView HttpHeadersPack::Find(StringView name) const {
  for (const auto& [key, value] : headers_)
    if (CompareNoCase(StringView(key), name) == 0) return StringView(value);
  return StringView();
}

void HttpHeadersPack::ForEachValue(StringView name,
                                   detail::AbstractHttpHeadersValuesIterator& iterator) const {
  for (const auto& [key, value] : headers_)
    if (CompareNoCase(StringView(key), name) == 0) iterator.OnValue(StringView(value));
}

std::map<std::wstring, Cookie> DeStringify<std::map<std::wstring, Cookie>>::FromString(
    const StringView& text) {
  std::map<std::wstring, Cookie> cookies;
  std::size_t at = 0;
  while (at <= text.size()) {
    std::size_t end = at;
    while (end < text.size() && text[end] != L';') ++end;
    const StringView piece(text.data() + at, end - at);
    std::size_t equals = 0;
    while (equals < piece.size() && piece[equals] != L'=') ++equals;
    const StringView name = Trim(StringView(piece.data(), equals));
    const StringView value =
        equals < piece.size()
            ? Trim(StringView(piece.data() + equals + 1, piece.size() - equals - 1))
            : StringView();
    if (!name.empty() || !value.empty()) cookies[name.str()].value = value.str();
    at = end + 1;
  }
  return cookies;
}

namespace detail {
namespace {
constexpr ExecutionContextKey kCallDepthKey = {{0x5c, 0x1d, 0x8a, 0x42, 0x0e, 0x77, 0x4b, 0x19,
                                                0x9e, 0x61, 0x2f, 0xd3, 0x08, 0xb4, 0x55, 0x01}};
}  // namespace

int& CurrentCallDepth() { return PerExecutionContext<int, kCallDepthKey>(); }
}  // namespace detail

}  // namespace quor
