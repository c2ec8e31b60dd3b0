// Formatter argument kinds for Boost types (uuids, paths, error codes, optionals). Kept apart
// from format.h so that the formatter's own header stays free of Boost; include this one where
// such values are formatted. Formatting a path needs Boost.Filesystem at link time.
#pragma once

#include <boost/filesystem/path.hpp>
#include <boost/optional/optional.hpp>
#include <boost/system/error_code.hpp>
#include <boost/uuid/uuid.hpp>
#include <optional>
#include <string>

#include "core/text/allocator.h"
#include "core/text/encoding.h"
#include "core/text/format.h"
#include "core/text/uuid.h"

namespace quor {

// The 36-character canonical form, lowercase: 01234567-89ab-cdef-0123-456789abcdef
inline void ToString(const boost::uuids::uuid& id, Allocator<wchar_t>& out) {
  ToString(id, out.Ensure(out.start + kUuidTextSize) + out.start);
  out.end = out.start + kUuidTextSize;
}

// The path as wide text, converted by the path's own code conversion.
inline void ToString(const boost::filesystem::path& path, Allocator<wchar_t>& out) {
  ToString(path.wstring(), out);
}

// Boost's description: the message, then category and value in square brackets,
// e.g. "No such file or directory [system:2]"; decoded as UTF-8 with U+FFFD.
inline void ToString(const boost::system::error_code& code, Allocator<wchar_t>& out) {
  static constexpr wchar_t kReplacement = 0xFFFD;
  std::string text = code.message();
  text += " [";
  text += code.category().name();
  text += ':';
  text += std::to_string(code.value());
  text += ']';
  StringEncoder::DecodeUtf8(out, text.data(), text.size(), &kReplacement);
}

// The value, or "null" when empty.
template <class T, class C>
void ToString(const boost::optional<T>& value, Allocator<C>& out) {
  if (value) {
    ToString(*value, out);
  } else {
    detail::WriteNull(out);
  }
}

}  // namespace quor
