// Standard-stream operators of optional-value arrays: narrow streams carry the text form in
// Windows-1251, wide streams carry it unchanged. Reading takes one white-space delimited word.
#pragma once

#include <boost/uuid/uuid.hpp>
#include <iosfwd>
#include <string>

#include "core/text/opt_array.h"

namespace quor {

// Writes the array's text, encoded in Windows-1251 (a character it cannot hold throws
// EncodeException), inserted like a string: the stream's width and fill apply.
std::ostream& operator<<(std::ostream& os, const OptArray<std::wstring>& items);
std::ostream& operator<<(std::ostream& os, const OptArray<long>& items);
std::ostream& operator<<(std::ostream& os, const OptArray<boost::uuids::uuid>& items);
std::ostream& operator<<(std::ostream& os, const OptArray<bool>& items);
std::ostream& operator<<(std::ostream& os, const OptArray<double>& items);

// Reads one word, decodes it from Windows-1251 and converts it; the array is replaced only when
// the conversion succeeds. A stream with no word left leaves the array as it was.
std::istream& operator>>(std::istream& is, OptArray<std::wstring>& items);
std::istream& operator>>(std::istream& is, OptArray<long>& items);
std::istream& operator>>(std::istream& is, OptArray<boost::uuids::uuid>& items);
std::istream& operator>>(std::istream& is, OptArray<bool>& items);
std::istream& operator>>(std::istream& is, OptArray<double>& items);

std::wistream& operator>>(std::wistream& is, OptArray<std::wstring>& items);
std::wistream& operator>>(std::wistream& is, OptArray<long>& items);
std::wistream& operator>>(std::wistream& is, OptArray<boost::uuids::uuid>& items);
std::wistream& operator>>(std::wistream& is, OptArray<bool>& items);
std::wistream& operator>>(std::wistream& is, OptArray<double>& items);

// Empties text, then appends everything the stream still holds (4096-byte reads until one
// delivers nothing) and clears the stream's state flags.
void ReadAll(std::istream& is, std::string& text);

}  // namespace quor
