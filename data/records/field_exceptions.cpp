/*
 * Raises the errors of the field model. The raisers generated by the macro and the two written by
 * hand pass their text to RaiseField, which logs or decorates it and then throws the class it was
 * instantiated for. The template's body lives here, so an exception class needs an explicit
 * instantiation in this source before callers elsewhere can link.
 */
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

// A class may stand in the list once: a second entry would repeat its explicit instantiation,
// which the language forbids.
#define QUOR_FIELD_RAISER(Raiser, Class, Mode)                                        \
  template void detail::RaiseField<Class>(int, std::wstring&&, detail::FieldRaise); \
  void Raiser(int code, StringView details) {                                      \
    detail::RaiseField<Class>(code, details.str(), detail::FieldRaise::Mode);      \
  }
QUOR_FIELD_RAISERS(QUOR_FIELD_RAISER)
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
