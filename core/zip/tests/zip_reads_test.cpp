// How much of the archive the reader reads, counted by the kernel for this process
// (/proc/self/io: the bytes and calls of read and pread): opening a directory of 10,000 entries
// reads about the archive's bytes once, not the directory again for every record, and
// extraction reads each byte of the entries' data once.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <sstream>
#include <string>

#include "core/runtime/checked_file.h"
#include "core/text/encoding.h"
#include "core/zip/tests/process_reads.h"
#include "core/zip/tests/zip_test_support.h"
#include "core/zip/zip_reader.h"

namespace quor {
namespace {

using ziptest::ProcessReads;
using ziptest::Python;
using ziptest::ReadFile;
using ziptest::ReadsSoFar;
using ziptest::TempDir;

// What `act` read, less the reads of /proc/self/io itself: as much as two counts in a row
// differ by.
template <class Act>
ProcessReads ReadsOf(Act act) {
  const ProcessReads first = ReadsSoFar();
  const ProcessReads before = ReadsSoFar();
  act();
  const ProcessReads after = ReadsSoFar();
  const std::uint64_t own_bytes = before.bytes - first.bytes;
  const std::uint64_t own_calls = before.calls - first.calls;
  return {after.bytes - before.bytes - own_bytes, after.calls - before.calls - own_calls};
}

constexpr std::uint64_t kBuffer = 64 * 1024;

// 10,000 small stored files in folders of 100, as Python's zipfile writes them; then six
// entries of 2 MiB, half of them deflated text, half stored random bytes.
constexpr char kArchives[] = R"(
import random, zipfile
with zipfile.ZipFile('many.zip', 'w', zipfile.ZIP_STORED) as z:
    for i in range(10000):
        z.writestr('folder%03d/file%05d.txt' % (i // 100, i), b'%d\n' % i)
random.seed(3)
with zipfile.ZipFile('large.zip', 'w') as z:
    for i in range(6):
        if i % 2:
            z.writestr('random%d.bin' % i, random.randbytes(2 << 20), zipfile.ZIP_STORED)
        else:
            z.writestr('text%d.txt' % i, (b'line %d of the text\n' % i) * 110000,
                       zipfile.ZIP_DEFLATED)
)";

TEST(UnZipReadsTest, OpeningReadsTheDirectoryOnceAndExtractionEachByteOnce) {
  TempDir dir;
  const auto made = Python(dir.Path(), kArchives);
  ASSERT_EQ(made.status, 0) << made.output;
  const std::uint64_t many = ReadFile(dir / "many.zip").size();
  const std::uint64_t large = ReadFile(dir / "large.zip").size();

  // Opened through a checked stream (as the offline archive is) and by its path: the end
  // records, the directory and the local headers, each about once, in reads of about 64 KiB.
  for (const bool by_path : {false, true}) {
    SCOPED_TRACE(by_path ? "path" : "stream");
    UnZip unzip;
    std::unique_ptr<CheckedInputStream> stream;
    const ProcessReads opened = ReadsOf([&] {
      if (by_path) {
        EXPECT_EQ(unzip.Open(dir / "many.zip", kUnZipNamesUtf8, 0), 0);
      } else {
        stream = std::make_unique<CheckedInputStream>(dir / "many.zip");
        EXPECT_EQ(unzip.Open(*stream, kUnZipNamesUtf8, 0), 0);
      }
    });
    EXPECT_EQ(unzip.Walked().entries, 10000u);
    EXPECT_LE(opened.bytes, many + 4 * kBuffer) << "of an archive of " << many;
    EXPECT_LE(opened.calls, many / kBuffer + 16);
    std::vector<UnZipEntry> entries;
    const ProcessReads listed = ReadsOf([&] { EXPECT_EQ(unzip.List(entries), 0); });
    EXPECT_EQ(entries.size(), 10000u);
    EXPECT_EQ(listed.calls, 0u) << "the directory is read again to list it";
  }

  // Extraction reads the entries' data once, whatever the chunks it decodes them in.
  CheckedInputStream stream(dir / "large.zip");
  UnZip unzip;
  ASSERT_EQ(unzip.Open(stream, kUnZipNamesUtf8, 0), 0);
  const ProcessReads extracted = ReadsOf([&] { EXPECT_EQ(unzip.ExtractAll(dir / "out"), 0); });
  EXPECT_LE(extracted.bytes, large + kBuffer) << "of an archive of " << large;
  EXPECT_GE(extracted.bytes, large - 4 * kBuffer);
  EXPECT_EQ(ReadFile(dir / "out/random1.bin").size(), 2u << 20);
}

// 10,000 stored entries of 96 KiB of zeros each (a sparse file of about 1 GB), with names in
// folders of 100; as `zip` writes them (a local extended-time field longer than the record's),
// or as a writer to a pipe does (flag bit 3 in both copies, zeros in the local header and a
// signed data descriptor after the data).
constexpr char kLargeEntries[] = R"(
import struct, zlib
descriptors = open('kind').read() == 'descriptors'
size = 96 << 10
crc = zlib.crc32(bytes(size))
flag = 8 if descriptors else 0
central = bytearray()
with open('large.zip', 'wb') as f:
    for i in range(10000):
        name = b'folder%03d/file%05d.bin' % (i // 100, i)
        offset = f.tell()
        local_extra = b'' if descriptors else struct.pack('<HHBII', 0x5455, 9, 3, 0, 0)
        extra = b'' if descriptors else struct.pack('<HHBI', 0x5455, 5, 3, 0)
        figures = (0, 0, 0) if descriptors else (crc, size, size)
        f.write(struct.pack('<IHHHHHIIIHH', 0x04034b50, 20, flag, 0, 0, 0x21, *figures,
                            len(name), len(local_extra)) + name + local_extra)
        f.seek(size, 1)
        if descriptors:
            f.write(struct.pack('<IIII', 0x08074b50, crc, size, size))
        central += struct.pack('<IHHHHHHIIIHHHHHII', 0x02014b50, 0x31e, 20, flag, 0, 0, 0x21,
                               crc, size, size, len(name), len(extra), 0, 0, 0, 0o100644 << 16,
                               offset) + name + extra
    start = f.tell()
    f.write(central + struct.pack('<IHHHHIIH', 0x06054b50, 0, 0, 10000, 10000, len(central),
                                  start, 0))
)";

// Opening reads the directory and each local header with its own size (and a descriptor where
// one defers the figures), not the entries' data: at most twice the directory and 64 KiB.
TEST(UnZipReadsTest, OpeningAnArchiveOfLargeEntriesReadsItsHeadersNotItsData) {
  for (const char* kind : {"plain", "descriptors"}) {
    SCOPED_TRACE(kind);
    TempDir dir;
    ziptest::WriteFile(dir / "kind", kind);
    const auto made = Python(dir.Path(), kLargeEntries);
    ASSERT_EQ(made.status, 0) << made.output;
    for (const bool by_path : {false, true}) {
      SCOPED_TRACE(by_path ? "path" : "stream");
      UnZip unzip;
      std::unique_ptr<CheckedInputStream> stream;
      const ProcessReads opened = ReadsOf([&] {
        if (by_path) {
          EXPECT_EQ(unzip.Open(dir / "large.zip", kUnZipNamesUtf8, 0), 0) << ToUtf8(unzip.Cause());
        } else {
          stream = std::make_unique<CheckedInputStream>(dir / "large.zip");
          EXPECT_EQ(unzip.Open(*stream, kUnZipNamesUtf8, 0), 0) << ToUtf8(unzip.Cause());
        }
      });
      const std::uint64_t directory = unzip.Stated().size;
      EXPECT_EQ(unzip.Walked().entries, 10000u);
      EXPECT_LE(opened.bytes, 2 * directory + kBuffer) << "of a directory of " << directory;
      // One read for each header, the descriptor before it taken along.
      EXPECT_LE(opened.calls, 10000u + 16);
      // The data is where the headers said.
      std::ostringstream out;
      EXPECT_EQ(unzip.Extract(out, L"folder099/file09999.bin"), 0);
      EXPECT_TRUE(out.str() == std::string(96 << 10, '\0'));
    }
  }
}

}  // namespace
}  // namespace quor
