// quor::HashTable, the associative array of dynamic values behind Object values: keys in code
// unit order, storage shared between copies and cloned on the first change; JSON object text.
// The class is defined in detail/containers.h, as values hold it in place; this header gives it
// whole.
#pragma once

#include <concepts>
#include <string>
#include <typeinfo>
#include <vector>

#include "core/text/allocator.h"
#include "core/text/exception.h"
#include "core/values/any_value.h"
#include "core/values/mixed_array.h"

namespace quor {

// A key that must exist is absent: "Ключ <key> не найден в ассоциативном массиве!".
class HashKeyNotFoundException : public Exception {
 public:
  explicit HashKeyNotFoundException(std::wstring&& details);
  std::vector<const std::type_info*> TypeHierarchy() const override;
};

// Text that is not a JSON object; carries the complete parse error text.
class HashTableBadStringException : public Exception {
 public:
  explicit HashTableBadStringException(std::wstring&& text);
  std::vector<const std::type_info*> TypeHierarchy() const override;
};

// The formatter's argument kind: a table prints its compact JSON text.
template <class T>
requires std::same_as<T, HashTable>
void ToString(const T& table, Allocator<wchar_t>& out) { table.WriteJson(out); }

}  // namespace quor
