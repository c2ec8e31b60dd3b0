// How much of the archive the reader reads, counted by the kernel for this process
// (/proc/self/io: the bytes and calls of read and pread): opening a directory of 10,000 entries
// reads about the archive's bytes once, not the directory again for every record, and
// extraction reads each byte of the entries' data once.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

#include "core/runtime/checked_file.h"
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
  // records, the directory and the local headers, each about once, in reads of 64 KiB or more.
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

}  // namespace
}  // namespace quor
