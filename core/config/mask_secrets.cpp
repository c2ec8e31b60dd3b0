// Hiding password members of JSON values before they reach a log line.
#include "core/config/mask_secrets.h"

#include <string>
#include <utility>

#include "core/values/hash_table.h"
#include "core/values/mixed_array.h"

namespace quor {

AnyValue MaskSecrets(const AnyValue& value) {
  switch (value.Type()) {
    case AnyValue::ValueType::Object: {
      HashTable masked;
      for (const auto& [key, member] : value.GetObject()) {
        masked.Set(std::wstring(key), key == L"password" ? AnyValue(L"***") : MaskSecrets(member));
      }
      return AnyValue(std::move(masked));
    }
    case AnyValue::ValueType::Array: {
      MixedArray masked;
      for (const AnyValue& item : value.GetArray()) masked.Add(MaskSecrets(item));
      return AnyValue(std::move(masked));
    }
    default:
      return value;
  }
}

}  // namespace quor
