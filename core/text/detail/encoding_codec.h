// What the codec files share: the one window step they write through, the block steps of their
// fast paths and the errors they raise.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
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

// The fast paths take whole blocks of this many characters. Each block is copied into a local
// array first: the checks and the widening or narrowing loops then have a fixed length over
// memory nothing else can alias, which the compiler turns into a few vector instructions.
inline constexpr std::size_t kBlockLength = 16;

// Widens the bytes at `in` into wide characters at `out`, block by block while a whole block is
// ASCII; returns how many it widened (a multiple of kBlockLength, at most `count`).
inline std::size_t WidenAsciiBlocks(const unsigned char* in, std::size_t count, wchar_t* out) {
  std::size_t done = 0;
  for (; count - done >= kBlockLength; done += kBlockLength) {
    unsigned char block[kBlockLength];
    std::memcpy(block, in + done, sizeof block);
    unsigned char bits = 0;
    for (unsigned char b : block) bits |= b;
    if (bits & 0x80) break;
    wchar_t wide[kBlockLength];
    for (std::size_t k = 0; k < kBlockLength; ++k) wide[k] = static_cast<wchar_t>(block[k]);
    std::memcpy(out + done, wide, sizeof wide);
  }
  return done;
}

// Narrows the wide characters at `in` into bytes at `out`, block by block while a whole block is
// ASCII; returns how many it narrowed (a multiple of kBlockLength, at most `count`).
inline std::size_t NarrowAsciiBlocks(const wchar_t* in, std::size_t count, char* out) {
  std::size_t done = 0;
  for (; count - done >= kBlockLength; done += kBlockLength) {
    std::uint32_t block[kBlockLength];
    std::memcpy(block, in + done, sizeof block);
    std::uint32_t bits = 0;
    for (std::uint32_t c : block) bits |= c;
    if (bits > 0x7F) break;  // a negative character shows as a high value here
    char narrow[kBlockLength];
    for (std::size_t k = 0; k < kBlockLength; ++k) narrow[k] = static_cast<char>(block[k]);
    std::memcpy(out + done, narrow, sizeof narrow);
  }
  return done;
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
