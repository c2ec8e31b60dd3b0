// The central directory judged against the end records before anything is read from it: archives
// of three deflated files, mutated one figure at a time, with Info-ZIP's unzip and Python's
// zipfile as the oracles of which of them are whole.
#include <gtest/gtest.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include "core/zip/tests/zip_test_support.h"
#include "core/zip/zip_reader.h"

namespace quor {
namespace {

using ziptest::Python;
using ziptest::ReadFile;
using ziptest::Shell;
using ziptest::TempDir;

// Writes <case>.zip for every case: `good` as Python's zipfile makes it, the others with the
// end record (E), the ZIP64 end record (Z64) or its locator (L), or the records changed.
constexpr char kMutations[] = R"(
import struct, zipfile, io
buf = io.BytesIO()
with zipfile.ZipFile(buf, 'w', zipfile.ZIP_DEFLATED) as z:
    for name in ('first.txt', 'second.txt', 'third.txt'):
        z.writestr(name, (name + ' ') * 50)
good = buf.getvalue()
end = len(good) - 22
cd_size, cd_offset = struct.unpack_from('<II', good, end + 12)
body, central = good[:cd_offset], good[cd_offset:end]

def eocd(count, size=None, offset=None, disk=0, here=None):
    size = len(central) if size is None else size
    offset = cd_offset if offset is None else offset
    here = count if here is None else here
    return struct.pack('<IHHHHIIH', 0x06054b50, disk, 0, here, count, size, offset, 0)

def zip64(count=3, disks=1, gap=b'', locator_at=None, size=None):
    size = len(central) if size is None else size
    record = struct.pack('<IQHHIIQQQQ', 0x06064b50, 44, 45, 45, 0, 0, count, count, size,
                         cd_offset)
    at = cd_offset + len(central) if locator_at is None else locator_at
    locator = struct.pack('<IIQI', 0x07064b50, 0, at, disks)
    return body + central + record + locator + gap + struct.pack(
        '<IHHHHIIH', 0x06054b50, 0, 0, 0xFFFF, 0xFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0)

def records():
    out, at = [], 0
    while at < len(central):
        n, m, k = struct.unpack_from('<HHH', central, at + 28)
        out.append(bytearray(central[at:at + 46 + n + m + k]))
        at += 46 + n + m + k
    return out

def with_records(rs):
    cd = b''.join(rs)
    return body + cd + struct.pack('<IHHHHIIH', 0x06054b50, 0, 0, len(rs), len(rs), len(cd),
                                   cd_offset, 0)

def shared():
    rs = records()
    for r in rs:
        r[42:46] = struct.pack('<I', 0)
        r[16:28] = rs[0][16:28]
    return with_records(rs)

def quoted():
    # The first entry's compressed size runs over the second's local header.
    rs = records()
    rs[0][20:24] = struct.pack('<I', struct.unpack_from('<I', rs[1], 42)[0] + 1)
    return with_records(rs)

def into_directory():
    rs = records()
    rs[2][42:46] = struct.pack('<I', cd_offset)
    return with_records(rs)

def bad_signature():
    rs = records()
    rs[1][0:4] = b'PK\x09\x09'
    return with_records(rs)

def long_comment():
    rs = records()
    rs[2][32:34] = struct.pack('<H', 100)
    return with_records(rs)

cases = {
    'good': good,
    'count2': body + central + eocd(2),
    'count0': body + central + eocd(0),
    'count4': body + central + eocd(4),
    'size-1': body + central + eocd(3, size=len(central) - 1),
    'size+1': body + central + eocd(3, size=len(central) + 1),
    'offset+1': body + central + eocd(3, offset=cd_offset + 1),
    'disk1': body + central + eocd(3, disk=1),
    'here2': body + central + eocd(3, here=2),
    'zip64': zip64(),
    'zip64count2': zip64(count=2),
    'zip64count0': zip64(count=0),
    'zip64disks0': zip64(disks=0),
    'zip64gap4': zip64(gap=b'\0' * 4),
    'zip64nowhere': zip64(locator_at=5),
    'zip64size+1': zip64(size=len(central) + 1),
    'shared': shared(),
    'quoted': quoted(),
    'intodirectory': into_directory(),
    'badsignature': bad_signature(),
    'longcomment': long_comment(),
}
for name, data in cases.items():
    open(name + '.zip', 'wb').write(data)
print(len(central))
)";

// The mutated archives in a folder of the test's own, and the good directory's size.
class UnZipDirectoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto made = Python(dir.Path(), kMutations);
    ASSERT_EQ(made.status, 0) << made.output;
    size = std::stoull(made.output);
  }
  TempDir dir;
  std::uint64_t size = 0;
};

// Each mutated archive's Open result, the figures it is judged by, and what unzip -t says.
TEST_F(UnZipDirectoryTest, FiguresThatDisagreeAreRefusedBeforeAnythingIsExtracted) {
  struct Case {
    const char* name;
    int open;
    UnZipDirectory stated;  // entries and size only
    UnZipDirectory walked;
    int unzip;  // unzip -t's exit code: 0 whole, -1 refused (any code but 0), 99: not asked
  };
  constexpr int kRefused = -1;
  constexpr int kNotAsked = 99;
  const std::uint64_t one = size / 3;  // the three names differ by a byte at most
  const Case cases[] = {
      {"good", 0, {3, size}, {3, size}, 0},
      {"zip64", 0, {3, size}, {3, size}, 0},
      // The walk counts one record past the stated count and stops, or finds the bytes spent
      // before the count.
      {"count2", kUnZipDirectoryMismatch, {2, size}, {3, size}, kRefused},
      {"count0", kUnZipDirectoryMismatch, {0, size}, {1, one}, kRefused},
      {"count4", kUnZipDirectoryMismatch, {4, size}, {3, size}, kRefused},
      {"zip64count2", kUnZipDirectoryMismatch, {2, size}, {3, size}, kRefused},
      {"zip64count0", kUnZipDirectoryMismatch, {0, size}, {1, one}, kRefused},
      // The directory must end where the end record begins.
      {"size-1", kUnZipDirectoryMismatch, {3, size - 1}, {}, kNotAsked},
      {"size+1", kUnZipDirectoryMismatch, {3, size + 1}, {}, kNotAsked},
      {"offset+1", kUnZipDirectoryMismatch, {3, size}, {}, kNotAsked},
      {"zip64size+1", kUnZipDirectoryMismatch, {3, size + 1}, {}, kNotAsked},
      // Another disk, or not every entry on this one.
      {"disk1", kUnZipDirectoryMismatch, {3, size}, {}, kRefused},
      {"here2", kUnZipDirectoryMismatch, {3, size}, {}, kNotAsked},
      // A locator right before the end record that counts 0 disks is refused for that, on the
      // end record's figures; one that is not right before it is none: the end record's own
      // figures (65535 entries at 0xFFFFFFFF) stand and lie outside.
      {"zip64disks0", kUnZipDirectoryMismatch, {0xFFFF, 0xFFFFFFFF}, {}, kNotAsked},
      {"zip64gap4", kUnZipDirectoryMismatch, {0xFFFF, 0xFFFFFFFF}, {}, kNotAsked},
      // A locator of disk 0 of 1 that points at no ZIP64 end record: damaged (unzip falls back
      // to the end record's figures, which lie outside here).
      {"zip64nowhere", kZipBadArchive, {0xFFFF, 0xFFFFFFFF}, {}, kNotAsked},
      // Records that claim the same bytes.
      {"shared", kUnZipOverlappingEntries, {3, size}, {3, size}, kRefused},
      // Stricter than unzip -t, which inflates each entry to its stream's end and takes it.
      {"quoted", kUnZipOverlappingEntries, {3, size}, {3, size}, kNotAsked},
      {"intodirectory", kUnZipOverlappingEntries, {3, size}, {3, size}, kRefused},
      {"badsignature", kZipBadArchive, {3, size}, {1, one}, kRefused},
      {"longcomment", kUnZipDirectoryMismatch, {3, size}, {2, 0}, kRefused},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string archive = dir / (std::string(c.name) + ".zip");
    UnZip unzip;
    const int opened = unzip.Open(archive, kUnZipNamesUtf8, 0);
    EXPECT_EQ(opened, c.open);
    EXPECT_EQ(unzip.Stated().entries, c.stated.entries);
    EXPECT_EQ(unzip.Stated().size, c.stated.size);
    EXPECT_EQ(unzip.Walked().entries, c.walked.entries);
    if (c.walked.size != 0) {
      EXPECT_EQ(unzip.Walked().size, c.walked.size);
    }
    EXPECT_EQ(unzip.Stated().disks, std::string(c.name) == "zip64disks0" ? 0u : 1u);
    // Nothing can be listed or extracted from a refused archive.
    std::vector<UnZipEntry> entries;
    EXPECT_EQ(unzip.List(entries), opened == 0 ? 0 : kZipRefused);
    EXPECT_EQ(entries.size(), opened == 0 ? 3u : 0u);
    const std::string out = dir / (std::string("out-") + c.name);
    EXPECT_EQ(unzip.ExtractAll(out), opened == 0 ? 0 : kZipRefused);
    EXPECT_EQ(::access((out + "/third.txt").c_str(), F_OK), opened == 0 ? 0 : -1);
    if (c.unzip != kNotAsked) {
      const int tested = Shell("unzip -tq '" + archive + "' >/dev/null 2>&1").status;
      if (c.unzip == 0) {
        EXPECT_EQ(tested, 0);
      } else {
        EXPECT_NE(tested, 0) << "unzip -t takes it";
      }
    }
  }
  // Python reads every record of the consistent ones.
  EXPECT_EQ(Shell("cd '" + dir.Path() +
                  "' && python3 -c \"import zipfile\nfor n in ('good', 'zip64'):\n"
                  "    assert zipfile.ZipFile(n + '.zip').testzip() is None\"")
                .status,
            0);
}

// The bounds are judged on the stated figures first, and the walk counts against them too.
TEST_F(UnZipDirectoryTest, BoundsStopTheStatementAndTheWalk) {
  struct Case {
    const char* name;
    UnZipDirectoryBounds bounds;
    int open;
  };
  const Case cases[] = {
      {"good", {3, size}, 0},
      {"good", {2, size}, kUnZipDirectoryTooLarge},
      {"good", {3, size - 1}, kUnZipDirectoryTooLarge},
      {"zip64", {2, size}, kUnZipDirectoryTooLarge},
      // A locator that does not count leaves 65535 entries stated: beyond the bound; one that
      // counts 0 disks is refused for that before the bounds are judged.
      {"zip64disks0", {10000, 16 << 20}, kUnZipDirectoryMismatch},
      {"zip64gap4", {10000, 16 << 20}, kUnZipDirectoryTooLarge},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UnZip unzip;
    EXPECT_EQ(unzip.Open(dir / (std::string(c.name) + ".zip"), kUnZipNamesUtf8, 0, c.bounds),
              c.open);
    if (c.open != 0) {
      EXPECT_EQ(unzip.Walked().entries, 0u) << "walked";
    }
  }
}

}  // namespace
}  // namespace quor
