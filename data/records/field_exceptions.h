// The errors of the record and field model: one class per kind of misuse, all rooted in
// FieldLogicException, all carrying code -1 and the translated internal-error sentence as their
// user message. Each class has one raiser; raisers log the details as an ERROR record before
// throwing, except the decorated ones, which put the thread's described actions in front of the
// details instead and log nothing.
//   ThrowFieldNotWritable(-1, L"Запрещена запись данных в поле!");
//   ThrowValueIsOutOfRange(L"Индекс %1% выходит за пределы количества полей записи: %2%", 7u, 3u);
#pragma once

#include <string>
#include <utility>

#include "core/text/exception.h"
#include "core/text/format.h"
#include "core/text/string_view.h"

namespace quor {

class FieldLogicException : public Exception {
 public:
  FieldLogicException(int code, std::wstring details, std::wstring message)
      : Exception(code, std::move(details), std::move(message)) {}
};

#define QUOR_FIELD_EXCEPTION(Name)                  \
  class Name : public FieldLogicException {         \
   public:                                          \
    using FieldLogicException::FieldLogicException; \
  };
QUOR_FIELD_EXCEPTION(FieldReadNullException)
QUOR_FIELD_EXCEPTION(FieldNotWritableException)
QUOR_FIELD_EXCEPTION(FieldNotNullableException)
QUOR_FIELD_EXCEPTION(FieldUndefinedException)
QUOR_FIELD_EXCEPTION(FieldDataInvalidException)
QUOR_FIELD_EXCEPTION(FieldTypeMismatchException)
QUOR_FIELD_EXCEPTION(InvalidFieldFlagException)
QUOR_FIELD_EXCEPTION(FieldNameNotFoundException)
QUOR_FIELD_EXCEPTION(ValueIsOutOfRangeException)
QUOR_FIELD_EXCEPTION(InvalidCastFieldException)
QUOR_FIELD_EXCEPTION(InterfaceNotInitializedException)
QUOR_FIELD_EXCEPTION(InterfaceNoncopiableException)
QUOR_FIELD_EXCEPTION(FieldFormatInvalidTypeException)
QUOR_FIELD_EXCEPTION(InvalidFieldTypeException)
QUOR_FIELD_EXCEPTION(UnexpectedNullArgumentException)
QUOR_FIELD_EXCEPTION(RecordMustOwnFormatException)
#undef QUOR_FIELD_EXCEPTION

// The texts the cells raise.
inline constexpr wchar_t kFieldReadNullText[] = L"Чтение значения из пустого поля!";
inline constexpr wchar_t kFieldNotWritableText[] = L"Запрещена запись данных в поле!";
inline constexpr wchar_t kFieldNotNullableText[] = L"Поле нельзя задать NULL-значением!";
inline constexpr wchar_t kFieldDataInvalidText[] =
    L"Данные поля невалидны! Вероятно поле было уничтожено.";
inline constexpr wchar_t kInvalidFieldTypeText[] = L"Неверный идентификатор типа поля!";
inline constexpr wchar_t kUnexpectedNullArgumentText[] = L"Значение аргумента не должно быть NULL!";
inline constexpr wchar_t kFieldFormatInvalidTypeText[] = L"Неверный тип данных для формата поля!";

namespace detail {

// Which raise a class gets.
enum class FieldRaise { kLogged, kDecorated };

// Logs (or decorates) the details, translates the user sentence and throws E.
template <class E>
[[noreturn]] void RaiseField(int code, std::wstring&& details, FieldRaise mode);

// The formatter's result, reserved once: the pattern, every text argument's length and a fixed
// allowance for every other argument.
std::size_t FieldMessageReserve(StringView pattern);
inline std::size_t FieldArgumentReserve(const std::wstring& text) { return text.size(); }
inline std::size_t FieldArgumentReserve(StringView text) { return text.size(); }
inline std::size_t FieldArgumentReserve(const wchar_t*) { return 8; }
template <class T>
std::size_t FieldArgumentReserve(const T&) {
  return 20;
}

template <class... Args>
std::wstring FormatFieldMessage(StringView pattern, const Args&... args) {
  std::wstring text;
  text.reserve(FieldMessageReserve(pattern) + (std::size_t{0} + ... + FieldArgumentReserve(args)));
  FormatTo(text, pattern, args...);
  return text;
}

}  // namespace detail

// Every raiser with its class and mode, expanded here for the declarations and in the source for
// the definitions. The precision operations of field formats raise FieldFormatInvalidTypeException
// decorated; every other caller uses ThrowFieldFormatInvalidType.
#define QUOR_FIELD_RAISERS(X) \
  X(ThrowFieldReadNull, FieldReadNullException, kLogged) \
  X(ThrowFieldNotWritable, FieldNotWritableException, kLogged) \
  X(ThrowFieldNotNullable, FieldNotNullableException, kLogged) \
  X(ThrowFieldUndefined, FieldUndefinedException, kLogged) \
  X(ThrowFieldDataInvalid, FieldDataInvalidException, kLogged) \
  X(ThrowFieldTypeMismatch, FieldTypeMismatchException, kLogged) \
  X(ThrowFieldNameNotFound, FieldNameNotFoundException, kLogged) \
  X(ThrowValueIsOutOfRangeInternal, ValueIsOutOfRangeException, kLogged) \
  X(ThrowInvalidCastField, InvalidCastFieldException, kLogged) \
  X(ThrowInterfaceNotInitialized, InterfaceNotInitializedException, kLogged) \
  X(ThrowInterfaceNoncopiable, InterfaceNoncopiableException, kLogged) \
  X(ThrowInvalidFieldType, InvalidFieldTypeException, kLogged) \
  X(ThrowUnexpectedNullArgument, UnexpectedNullArgumentException, kLogged) \
  X(ThrowFieldFormatInvalidTypeDecorated, FieldFormatInvalidTypeException, kDecorated) \
  X(ThrowRecordMustOwnFormat, RecordMustOwnFormatException, kDecorated)

// One raiser per class: (code, details) raises that text as it is; (pattern, arguments...)
// formats "%1%".."%N%" with the arguments and raises with code -1.
#define QUOR_FIELD_RAISER(Raiser, Class, Mode)                                            \
  [[noreturn]] void Raiser(int code, StringView details);                                 \
  template <class First, class... Rest>                                                   \
  [[noreturn]] void Raiser(StringView pattern, const First& first, const Rest&... rest) { \
    detail::RaiseField<Class>(-1, detail::FormatFieldMessage(pattern, first, rest...),   \
                              detail::FieldRaise::Mode);                                  \
  }
QUOR_FIELD_RAISERS(QUOR_FIELD_RAISER)
#undef QUOR_FIELD_RAISER

// Logged, code -1.
[[noreturn]] void ThrowFieldFormatInvalidType(StringView details);

// The two-value form of the record model: "%1%" and "%2%" filled, code -1, logged.
template <class A, class B>
[[noreturn]] void ThrowValueIsOutOfRange(StringView pattern, const A& first, const B& second) {
  ThrowValueIsOutOfRangeInternal(pattern, first, second);
}

// Formats the message with the flag number and raises InvalidFieldFlagException, code -1.
//   ThrowInvalidFieldFlag(L"Недопустимый пользовательский флаг поля (%1%)!", 8);
[[noreturn]] void ThrowInvalidFieldFlag(StringView pattern, unsigned char flag);

}  // namespace quor
