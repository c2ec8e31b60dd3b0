// Text digests of the platform's own: MD5 for package hash files and MurmurHash3 x64 128 (seed
// 2748) for short stable names derived from longer texts. Neither protects anything.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

#include "core/text/string_view.h"

namespace quor {

// Streaming MD5 (RFC 1321). The bit count is 64-bit, so inputs of 4 GiB and more digest right.
//   Md5 md5;  md5.Update("a", 1);  md5.Update("bc", 2);
//   md5.FinalHex() == "900150983cd24fb0d6963f7d28e17f72"
class Md5 {
 public:
  Md5() noexcept { Reset(); }
  void Update(const void* data, std::size_t size) noexcept;
  // The 16 digest bytes; the object starts over afterwards.
  void Final(unsigned char digest[16]) noexcept;
  // The digest as 32 lower-case hexadecimal characters; the object starts over afterwards.
  std::string FinalHex();
  void Reset() noexcept;

 private:
  std::uint32_t state_[4];
  std::uint64_t bytes_ = 0;  // total fed, in bytes; the bit count is derived from it
  unsigned char buffer_[64];
};

// Md5Hex("abc", 3) == "900150983cd24fb0d6963f7d28e17f72"
std::string Md5Hex(const void* data, std::size_t size);

// The seed every program uses to find the same names.
inline constexpr std::uint64_t kMurmur3Seed = 2748;

// MurmurHash3 x64 128 of the bytes with seed 2748, as h2 then h1 in 32 lower-case hexadecimal
// digits; no bytes give 32 zeros.
std::wstring Murmur3Hex(const void* data, std::size_t size);
std::wstring Murmur3Hex(const std::string& text);
// The characters' UTF-32 little-endian bytes, 4 per character.
std::wstring Murmur3Hex(const std::wstring& text);
std::wstring Murmur3Hex(StringView text);

// MurmurHash3 x64 128 over bytes fed in pieces; the same (h1, h2) as the one-shot form.
//   Murmur3Hasher h;  h.Update("ab", 2);  h.Update("c", 1);  auto [h1, h2] = h.Final();
class Murmur3Hasher {
 public:
  void Update(const void* data, std::uint64_t size) noexcept;
  // (h1, h2); (0, 0) when nothing was fed. The hasher starts over afterwards.
  std::pair<std::uint64_t, std::uint64_t> Final() noexcept;

 private:
  std::uint64_t h1_ = kMurmur3Seed;
  std::uint64_t h2_ = kMurmur3Seed;
  unsigned char tail_[16] = {};
  std::uint64_t total_ = 0;  // 64-bit: a 2 GiB stream must not wrap the length mixed in
  std::uint32_t tail_size_ = 0;
};

// The name the named-mutex code and the log files have always called: Murmur3Hex of the text.
inline std::wstring Murmur3Hash128Text(StringView text) { return Murmur3Hex(text); }

namespace detail {
// MurmurHash3 x64 128 of raw bytes with any seed; out[0] is h1, out[1] is h2.
void Murmur3Hash128(const void* data, std::size_t size, std::uint32_t seed,
                    std::uint64_t out[2]) noexcept;
}  // namespace detail

}  // namespace quor
