// Value writers: decimal, floating-point, hexadecimal and escaped text into output windows.
#include "core/text/writers.h"

#include <charconv>
#include <cstring>
#include <typeinfo>

#include "core/text/encoding.h"
#include "core/text/exception.h"
#include "core/text/format.h"
#include "core/text/from_string.h"
#include "core/text/hex.h"
#include "core/text/json_escape.h"
#include "core/text/stack_string.h"

namespace quor {

namespace {

// The text of n, from 0 to 99, sits at offset 2n: 42 is read from positions 84 and 85.
constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";
constexpr char kHexUpper[] = "0123456789ABCDEF";

// Largest text the floating-point writer tries before it gives up.
constexpr std::size_t kMaxFloatWindow = 536870911;
constexpr std::size_t kFirstFloatWindow = 27;

// Digits of value into the end of buf, two at a time; returns where the text begins.
char* FormatDecimal(char* buf_end, std::uint64_t value, bool negative) {
  // buf_end is one past the buffer's last character, and the text grows from there towards the
  // front. The caller's buffer needs 21 positions at most: 20 digits for the largest 64-bit value
  // and a sign.
  char* p = buf_end;
  // 12345 gives "45", then "23", and leaves 1 for the single-digit branch below.
  while (value >= 100) {
    const unsigned pair = static_cast<unsigned>(value % 100) * 2;
    value /= 100;
    *--p = kDigitPairs[pair + 1];
    *--p = kDigitPairs[pair];
  }
  // At most two digits are left here. Zero skips the loop and takes the else branch, so it still
  // yields "0".
  if (value >= 10) {
    const unsigned pair = static_cast<unsigned>(value) * 2;
    *--p = kDigitPairs[pair + 1];
    *--p = kDigitPairs[pair];
  } else {
    *--p = static_cast<char>('0' + value);
  }
  // The sign is stored last because the text is built backwards.
  if (negative) *--p = '-';
  return p;
}

// Widens (or copies) count ASCII bytes into the window at start and sets end; one Ensure.
template <class C>
void WriteAscii(const char* text, std::size_t count, Allocator<C>& out) {
  // The window is enlarged before anything is stored, and the address comes from this call's
  // result because growing may move the storage.
  C* dst = out.Ensure(out.start + count) + out.start;
  // Going through unsigned char keeps a byte of 0x80 or above from turning into a negative,
  // sign-extended wide character.
  for (std::size_t i = 0; i < count; ++i)
    dst[i] = static_cast<C>(static_cast<unsigned char>(text[i]));
  out.end = out.start + count;
}

template <class C>
void WriteUnsigned(std::uint64_t value, Allocator<C>& out) {
  char buf[24];
  char* begin = FormatDecimal(buf + sizeof buf, value, false);
  WriteAscii(begin, buf + sizeof buf - begin, out);
}

template <class C, class T>
void WriteSigned(T value, Allocator<C>& out) {
  // Through the unsigned type so that the most negative value needs no negation overflow.
  using U = std::make_unsigned_t<T>;
  const bool negative = value < 0;
  // For a signed char of -128 this computes 0 - 128 and wraps it back to 128, a magnitude the
  // signed type itself cannot hold.
  const U magnitude =
      negative ? static_cast<U>(U(0) - static_cast<U>(value)) : static_cast<U>(value);
  char buf[24];
  char* begin = FormatDecimal(buf + sizeof buf, magnitude, negative);
  WriteAscii(begin, buf + sizeof buf - begin, out);
}

// Lowercase hexadecimal of value with at least width digits into the window.
void WriteHex(std::uint64_t value, std::size_t width, Allocator<wchar_t>& out) {
  // Sixteen positions hold every 64-bit value, at four bits a digit.
  char buf[16];
  std::size_t digits = 0;
  // Digits are stored from the end of buf backwards, lowest first. A value of 0 stores none and
  // leaves digits at 0.
  for (; value; value >>= 4) buf[sizeof buf - ++digits] = kLowerHexDigits[value & 0xF];
  const std::size_t pad = width > digits ? width - digits : 0;
  // Only value 0 with width 0 gets here. With width 4, zero needs no special case: the padding
  // alone writes "0000".
  if (pad + digits == 0) {
    WriteAscii("0", 1, out);
    return;
  }
  wchar_t* dst = out.Ensure(out.start + pad + digits) + out.start;
  for (std::size_t i = 0; i < pad; ++i) *dst++ = L'0';
  for (std::size_t i = sizeof buf - digits; i < sizeof buf; ++i) *dst++ = buf[i];
  out.end = out.start + pad + digits;
}

std::chars_format Notation(int notation) {
  switch (notation) {
    case 0:
      return std::chars_format::fixed;
    case 1:
      return std::chars_format::scientific;
    default:
      return std::chars_format::general;
  }
}

std::to_chars_result ToChars(char* first, char* last, const FloatFormat& value) {
  const std::chars_format notation = Notation(value.notation);
  // Without a precision argument std::to_chars picks the shortest text that reads back exactly, so
  // a negative precision must never reach the call below.
  if (value.precision < 0) return std::to_chars(first, last, value.value, notation);
  return std::to_chars(first, last, value.value, notation, value.precision);
}

// Runs pieces of a multi-piece writer one after another behind a remembered start.
class PieceWriter {
 public:
  // Members are initialised in the order they are declared, so start_ is read after scope_ has
  // been constructed.
  explicit PieceWriter(Allocator<wchar_t>& out) : out_(out), scope_(out), start_(out.start) {}
  // Puts the caller's start back even when a piece throws halfway. The body runs before scope_ is
  // destroyed, so the scope's own cleanup already sees the restored start.
  ~PieceWriter() { out_.start = start_; }

  template <class T>
  void Piece(const T& value) {
    // Value writers write at start, so start is moved past the pieces counted so far; otherwise
    // each piece would overwrite the one before. After "0x" the next piece begins two positions
    // further on.
    out_.start = start_ + scope_.Written();
    ToString(value, out_);
    // The writer has set end relative to the moved start, so the difference is the length of this
    // piece alone.
    scope_.Add(out_.end - out_.start);
  }
  void Commit() {
    // The scope must be committed against the original start, not that of the last piece.
    out_.start = start_;
    scope_.Commit();
  }

 private:
  Allocator<wchar_t>& out_;
  StringWriter scope_;
  std::size_t start_;
};

}  // namespace

// ---- Text ----

void ToString(StringView text, Allocator<wchar_t>& out) { out.Write(text.data(), text.size()); }
void ToString(const std::wstring& text, Allocator<wchar_t>& out) {
  out.Write(text.data(), text.size());
}
void ToString(std::wstring_view text, Allocator<wchar_t>& out) {
  out.Write(text.data(), text.size());
}
void ToString(BasicStringLiteral<wchar_t> text, Allocator<wchar_t>& out) {
  out.Write(text.data(), text.size());
}
void ToString(const wchar_t* text, Allocator<wchar_t>& out) {
  // The null test comes first because wcslen must not be given a null pointer.
  out.Write(text, text ? std::wcslen(text) : 0);
}
// The length is fixed at 1, so a NUL character is written like any other.
void ToString(wchar_t c, Allocator<wchar_t>& out) { out.Write(&c, 1); }

void ToString(BinaryStringView text, Allocator<char>& out) { out.Write(text.data(), text.size()); }
void ToString(const std::string& text, Allocator<char>& out) {
  out.Write(text.data(), text.size());
}
void ToString(std::string_view text, Allocator<char>& out) { out.Write(text.data(), text.size()); }
void ToString(const char* text, Allocator<char>& out) {
  out.Write(text, text ? std::strlen(text) : 0);
}

// ---- Integers ----

void ToString(signed char value, Allocator<wchar_t>& out) { WriteSigned(value, out); }
void ToString(short value, Allocator<wchar_t>& out) { WriteSigned(value, out); }
void ToString(int value, Allocator<wchar_t>& out) { WriteSigned(value, out); }
void ToString(long value, Allocator<wchar_t>& out) { WriteSigned(value, out); }
void ToString(long long value, Allocator<wchar_t>& out) { WriteSigned(value, out); }
void ToString(unsigned char value, Allocator<wchar_t>& out) { WriteUnsigned(value, out); }
void ToString(unsigned short value, Allocator<wchar_t>& out) { WriteUnsigned(value, out); }
void ToString(unsigned int value, Allocator<wchar_t>& out) { WriteUnsigned(value, out); }
void ToString(unsigned long value, Allocator<wchar_t>& out) { WriteUnsigned(value, out); }
void ToString(unsigned long long value, Allocator<wchar_t>& out) { WriteUnsigned(value, out); }

void ToString(signed char value, Allocator<char>& out) { WriteSigned(value, out); }
void ToString(short value, Allocator<char>& out) { WriteSigned(value, out); }
void ToString(int value, Allocator<char>& out) { WriteSigned(value, out); }
void ToString(long value, Allocator<char>& out) { WriteSigned(value, out); }
void ToString(long long value, Allocator<char>& out) { WriteSigned(value, out); }
void ToString(unsigned char value, Allocator<char>& out) { WriteUnsigned(value, out); }
void ToString(unsigned short value, Allocator<char>& out) { WriteUnsigned(value, out); }
void ToString(unsigned int value, Allocator<char>& out) { WriteUnsigned(value, out); }
void ToString(unsigned long value, Allocator<char>& out) { WriteUnsigned(value, out); }
void ToString(unsigned long long value, Allocator<char>& out) { WriteUnsigned(value, out); }

void ToString(const FormattedInteger& value, Allocator<wchar_t>& out) {
  char buf[24];
  // The digits are formatted without a sign because the fill goes between the two: -5 with a blank
  // fill and width 4 becomes "-  5".
  char* digits_begin = FormatDecimal(buf + sizeof buf, value.value, false);
  const std::size_t digits = buf + sizeof buf - digits_begin;
  // A width larger than the digits always leaves room for the sign.
  const std::size_t total = digits < value.width ? value.width : digits + (value.has_sign ? 1 : 0);
  // Total is never less than the digits plus the sign. For +123 with width 2 the width is ignored
  // and total is 3 + 1 = 4; for -12 with width 2 it is 3.
  wchar_t* dst = out.Ensure(out.start + total) + out.start;
  std::size_t pos = 0;
  // The negative flag has no effect unless has_sign is set.
  if (value.has_sign) dst[pos++] = value.negative ? L'-' : L'+';
  while (pos < total - digits) dst[pos++] = value.fill;
  for (std::size_t i = 0; i < digits; ++i) dst[pos++] = digits_begin[i];
  out.end = out.start + total;
}

// ---- Floating point ----

void ToString(const FloatFormat& value, Allocator<char>& out) {
  std::size_t window = kFirstFloatWindow;
  for (;;) {
    // The pointer is fetched again on every attempt, since enlarging the window may move the
    // storage.
    char* first = out.Ensure(out.start + window) + out.start;
    // When the text does not fit, std::to_chars leaves the range with unspecified content, so the
    // next attempt starts again from the first position.
    const std::to_chars_result r = ToChars(first, first + window, value);
    if (r.ec == std::errc()) {
      const std::size_t length = r.ptr - first;
      out.end = out.start + length;
      // Without a hold the target must end up sized to what was written.
      if (out.hold_count <= 0) out.Ensure(out.end);
      return;
    }
    if (window > kMaxFloatWindow) {
      throw Exception(std::wstring(L"Превышен максимальный объём буфера"));
    }
    // 1e300 in fixed notation with two decimals takes 304 characters, so the windows tried are 27,
    // 54, 108, 216 and 432.
    window *= 2;
  }
}

void ToString(float value, Allocator<char>& out) {
  // Widening a float to double is exact, and seven digits hide the binary remainder: 0.1f is
  // written as "0.1".
  ToString(FloatFormat{static_cast<double>(value), 2, 7}, out);
}

void ToString(const FloatFormat& value, Allocator<wchar_t>& out) {
  // The first trial window covers every general-notation text of up to 17 digits: try it on
  // the stack before setting up the growing narrow window.
  char first[kFirstFloatWindow];
  const std::to_chars_result r = ToChars(first, first + kFirstFloatWindow, value);
  if (r.ec == std::errc()) {
    WriteAscii(first, static_cast<std::size_t>(r.ptr - first), out);
    return;
  }
  // Only longer texts reach this point, such as large values in fixed notation. They are formatted
  // again from the beginning as narrow characters and then widened in one step.
  BinaryStackString<400> narrow;
  StlContainerAllocator<BinaryStackString<400>> window(narrow, 0);
  ToString(value, window);
  // The narrow window starts at 0, so its end is also the length of the text.
  WriteAscii(narrow.data(), window.end, out);
}

void ToString(float value, Allocator<wchar_t>& out) {
  ToString(FloatFormat{static_cast<double>(value), 2, 7}, out);
}
// Fifteen digits favour readable text over an exact round trip: 0.1 + 0.2 is written as "0.3". Use
// FloatFormat with a negative precision where the value must be read back unchanged.
void ToString(double value, Allocator<wchar_t>& out) { ToString(FloatFormat{value, 2, 15}, out); }

// ---- Hexadecimal, pointers, flags ----

void ToString(const detail::HexifiedT& value, Allocator<wchar_t>& out) {
  WriteHex(value.value, value.width, out);
}

void ToString(unsigned __int128 value, Allocator<wchar_t>& out) {
  PieceWriter pieces(out);
  // Width 16 on both halves keeps inner and leading zeros, so the value 1 becomes 31 zeros and a
  // "1".
  pieces.Piece(detail::HexifiedT{static_cast<std::uint64_t>(value >> 64), 16});
  pieces.Piece(detail::HexifiedT{static_cast<std::uint64_t>(value), 16});
  pieces.Commit();
}

namespace detail {

void WriteBool(bool value, Allocator<wchar_t>& out) {
  if (value) {
    out.Write(L"true", 4);
  } else {
    out.Write(L"false", 5);
  }
}

void WritePointer(const void* value, Allocator<wchar_t>& out) {
  PieceWriter pieces(out);
  pieces.Piece(StringView(L"0x", 2));
  // Width 0 means no padding, and a null pointer comes out as "0x0".
  pieces.Piece(HexifiedT{reinterpret_cast<std::uintptr_t>(value), 0});
  pieces.Commit();
}

}  // namespace detail

// ---- Escapes and exceptions ----

void ToString(const EscapedString& value, Allocator<wchar_t>& out) {
  const wchar_t* p = value.text.data();
  const wchar_t* const e = p + value.text.size();
  // Escaping never shortens the text, so its own length is a lower bound for the room needed; the
  // pieces ask for more when escapes lengthen it.
  out.Ensure(out.start + value.text.size());
  PieceWriter pieces(out);
  while (p != e) {
    // Characters that need no escape are gathered into one run and written as a single piece
    // rather than one by one.
    const wchar_t* run = p;
    while (p != e && static_cast<std::int32_t>(*p) >= 32 && *p != L'"' && *p != L'\\') ++p;
    if (p != run) pieces.Piece(StringView(run, p - run));
    // The text ended in a plain run, so there is no character left to escape.
    if (p == e) break;
    const std::int32_t c = static_cast<std::int32_t>(*p++);
    wchar_t escape[6] = {L'\\', 0, 0, 0, 0, 0};
    std::size_t length = 2;
    // A nonzero result is the letter that follows the backslash; zero selects the six-character
    // form.
    if (const wchar_t short_escape = detail::ShortJsonEscape(static_cast<wchar_t>(c))) {
      escape[1] = short_escape;
    } else {
      escape[1] = L'u';
      escape[2] = L'0';
      escape[3] = L'0';
      escape[4] = kHexUpper[(c >> 4) & 0xF];
      escape[5] = kHexUpper[c & 0xF];
      length = 6;
    }
    pieces.Piece(StringView(escape, length));
  }
  pieces.Commit();
}

void ToString(const std::exception& e, Allocator<wchar_t>& out) {
  static constexpr wchar_t kReplacement = 0xFFFD;
  const char* text = e.what();
  // A null what() counts as empty text.
  const std::size_t length = text ? std::strlen(text) : 0;
  StringEncoder::DecodeUtf8(out, text, length, &kReplacement);
}

// ---- Appending ----

namespace {

template <class T>
std::wstring& Append(std::wstring& target, const T& value) {
  StlContainerAllocator<std::wstring> window(target);
  StringWriter scope(window);
  ToString(value, window);
  // The length must be taken while start still marks where the new value begins. After the reset
  // to 0 below, the same subtraction would count the old content of target as well.
  scope.Add(window.end - window.start);
  window.start = 0;
  scope.Commit();
  return target;
}

}  // namespace

std::wstring& AppendToString(std::wstring& target, StringView text) { return Append(target, text); }
std::wstring& AppendToString(std::wstring& target, BasicStringLiteral<wchar_t> text) {
  return Append(target, text);
}
std::wstring& AppendToString(std::wstring& target, const std::wstring& text) {
  return Append(target, text);
}
std::wstring& AppendToString(std::wstring& target, const wchar_t* text) {
  return Append(target, text);
}
std::wstring& AppendToString(std::wstring& target, unsigned int value) {
  return Append(target, value);
}
std::wstring& AppendToString(std::wstring& target, unsigned long value) {
  return Append(target, value);
}
std::wstring& AppendToString(std::wstring& target, BinaryStringView bytes, wchar_t replacement) {
  StlContainerAllocator<std::wstring> window(target);
  StringWriter scope(window);
  // The same scope steps as in Append, spelled out because the bytes go through the decoder rather
  // than a ToString overload.
  StringEncoder::DecodeAscii(window, bytes.data(), bytes.size(), &replacement);
  scope.Add(window.end - window.start);
  window.start = 0;
  scope.Commit();
  return target;
}

// ---- Reading hexadecimal ----

namespace {

[[noreturn]] void ThrowHexError(StringView text) {
  std::wstring type_name;
  const char* name = typeid(std::uint32_t).name();
  // A leading '*' is dropped so that it does not show up in the message.
  if (*name == '*') ++name;
  AppendToString(type_name, BinaryStringView(name), L'\uFFFD');
  throw DeStringifyError(
      Format(L"Строка \"%1%\" не является числом в HEX-представлении и не может быть "
             L"преобразована в тип %2%",
             text, type_name));
}

int HexDigit(wchar_t c) {
  if (c >= L'0' && c <= L'9') return c - L'0';
  if (c >= L'a' && c <= L'f') return c - L'a' + 10;
  if (c >= L'A' && c <= L'F') return c - L'A' + 10;
  return -1;
}

std::uint32_t ParseHex(StringView text) {
  // Empty text is an error rather than 0, and so is a bare "0x", which is checked again once the
  // prefix is gone.
  if (text.size() == 0) ThrowHexError(text);
  if (text.size() >= 2 && text.data()[0] == L'0' &&
      (text.data()[1] == L'x' || text.data()[1] == L'X')) {
    // From here on text no longer has its prefix, so an error for "0xZZ" quotes "ZZ".
    text = StringView(text.data() + 2, text.size() - 2);
    if (text.size() == 0) ThrowHexError(text);
  }
  std::uint32_t value = 0;
  bool significant = false;
  for (const wchar_t c : text) {
    const int digit = HexDigit(c);
    if (digit < 0) ThrowHexError(text);
    // Leading zeros are passed over whatever their number; text made only of zeros ends as 0.
    if (!significant && digit == 0) continue;
    significant = true;
    // Below 2^28 there is room for one more digit: 0x0FFFFFFF * 16 + 15 is exactly 0xFFFFFFFF. A
    // ninth significant digit fails here instead of wrapping round.
    if (value >= (1u << 28)) ThrowHexError(text);
    value = value * 16 + static_cast<std::uint32_t>(digit);
  }
  return value;
}

std::uint32_t ParseGroup(const wchar_t* text, std::size_t length, std::size_t pos) noexcept {
  // With at least 39 characters, the eight read from position 0 or 9 always lie inside the text,
  // so no further bounds check is needed. A result of 0 may also be a group of zeros; callers
  // cannot tell the two apart.
  if (length <= 38) return 0;
  // The function is noexcept, so an exception escaping from here would end the program.
  try {
    return ParseHexUInt32(StringView(text + pos, 8));
  } catch (const Exception&) {
    return 0;
  } catch (...) {
    // Allocation failures while building the message end up here too: still "unreadable".
    return 0;
  }
}

}  // namespace

std::uint32_t ParseHexUInt32(StringView text) {
  try {
    return ParseHex(text);
  } catch (const DeStringifyError&) {
    throw;
  } catch (const Exception& e) {
    // Building the error message can itself raise another quor exception. It is turned into the
    // promised type with its code, details and message kept; exceptions of other kinds pass
    // through unchanged.
    throw DeStringifyError(e.ErrorCode(), e.Details(), e.Message());
  }
}

std::uint32_t ParseHexGroup0(const wchar_t* text, std::size_t length) noexcept {
  return ParseGroup(text, length, 0);
}
std::uint32_t ParseHexGroup9(const wchar_t* text, std::size_t length) noexcept {
  // Reads characters 9 to 16; character 8, between the two groups, is not looked at.
  return ParseGroup(text, length, 9);
}

}  // namespace quor
