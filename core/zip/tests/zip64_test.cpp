// Tests of the ZIP reader on ZIP64 archives: `zip -fz` archives, whose sizes and offsets live in
// the ZIP64 extra fields and end records, and a stored entry past 4 GiB written sparse.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/zip/tests/counting_buffer.h"
#include "core/zip/tests/zip_test_support.h"
#include "core/zip/zip_reader.h"

namespace quor {
namespace {

using ziptest::CountingBuffer;
using ziptest::RandomBytes;
using ziptest::ReadFile;
using ziptest::Shell;
using ziptest::TempDir;
using ziptest::WriteFile;

TEST(UnZip64Test, ZipFzArchiveListsAndExtractsRealSizes) {
  TempDir dir;
  const std::string big = RandomBytes(300000, 7) + std::string(200000, 'z');
  WriteFile(dir / "small.txt", "hello world\n");
  WriteFile(dir / "big.bin", big);
  WriteFile(dir / "empty", "");
  ASSERT_EQ(Shell("cd '" + dir.Path() +
                  "' && zip -q -fz a.zip small.txt big.bin empty && "
                  "zip -q -fz -0 stored.zip small.txt big.bin")
                .status,
            0);
  // The oracle reads it.
  ASSERT_EQ(Shell("unzip -tq '" + dir / "a.zip" + "'").status, 0);

  for (const char* archive : {"a.zip", "stored.zip"}) {
    SCOPED_TRACE(archive);
    UnZip unzip;
    ASSERT_EQ(unzip.Open(dir / archive, kUnZipNamesUtf8, 0), 0);
    std::vector<UnZipEntry> entries;
    ASSERT_EQ(unzip.List(entries), 0);
    ASSERT_GE(entries.size(), 2u);
    EXPECT_EQ(entries[0].name, L"small.txt");
    EXPECT_EQ(entries[0].size, 12u);
    EXPECT_EQ(entries[1].name, L"big.bin");
    EXPECT_EQ(entries[1].size, big.size());
    std::ostringstream out;
    EXPECT_EQ(unzip.Extract(out, L"big.bin"), 0);
    EXPECT_TRUE(out.str() == big);
    const std::string folder = dir / (std::string("out-") + archive);
    ASSERT_EQ(unzip.ExtractAll(folder), 0);
    EXPECT_EQ(ReadFile(folder + "/small.txt"), "hello world\n");
    EXPECT_TRUE(ReadFile(folder + "/big.bin") == big);
    unzip.Close();
  }
}

// Python writing one stored entry whose directory record keeps every size and the local header's
// offset in a ZIP64 extra field (zip64 = the three values the field holds), behind `pad` bytes
// of a first entry so that the offset is not 0.
std::string CraftedZip64(const std::string& archive, const std::string& zip64) {
  return R"(
import struct, zlib
pad_name, pad = b'pad', b'p' * 1000
content, name = b'ZIP64 content\n' * 100, b'z64.txt'
crc, n = zlib.crc32(content), len(content)
def local(nm, data):
    return struct.pack('<IHHHHHIIIHH', 0x04034b50, 45, 0, 0, 0, 0x5021, zlib.crc32(data),
                       len(data), len(data), len(nm), 0) + nm + data
first = local(pad_name, pad)
second = local(name, content)
offset = len(first)
values = )" +
         zip64 + R"(
extra = struct.pack('<HH', 1, 8 * len(values)) + b''.join(struct.pack('<Q', v) for v in values)
central = struct.pack('<IHHHHHHIIIHHHHHII', 0x02014b50, 45, 45, 0, 0, 0, 0x5021,
                      zlib.crc32(pad), len(pad), len(pad), len(pad_name), 0, 0, 0, 0, 0, 0) + pad_name
central += struct.pack('<IHHHHHHIIIHHHHHII', 0x02014b50, 45, 45, 0, 0, 0, 0x5021, crc,
                       0xFFFFFFFF, 0xFFFFFFFF, len(name), len(extra), 0, 0, 0, 0,
                       0xFFFFFFFF) + name + extra
body = first + second
end = struct.pack('<IHHHHIIH', 0x06054b50, 0, 0, 2, 2, len(central), len(body), 0)
open(')" +
         archive + R"(', 'wb').write(body + central + end)
)";
}

TEST(UnZip64Test, OffsetAndSizesFromTheZip64FieldOfTheDirectory) {
  TempDir dir;
  const std::string content = [] {
    std::string text;
    for (int i = 0; i < 100; ++i) text += "ZIP64 content\n";
    return text;
  }();
  // The true values: the oracle agrees that the field is read this way.
  const auto made = ziptest::Python(dir.Path(), CraftedZip64("good.zip", "[n, n, offset]"));
  ASSERT_EQ(made.status, 0) << made.output;
  ASSERT_EQ(Shell("unzip -tq '" + dir / "good.zip" + "'").status, 0);
  UnZip unzip;
  ASSERT_EQ(unzip.Open(dir / "good.zip", kUnZipNamesUtf8, 0), 0);
  std::vector<UnZipEntry> entries;
  ASSERT_EQ(unzip.List(entries), 0);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[1].size, content.size());
  std::ostringstream out;
  EXPECT_EQ(unzip.Extract(out, L"z64.txt"), 0);
  EXPECT_EQ(out.str(), content);
  ASSERT_EQ(unzip.ExtractAll(dir / "out"), 0);
  EXPECT_EQ(ReadFile(dir / "out/z64.txt"), content);
  unzip.Close();

  // Values from the field that point outside the archive, or that no arithmetic on them may
  // wrap, find no local header there; a compressed size that runs into the directory (by one
  // byte or by far) claims its bytes twice, which is named before the local header's other size;
  // a field too short for what the record leaves to it makes the directory damaged. Each is
  // refused at Open.
  struct Case {
    const char* values;
    int open;
    const wchar_t* cause;
  };
  const Case cases[] = {
      {"[n, n, 2**64 - 1]", kUnZipLocalMismatch,
       L"its entry z64.txt has no local header at offset 18446744073709551615"},
      {"[n, n, 2**63]", kUnZipLocalMismatch,
       L"its entry z64.txt has no local header at offset 9223372036854775808"},
      {"[n, n, 10**6]", kUnZipLocalMismatch,
       L"its entry z64.txt has no local header at offset 1000000"},
      {"[n, 2**64 - 1, offset]", kUnZipOverlappingEntries, L""},
      {"[2**64 - 1, 2**64 - 1, offset]", kUnZipOverlappingEntries, L""},
      {"[2**62, 2**62, offset]", kUnZipOverlappingEntries, L""},
      {"[n + 1, n + 1, offset]", kUnZipOverlappingEntries, L""},
      {"[n, n]", kZipBadArchive, L""},
      {"[]", kZipBadArchive, L""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.values);
    ASSERT_EQ(ziptest::Python(dir.Path(), CraftedZip64("bad.zip", c.values)).status, 0);
    EXPECT_EQ(unzip.Open(dir / "bad.zip", kUnZipNamesUtf8, 0), c.open);
    EXPECT_EQ(unzip.Cause(), c.cause);
    std::ostringstream sink;
    EXPECT_EQ(unzip.Extract(sink, L"z64.txt"), kZipRefused);
  }
}

TEST(UnZip64Test, EntryCountFromTheZip64EndRecord) {
  // More entries than the classic end record can count: Python writes the ZIP64 end record and
  // its locator, and 0xFFFF in the classic one.
  TempDir dir;
  const auto made = ziptest::Python(dir.Path(), R"(
import zipfile
with zipfile.ZipFile('many.zip', 'w') as z:
    for i in range(66000):
        z.writestr('e%05d' % i, str(i))
)");
  ASSERT_EQ(made.status, 0) << made.output;
  ASSERT_NE(
      Shell("tail -c 22 '" + dir / "many.zip" + "' | od -An -tx1 | grep -c 'ff ff ff ff'").output,
      "0\n");
  UnZip unzip;
  ASSERT_EQ(unzip.Open(dir / "many.zip", kUnZipNamesUtf8, 0), 0);
  std::vector<UnZipEntry> entries;
  ASSERT_EQ(unzip.List(entries), 0);
  ASSERT_EQ(entries.size(), 66000u);
  EXPECT_EQ(entries.back().name, L"e65999");
  std::ostringstream out;
  EXPECT_EQ(unzip.Extract(out, L"e65999"), 0);
  EXPECT_EQ(out.str(), "65999");
  // The bound on the count is judged on that record too, before the walk.
  UnZip bounded;
  EXPECT_EQ(bounded.Open(dir / "many.zip", kUnZipNamesUtf8, 0, {65999}), kUnZipDirectoryTooLarge);
  EXPECT_EQ(bounded.Stated().entries, 66000u);
}

// Little-endian fields, for archives written byte by byte.
void PutLe(std::string& out, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>(value >> (8 * i)));
}

// The CRC-32 of `size` zero bytes, from that of 1 MiB by doubling, without reading them.
std::uint32_t ZerosCrc(std::uint64_t size) {
  constexpr std::uint64_t kBlock = 1 << 20;
  const std::string zeros(kBlock, '\0');
  const auto* bytes = reinterpret_cast<const Bytef*>(zeros.data());
  uLong crc = crc32(0, bytes, static_cast<uInt>(size % kBlock));
  uLong blocks = crc32(0, bytes, kBlock);  // of `length` zeros
  for (std::uint64_t count = size / kBlock, length = kBlock; count != 0; count >>= 1) {
    if (count & 1) crc = crc32_combine64(crc, blocks, static_cast<z_off64_t>(length));
    blocks = crc32_combine64(blocks, blocks, static_cast<z_off64_t>(length));
    length <<= 1;
  }
  return static_cast<std::uint32_t>(crc);
}

// A stored entry of `zeros` zero bytes and then "tail", with its sizes only in the ZIP64 fields
// and the ZIP64 end records: the archive's bytes before the zeros, and after them.
struct StoredZip64 {
  std::string head;
  std::uint64_t zeros = 0;
  std::string rest;
};

StoredZip64 MakeStoredZip64(std::uint64_t zeros) {
  const std::string name = "big.bin";
  const std::uint64_t size = zeros + 4;
  const std::uint32_t crc = static_cast<std::uint32_t>(
      crc32_combine64(ZerosCrc(zeros), crc32(0, reinterpret_cast<const Bytef*>("tail"), 4), 4));
  StoredZip64 zip{"", zeros, "tail"};
  std::string& local = zip.head;
  PutLe(local, 0x04034b50, 4);
  PutLe(local, 45, 2), PutLe(local, 0, 2), PutLe(local, 0, 2), PutLe(local, 0, 4);
  PutLe(local, crc, 4), PutLe(local, 0xFFFFFFFF, 4), PutLe(local, 0xFFFFFFFF, 4);
  PutLe(local, name.size(), 2), PutLe(local, 20, 2);
  local += name;
  PutLe(local, 1, 2), PutLe(local, 16, 2), PutLe(local, size, 8), PutLe(local, size, 8);
  const std::uint64_t directory_at = local.size() + size;
  std::string central;
  PutLe(central, 0x02014b50, 4);
  PutLe(central, 45, 2), PutLe(central, 45, 2), PutLe(central, 0, 2), PutLe(central, 0, 2);
  PutLe(central, 0, 4), PutLe(central, crc, 4), PutLe(central, 0xFFFFFFFF, 4);
  PutLe(central, 0xFFFFFFFF, 4), PutLe(central, name.size(), 2), PutLe(central, 20, 2);
  PutLe(central, 0, 2), PutLe(central, 0, 2), PutLe(central, 0, 2), PutLe(central, 0, 4);
  PutLe(central, 0, 4);
  central += name;
  PutLe(central, 1, 2), PutLe(central, 16, 2), PutLe(central, size, 8), PutLe(central, size, 8);
  std::string& end = zip.rest;
  end += central;
  PutLe(end, 0x06064b50, 4), PutLe(end, 44, 8), PutLe(end, 45, 2), PutLe(end, 45, 2);
  PutLe(end, 0, 4), PutLe(end, 0, 4), PutLe(end, 1, 8), PutLe(end, 1, 8);
  PutLe(end, central.size(), 8), PutLe(end, directory_at, 8);
  PutLe(end, 0x07064b50, 4), PutLe(end, 0, 4), PutLe(end, directory_at + central.size(), 8);
  PutLe(end, 1, 4);
  PutLe(end, 0x06054b50, 4), PutLe(end, 0, 4), PutLe(end, 1, 2), PutLe(end, 1, 2);
  PutLe(end, central.size(), 4), PutLe(end, 0xFFFFFFFF, 4), PutLe(end, 0, 2);
  return zip;
}

// The archive as a seekable stream that makes its zeros in memory: reading it costs no disk and
// no page cache, only the copying.
class StoredZip64Buffer : public std::streambuf {
 public:
  explicit StoredZip64Buffer(const StoredZip64& zip)
      : zip_(zip), size_(zip.head.size() + zip.zeros + zip.rest.size()), window_(1 << 20) {}

 protected:
  int_type underflow() override {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    const std::uint64_t at = position_ + static_cast<std::uint64_t>(egptr() - eback());
    if (at >= size_) return traits_type::eof();
    const std::size_t length =
        static_cast<std::size_t>(std::min<std::uint64_t>(window_.size(), size_ - at));
    const std::uint64_t zeros_at = zip_.head.size();
    const std::uint64_t rest_at = zeros_at + zip_.zeros;
    for (std::size_t i = 0; i < length;) {
      const std::uint64_t byte = at + i;
      if (byte < zeros_at) {
        window_[i++] = zip_.head[byte];
      } else if (byte < rest_at) {
        const auto run =
            static_cast<std::size_t>(std::min<std::uint64_t>(length - i, rest_at - byte));
        std::fill_n(window_.data() + i, run, '\0');
        i += run;
      } else {
        window_[i++] = zip_.rest[byte - rest_at];
      }
    }
    position_ = at;
    setg(window_.data(), window_.data(), window_.data() + length);
    return traits_type::to_int_type(*gptr());
  }
  pos_type seekoff(off_type offset, std::ios_base::seekdir direction,
                   std::ios_base::openmode) override {
    const std::uint64_t here = position_ + static_cast<std::uint64_t>(gptr() - eback());
    const std::uint64_t base = direction == std::ios_base::beg   ? 0
                               : direction == std::ios_base::cur ? here
                                                                 : size_;
    return seekpos(static_cast<off_type>(base) + offset, std::ios_base::in);
  }
  pos_type seekpos(pos_type to, std::ios_base::openmode) override {
    if (to < 0 || static_cast<std::uint64_t>(to) > size_) return pos_type(off_type(-1));
    const auto target = static_cast<std::uint64_t>(to);
    const auto filled = static_cast<std::uint64_t>(egptr() - eback());
    if (target >= position_ && target - position_ < filled) {  // within the window: kept
      setg(eback(), eback() + (target - position_), egptr());
    } else {
      position_ = target;
      setg(window_.data(), window_.data(), window_.data());
    }
    return to;
  }

 private:
  const StoredZip64& zip_;
  const std::uint64_t size_;
  std::vector<char> window_;
  std::uint64_t position_ = 0;  // of the window's first byte
};

// An entry over 4 GiB whose sizes live only in the ZIP64 fields, stored, so that no 4 GiB are
// inflated or read from a disk: the archive, written sparse, is listed by `unzip` and by the
// reader with its size; read through a stream that makes its zeros in memory, the whole entry
// reaches a sink that keeps nothing, its CRC-32 checked over all of it (the reader checks it).
// Inflating such an entry end to end is a row of bench/zip_bench.cpp.
TEST(UnZip64Test, EntryOverFourGibibytes) {
  TempDir dir;
  const StoredZip64 zip = MakeStoredZip64((std::uint64_t{4} << 30) + 100);
  const std::uint64_t size = zip.zeros + 4;
  {
    std::ofstream file(dir / "big.zip", std::ios::binary);
    file << zip.head;
    file.seekp(static_cast<std::streamoff>(zip.head.size() + zip.zeros));
    file << zip.rest;
  }
  const auto listed = Shell("unzip -l '" + dir / "big.zip" + "'");
  ASSERT_NE(listed.output.find(std::to_string(size)), std::string::npos) << listed.output;
  UnZip unzip;
  ASSERT_EQ(unzip.Open(dir / "big.zip", kUnZipNamesUtf8, 0), 0);
  std::vector<UnZipEntry> entries;
  ASSERT_EQ(unzip.List(entries), 0);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].size, size);
  unzip.Close();

  StoredZip64Buffer buffer(zip);
  std::istream in(&buffer);
  ASSERT_EQ(unzip.Open(in, kUnZipNamesUtf8, 0), 0);
  CountingBuffer counted;
  std::ostream out(&counted);
  EXPECT_EQ(unzip.Extract(out, L"big.bin"), 0);
  EXPECT_EQ(counted.count, size);
}

}  // namespace
}  // namespace quor
