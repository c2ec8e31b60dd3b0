// MaskSecrets: a copy of a JSON value fit for a log line, with every "password" member hidden.
#pragma once

#include "core/values/any_value.h"

namespace quor {

// The value with the value of every object member named "password", at any depth (inside arrays
// too), replaced by the text "***".
//   MaskSecrets({"login":"u","password":"p"}) -> {"login":"u","password":"***"}
AnyValue MaskSecrets(const AnyValue& value);

}  // namespace quor
