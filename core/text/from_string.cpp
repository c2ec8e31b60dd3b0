// The conversion error, the scalar conversion rules and the overflow text of CheckedCast.
#include "core/text/from_string.h"

#include <cstdio>
#include <cwchar>

#include "core/text/char_class.h"
#include "core/text/encoding.h"
#include "core/text/format.h"
#include "core/text/number_prefix.h"

namespace quor {

namespace {

// Converts text to scalars by strict rules and builds the errors for text that does not fit.
// Integers are first read at 64 bits by ConvertInt64 or ConvertUInt64, then narrowed by
// NarrowConverted for the smaller types. Rejected text ends in ThrowDeStringifyError, which names
// the wanted type, and a failed narrowing is turned into the same error class. Numbers must fill
// the whole text, while bool looks at the first character alone.
constexpr StringLiteral kBoolName(L"Bool");
constexpr StringLiteral kInt64Name(L"Int64");
constexpr StringLiteral kUInt64Name(L"UInt64");
constexpr StringLiteral kDoubleName(L"Double");
constexpr StringLiteral kPointerName(L"указатель");

constexpr StringLiteral kRejectedHead(L"Строка \"");
constexpr StringLiteral kRejectedTail(L"\" не может быть преобразована в ");

constexpr StringLiteral kOverflow(
    L"Выход за пределы допустимых значений! При конвертации значения %1%, произошло переполнение");

// The longest pointer text "%p" produces on this platform, "0x" and 16 digits.
constexpr std::size_t kMaxPointerText = 18;

// Both overloads read the first character, so callers must rule out empty text first.
bool StartsWithSpace(const StringView& text) { return IsSpace(text.data()[0]); }
bool StartsWithSpace(const BinaryStringView& text) {
  // The cast is needed because isspace is undefined for negative values, which a plain char of
  // 0x80 or more can have.
  return std::isspace(static_cast<unsigned char>(text.data()[0])) != 0;
}

template <class C>
long ConvertInt64(const BasicStringView<C>& text) {
  // The order matters: the empty test keeps StartsWithSpace from reading a character that is not
  // there.
  if (text.empty() || StartsWithSpace(text)) ThrowDeStringifyError(text, kInt64Name);
  std::size_t consumed = 0;
  const std::int64_t value = detail::ParseInt64Prefix(text, &consumed);
  // The number has to cover the text: "12a" has 3 characters, so a prefix of 2 is rejected. Text
  // without any number leaves consumed short as well.
  if (consumed != text.size()) ThrowDeStringifyError(text, kInt64Name);
  return value;
}

template <class C>
unsigned long ConvertUInt64(const BasicStringView<C>& text) {
  if (text.empty() || StartsWithSpace(text)) ThrowDeStringifyError(text, kUInt64Name);
  std::size_t consumed = 0;
  const std::uint64_t value = detail::ParseUInt64Prefix(text, &consumed);
  if (consumed != text.size()) ThrowDeStringifyError(text, kUInt64Name);
  // A minus sign is tolerated only in front of zero: "-0" gives 0, while "-5" is refused whatever
  // nonzero value the parser made of it.
  if (value != 0 && text.data()[0] == C('-')) ThrowDeStringifyError(text, kUInt64Name);
  return value;
}

// A narrowing after a text conversion fails as a conversion, not as a plain overflow.
template <class To, class From>
To NarrowConverted(From value) {
  try {
    return CheckedCast<To>(value);
  } catch (const Exception& error) {
    // Keeps the overflow text but changes the class, so callers need to catch only
    // DeStringifyError.
    detail::RethrowAsDeStringifyError(error);
  }
}

}  // namespace

DeStringifyError::DeStringifyError(int code, StringView details, StringView message)
    : Exception(code, details.str(), message.str()) {}

DeStringifyError::DeStringifyError(std::wstring&& details) : Exception(std::move(details)) {}

std::vector<const std::type_info*> DeStringifyError::TypeHierarchy() const {
  return AppendType<DeStringifyError>(Exception::TypeHierarchy());
}

void ThrowDeStringifyError(StringView text, StringView type_name) {
  std::wstring details;
  // The fixed pieces take 8 + 32 = 40 characters, so 64 spare ones let the message be built in one
  // allocation.
  details.reserve(text.size() + type_name.size() + 64);
  details.append(kRejectedHead.data(), kRejectedHead.size());
  details.append(text.data(), text.size());
  details.append(kRejectedTail.data(), kRejectedTail.size());
  details.append(type_name.data(), type_name.size());
  throw DeStringifyError(std::move(details));
}

// Widens the text for the message and hands over to the wide overload. Bytes that are not ASCII
// become U+FFFD, so that reporting one failure does not raise another.
void ThrowDeStringifyError(BinaryStringView text, StringView type_name) {
  const std::wstring wide =
      DecodeToString<Encoding::Ascii>(text, detail::BaseReplacePolicy<wchar_t>(L'\uFFFD'));
  ThrowDeStringifyError(StringView(wide), type_name);
}

namespace detail {

// Carries code, details and message over into a new object, so only the type of the error changes.
void RethrowAsDeStringifyError(const Exception& error) {
  throw DeStringifyError(error.ErrorCode(), error.Details(), error.Message());
}

// The "%1%" in kOverflow is a single digit, which the formatter reads without FromString. A longer
// index could lead back into the conversions that report their overflow here.
void ThrowCastOverflow(long long value) { throw Exception(Format(kOverflow, value)); }

void ThrowCastOverflow(unsigned long long value) { throw Exception(Format(kOverflow, value)); }

// Doubles are written in the general notation with 15 significant digits.
void ThrowCastOverflow(double value) { throw Exception(Format(kOverflow, value)); }

}  // namespace detail

// Only the first character decides: "true", "1" and "10" are true, "false" and "0.5" are false.
// Empty text, a leading space or any other character falls through to the error.
bool DeStringify<bool>::FromString(const StringView& text) {
  if (!text.empty()) {
    switch (text.data()[0]) {
      case L'0':
      case L'F':
      case L'f':
        return false;
      case L'1':
      case L'T':
      case L't':
        return true;
      default:
        break;
    }
  }
  ThrowDeStringifyError(text, kBoolName);
}

long DeStringify<long>::FromString(const StringView& text) { return ConvertInt64(text); }
long DeStringify<long>::FromString(const BinaryStringView& text) { return ConvertInt64(text); }

unsigned long DeStringify<unsigned long>::FromString(const StringView& text) {
  return ConvertUInt64(text);
}
unsigned long DeStringify<unsigned long>::FromString(const BinaryStringView& text) {
  return ConvertUInt64(text);
}

// Text that is no number fails in the 64-bit step, so its error names UInt64. "4294967296" passes
// that step, is one above the 32-bit maximum and fails in the narrowing with the overflow text.
unsigned int DeStringify<unsigned int>::FromString(const StringView& text) {
  return NarrowConverted<unsigned int>(ConvertUInt64(text));
}
unsigned int DeStringify<unsigned int>::FromString(const BinaryStringView& text) {
  return NarrowConverted<unsigned int>(ConvertUInt64(text));
}

int DeStringify<int>::FromString(const StringView& text) {
  return NarrowConverted<int>(ConvertInt64(text));
}

// "70000" is a valid Int64 but above 32767, so it fails in the narrowing.
short DeStringify<short>::FromString(const StringView& text) {
  return NarrowConverted<short>(ConvertInt64(text));
}

double DeStringify<double>::FromString(const StringView& text) {
  if (text.empty() || StartsWithSpace(text)) ThrowDeStringifyError(text, kDoubleName);
  std::size_t consumed = 0;
  const double value = detail::ParseDoublePrefix(text, &consumed);
  // "1.5x" is refused here, as the number covers 3 of its 4 characters.
  if (consumed == 0 || consumed != text.size()) ThrowDeStringifyError(text, kDoubleName);
  return value;
}

void* DeStringify<void*>::FromString(const StringView& text) {
  // Must come before the copy, since the buffer has room for 18 characters.
  if (text.size() > kMaxPointerText) ThrowDeStringifyError(text, kPointerName);
  // swscanf needs a terminated string, which a view does not promise; the zeroed extra element
  // supplies the terminator even for the longest text.
  wchar_t buffer[kMaxPointerText + 1] = {};
  std::wmemcpy(buffer, text.data(), text.size());
  void* pointer = nullptr;
  // A text with nothing to scan makes swscanf report end of input (negative); that is no
  // pointer either, so only a real conversion counts.
  if (std::swscanf(buffer, L"%p", &pointer) <= 0) ThrowDeStringifyError(text, kPointerName);
  return pointer;
}

}  // namespace quor
