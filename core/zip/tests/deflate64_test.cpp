// Tests of the Deflate64 decoder: streams made by 7-Zip (the reference encoder) and hand-built
// streams that use the codes Deflate64 adds, plus the format errors it must reject.
#include "core/zip/detail/deflate64.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

namespace quor::detail {
namespace {

struct Decoded {
  InflateResult result;
  std::string bytes;
};

// Decodes `stream`, handing it to the decoder in pieces of at most `piece` bytes.
Decoded Inflate(const std::string& stream, std::size_t piece = 16384) {
  std::size_t offset = 0;
  Decoded decoded{InflateResult::kDone, {}};
  decoded.result = InflateDeflate64(
      [&](const unsigned char*& data) {
        const std::size_t n = std::min(piece, stream.size() - offset);
        data = reinterpret_cast<const unsigned char*>(stream.data() + offset);
        offset += n;
        return n;
      },
      [&](const unsigned char* data, std::size_t size) {
        decoded.bytes.append(reinterpret_cast<const char*>(data), size);
        return true;
      });
  return decoded;
}

// Packs bits the way Deflate stores them: values lowest bit first, Huffman codes highest first.
class BitWriter {
 public:
  void Bits(std::uint32_t value, unsigned count) {
    for (unsigned i = 0; i < count; ++i) Bit((value >> i) & 1);
  }
  void Code(std::uint32_t code, unsigned length) {
    for (unsigned i = length; i-- > 0;) Bit((code >> i) & 1);
  }
  // Fixed-table codes of literal/length symbols and distance symbols.
  void Symbol(unsigned s) {
    if (s < 144)
      Code(0x30 + s, 8);
    else if (s < 256)
      Code(0x190 + s - 144, 9);
    else if (s < 280)
      Code(s - 256, 7);
    else
      Code(0xC0 + s - 280, 8);
  }
  void Distance(unsigned d) { Code(d, 5); }
  void AlignToByte() {
    while (used_ != 0) Bit(0);
  }
  void Byte(unsigned char b) { Bits(b, 8); }
  std::string Finish() {
    AlignToByte();
    return out_;
  }

 private:
  void Bit(unsigned bit) {
    if (used_ == 0) out_.push_back(0);
    out_.back() = static_cast<char>(out_.back() | (bit << used_));
    used_ = (used_ + 1) % 8;
  }
  std::string out_;
  unsigned used_ = 0;
};

std::string StoredBlock(const std::string& data, bool final_block) {
  BitWriter w;
  w.Bits(final_block ? 1 : 0, 1);
  w.Bits(0, 2);
  w.AlignToByte();
  w.Bits(static_cast<std::uint32_t>(data.size()), 16);
  w.Bits(static_cast<std::uint32_t>(~data.size()) & 0xFFFF, 16);
  std::string out = w.Finish();
  return out + data;
}

std::string RandomBytes(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string s(size, '\0');
  for (char& c : s) c = static_cast<char>(random());
  return s;
}

TEST(Deflate64Test, LengthCode285CarriesSixteenExtraBits) {
  BitWriter w;
  w.Bits(1, 1);
  w.Bits(1, 2);  // final block, fixed tables
  w.Symbol('a');
  w.Symbol(285);
  w.Bits(1000, 16);  // length 3 + 1000
  w.Distance(0);     // distance 1
  w.Symbol(256);
  const Decoded decoded = Inflate(w.Finish());
  EXPECT_EQ(decoded.result, InflateResult::kDone);
  EXPECT_EQ(decoded.bytes, std::string(1004, 'a'));
}

TEST(Deflate64Test, DistanceCodes30And31ReachBeyond32KiB) {
  const std::string prefix = RandomBytes(60000, 7);
  BitWriter w;
  w.Bits(1, 1);
  w.Bits(1, 2);
  w.Symbol(258);  // length 4
  w.Distance(30);
  w.Bits(5, 14);  // distance 32769 + 5
  w.Symbol(257);  // length 3
  w.Distance(31);
  w.Bits(10000, 14);  // distance 49153 + 10000 = 59153
  w.Symbol(256);
  const Decoded decoded = Inflate(StoredBlock(prefix, false) + w.Finish());
  ASSERT_EQ(decoded.result, InflateResult::kDone);
  std::string expected = prefix;
  const std::string first = expected.substr(expected.size() - 32774, 4);
  expected += first;
  const std::string second = expected.substr(expected.size() - 59153, 3);
  expected += second;
  EXPECT_EQ(decoded.bytes, expected);
}

// Data shaped to make 7-Zip use long matches at far distances, decoded in varied input pieces.
TEST(Deflate64Test, DecodesWhat7ZipWrites) {
  char folder[] = "/tmp/deflate64_test_XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string dir = folder;
  const std::string block = RandomBytes(50000, 1);
  std::string original;
  for (int i = 0; i < 4; ++i) original += block;
  original += std::string(100000, '\0');
  for (int i = 0; i < 3000; ++i) original += "line " + std::to_string(i % 97) + " of the text\n";
  std::ofstream(dir + "/data", std::ios::binary) << original;
  const std::string command =
      "cd " + dir + " && 7z a -tzip -mm=Deflate64 a.zip data >/dev/null 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0);
  std::stringstream archive_text;
  archive_text << std::ifstream(dir + "/a.zip", std::ios::binary).rdbuf();
  const std::string archive = archive_text.str();
  std::system(("rm -rf " + dir).c_str());

  // One entry: its local header tells the method, the compressed size and where data starts.
  auto u16 = [&](std::size_t at) {
    return unsigned(static_cast<unsigned char>(archive[at])) |
           unsigned(static_cast<unsigned char>(archive[at + 1])) << 8;
  };
  ASSERT_EQ(u16(8), 9u);
  const std::size_t compressed = u16(18) | std::size_t{u16(20)} << 16;
  const std::string stream = archive.substr(30 + u16(26) + u16(28), compressed);

  for (std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{16384}}) {
    SCOPED_TRACE(piece);
    const Decoded decoded = Inflate(stream, piece);
    EXPECT_EQ(decoded.result, InflateResult::kDone);
    EXPECT_TRUE(decoded.bytes == original);
  }
  EXPECT_EQ(Inflate(stream.substr(0, stream.size() / 2)).result, InflateResult::kTruncated);
  EXPECT_EQ(Inflate(stream.substr(0, stream.size() - 1)).result, InflateResult::kTruncated);
}

TEST(Deflate64Test, RejectsBrokenStreams) {
  struct Case {
    const char* what;
    std::string stream;
    InflateResult expected;
  };
  BitWriter reserved;
  reserved.Bits(1, 1);
  reserved.Bits(3, 2);
  BitWriter far;  // a match before any output
  far.Bits(1, 1);
  far.Bits(1, 2);
  far.Symbol(257);
  far.Distance(0);
  BitWriter no_end;  // a fixed block without its end-of-block symbol
  no_end.Bits(1, 1);
  no_end.Bits(1, 2);
  no_end.Symbol('x');
  BitWriter bad_length;  // length symbols 286 and 287 exist in the fixed code but mean nothing
  bad_length.Bits(1, 1);
  bad_length.Bits(1, 2);
  bad_length.Symbol('x');
  bad_length.Symbol(286);
  std::string bad_nlen = StoredBlock("abc", true);
  bad_nlen[3] ^= 1;
  const Case cases[] = {
      {"reserved block type", reserved.Finish(), InflateResult::kDataError},
      {"distance before the start", far.Finish(), InflateResult::kDataError},
      {"length symbol 286", bad_length.Finish(), InflateResult::kDataError},
      {"stored length check", bad_nlen, InflateResult::kDataError},
      {"no end of block", no_end.Finish(), InflateResult::kTruncated},
      {"stored block cut", StoredBlock("abcdef", true).substr(0, 7), InflateResult::kTruncated},
      {"empty input", "", InflateResult::kTruncated},
      {"not final", StoredBlock("abc", false), InflateResult::kTruncated},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Inflate(c.stream).result, c.expected);
  }
}

TEST(Deflate64Test, StopsWhenTheOutputRefuses) {
  // Stored blocks hold at most 65535 bytes: two of them fill the window once.
  const std::string stream =
      StoredBlock(RandomBytes(40000, 3), false) + StoredBlock(RandomBytes(40000, 4), true);
  std::size_t offset = 0;
  int calls = 0;
  const InflateResult result = InflateDeflate64(
      [&](const unsigned char*& data) {
        data = reinterpret_cast<const unsigned char*>(stream.data() + offset);
        const std::size_t n = stream.size() - offset;
        offset = stream.size();
        return n;
      },
      [&](const unsigned char*, std::size_t size) {
        ++calls;
        EXPECT_EQ(size, 65536u);  // the first full window
        return false;
      });
  EXPECT_EQ(result, InflateResult::kStopped);
  EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace quor::detail
