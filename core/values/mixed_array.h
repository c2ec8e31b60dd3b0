// quor::MixedArray, the ordered array of dynamic values behind Array values: copies share their
// elements and copy them on the first change; reads and writes the JSON array form. The class is
// defined in detail/containers.h, as values hold it in place; this header gives it whole.
#pragma once

#include <string>
#include <typeinfo>
#include <vector>

#include "core/text/exception.h"
#include "core/values/any_value.h"

namespace quor {

// An index not below the size: "Индекс массива находится за пределами допустимых значений: 3.
// Размер: 3".
class MixedArrayIndexOutOfRangeException : public Exception {
 public:
  explicit MixedArrayIndexOutOfRangeException(std::wstring&& details);
  std::vector<const std::type_info*> TypeHierarchy() const override;
};

// Text that is not a JSON array; carries the complete parse error text.
class MixedArrayBadStringException : public Exception {
 public:
  explicit MixedArrayBadStringException(std::wstring&& text);
  std::vector<const std::type_info*> TypeHierarchy() const override;
};

}  // namespace quor
