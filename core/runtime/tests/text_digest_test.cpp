// MD5 against md5sum and the RFC 1321 suite; MurmurHash3 against its published verification
// value, with the streaming form fed in pieces.
#include "core/runtime/text_digest.h"

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace {

std::string RunCommand(const std::string& command) {
  std::string output;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return output;
  char buffer[256];
  while (std::fgets(buffer, sizeof buffer, pipe)) output += buffer;
  ::pclose(pipe);
  return output;
}

// md5sum's digest of a file: the first 32 characters of its line.
std::string Md5sum(const std::string& bytes) {
  const std::string file = ::testing::TempDir() + "quor_md5_" + std::to_string(::getpid());
  std::ofstream(file, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
  const std::string line = RunCommand("md5sum '" + file + "'");
  std::remove(file.c_str());
  return line.substr(0, 32);
}

std::string RandomBytes(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random() & 0xff);
  return bytes;
}

TEST(Md5, Rfc1321Suite) {
  const struct {
    const char* text;
    const char* digest;
  } cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"1234567890123456789012345678901234567890"
       "1234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(quor::Md5Hex(c.text, std::char_traits<char>::length(c.text)), c.digest) << c.text;
}

// The padding boundaries (55/56 bytes leave room for the length or not; 63/64/65 straddle a
// block) and random sizes, each against md5sum and fed in one piece and in uneven pieces.
TEST(Md5, MatchesMd5sumAtBlockBoundariesAndRandomSizes) {
  std::vector<std::size_t> sizes = {0, 1, 55, 56, 57, 63, 64, 65, 119, 120, 127, 128, 129};
  std::mt19937 random(7);
  for (int i = 0; i < 12; ++i) sizes.push_back(random() % 100000);
  for (std::size_t size : sizes) {
    const std::string bytes = RandomBytes(size, static_cast<unsigned>(size));
    const std::string expected = Md5sum(bytes);
    ASSERT_EQ(expected.size(), 32u);
    EXPECT_EQ(quor::Md5Hex(bytes.data(), bytes.size()), expected) << size;

    quor::Md5 md5;
    for (std::size_t at = 0, step = 1; at < size; at += step, step = step * 3 % 97 + 1)
      md5.Update(bytes.data() + at, std::min(step, size - at));
    EXPECT_EQ(md5.FinalHex(), expected) << "pieces, " << size;
    // Final starts the object over.
    EXPECT_EQ(md5.FinalHex(), "d41d8cd98f00b204e9800998ecf8427e");
  }
}

// Beyond 4 GiB the bit count needs more than 35 bits. The digest is fed a zero block through
// the streaming interface; the expected value is what both `head -c 4294967309 /dev/zero |
// md5sum` and Python's hashlib give for the same bytes (recorded, as md5sum reading 4 GiB again
// on every run would only double the work for the same fixed answer).
TEST(Md5, InputsBeyondFourGibibytes) {
  const std::uint64_t total = (std::uint64_t{1} << 32) + 13;
  const std::vector<char> block(1 << 20, 0);
  quor::Md5 md5;
  std::uint64_t left = total;
  while (left > 0) {
    const std::size_t take = left < block.size() ? static_cast<std::size_t>(left) : block.size();
    md5.Update(block.data(), take);
    left -= take;
  }
  EXPECT_EQ(md5.FinalHex(), "cb88516a8c00e64f5bf213f36739939b");
}

// SMHasher's verification: hash keys {0}, {0,1}, ... of 0..255 bytes with seed 256 - n, hash
// the 256 results (h1, h2 as little-endian bytes) with seed 0; the first 4 bytes of that
// hash, read little-endian, are the published value.
TEST(Murmur3, PublishedVerificationValue) {
  unsigned char key[256];
  unsigned char hashes[256 * 16];
  for (int n = 0; n < 256; ++n) {
    key[n] = static_cast<unsigned char>(n);
    std::uint64_t out[2];
    quor::detail::Murmur3Hash128(key, static_cast<std::size_t>(n), 256u - n, out);
    for (int b = 0; b < 8; ++b) {
      hashes[n * 16 + b] = static_cast<unsigned char>(out[0] >> (8 * b));
      hashes[n * 16 + 8 + b] = static_cast<unsigned char>(out[1] >> (8 * b));
    }
  }
  std::uint64_t final_hash[2];
  quor::detail::Murmur3Hash128(hashes, sizeof hashes, 0, final_hash);
  EXPECT_EQ(static_cast<std::uint32_t>(final_hash[0]), 0x6384BA69u);
}

TEST(Murmur3, TextFormsAndEmptyInput) {
  EXPECT_EQ(quor::Murmur3Hex(nullptr, 0), std::wstring(32, L'0'));
  EXPECT_EQ(quor::Murmur3Hex(std::string()), std::wstring(32, L'0'));
  EXPECT_EQ(quor::Murmur3Hex(std::wstring()), std::wstring(32, L'0'));

  // h2 first, then h1, as lower-case digits.
  std::uint64_t h[2];
  quor::detail::Murmur3Hash128("hello", 5, 2748, h);
  wchar_t expected[33];
  std::swprintf(expected, 33, L"%016llx%016llx", static_cast<unsigned long long>(h[1]),
                static_cast<unsigned long long>(h[0]));
  EXPECT_EQ(quor::Murmur3Hex(std::string("hello")), expected);

  // A wide text hashes as its UTF-32 little-endian bytes.
  const std::wstring wide = L"Да";
  const unsigned char bytes[] = {0x14, 0x04, 0, 0, 0x30, 0x04, 0, 0};
  EXPECT_EQ(quor::Murmur3Hex(wide), quor::Murmur3Hex(bytes, sizeof bytes));
  EXPECT_EQ(quor::Murmur3Hash128Text(wide), quor::Murmur3Hex(wide));
}

TEST(Murmur3, StreamingEqualsOneShotWhateverThePieces) {
  const std::string bytes = RandomBytes(1000, 3);
  for (std::size_t size : {1u, 15u, 16u, 17u, 31u, 32u, 33u, 1000u}) {
    std::uint64_t one_shot[2];
    quor::detail::Murmur3Hash128(bytes.data(), size, 2748, one_shot);
    for (std::size_t piece : {1u, 3u, 7u, 15u, 16u, 17u, 1000u}) {
      quor::Murmur3Hasher hasher;
      for (std::size_t at = 0; at < size; at += piece)
        hasher.Update(bytes.data() + at, std::min(piece, size - at));
      const auto [h1, h2] = hasher.Final();
      EXPECT_EQ(h1, one_shot[0]) << size << " in pieces of " << piece;
      EXPECT_EQ(h2, one_shot[1]) << size << " in pieces of " << piece;
    }
  }
}

TEST(Murmur3, FinalWithoutInputAndReuse) {
  quor::Murmur3Hasher hasher;
  EXPECT_EQ(hasher.Final(), std::make_pair(std::uint64_t{0}, std::uint64_t{0}));
  hasher.Update("abc", 3);
  const auto first = hasher.Final();
  hasher.Update("abc", 3);
  EXPECT_EQ(hasher.Final(), first);  // Final left the state ready for reuse
  EXPECT_NE(first, std::make_pair(std::uint64_t{0}, std::uint64_t{0}));
}

}  // namespace
