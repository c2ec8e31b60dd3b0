// How much of the archive the reader reads, counted by the kernel for this process
// (/proc/self/io: the bytes and calls of read and pread): opening a directory of 10,000 entries
// reads the directory once and the local headers, never the entries' data, whatever their size
// (within twice what `unzip -l` reads of the same archive), and extraction reads each byte of
// the entries' data once.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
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

// What opening the archive read: by its path, or through a checked stream (as the offline
// archive is opened), which `stream` keeps open.
ProcessReads OpenCounted(UnZip& unzip, const std::string& archive, bool by_path,
                         std::unique_ptr<CheckedInputStream>& stream) {
  return ReadsOf([&] {
    if (by_path) {
      EXPECT_EQ(unzip.Open(archive, kUnZipNamesUtf8, 0), 0) << ToUtf8(unzip.Cause());
    } else {
      stream = std::make_unique<CheckedInputStream>(archive);
      EXPECT_EQ(unzip.Open(*stream, kUnZipNamesUtf8, 0), 0) << ToUtf8(unzip.Cause());
    }
  });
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
  // records and the directory, each about once, in reads of about 64 KiB, and the headers.
  for (const bool by_path : {false, true}) {
    SCOPED_TRACE(by_path ? "path" : "stream");
    UnZip unzip;
    std::unique_ptr<CheckedInputStream> stream;
    const ProcessReads opened = OpenCounted(unzip, dir / "many.zip", by_path, stream);
    EXPECT_EQ(unzip.Walked().entries, 10000u);
    EXPECT_LE(opened.bytes, many + 4 * kBuffer) << "of an archive of " << many;
    // One read for each local header at most: the data between them is never read.
    EXPECT_LE(opened.calls, 10000u + 16);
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

// A file in memory, where a hole costs nothing, named by its /proc path: an archive of a
// gigabyte is made in a moment, whatever the disk is doing.
class MemoryFile {
 public:
  MemoryFile() : fd_(::memfd_create("large.zip", MFD_CLOEXEC)) {}
  MemoryFile(const MemoryFile&) = delete;
  MemoryFile& operator=(const MemoryFile&) = delete;
  ~MemoryFile() { ::close(fd_); }
  // The path for this process and, through its number, for the tools it starts.
  std::string Path() const {
    return "/proc/" + std::to_string(::getpid()) + "/fd/" + std::to_string(fd_);
  }
  bool Append(const std::string& bytes) {
    return ::write(fd_, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  }
  // Leaves a hole of `size` bytes (zeros when read).
  bool Skip(std::uint64_t size) { return ::lseek(fd_, static_cast<off_t>(size), SEEK_CUR) >= 0; }
  std::uint64_t Size() const { return static_cast<std::uint64_t>(::lseek(fd_, 0, SEEK_CUR)); }

 private:
  int fd_;
};

// `value` in `bytes` little-endian bytes.
std::string Le(std::uint64_t value, int bytes) {
  std::string out;
  for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
  return out;
}

constexpr int kEntries = 10000;

// 10,000 stored entries of `size` zeros each (at 96 KiB about 1 GB, all holes), with names in
// folders of 100; as `zip` writes them (a local extended-time field longer than the record's),
// or as a writer to a pipe does (flag bit 3 in both copies, zeros in the local header and a
// signed data descriptor after the data).
bool MakeEntries(MemoryFile& file, std::uint64_t size, bool descriptors) {
  const std::string zeros(size, '\0');
  const auto crc = static_cast<std::uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(zeros.data()), static_cast<uInt>(size)));
  const int flag = descriptors ? 8 : 0;
  // Extended time: flags and modification time in the record, and access time locally too.
  const std::string local_extra = descriptors ? "" : Le(0x5455, 2) + Le(9, 2) + Le(3, 1) + Le(0, 8);
  const std::string extra = descriptors ? "" : Le(0x5455, 2) + Le(5, 2) + Le(3, 1) + Le(0, 4);
  const std::string figures = Le(crc, 4) + Le(size, 4) + Le(size, 4);
  std::string central;
  for (int i = 0; i < kEntries; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "folder%03d/file%05d.bin", i / 100, i);
    const std::uint64_t offset = file.Size();
    const std::string common = Le(flag, 2) + Le(0, 2) + Le(0x21, 2) + Le(0x21, 2);
    if (!file.Append(Le(0x04034b50, 4) + Le(20, 2) + common +
                     (descriptors ? std::string(12, '\0') : figures) + Le(std::strlen(name), 2) +
                     Le(local_extra.size(), 2) + name + local_extra) ||
        !file.Skip(size) || (descriptors && !file.Append(Le(0x08074b50, 4) + figures))) {
      return false;
    }
    central += Le(0x02014b50, 4) + Le(0x31e, 2) + Le(20, 2) + common + figures +
               Le(std::strlen(name), 2) + Le(extra.size(), 2) + Le(0, 6) + Le(0100644u << 16, 4) +
               Le(offset, 4) + name + extra;
  }
  const std::uint64_t start = file.Size();
  return file.Append(central + Le(0x06054b50, 4) + Le(0, 4) + Le(kEntries, 2) + Le(kEntries, 2) +
                     Le(central.size(), 4) + Le(start, 4) + Le(0, 2));
}

// Opening reads the directory and each local header with its own size (and a descriptor where
// one defers the figures), never the entries' data, whatever their size: at most twice what
// `unzip -l` reads to list the same archive, at most twice the directory and 64 KiB, and one
// read for each header.
TEST(UnZipReadsTest, OpeningAnArchiveReadsItsHeadersNotItsDataWhateverTheEntriesSizes) {
  for (const std::uint64_t size :
       {std::uint64_t{10}, std::uint64_t{1} << 10, std::uint64_t{16} << 10, std::uint64_t{63} << 10,
        std::uint64_t{96} << 10}) {
    for (const bool descriptors : {false, true}) {
      SCOPED_TRACE(testing::Message() << size << " bytes" << (descriptors ? ", descriptors" : ""));
      MemoryFile file;
      ASSERT_TRUE(MakeEntries(file, size, descriptors));
      ProcessReads listed;
      ASSERT_TRUE(ziptest::ReadsOfCommand({"unzip", "-l", file.Path()}, listed));
      for (const bool by_path : {false, true}) {
        SCOPED_TRACE(by_path ? "path" : "stream");
        UnZip unzip;
        std::unique_ptr<CheckedInputStream> stream;
        const ProcessReads opened = OpenCounted(unzip, file.Path(), by_path, stream);
        const std::uint64_t directory = unzip.Stated().size;
        EXPECT_EQ(unzip.Walked().entries, std::uint64_t{kEntries});
        EXPECT_LE(opened.bytes, 2 * listed.bytes) << "unzip -l read " << listed.bytes;
        EXPECT_LE(opened.bytes, 2 * directory + kBuffer) << "of a directory of " << directory;
        EXPECT_LE(opened.calls, std::uint64_t{kEntries} + 16);
        // The data is where the headers said.
        std::ostringstream out;
        EXPECT_EQ(unzip.Extract(out, L"folder099/file09999.bin"), 0);
        EXPECT_TRUE(out.str() == std::string(size, '\0'));
      }
    }
  }
}

}  // namespace
}  // namespace quor
