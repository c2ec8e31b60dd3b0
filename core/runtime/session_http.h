// The HTTP pieces a session carries: its header pack, the cookie record and the parsing of
// "Cookie" header values, and the method registry's call-depth counter. These are the least forms
// the session needs; the RPC layer builds on the same interface.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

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

namespace detail {
// Receives the values stored under one header name, one call per value.
class AbstractHttpHeadersValuesIterator {
 public:
  virtual ~AbstractHttpHeadersValuesIterator() = default;
  virtual void OnValue(StringView value) = 0;
};
}  // namespace detail

// HTTP headers in storage order; names compare without regard to case.
class HttpHeadersPack {
 public:
  void Add(std::wstring name, std::wstring value);
  // The first value of the header, empty when absent.
  StringView Find(StringView name) const;
  void ForEachValue(StringView name, detail::AbstractHttpHeadersValuesIterator& iterator) const;
  bool Empty() const noexcept { return headers_.empty(); }

 private:
  std::vector<std::pair<std::wstring, std::wstring>> headers_;
};

// One "Cookie" header value: pieces split at ';', each at its first '=' into a trimmed name and
// value; a later piece of the same name replaces an earlier one. Empty pieces are skipped.
template <>
struct DeStringify<std::map<std::wstring, Cookie>> {
  static std::map<std::wstring, Cookie> FromString(const StringView& text);
};

namespace detail {
// The method registry's call-depth counter of the current execution context (per thread here).
int& CurrentCallDepth();
}  // namespace detail

}  // namespace quor
