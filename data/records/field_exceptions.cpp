#include "data/records/field_exceptions.h"

#include "core/text/error_context.h"
#include "core/text/error_log.h"
#include "core/text/internal_error_core.h"
#include "core/text/translate.h"

namespace quor {

namespace detail {

template <class E>
void RaiseField(int code, std::wstring&& details, FieldRaise mode) {
  if (mode == FieldRaise::kDecorated) {
    details = DescribeActions(details);
  } else {
    LogError(details);
  }
  throw E(code, std::move(details), lang::Translate(kInternalErrorMessage));
}

std::size_t FieldMessageReserve(StringView pattern) { return pattern.size(); }

}  // namespace detail

#define QUOR_FIELD_RAISER(Raiser, Class, Mode)                               \
  template void detail::RaiseField<Class>(int, std::wstring&&, detail::FieldRaise); \
  void Raiser(int code, StringView details) {                                \
    detail::RaiseField<Class>(code, details.str(), Mode);                    \
  }
QUOR_FIELD_RAISER(ThrowFieldReadNull, FieldReadNullException, detail::FieldRaise::kLogged)
QUOR_FIELD_RAISER(ThrowFieldNotWritable, FieldNotWritableException, detail::FieldRaise::kLogged)
QUOR_FIELD_RAISER(ThrowFieldNotNullable, FieldNotNullableException, detail::FieldRaise::kLogged)
QUOR_FIELD_RAISER(ThrowFieldUndefined, FieldUndefinedException, detail::FieldRaise::kLogged)
QUOR_FIELD_RAISER(ThrowFieldDataInvalid, FieldDataInvalidException, detail::FieldRaise::kLogged)
QUOR_FIELD_RAISER(ThrowFieldTypeMismatch, FieldTypeMismatchException, detail::FieldRaise::kLogged)
QUOR_FIELD_RAISER(ThrowFieldNameNotFound, FieldNameNotFoundException, detail::FieldRaise::kLogged)
QUOR_FIELD_RAISER(ThrowValueIsOutOfRangeInternal, ValueIsOutOfRangeException,
                  detail::FieldRaise::kLogged)
QUOR_FIELD_RAISER(ThrowInvalidCastField, InvalidCastFieldException, detail::FieldRaise::kLogged)
QUOR_FIELD_RAISER(ThrowInterfaceNotInitialized, InterfaceNotInitializedException,
                  detail::FieldRaise::kLogged)
QUOR_FIELD_RAISER(ThrowInterfaceNoncopiable, InterfaceNoncopiableException,
                  detail::FieldRaise::kLogged)
QUOR_FIELD_RAISER(ThrowInvalidFieldType, InvalidFieldTypeException, detail::FieldRaise::kLogged)
QUOR_FIELD_RAISER(ThrowUnexpectedNullArgument, UnexpectedNullArgumentException,
                  detail::FieldRaise::kLogged)
QUOR_FIELD_RAISER(ThrowFieldFormatInvalidTypeDecorated, FieldFormatInvalidTypeException,
                  detail::FieldRaise::kDecorated)
QUOR_FIELD_RAISER(ThrowRecordMustOwnFormat, RecordMustOwnFormatException,
                  detail::FieldRaise::kDecorated)
#undef QUOR_FIELD_RAISER

template void detail::RaiseField<InvalidFieldFlagException>(int, std::wstring&&,
                                                            detail::FieldRaise);

void ThrowFieldFormatInvalidType(StringView details) {
  detail::RaiseField<FieldFormatInvalidTypeException>(-1, details.str(),
                                                      detail::FieldRaise::kLogged);
}

void ThrowInvalidFieldFlag(StringView pattern, unsigned char flag) {
  detail::RaiseField<InvalidFieldFlagException>(
      -1, detail::FormatFieldMessage(pattern, static_cast<unsigned>(flag)),
      detail::FieldRaise::kLogged);
}

}  // namespace quor
