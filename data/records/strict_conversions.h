// Range-tested narrowing under the names the field code uses, and text-to-number conversions
// whose every failure is a DeStringifyError. All of them stand on CheckedCast and FromString.
//   CheckedIntCast(2147483647L) == 2147483647;   CheckedIntCast(2147483648L) throws
//   DeStringifyInt32(L"3000000000") throws DeStringifyError with the overflow text
#pragma once

#include <string>

#include "core/text/from_string.h"

namespace quor {

inline int CheckedIntCast(long value) { return CheckedCast<int>(value); }
inline signed char NarrowToInt8(int value) { return CheckedCast<signed char>(value); }
inline short NarrowToInt16(int value) { return CheckedCast<short>(value); }
// Only the integers a float holds exactly: -2^24..2^24.
inline float NarrowToFloat(long value) { return CheckedCast<float>(value); }

long DeStringifyInt64(const std::wstring& text);
unsigned long DeStringifyUInt64(const std::wstring& text);
double DeStringifyDouble(const std::wstring& text);
// The 64-bit conversion, then CheckedIntCast; an overflow arrives as DeStringifyError.
int DeStringifyInt32(const std::wstring& text);

}  // namespace quor
