// UUID text forms (canonical 8-4-4-4-12 and compact 32 digits), the strict parser and the
// time-ordered (version 7) and random (version 4) generators.
#pragma once

#include <boost/uuid/uuid.hpp>
#include <string>

#include "core/text/from_string.h"
#include "core/text/string_view.h"

namespace quor {

inline constexpr std::size_t kUuidTextSize = 36;
inline constexpr std::size_t kUuidCompactTextSize = 32;

// Writes the 36 lowercase canonical characters into buffer (no terminator) and returns them.
//   ToString(uuid, buf) == L"01234567-89ab-cdef-0123-456789abcdef"
StringView ToString(const boost::uuids::uuid& id, wchar_t* buffer);
std::wstring ToWString(const boost::uuids::uuid& id);
// The 32 lowercase digits without dashes.
StringView ToCompactString(const boost::uuids::uuid& id, wchar_t* buffer);
std::wstring ToCompactWString(const boost::uuids::uuid& id);

// Accepts 32 hex digits or the 8-4-4-4-12 form, either optionally in braces, digits in any case.
// Anything else throws quor::Exception "invalid uuid string: <text>".
boost::uuids::uuid ParseUuid(StringView text);
boost::uuids::uuid ParseUuid(const std::wstring& text);
boost::uuids::uuid ParseUuid(const wchar_t* text);

// A new version 7 UUID: milliseconds since the Unix epoch in the first six bytes, then random
// bits, so identifiers made at least a millisecond apart sort by time. Throws the internal error
// when the system gives no random bytes.
boost::uuids::uuid GenerateUuid();
// A new version 4 (random) UUID; throws as GenerateUuid does.
boost::uuids::uuid GenerateRandomUuid();

namespace detail {
// The random source of the generators: getrandom(2) unless a test puts a failing one in its
// place. Returns the previous source.
using RandomFill = long (*)(void* buffer, std::size_t size, unsigned flags);
RandomFill SetUuidRandomSource(RandomFill fill) noexcept;
}  // namespace detail

template <>
struct DeStringify<boost::uuids::uuid> {
  static boost::uuids::uuid FromString(const StringView& text) { return ParseUuid(text); }
};

}  // namespace quor
