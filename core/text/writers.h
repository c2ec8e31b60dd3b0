// Value writers: the one place that knows how numbers, flags, hexadecimal values and escaped text
// look as characters. Each writes at a window's start and sets its end (see allocator.h).
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>
#include <string_view>
#include <type_traits>

#include "core/text/allocator.h"
#include "core/text/string_view.h"

namespace quor {

// An integer with an optional sign and a left fill, for dates, times and file names.
//   {true, true, 5, L'0', 4} -> "-005";  {false, false, 42, L' ', 5} -> "   42"
struct FormattedInteger {
  bool has_sign = false;  // a sign character is written only when set
  bool negative = false;
  std::uint64_t value = 0;
  wchar_t fill = L'0';
  std::size_t width = 0;  // minimum, the sign included
};

// A double with an explicit notation: 0 fixed, 1 scientific, anything else general (as %g).
// A negative precision asks for the shortest text that reads back as the same value.
struct FloatFormat {
  double value = 0;
  int notation = 2;
  int precision = -1;
};

namespace detail {
// Lowercase hexadecimal, filled with '0' on the left up to width digits.
//   HexifiedT{255, 4} -> "00ff";  HexifiedT{0, 0} -> "0"
struct HexifiedT {
  std::uint64_t value = 0;
  std::size_t width = 0;
};
}  // namespace detail

// Text to be written with JSON string escapes (no surrounding quotes).
//   EscapedString{L"a\"b"} -> a\"b
struct EscapedString {
  StringView text;
};

// Wide writers.
void ToString(StringView text, Allocator<wchar_t>& out);
void ToString(const std::wstring& text, Allocator<wchar_t>& out);
void ToString(std::wstring_view text, Allocator<wchar_t>& out);
void ToString(BasicStringLiteral<wchar_t> text, Allocator<wchar_t>& out);
void ToString(const wchar_t* text, Allocator<wchar_t>& out);  // up to the NUL; null writes nothing
void ToString(wchar_t c, Allocator<wchar_t>& out);
void ToString(signed char value, Allocator<wchar_t>& out);
void ToString(short value, Allocator<wchar_t>& out);
void ToString(int value, Allocator<wchar_t>& out);
void ToString(long value, Allocator<wchar_t>& out);
void ToString(long long value, Allocator<wchar_t>& out);
void ToString(unsigned char value, Allocator<wchar_t>& out);
void ToString(unsigned short value, Allocator<wchar_t>& out);
void ToString(unsigned int value, Allocator<wchar_t>& out);
void ToString(unsigned long value, Allocator<wchar_t>& out);
void ToString(unsigned long long value, Allocator<wchar_t>& out);
void ToString(float value, Allocator<wchar_t>& out);   // 7 significant digits, like "%.7g"
void ToString(double value, Allocator<wchar_t>& out);  // 15 significant digits, like "%.15g"
void ToString(const FloatFormat& value, Allocator<wchar_t>& out);
void ToString(const detail::HexifiedT& value, Allocator<wchar_t>& out);
void ToString(unsigned __int128 value, Allocator<wchar_t>& out);  // 32 hexadecimal digits
void ToString(const FormattedInteger& value, Allocator<wchar_t>& out);
void ToString(const EscapedString& value, Allocator<wchar_t>& out);
// The exception's what() decoded as UTF-8, U+FFFD for invalid sequences.
void ToString(const std::exception& e, Allocator<wchar_t>& out);

namespace detail {
void WriteBool(bool value, Allocator<wchar_t>& out);
void WritePointer(const void* value, Allocator<wchar_t>& out);
}  // namespace detail

// "true" or "false". Exactly bool: a pointer or a number must not slip in through a conversion.
template <class B>
requires std::same_as<B, bool>
void ToString(B value, Allocator<wchar_t>& out) { detail::WriteBool(value, out); }

// "0x" and the address in lowercase hexadecimal.
template <class P>
requires std::same_as<P, const void*> || std::same_as<P, void*>
void ToString(P value, Allocator<wchar_t>& out) { detail::WritePointer(value, out); }

// Narrow writers (bytes unchanged, the same digit rules).
void ToString(BinaryStringView text, Allocator<char>& out);
void ToString(const std::string& text, Allocator<char>& out);
void ToString(std::string_view text, Allocator<char>& out);
void ToString(const char* text, Allocator<char>& out);
void ToString(signed char value, Allocator<char>& out);
void ToString(short value, Allocator<char>& out);
void ToString(int value, Allocator<char>& out);
void ToString(long value, Allocator<char>& out);
void ToString(long long value, Allocator<char>& out);
void ToString(unsigned char value, Allocator<char>& out);
void ToString(unsigned short value, Allocator<char>& out);
void ToString(unsigned int value, Allocator<char>& out);
void ToString(unsigned long value, Allocator<char>& out);
void ToString(unsigned long long value, Allocator<char>& out);
void ToString(float value, Allocator<char>& out);  // 7 significant digits
// The narrow floating-point writer behind every float text: tries 27 positions and doubles the
// window until the text fits; throws quor::Exception "Превышен максимальный объём буфера" past
// 2^29 - 1 positions.
void ToString(const FloatFormat& value, Allocator<char>& out);

// An enumeration as its number, signed or unsigned as its underlying type. A type with its own
// text form declares a non-template ToString, which wins over this one.
template <class E, class C>
requires std::is_enum_v<E>
void ToString(E value, Allocator<C>& out) {
  ToString(+static_cast<std::underlying_type_t<E>>(value), out);
}

// Appending functions: one write scope over the string's end around one writer.
//   std::wstring s = L"n=";  AppendToString(s, 42u);  // s == L"n=42"
std::wstring& AppendToString(std::wstring& target, StringView text);
std::wstring& AppendToString(std::wstring& target, BasicStringLiteral<wchar_t> text);
std::wstring& AppendToString(std::wstring& target, const std::wstring& text);
std::wstring& AppendToString(std::wstring& target, const wchar_t* text);
std::wstring& AppendToString(std::wstring& target, unsigned int value);
std::wstring& AppendToString(std::wstring& target, unsigned long value);
// Bytes below 0x80 as the same code point, any other byte as `replacement`.
std::wstring& AppendToString(std::wstring& target, BinaryStringView bytes, wchar_t replacement);

// Hexadecimal text ("ff", "0x1F", leading zeros allowed, at most 8 significant digits) as a
// 32-bit number; anything else throws quor::DeStringifyError.
//   ParseHexUInt32(L"0x1F") == 31
std::uint32_t ParseHexUInt32(StringView text);
// The 8 characters at position 0 (respectively 9) of a text longer than 38 characters read as
// hexadecimal; 0 for shorter texts or unreadable groups. Never throws.
std::uint32_t ParseHexGroup0(const wchar_t* text, std::size_t length) noexcept;
std::uint32_t ParseHexGroup9(const wchar_t* text, std::size_t length) noexcept;

}  // namespace quor
