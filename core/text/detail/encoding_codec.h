// What the codec files share: the one window step they write through and the errors they raise.
#pragma once

#include <cstddef>
#include <string>

#include "core/text/allocator.h"
#include "core/text/encoding.h"

namespace quor::detail {

// Room for n units at the window's start, with the window's end right after them; returns the
// window's start. Every codec asks once for an estimate, again only when it runs short, and once
// with the exact count at the end.
template <class C>
inline C* AllocateUnits(Allocator<C>& window, std::size_t n) {
  C* data = window.Ensure(window.start + n);
  window.end = window.start + n;
  return data + window.start;
}

// EncodeException for an invalid unit met by the platform's own codecs (user message included).
[[noreturn]] void ThrowInvalidSequence();

// EncodeException for invalid UTF-8 met after `count` decoded characters; the message quotes
// the last of them so the broken place can be found in the input.
[[noreturn]] void ThrowUtf8DecodeError(const wchar_t* decoded, std::size_t count);

// EncodeException for a failed iconv call: the error number picks the text; `position` (output
// units written) is kept only for an invalid sequence.
[[noreturn]] void ThrowIconvError(int error, std::size_t position);

// The C library's text for an error number, converted with the thread's current locale.
std::wstring SystemErrorText(int error);

// UnsupportedEncodingException for an encoding number outside the known set; logged first.
[[noreturn]] void ThrowUnsupportedEncoding(Encoding::Type type);

}  // namespace quor::detail
