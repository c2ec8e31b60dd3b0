// Standard-stream operators of decimals and arrays of optional decimals: narrow streams carry
// their text in ASCII.
#pragma once

#include <iosfwd>

#include "core/text/opt_array.h"
#include "core/values/decimal.h"

namespace quor {

// The decimal's text, written unformatted (width and fill do not apply).
std::ostream& operator<<(std::ostream& os, const Decimal& value);
// Reads one white-space delimited word and parses it into the decimal (its set precision
// applies). Only the word is taken from the stream: what follows stays there.
std::istream& operator>>(std::istream& is, Decimal& value);
std::wistream& operator>>(std::wistream& is, Decimal& value);

// The array's text form in ASCII, inserted like a string (width and fill apply).
std::ostream& operator<<(std::ostream& os, const OptArray<Decimal>& items);
// Reads one word and converts it; the array is replaced only when the conversion succeeds.
std::istream& operator>>(std::istream& is, OptArray<Decimal>& items);
std::wistream& operator>>(std::wistream& is, OptArray<Decimal>& items);

}  // namespace quor
