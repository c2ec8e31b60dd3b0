// Tests of the ZIP reader on ZIP64 archives: `zip -fz` archives, whose sizes and offsets live in
// the ZIP64 extra fields and end records, and an entry past 4 GiB made from a sparse file.
#include "core/zip/zip_reader.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <sstream>
#include <string>
#include <vector>

#include "core/zip/tests/zip_test_support.h"

namespace quor {
namespace {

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
  ASSERT_EQ(Shell("cd '" + dir.Path() + "' && zip -q -fz a.zip small.txt big.bin empty && "
                  "zip -q -fz -0 stored.zip small.txt big.bin").status, 0);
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
values = )" + zip64 + R"(
extra = struct.pack('<HH', 1, 8 * len(values)) + b''.join(struct.pack('<Q', v) for v in values)
central = struct.pack('<IHHHHHHIIIHHHHHII', 0x02014b50, 45, 45, 0, 0, 0, 0x5021,
                      zlib.crc32(pad), len(pad), len(pad), len(pad_name), 0, 0, 0, 0, 0, 0) + pad_name
central += struct.pack('<IHHHHHHIIIHHHHHII', 0x02014b50, 45, 45, 0, 0, 0, 0x5021, crc,
                       0xFFFFFFFF, 0xFFFFFFFF, len(name), len(extra), 0, 0, 0, 0,
                       0xFFFFFFFF) + name + extra
body = first + second
end = struct.pack('<IHHHHIIH', 0x06054b50, 0, 0, 2, 2, len(central), len(body), 0)
open(')" + archive + R"(', 'wb').write(body + central + end)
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
  // wrap, make the entry damaged; a field too short for what the record leaves to it makes the
  // directory damaged.
  struct Case {
    const char* values;
    int open;
    int extract;
  };
  const Case cases[] = {
      {"[n, n, 2**64 - 1]", 0, kZipBadArchive},
      {"[n, n, 2**63]", 0, kZipBadArchive},
      {"[n, n, 10**6]", 0, kZipBadArchive},
      {"[n, 2**64 - 1, offset]", 0, kZipIoError},    // stored, sizes differ
      {"[2**64 - 1, 2**64 - 1, offset]", 0, kZipBadArchive},
      {"[2**62, 2**62, offset]", 0, kZipBadArchive},  // past the archive's end
      {"[n + 1, n + 1, offset]", 0, kUnZipCrcError},  // one byte of the directory more
      {"[n, n]", kZipBadArchive, 0},
      {"[]", kZipBadArchive, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.values);
    ASSERT_EQ(ziptest::Python(dir.Path(), CraftedZip64("bad.zip", c.values)).status, 0);
    const int opened = unzip.Open(dir / "bad.zip", kUnZipNamesUtf8, 0);
    EXPECT_EQ(opened, c.open);
    if (opened != 0) continue;
    std::ostringstream sink;
    EXPECT_EQ(unzip.Extract(sink, L"z64.txt"), c.extract);
    EXPECT_EQ(unzip.Close(), 0);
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
  ASSERT_NE(Shell("tail -c 22 '" + dir / "many.zip" + "' | od -An -tx1 | grep -c 'ff ff ff ff'")
                .output,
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
}

// A stream buffer that keeps nothing: what passes through it is only counted.
class CountingBuffer : public std::streambuf {
 public:
  std::uint64_t count = 0;

 protected:
  std::streamsize xsputn(const char*, std::streamsize n) override {
    count += static_cast<std::uint64_t>(n);
    return n;
  }
  int_type overflow(int_type c) override {
    if (c != traits_type::eof()) ++count;
    return traits_type::not_eof(c);
  }
};

// An entry over 4 GiB, from a sparse file zipped by `zip` (about 18 MB of archive, made in about
// 15 s): listed with its size, and read whole with its CRC-32 checked (the reader checks it) into
// a stream that keeps nothing, so the test writes no 4 GiB to disk.
TEST(UnZip64Test, EntryOverFourGibibytes) {
  TempDir dir;
  constexpr std::uint64_t kSize = (std::uint64_t{4} << 30) + 100;
  ASSERT_EQ(Shell("cd '" + dir.Path() + "' && truncate -s " + std::to_string(kSize) +
                  " big.bin && printf tail >> big.bin && zip -q -1 big.zip big.bin && rm big.bin")
                .status,
            0);
  const auto listed = Shell("unzip -l '" + dir / "big.zip" + "'");
  ASSERT_NE(listed.output.find(std::to_string(kSize + 4)), std::string::npos) << listed.output;
  UnZip unzip;
  ASSERT_EQ(unzip.Open(dir / "big.zip", kUnZipNamesUtf8, 0), 0);
  std::vector<UnZipEntry> entries;
  ASSERT_EQ(unzip.List(entries), 0);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].size, kSize + 4);
  CountingBuffer counted;
  std::ostream out(&counted);
  EXPECT_EQ(unzip.Extract(out, L"big.bin"), 0);
  EXPECT_EQ(counted.count, kSize + 4);
}

}  // namespace
}  // namespace quor
