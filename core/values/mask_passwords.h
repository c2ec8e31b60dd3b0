// Hiding passwords inside a dynamic value before it is quoted in an error or log text.
#pragma once

#include <string>

#include "core/values/any_value.h"

namespace quor {

// A copy with every object member named "password" set to "***" (at any depth) and, inside
// texts, every quoted value written after the word password and '=' replaced by '***'.
//   {"login":"u","password":5}        -> {"login":"u","password":"***"}
//   "user='u' password = 'p' port=1"  -> "user='u' password = '***' port=1"
AnyValue MaskPasswords(const AnyValue& value);

// The text scan alone.
std::wstring MaskPasswordsInText(StringView text);

}  // namespace quor
