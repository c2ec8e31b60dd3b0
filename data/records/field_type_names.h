// The display names of field types in record schemas ("Число целое", "Деньги", ...), looked up by
// type id; an id without a name raises RPCTypeSystemExceptionConversionMap.
//   FieldTypeDisplayName(FieldType::Money) == L"Деньги"
#pragma once

#include <string>
#include <typeinfo>
#include <vector>

#include "core/text/exception.h"
#include "core/text/string_view.h"

namespace quor {

// A field type id that the schema's type-name table does not know.
class RPCTypeSystemExceptionConversionMap : public Exception {
 public:
  using Exception::Exception;
  std::vector<const std::type_info*> TypeHierarchy() const override;
};

// Logs "Неизвестная константа типа поля." and raises RPCTypeSystemExceptionConversionMap (code
// -1, the translated internal-error sentence) for an id outside the table.
StringView FieldTypeDisplayName(int type);

}  // namespace quor
