// Small readers shared by the configuration document and the application entries.
#pragma once

#include <cstdint>

#include "core/values/any_value.h"
#include "core/values/hash_table.h"

namespace quor::shared::setup::web::detail {

inline const AnyValue& NullValue() {
  static const AnyValue null;
  return null;
}

// Members read "as values": an absent one reads as null, so a required one fails with the
// wrong-kind error rather than the key-not-found one.
inline const AnyValue& MemberOrNull(const HashTable& object, const wchar_t* key) {
  const AnyValue* value = object.TryGet(key);
  return value ? *value : NullValue();
}

// Integers stored in 32-bit fields keep the low 32 bits of the document's 64-bit value.
inline std::int32_t Low32(std::int64_t value) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
}

}  // namespace quor::shared::setup::web::detail
