// The RPC type system's errors. Each is raised one way: its details text is written to the log as
// an ERROR record, then it is thrown with code -1 and the translated internal-error sentence.
//   ThrowRPCObjectParseExceptionFormat(L"Поле %1% не найдено", name);
#pragma once

#include <string>
#include <typeinfo>
#include <vector>

#include "core/text/exception.h"
#include "core/text/format.h"
#include "core/text/string_view.h"
#include "data/records/field_type_names.h"

namespace quor {

// An unsupported field type in the array form of a schema.
class RPCTypeSystemException : public Exception {
 public:
  using Exception::Exception;
  std::vector<const std::type_info*> TypeHierarchy() const override;
};

// Primary-key errors, a hierarchy value at protocol 3 and later, an unsupported field type in the
// object form of a schema.
class RPCObjectParseException : public Exception {
 public:
  using Exception::Exception;
  std::vector<const std::type_info*> TypeHierarchy() const override;
};

[[noreturn]] void ThrowRPCTypeSystemException(StringView details);
// "Неизвестная константа типа поля." as RPCTypeSystemExceptionConversionMap.
[[noreturn]] void ThrowFieldTypeNotInTable();
[[noreturn]] void ThrowRPCObjectParseException(StringView details);

template <class... Args>
[[noreturn]] void ThrowRPCObjectParseExceptionFormat(StringView format, const Args&... args) {
  ThrowRPCObjectParseException(Format(format, args...));
}

}  // namespace quor
