// Text forms of tri-state flag sets and their stream operators.
#include "core/text/flags.h"

#include <istream>
#include <ostream>

#include "core/text/encoding.h"
#include "core/text/exception.h"
#include "core/text/internal_error.h"
#include "core/text/internal_error_format.h"

namespace quor {

namespace {

// Converts a packed word of tri-state flags to and from its fixed text, its bracketed list, a
// vector of optional booleans and a single Tribool. FlagValue and SetFlag hold the bit arithmetic
// that these conversions share. The stream operators go through ToString and FromString, and the
// narrow ones also change between bytes and wide text. The value 3 raises an error in both text
// writers and in FromBits, while Get reports it as indeterminate.
constexpr wchar_t kInvalidFlagValue[] = L"Недопустимое значение флага!";
constexpr wchar_t kTextTooShort[] =
    L"Строка недостаточной длины для преобразования в массив флагов!";
constexpr wchar_t kInvalidFlagChar[] = L"Недопустимый формат символа для преобразования во флаг!";
constexpr wchar_t kListFlagOutOfRange[] = L"Выход флага за пределы допустимых значений!";
constexpr wchar_t kNotAFlagList[] = L"Строка [%1%] не может быть преобразована к набору флагов.";
constexpr wchar_t kListTooLong[] =
    L"В строке [%1%] обнаружен выход строкового представления флагов за пределы заданного "
    L"формата";

constexpr unsigned kUnset = 0, kFalse = 1, kTrue = 2, kInvalid = 3;

// Shifts flag k down to the lowest two bits and masks off the flags above it: bits 9 (binary 1001)
// with k 1 gives 9 >> 2 = 2, true. k must be below 32, since a shift by 64 is undefined.
unsigned FlagValue(std::uint64_t bits, unsigned k) {
  return static_cast<unsigned>(bits >> (2 * k)) & 3u;
}

// Clears the two bits before writing them, so a flag may be set twice and the last value wins.
// value must be 0 to 3, as a larger one would spill into the next flags. Both operands are widened
// first because the shift reaches 62.
void SetFlag(std::uint64_t& bits, unsigned k, unsigned value) {
  bits = (bits & ~(std::uint64_t{3} << (2 * k))) | (std::uint64_t{value} << (2 * k));
}

TriFlags ParseFixedForm(StringView text) {
  // Checked up front because the loop reads 32 characters without looking at the size again.
  if (text.size() < Flags::kCount) ThrowInternalError(kTextTooShort);
  std::uint64_t bits = 0;
  for (unsigned k = 0; k < Flags::kCount; ++k) {
    switch (text.data()[k]) {
      case L'?':
        // The word starts at 0, so an unset flag needs no write.
        break;
      case L'-':
        SetFlag(bits, k, kFalse);
        break;
      case L'+':
        SetFlag(bits, k, kTrue);
        break;
      default:
        ThrowInternalError(kInvalidFlagChar);
    }
  }
  return TriFlags{bits};
}

}  // namespace

void Flags::ToString(TriFlags flags, Allocator<wchar_t>& out) {
  // Ensure takes a size counted from the start of the buffer and returns the buffer itself, so
  // start is added on both sides.
  wchar_t* text = out.Ensure(out.start + kCount) + out.start;
  for (unsigned k = 0; k < kCount; ++k) {
    switch (FlagValue(flags.bits, k)) {
      case kUnset:
        text[k] = L'?';
        break;
      case kFalse:
        text[k] = L'-';
        break;
      case kTrue:
        text[k] = L'+';
        break;
      default:
        ThrowInternalError(kInvalidFlagValue);
    }
  }
  out.end = out.start + kCount;
}

TriFlags Flags::FromString(StringView text) {
  try {
    return ParseFixedForm(text);
  } catch (const DeStringifyError&) {
    // This handler has to stand first: DeStringifyError derives from Exception, and the next
    // handler would wrap it again.
    throw;
  } catch (const Exception& error) {
    detail::RethrowAsDeStringifyError(error);
  }
}

std::wstring Flags::ToListString(TriFlags flags, FlagIndexList dictionary) {
  std::wstring text(1, L'[');
  bool first = true;
  // With the dictionary {2, 0}, flag 0 true and flag 2 false, the result is "[false,true]". An
  // empty dictionary gives "[]".
  for (std::uint8_t index : dictionary) {
    if (!first) text.push_back(L',');
    first = false;
    // An index past the word would shift out of it; it is as invalid as a value of 3.
    switch (index < kCount ? FlagValue(flags.bits, index) : kInvalid) {
      case kUnset:
        text.append(L"null");
        break;
      case kFalse:
        text.append(L"false");
        break;
      case kTrue:
        text.append(L"true");
        break;
      default:
        ThrowInternalError(kListFlagOutOfRange);
    }
  }
  text.push_back(L']');
  return text;
}

void Flags::FromListString(TriFlags& flags, const std::wstring& text, FlagIndexList dictionary) {
  // The old flags are gone even if the text is then rejected, and a failure further on leaves the
  // items read so far in the word.
  flags.bits = 0;
  if (text.size() < 2 || text.front() != L'[' || text.back() != L']')
    ThrowInternalErrorFormat(kNotAFlagList, text);
  // item is the position of the current item's first character. In "[true,null,false]" it goes 1,
  // 6, 11, each time one past the comma found.
  std::size_t item = 1;
  for (std::uint8_t index : dictionary) {
    // Only the item's first character counts, as for every tri-state text.
    const Tribool value = quor::FromString<Tribool>(StringView(text).substr(item));
    if (index >= kCount) ThrowInternalError(kListFlagOutOfRange);
    SetFlag(flags.bits, index,
            value == Tribool::kFalse  ? kFalse
            : value == Tribool::kTrue ? kTrue
                                      : kUnset);
    const std::size_t comma = text.find(L',', item);
    // A list shorter than the dictionary is accepted; the flags of the remaining entries stay
    // unset.
    if (comma == std::wstring::npos) return;
    item = comma + 1;
  }
  // Reached when a comma still follows the item of the last dictionary entry, as with
  // "[true,false]" and a dictionary of one.
  ThrowInternalErrorFormat(kListTooLong, text);
}

OptionalBoolList Flags::FromBits(std::uint64_t bits) {
  // Each element starts empty, so unset flags need no step of their own below.
  OptionalBoolList list(kCount);
  for (unsigned k = 0; k < kCount; ++k) {
    switch (FlagValue(bits, k)) {
      case kFalse:
        list[k] = false;
        break;
      case kTrue:
        list[k] = true;
        break;
      case kInvalid:
        ThrowInternalError(kInvalidFlagValue);
      default:
        break;
    }
  }
  return list;
}

std::uint64_t Flags::ToBits(const OptionalBoolList& list) {
  std::uint64_t bits = 0;
  // A short list leaves the remaining flags unset, and elements past the 32nd are ignored. {true,
  // empty, false} gives 2 + (1 << 4) = 18.
  for (unsigned k = 0; k < kCount && k < list.size(); ++k) {
    if (list[k]) SetFlag(bits, k, *list[k] ? kTrue : kFalse);
  }
  return bits;
}

Tribool Flags::Get(TriFlags flags, unsigned k) {
  switch (FlagValue(flags.bits, k)) {
    case kTrue:
      return Tribool::kTrue;
    case kFalse:
      return Tribool::kFalse;
    default:
      return Tribool::kIndeterminate;
  }
}

std::ostream& operator<<(std::ostream& out, const TriFlags& flags) {
  std::wstring text;
  StlContainerAllocator<std::wstring> window(text);
  Flags::ToString(flags, window);
  // ToString only moves the window's end; the string takes its final length here, before it is
  // read below.
  window.Commit(window.end - window.start);
  // '?', '-' and '+' are ASCII, so the ASCII encoding is the identity here.
  const std::string bytes = StringEncoder(Encoding::Ascii).Encode(StringView(text));
  // An unformatted write, so a field width or fill set on the stream has no effect.
  return out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::wistream& operator>>(std::wistream& in, TriFlags& flags) {
  std::wstring word;
  // With no word left, flags stay as they were and the stream carries the failure. A malformed
  // word has been consumed by then and throws out of the operator, also before flags are assigned.
  if (in >> word) flags = Flags::FromString(StringView(word));
  return in;
}

std::istream& operator>>(std::istream& in, TriFlags& flags) {
  std::string word;
  if (in >> word) {
    const std::wstring text =
        DecodeToString<Encoding::Ascii>(BinaryStringView(word), ExceptionThrowPolicy{});
    flags = Flags::FromString(StringView(text));
  }
  return in;
}

}  // namespace quor
