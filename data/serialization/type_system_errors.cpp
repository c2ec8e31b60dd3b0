/*
 * The three throwing functions differ only in the exception type they hand to one shared template,
 * and none returns to its caller. Each TypeHierarchy override extends the base Exception's list
 * with its own class.
 */
#include "data/serialization/type_system_errors.h"

#include "core/text/error_log.h"
#include "core/text/internal_error_core.h"
#include "core/text/translate.h"

namespace quor {

namespace {

// E must be constructible from a code, the details and a translated message.
template <class E>
[[noreturn]] void LogAndThrow(StringView details) {
  // Logged before the throw, so the record remains even if a caller swallows the exception.
  LogError(details);
  throw E(-1, details.str(), lang::Translate(kInternalErrorMessage));
}

}  // namespace

std::vector<const std::type_info*> RPCTypeSystemException::TypeHierarchy() const {
  return AppendType<RPCTypeSystemException>(Exception::TypeHierarchy());
}

std::vector<const std::type_info*> RPCObjectParseException::TypeHierarchy() const {
  return AppendType<RPCObjectParseException>(Exception::TypeHierarchy());
}

void ThrowRPCTypeSystemException(StringView details) {
  LogAndThrow<RPCTypeSystemException>(details);
}

void ThrowFieldTypeNotInTable() {
  LogAndThrow<RPCTypeSystemExceptionConversionMap>(L"Неизвестная константа типа поля.");
}

void ThrowRPCObjectParseException(StringView details) {
  LogAndThrow<RPCObjectParseException>(details);
}

}  // namespace quor
