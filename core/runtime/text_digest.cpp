// MD5 and MurmurHash3 x64 128 digests, written from RFC 1321 and the published MurmurHash3.
#include "core/runtime/text_digest.h"

#include <cstring>

#include "core/text/hex.h"

namespace quor {

namespace {

// ---- MD5 ----------------------------------------------------------------------------------------

inline std::uint32_t Rotl32(std::uint32_t x, int r) { return (x << r) | (x >> (32 - r)); }

// Built by shifts, so neither the host's byte order nor the alignment of p matters: bytes 01 02 03
// 04 give 0x04030201. Each byte is widened before its shift, as a promoted int could overflow at
// << 24.
inline std::uint32_t LoadLe32(const unsigned char* p) {
  return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
         std::uint32_t(p[3]) << 24;
}

// Expands to two statements, so it must not be the sole body of an if or a loop. Only the first
// variable, a, changes; callers rotate the argument order instead of moving values between
// variables.
#define QUOR_MD5_STEP(f, a, b, c, d, x, t, s) \
  a += f(b, c, d) + (x) + (t);                \
  a = Rotl32(a, s) + b

// Bitwise choice: where a bit of x is 1 the result is z ^ (y ^ z) = y, where it is 0 the result is
// z.
inline std::uint32_t Md5F(std::uint32_t x, std::uint32_t y, std::uint32_t z) {
  return z ^ (x & (y ^ z));
}
// The same choice with z as the selector: x where z has a 1, y where it has a 0.
inline std::uint32_t Md5G(std::uint32_t x, std::uint32_t y, std::uint32_t z) {
  return y ^ (z & (x ^ y));
}
inline std::uint32_t Md5H(std::uint32_t x, std::uint32_t y, std::uint32_t z) { return x ^ y ^ z; }
inline std::uint32_t Md5I(std::uint32_t x, std::uint32_t y, std::uint32_t z) {
  return y ^ (x | ~z);
}

// Folds whole 64-byte blocks into state. With blocks == 0 the data is not read and state keeps its
// value, which Update relies on for short input.
void Md5Blocks(std::uint32_t state[4], const unsigned char* data, std::size_t blocks) {
  std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
  for (; blocks > 0; --blocks, data += 64) {
    std::uint32_t x[16];
    for (int i = 0; i < 16; ++i) x[i] = LoadLe32(data + 4 * i);
    // The values before the block are kept because they are added back after the 64 steps.
    const std::uint32_t sa = a, sb = b, sc = c, sd = d;

    // Round one takes the words in order. After every four steps the variables are back in the
    // order a, b, c, d, so a step moved or dropped upsets all that follow.
    QUOR_MD5_STEP(Md5F, a, b, c, d, x[0], 0xd76aa478, 7);
    QUOR_MD5_STEP(Md5F, d, a, b, c, x[1], 0xe8c7b756, 12);
    QUOR_MD5_STEP(Md5F, c, d, a, b, x[2], 0x242070db, 17);
    QUOR_MD5_STEP(Md5F, b, c, d, a, x[3], 0xc1bdceee, 22);
    QUOR_MD5_STEP(Md5F, a, b, c, d, x[4], 0xf57c0faf, 7);
    QUOR_MD5_STEP(Md5F, d, a, b, c, x[5], 0x4787c62a, 12);
    QUOR_MD5_STEP(Md5F, c, d, a, b, x[6], 0xa8304613, 17);
    QUOR_MD5_STEP(Md5F, b, c, d, a, x[7], 0xfd469501, 22);
    QUOR_MD5_STEP(Md5F, a, b, c, d, x[8], 0x698098d8, 7);
    QUOR_MD5_STEP(Md5F, d, a, b, c, x[9], 0x8b44f7af, 12);
    QUOR_MD5_STEP(Md5F, c, d, a, b, x[10], 0xffff5bb1, 17);
    QUOR_MD5_STEP(Md5F, b, c, d, a, x[11], 0x895cd7be, 22);
    QUOR_MD5_STEP(Md5F, a, b, c, d, x[12], 0x6b901122, 7);
    QUOR_MD5_STEP(Md5F, d, a, b, c, x[13], 0xfd987193, 12);
    QUOR_MD5_STEP(Md5F, c, d, a, b, x[14], 0xa679438e, 17);
    QUOR_MD5_STEP(Md5F, b, c, d, a, x[15], 0x49b40821, 22);

    // Round two starts at word 1 and steps by 5 modulo 16: 1, 6, 11, 0, 5 and so on.
    QUOR_MD5_STEP(Md5G, a, b, c, d, x[1], 0xf61e2562, 5);
    QUOR_MD5_STEP(Md5G, d, a, b, c, x[6], 0xc040b340, 9);
    QUOR_MD5_STEP(Md5G, c, d, a, b, x[11], 0x265e5a51, 14);
    QUOR_MD5_STEP(Md5G, b, c, d, a, x[0], 0xe9b6c7aa, 20);
    QUOR_MD5_STEP(Md5G, a, b, c, d, x[5], 0xd62f105d, 5);
    QUOR_MD5_STEP(Md5G, d, a, b, c, x[10], 0x02441453, 9);
    QUOR_MD5_STEP(Md5G, c, d, a, b, x[15], 0xd8a1e681, 14);
    QUOR_MD5_STEP(Md5G, b, c, d, a, x[4], 0xe7d3fbc8, 20);
    QUOR_MD5_STEP(Md5G, a, b, c, d, x[9], 0x21e1cde6, 5);
    QUOR_MD5_STEP(Md5G, d, a, b, c, x[14], 0xc33707d6, 9);
    QUOR_MD5_STEP(Md5G, c, d, a, b, x[3], 0xf4d50d87, 14);
    QUOR_MD5_STEP(Md5G, b, c, d, a, x[8], 0x455a14ed, 20);
    QUOR_MD5_STEP(Md5G, a, b, c, d, x[13], 0xa9e3e905, 5);
    QUOR_MD5_STEP(Md5G, d, a, b, c, x[2], 0xfcefa3f8, 9);
    QUOR_MD5_STEP(Md5G, c, d, a, b, x[7], 0x676f02d9, 14);
    QUOR_MD5_STEP(Md5G, b, c, d, a, x[12], 0x8d2a4c8a, 20);

    // Round three starts at word 5 and steps by 3 modulo 16: 5, 8, 11, 14, 1.
    QUOR_MD5_STEP(Md5H, a, b, c, d, x[5], 0xfffa3942, 4);
    QUOR_MD5_STEP(Md5H, d, a, b, c, x[8], 0x8771f681, 11);
    QUOR_MD5_STEP(Md5H, c, d, a, b, x[11], 0x6d9d6122, 16);
    QUOR_MD5_STEP(Md5H, b, c, d, a, x[14], 0xfde5380c, 23);
    QUOR_MD5_STEP(Md5H, a, b, c, d, x[1], 0xa4beea44, 4);
    QUOR_MD5_STEP(Md5H, d, a, b, c, x[4], 0x4bdecfa9, 11);
    QUOR_MD5_STEP(Md5H, c, d, a, b, x[7], 0xf6bb4b60, 16);
    QUOR_MD5_STEP(Md5H, b, c, d, a, x[10], 0xbebfbc70, 23);
    QUOR_MD5_STEP(Md5H, a, b, c, d, x[13], 0x289b7ec6, 4);
    QUOR_MD5_STEP(Md5H, d, a, b, c, x[0], 0xeaa127fa, 11);
    QUOR_MD5_STEP(Md5H, c, d, a, b, x[3], 0xd4ef3085, 16);
    QUOR_MD5_STEP(Md5H, b, c, d, a, x[6], 0x04881d05, 23);
    QUOR_MD5_STEP(Md5H, a, b, c, d, x[9], 0xd9d4d039, 4);
    QUOR_MD5_STEP(Md5H, d, a, b, c, x[12], 0xe6db99e5, 11);
    QUOR_MD5_STEP(Md5H, c, d, a, b, x[15], 0x1fa27cf8, 16);
    QUOR_MD5_STEP(Md5H, b, c, d, a, x[2], 0xc4ac5665, 23);

    // Round four starts at word 0 and steps by 7 modulo 16: 0, 7, 14, 5, 12.
    QUOR_MD5_STEP(Md5I, a, b, c, d, x[0], 0xf4292244, 6);
    QUOR_MD5_STEP(Md5I, d, a, b, c, x[7], 0x432aff97, 10);
    QUOR_MD5_STEP(Md5I, c, d, a, b, x[14], 0xab9423a7, 15);
    QUOR_MD5_STEP(Md5I, b, c, d, a, x[5], 0xfc93a039, 21);
    QUOR_MD5_STEP(Md5I, a, b, c, d, x[12], 0x655b59c3, 6);
    QUOR_MD5_STEP(Md5I, d, a, b, c, x[3], 0x8f0ccc92, 10);
    QUOR_MD5_STEP(Md5I, c, d, a, b, x[10], 0xffeff47d, 15);
    QUOR_MD5_STEP(Md5I, b, c, d, a, x[1], 0x85845dd1, 21);
    QUOR_MD5_STEP(Md5I, a, b, c, d, x[8], 0x6fa87e4f, 6);
    QUOR_MD5_STEP(Md5I, d, a, b, c, x[15], 0xfe2ce6e0, 10);
    QUOR_MD5_STEP(Md5I, c, d, a, b, x[6], 0xa3014314, 15);
    QUOR_MD5_STEP(Md5I, b, c, d, a, x[13], 0x4e0811a1, 21);
    QUOR_MD5_STEP(Md5I, a, b, c, d, x[4], 0xf7537e82, 6);
    QUOR_MD5_STEP(Md5I, d, a, b, c, x[11], 0xbd3af235, 10);
    QUOR_MD5_STEP(Md5I, c, d, a, b, x[2], 0x2ad7d2bb, 15);
    QUOR_MD5_STEP(Md5I, b, c, d, a, x[9], 0xeb86d391, 21);

    // Unsigned sums wrap modulo 2^32, as the algorithm requires.
    a += sa, b += sb, c += sc, d += sd;
  }
  state[0] = a, state[1] = b, state[2] = c, state[3] = d;
}

#undef QUOR_MD5_STEP

// ---- MurmurHash3 x64 128 ------------------------------------------------------------------------

constexpr std::uint64_t kC1 = 0x87c37b91114253d5ULL;
// The two lanes use the constants in opposite order: k1 is multiplied by kC1 and then kC2, k2 by
// kC2 and then kC1. MixBlock and MixTail must agree on this.
constexpr std::uint64_t kC2 = 0x4cf5ad432745937fULL;

inline std::uint64_t Rotl64(std::uint64_t x, int r) { return (x << r) | (x >> (64 - r)); }

// Goes from the last byte to the first, so p[0] ends up lowest on any host and p needs no
// alignment.
inline std::uint64_t LoadLe64(const unsigned char* p) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

// Each step can be undone (an xor with a right shift, or a multiplication by an odd number), so
// different inputs stay different. Zero maps to zero.
inline std::uint64_t FinalMix(std::uint64_t k) {
  k ^= k >> 33;
  k *= 0xff51afd7ed558ccdULL;
  k ^= k >> 33;
  k *= 0xc4ceb9fe1a85ec53ULL;
  k ^= k >> 33;
  return k;
}

// Mixes one 16-byte block into both lanes. The order counts: h1 takes in the old h2, while h2
// takes in the h1 just computed.
inline void MixBlock(std::uint64_t& h1, std::uint64_t& h2, const unsigned char* block) {
  std::uint64_t k1 = LoadLe64(block), k2 = LoadLe64(block + 8);
  k1 *= kC1, k1 = Rotl64(k1, 31), k1 *= kC2, h1 ^= k1;
  h1 = Rotl64(h1, 27), h1 += h2, h1 = h1 * 5 + 0x52dce729;
  k2 *= kC2, k2 = Rotl64(k2, 33), k2 *= kC1, h2 ^= k2;
  h2 = Rotl64(h2, 31), h2 += h1, h2 = h2 * 5 + 0x38495ab5;
}

// Mixes the 0 to 15 tail bytes and the total length in and runs the finaliser.
void MixTail(std::uint64_t& h1, std::uint64_t& h2, const unsigned char* tail, std::size_t rest,
             std::uint64_t total) {
  std::uint64_t k1 = 0, k2 = 0;
  // Bytes 8 to 14 of the tail form k2, lowest byte first. With rest = 11, i runs 11, 10, 9 and the
  // shifts are 16, 8 and 0; with rest up to 8 the loop does not run.
  for (std::size_t i = rest; i > 8; --i) k2 ^= std::uint64_t(tail[i - 1]) << ((i - 9) * 8);
  // The commas make the whole chain one statement under the if; semicolons would let all but the
  // first part run unconditionally.
  if (rest > 8) k2 *= kC2, k2 = Rotl64(k2, 33), k2 *= kC1, h2 ^= k2;
  // The first eight bytes at most go into k1: rest = 3 gives shifts 16, 8 and 0.
  for (std::size_t i = rest < 8 ? rest : 8; i > 0; --i)
    k1 ^= std::uint64_t(tail[i - 1]) << ((i - 1) * 8);
  if (rest > 0) k1 *= kC1, k1 = Rotl64(k1, 31), k1 *= kC2, h1 ^= k1;

  // The length tells apart inputs whose tails differ only in trailing zero bytes: "a" and "a\0"
  // give the same k1 but totals 1 and 2.
  h1 ^= total, h2 ^= total;
  // The second sum uses the h1 just updated, so h2 becomes h1 + 2 * h2 in terms of the old values.
  // Swapping the two changes every digest.
  h1 += h2, h2 += h1;
  h1 = FinalMix(h1), h2 = FinalMix(h2);
  h1 += h2, h2 += h1;
}

// Fills each half from its right end: i = 0 writes the lowest four bits at index 15 or 31. Leading
// zeros stay, so the text is 32 characters long whatever the values.
std::wstring HexOfHalves(std::uint64_t high, std::uint64_t low) {
  std::wstring text(32, L'0');
  for (int i = 0; i < 16; ++i) {
    text[15 - i] = static_cast<wchar_t>(kLowerHexDigits[(high >> (4 * i)) & 0xf]);
    text[31 - i] = static_cast<wchar_t>(kLowerHexDigits[(low >> (4 * i)) & 0xf]);
  }
  return text;
}

}  // namespace

// ---- MD5 ----------------------------------------------------------------------------------------

void Md5::Reset() noexcept {
  // The start values are fixed by RFC 1321. buffer_ needs no clearing, since bytes_ == 0 marks it
  // as holding nothing.
  state_[0] = 0x67452301;
  state_[1] = 0xefcdab89;
  state_[2] = 0x98badcfe;
  state_[3] = 0x10325476;
  bytes_ = 0;
}

// Between calls buffer_ holds the last bytes_ % 64 bytes, not yet hashed. New input first
// completes that block, then whole blocks are hashed straight from the caller's memory, and the
// remainder is kept.
void Md5::Update(const void* data, std::size_t size) noexcept {
  const auto* in = static_cast<const unsigned char*>(data);
  // Must be read before bytes_ grows, as it tells where the buffered bytes end.
  const std::size_t used = static_cast<std::size_t>(bytes_ & 63);
  bytes_ += size;
  if (used != 0) {
    const std::size_t room = 64 - used;
    // With 60 bytes buffered, 3 more are only stored, while 4 more fill the block and go on to be
    // hashed.
    if (size < room) {
      std::memcpy(buffer_ + used, in, size);
      return;
    }
    std::memcpy(buffer_ + used, in, room);
    Md5Blocks(state_, buffer_, 1);
    in += room;
    size -= room;
  }
  Md5Blocks(state_, in, size / 64);
  in += size & ~std::size_t{63};
  // No earlier bytes are waiting at this point, so the remainder goes to the start of the buffer.
  if (size & 63) std::memcpy(buffer_, in, size & 63);
}

void Md5::Final(unsigned char digest[16]) noexcept {
  // Taken before the padding, because the Update calls below also advance bytes_.
  const std::uint64_t bits = bytes_ * 8;
  // One 0x80 byte followed by zeros. The longest padding is 64 bytes, when 56 are buffered, so the
  // array suffices.
  unsigned char padding[72] = {0x80};
  const std::size_t used = static_cast<std::size_t>(bytes_ & 63);
  // Pads to 56 modulo 64, leaving room for the 8 length bytes. With 3 bytes buffered the pad is
  // 53; with 60 it is 60, running into a further block.
  const std::size_t pad = used < 56 ? 56 - used : 120 - used;
  Update(padding, pad);
  unsigned char length[8];
  for (int i = 0; i < 8; ++i) length[i] = static_cast<unsigned char>(bits >> (8 * i));
  // Completes the last block, so state_ holds the final value only after this call.
  Update(length, 8);
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j)
      digest[4 * i + j] = static_cast<unsigned char>(state_[i] >> (8 * j));
  Reset();
}

std::string Md5::FinalHex() {
  unsigned char digest[16];
  Final(digest);
  return LowerHex(digest, sizeof digest);
}

std::string Md5Hex(const void* data, std::size_t size) {
  Md5 md5;
  md5.Update(data, size);
  return md5.FinalHex();
}

// ---- MurmurHash3 --------------------------------------------------------------------------------

namespace detail {
// Unlike Murmur3Hex and Murmur3Hasher::Final, this has no special case for empty input: the seed
// still goes through MixTail.
void Murmur3Hash128(const void* data, std::size_t size, std::uint32_t seed,
                    std::uint64_t out[2]) noexcept {
  const auto* bytes = static_cast<const unsigned char*>(data);
  std::uint64_t h1 = seed, h2 = seed;
  const std::size_t blocks = size / 16;
  for (std::size_t i = 0; i < blocks; ++i) MixBlock(h1, h2, bytes + i * 16);
  MixTail(h1, h2, bytes + blocks * 16, size & 15, size);
  out[0] = h1;
  out[1] = h2;
}
}  // namespace detail

std::wstring Murmur3Hex(const void* data, std::size_t size) {
  // Returns before data is touched and agrees with the hasher's (0, 0) for no input.
  if (size == 0) return std::wstring(32, L'0');
  std::uint64_t hash[2];
  detail::Murmur3Hash128(data, size, kMurmur3Seed, hash);
  // The second half comes first in the text; exchanging the arguments would change every name
  // derived from it.
  return HexOfHalves(hash[1], hash[0]);
}

std::wstring Murmur3Hex(const std::string& text) { return Murmur3Hex(text.data(), text.size()); }

std::wstring Murmur3Hex(StringView text) {
  // wchar_t is UTF-32 in memory order; the hash reads little-endian words from it.
  static_assert(sizeof(wchar_t) == 4, "wide characters are hashed as 4 bytes each");
  Murmur3Hasher hasher;
  // The hasher counts bytes, not characters: 3 characters are 12 bytes, less than one block, so
  // they wait in the tail until Final.
  hasher.Update(text.data(), text.size() * sizeof(wchar_t));
  const auto [h1, h2] = hasher.Final();
  if (text.empty()) return std::wstring(32, L'0');
  return HexOfHalves(h2, h1);
}

std::wstring Murmur3Hex(const std::wstring& text) { return Murmur3Hex(StringView(text)); }

// Between calls tail_ holds tail_size_ bytes, always fewer than 16. After "ab", a 20-byte piece
// gives 14 bytes to complete the block and leaves 6 in the tail, so the way input is split does
// not affect the hash.
void Murmur3Hasher::Update(const void* data, std::uint64_t size) noexcept {
  const auto* in = static_cast<const unsigned char*>(data);
  total_ += size;
  if (tail_size_ != 0) {
    const std::uint64_t room = 16 - tail_size_;
    const std::uint64_t take = size < room ? size : room;
    std::memcpy(tail_ + tail_size_, in, static_cast<std::size_t>(take));
    tail_size_ += static_cast<std::uint32_t>(take);
    in += take;
    size -= take;
    // Still short of a block means that all the input was taken.
    if (tail_size_ < 16) return;
    MixBlock(h1_, h2_, tail_);
    tail_size_ = 0;
  }
  for (; size >= 16; size -= 16, in += 16) MixBlock(h1_, h2_, in);
  std::memcpy(tail_, in, static_cast<std::size_t>(size));
  tail_size_ = static_cast<std::uint32_t>(size);
}

// MixTail changes h1_ and h2_ in place, so the hasher could not go on from here; it is replaced by
// a fresh one after the result is copied.
std::pair<std::uint64_t, std::uint64_t> Murmur3Hasher::Final() noexcept {
  std::pair<std::uint64_t, std::uint64_t> result(0, 0);
  if (total_ != 0) {
    MixTail(h1_, h2_, tail_, tail_size_, total_);
    result = {h1_, h2_};
  }
  *this = Murmur3Hasher();
  return result;
}

}  // namespace quor
