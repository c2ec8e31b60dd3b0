// The two copies of an entry (its local header and its directory record) and the bytes each
// entry takes: archives that zip, 7-Zip and Python's zipfile make, mutated one field at a time
// in a local header, with unzip -t, 7z t and Python's zipfile as the oracles that the mutant is
// bad; records whose local headers sit inside another entry; bytes after the end record.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/runtime/checked_file.h"
#include "core/text/encoding.h"
#include "core/zip/tests/zip_test_support.h"
#include "core/zip/zip_reader.h"

namespace quor {
namespace {

using ziptest::Python;
using ziptest::ReadFile;
using ziptest::Shell;
using ziptest::TempDir;

// Lines of "<file>\t<cause>" on standard output: the first local header (text.txt's) of a `zip`
// archive, deflated and stored, with one field changed; the cause names both figures as the
// reader must.
constexpr char kLocalMutations[] = R"(
import random, struct, subprocess
random.seed(1)
open('text.txt', 'w').write('installer component version\n' * 200)
open('raw.bin', 'wb').write(bytes(random.getrandbits(8) for _ in range(3000)))
subprocess.run(['zip', '-q', 'deflated.zip', 'text.txt', 'raw.bin'], check=True)
subprocess.run(['zip', '-q', '-0', 'stored.zip', 'text.txt', 'raw.bin'], check=True)
head = 'the local header of its entry text.txt '
for kind in ('deflated', 'stored'):
    base = open(kind + '.zip', 'rb').read()
    def get(fmt, at): return struct.unpack_from(fmt, base, at)[0]
    method, crc, packed, size = get('<H', 8), get('<I', 14), get('<I', 18), get('<I', 22)
    other = 0 if method else 8
    cases = [
        ('name', 30, b'T', head + 'names Text.txt'),
        ('method', 8, struct.pack('<H', other),
         head + 'gives method %d, its directory record %d' % (other, method)),
        ('encrypted', 6, struct.pack('<H', get('<H', 6) | 1),
         head + 'and its directory record disagree on its encryption'),
        ('crc', 14, struct.pack('<I', crc ^ 1),
         head + 'gives CRC-32 %08x, its directory record %08x' % (crc ^ 1, crc)),
        ('packed+1', 18, struct.pack('<I', packed + 1),
         head + 'gives %d compressed bytes, its directory record %d' % (packed + 1, packed)),
        ('packed-1', 18, struct.pack('<I', packed - 1),
         head + 'gives %d compressed bytes, its directory record %d' % (packed - 1, packed)),
        ('size+1', 22, struct.pack('<I', size + 1),
         head + 'gives %d bytes, its directory record %d' % (size + 1, size)),
        ('size-1', 22, struct.pack('<I', size - 1),
         head + 'gives %d bytes, its directory record %d' % (size - 1, size)),
    ]
    for name, at, data, cause in cases:
        mutant = bytearray(base)
        mutant[at:at + len(data)] = data
        path = '%s-%s.zip' % (kind, name)
        open(path, 'wb').write(mutant)
        print(path + '\t' + cause)
)";

// True when at least one of the three readers refuses the archive.
bool SomeOracleRefuses(const std::string& folder, const std::string& archive) {
  const std::string path = "'" + folder + "/" + archive + "'";
  if (Shell("unzip -tq " + path).status != 0) return true;
  if (Shell("7z t " + path).status != 0) return true;
  return Shell(
             "python3 -c \"import sys, zipfile\nsys.exit(zipfile.ZipFile(sys.argv[1]).testzip() "
             "is not None)\" " +
             path)
             .status != 0;
}

TEST(UnZipCopiesTest, AnEntryWhoseLocalHeaderDisagreesWithItsRecordIsRefusedForWhatDiffers) {
  TempDir dir;
  const auto made = Python(dir.Path(), kLocalMutations);
  ASSERT_EQ(made.status, 0) << made.output;
  std::istringstream lines(made.output);
  int cases = 0;
  for (std::string line; std::getline(lines, line);) {
    const std::string archive = line.substr(0, line.find('\t'));
    const std::string cause = line.substr(line.find('\t') + 1);
    SCOPED_TRACE(archive);
    ++cases;
    EXPECT_TRUE(SomeOracleRefuses(dir.Path(), archive)) << "every oracle takes it";
    UnZip unzip;
    EXPECT_EQ(unzip.Open(dir / archive, kUnZipNamesUtf8, 0), kUnZipLocalMismatch);
    EXPECT_EQ(ToUtf8(unzip.Cause()), cause);
    // Nothing of it is listed or extracted, through a file or a stream.
    std::vector<UnZipEntry> entries;
    EXPECT_EQ(unzip.List(entries), kZipRefused);
    EXPECT_EQ(unzip.ExtractAll(dir / "out"), kZipRefused);
    CheckedInputStream stream(dir / archive);
    EXPECT_EQ(unzip.Open(stream, kUnZipNamesUtf8, 0), kUnZipLocalMismatch);
  }
  EXPECT_EQ(cases, 16);
  EXPECT_NE(::access((dir / "out").c_str(), F_OK), 0);
  // The unmutated archives open and extract whole.
  for (const char* archive : {"deflated.zip", "stored.zip"}) {
    SCOPED_TRACE(archive);
    UnZip unzip;
    ASSERT_EQ(unzip.Open(dir / archive, kUnZipNamesUtf8, 0), 0);
    const std::string out = dir / (std::string("out-") + archive);
    ASSERT_EQ(unzip.ExtractAll(out), 0);
    EXPECT_EQ(ReadFile(out + "/text.txt"), ReadFile(dir / "text.txt"));
    EXPECT_EQ(ReadFile(out + "/raw.bin"), ReadFile(dir / "raw.bin"));
  }
}

// An empty stored entry "host" whose local extra field holds 8 local headers, 1,047 bytes apart,
// each with its own name and CRC-32 and an extra field that runs to the same 1,017 bytes of
// stored data; then the directory of the host and the 8. Each local header agrees with its
// record; only their spans tell that all read the same bytes. Prints the first planted
// header's offset.
constexpr char kPlantedHeaders[] = R"(
import struct, zlib
data = bytes(range(256)) * 3 + bytes(249)
assert len(data) == 1017
crc = zlib.crc32(data)
host_name = b'host'
names = [b'p%d' % i for i in range(8)]
start = 30 + len(host_name)
planted, offsets = bytearray(), []
gap = 30 + 2 + len(data)
for i, name in enumerate(names):
    offsets.append(start + len(planted))
    # The extra field runs from after this header to the shared data after the eighth.
    extra = (7 - i) * gap + (gap - 30 - len(name))
    planted += struct.pack('<IHHHHHIIIHH', 0x04034b50, 20, 0, 0, 0, 0x21, crc, len(data),
                           len(data), len(name), extra) + name
    planted += bytes(gap - 30 - len(name))
shared_at = start + len(planted)
planted += data
local = struct.pack('<IHHHHHIIIHH', 0x04034b50, 20, 0, 0, 0, 0x21, 0, 0, 0, len(host_name),
                    len(planted)) + host_name + bytes(planted)
def record(name, crc, size, offset):
    return struct.pack('<IHHHHHHIIIHHHHHII', 0x02014b50, 20, 20, 0, 0, 0, 0x21, crc, size, size,
                       len(name), 0, 0, 0, 0, 0, offset) + name
central = record(host_name, 0, 0, 0)
for name, offset in zip(names, offsets):
    central += record(name, crc, len(data), offset)
end = struct.pack('<IHHHHIIH', 0x06054b50, 0, 0, 9, 9, len(central), len(local), 0)
open('planted.zip', 'wb').write(local + central + end)
print(offsets[0])
)";

TEST(UnZipCopiesTest, RecordsWhoseLocalHeadersSitInsideAnotherEntryAreRefusedAsOverlapping) {
  TempDir dir;
  const auto made = Python(dir.Path(), kPlantedHeaders);
  ASSERT_EQ(made.status, 0) << made.output;
  const std::uint64_t first = std::stoull(made.output);
  const auto tested = Shell("unzip -t '" + dir / "planted.zip" + "'");
  EXPECT_NE(tested.status, 0);
  EXPECT_NE(tested.output.find("overlapped components"), std::string::npos) << tested.output;
  UnZip unzip;
  EXPECT_EQ(unzip.Open(dir / "planted.zip", kUnZipNamesUtf8, 0), kUnZipOverlappingEntries);
  EXPECT_EQ(unzip.OverlapAt(), first);
  EXPECT_EQ(unzip.ExtractAll(dir / "out"), kZipRefused);
  EXPECT_NE(::access((dir / "out/p0").c_str(), F_OK), 0);
}

// Two stored entries, a.txt and b.txt, where a.txt's flag bit 3 (figures deferred to a data
// descriptor) is set in its local header, its directory record or both, its local header gives
// its true figures, zeros or false ones, and its data is followed by a descriptor with or
// without a signature, with 8-byte sizes, with a wrong CRC-32 or wrong sizes, or none. Where both
// copies defer the figures and no descriptor gives them, the cause names the descriptor, not the
// zeros the local header is meant to hold. Lines of
// "<archive>\t<cause>" on standard output, "ok" for one that opens.
constexpr char kDeferredFigures[] = R"(
import struct, zlib
a_data = b'deferred figures\n' * 50
b_data = b'second entry\n'
def local(name, flag, crc, packed, size):
    return struct.pack('<IHHHHHIIIHH', 0x04034b50, 20, flag, 0, 0, 0x21, crc, packed, size,
                       len(name), 0) + name
def record(name, flag, crc, size, offset):
    return struct.pack('<IHHHHHHIIIHHHHHII', 0x02014b50, 20, 20, flag, 0, 0, 0x21, crc, size,
                       size, len(name), 0, 0, 0, 0, 0, offset) + name
crc = zlib.crc32(a_data)
n = len(a_data)
descriptors = {'none': b'', 'signed': struct.pack('<IIII', 0x08074b50, crc, n, n),
               'bare': struct.pack('<III', crc, n, n),
               'signed64': struct.pack('<IIQQ', 0x08074b50, crc, n, n),
               'wrong': struct.pack('<IIII', 0x08074b50, crc ^ 1, n, n),
               'bare-wrong': struct.pack('<III', crc ^ 1, n, n),
               'wrong-sizes': struct.pack('<IIII', 0x08074b50, crc, n + 1, n + 1)}
figures = {'true': (crc, n, n), 'zero': (0, 0, 0), 'false': (0x12345678, 7, 7)}
cases = [('local-only', 8, 0, 'false', 'none'), ('local-only-descriptor', 8, 0, 'zero', 'signed'),
         ('central-only', 0, 8, 'true', 'none'), ('both-none', 8, 8, 'zero', 'none'),
         ('both-signed', 8, 8, 'zero', 'signed'), ('both-bare', 8, 8, 'zero', 'bare'),
         ('both-signed64', 8, 8, 'zero', 'signed64'), ('both-wrong', 8, 8, 'zero', 'wrong'),
         ('both-true-none', 8, 8, 'true', 'none'), ('both-false-none', 8, 8, 'false', 'none'),
         ('both-bare-wrong', 8, 8, 'zero', 'bare-wrong'),
         ('both-wrong-sizes', 8, 8, 'zero', 'wrong-sizes')]
for name, local_flag, central_flag, given, descriptor in cases:
    lcrc, lpacked, lsize = figures[given]
    a = local(b'a.txt', local_flag, lcrc, lpacked, lsize) + a_data + descriptors[descriptor]
    b = local(b'b.txt', 0, zlib.crc32(b_data), len(b_data), len(b_data)) + b_data
    central = record(b'a.txt', central_flag, crc, n, 0) + record(b'b.txt', 0, zlib.crc32(b_data), len(b_data), len(a))
    end = struct.pack('<IHHHHIIH', 0x06054b50, 0, 0, 2, 2, len(central), len(a) + len(b), 0)
    open(name + '.zip', 'wb').write(a + b + central + end)
    deferred = local_flag & central_flag != 0
    if given == 'true' or deferred and descriptor in ('signed', 'bare', 'signed64'):
        print(name + '\tok')
    elif not deferred:
        print(name + '\tthe local header of its entry a.txt gives CRC-32 %08x, its directory record %08x' % (lcrc, crc))
    elif descriptor == 'none':
        print(name + '\tits entry a.txt leaves its CRC-32 and sizes to a data descriptor, but none follows its data')
    elif descriptor == 'wrong-sizes':
        print(name + '\tthe data descriptor of its entry a.txt gives other sizes than its directory record')
    else:
        print(name + '\tthe data descriptor of its entry a.txt gives CRC-32 %08x, its directory record %08x' % (crc ^ 1, crc))
)";

// The figures are deferred only when both copies set bit 3 and a descriptor that gives the
// record's figures follows the data; otherwise the local header's must be the record's.
TEST(UnZipCopiesTest, FiguresAreDeferredOnlyWhenBothCopiesSayItAndADescriptorFollows) {
  TempDir dir;
  const auto made = Python(dir.Path(), kDeferredFigures);
  ASSERT_EQ(made.status, 0) << made.output;
  // The archive that only its local header defers, with false figures and no descriptor:
  // unzip -t finds overlapped components, 7z t a headers error.
  EXPECT_NE(Shell("unzip -tq '" + dir / "local-only.zip" + "'").status, 0);
  EXPECT_NE(Shell("7z t '" + dir / "local-only.zip" + "'").status, 0);
  std::istringstream lines(made.output);
  int cases = 0;
  for (std::string line; std::getline(lines, line);) {
    const std::string archive = line.substr(0, line.find('\t')) + ".zip";
    const std::string cause = line.substr(line.find('\t') + 1);
    SCOPED_TRACE(archive);
    ++cases;
    const std::string out = dir / ("out-" + archive);
    for (const bool by_path : {true, false}) {
      UnZip unzip;
      CheckedInputStream stream(dir / archive);
      const int opened = by_path ? unzip.Open(dir / archive, kUnZipNamesUtf8, 0)
                                 : unzip.Open(stream, kUnZipNamesUtf8, 0);
      if (cause == "ok") {
        ASSERT_EQ(opened, 0) << ToUtf8(unzip.Cause());
        if (by_path) {
          ASSERT_EQ(unzip.ExtractAll(out), 0) << ToUtf8(unzip.Cause());
        }
        continue;
      }
      EXPECT_EQ(opened, kUnZipLocalMismatch);
      EXPECT_EQ(ToUtf8(unzip.Cause()), cause);
      EXPECT_EQ(unzip.ExtractAll(out), kZipRefused);
    }
    if (cause == "ok") {
      EXPECT_EQ(ReadFile(out + "/a.txt").size(), 850u);
      EXPECT_EQ(ReadFile(out + "/b.txt"), "second entry\n");
    } else {
      EXPECT_NE(::access(out.c_str(), F_OK), 0) << "something was extracted";
    }
  }
  EXPECT_EQ(cases, 12);
}

// Archives as the tools make them: stored, deflated, Deflate64, with data descriptors (written
// to a pipe, or by jar), ZIP64; each opens and extracts to the files it was made of.
constexpr char kToolArchives[] = R"(
import os, random, shutil, subprocess, zipfile
random.seed(7)
os.makedirs('src/sub', exist_ok=True)
files = {'a.txt': b'plain text line\n' * 3000,
         'sub/b.bin': bytes(random.getrandbits(8) for _ in range(70000)),
         'empty': b''}
for name, data in files.items():
    open('src/' + name, 'wb').write(data)
def run(*args, **kw):
    subprocess.run(list(args), check=True, cwd='src', stdout=subprocess.DEVNULL, **kw)
run('zip', '-q', '-r', '../zip-deflated.zip', '.')
run('zip', '-q', '-r', '-0', '../zip-stored.zip', '.')
run('zip', '-q', '-r', '-fz', '../zip-zip64.zip', '.')
# Read from standard input and written to a pipe: zip cannot seek back to the local header.
run('sh', '-c', 'zip -q - - < a.txt | cat > ../zip-piped.zip')
run('7z', 'a', '-tzip', '../7z-deflated.zip', '.')
run('7z', 'a', '-tzip', '-mx0', '../7z-stored.zip', '.')
run('7z', 'a', '-tzip', '-mm=Deflate64', '../7z-deflate64.zip', '.')
# The JDK's jar: deflated entries with data descriptors, or stored ones (0); with a manifest.
if shutil.which('jar'):
    run('jar', 'cf', '../jar-deflated.zip', '.')
    run('jar', 'cf0', '../jar-stored.zip', '.')
class Pipe:
    def __init__(self): self.data = bytearray()
    def write(self, b): self.data += b; return len(b)
    def flush(self): pass
    def tell(self): raise OSError('unseekable')
for label, method in (('stored', zipfile.ZIP_STORED), ('deflated', zipfile.ZIP_DEFLATED)):
    with zipfile.ZipFile('py-%s.zip' % label, 'w', method) as z:
        for name, data in files.items():
            z.writestr(name, data)
pipe = Pipe()
with zipfile.ZipFile(pipe, 'w', zipfile.ZIP_DEFLATED) as z:
    for name, data in files.items():
        with z.open(name, 'w', force_zip64=True) as out:
            out.write(data)
open('py-piped-zip64.zip', 'wb').write(pipe.data)
)";

TEST(UnZipCopiesTest, ArchivesTheToolsMakeOpenAndExtractWhole) {
  TempDir dir;
  const auto made = Python(dir.Path(), kToolArchives);
  ASSERT_EQ(made.status, 0) << made.output;
  const std::string text = ReadFile(dir / "src/a.txt");
  const std::string binary = ReadFile(dir / "src/sub/b.bin");
  std::vector<std::string> archives = {"zip-deflated.zip", "zip-stored.zip",  "zip-zip64.zip",
                                       "7z-deflated.zip",  "7z-stored.zip",   "7z-deflate64.zip",
                                       "py-stored.zip",    "py-deflated.zip", "py-piped-zip64.zip"};
  // A JDK is on the machines the suite runs on; without one, jar's archives are not made.
  if (Shell("command -v jar").status == 0) {
    archives.insert(archives.end(), {"jar-deflated.zip", "jar-stored.zip"});
  }
  for (const std::string& archive : archives) {
    SCOPED_TRACE(archive);
    UnZip unzip;
    ASSERT_EQ(unzip.Open(dir / archive, kUnZipNamesUtf8, 0), 0) << ToUtf8(unzip.Cause());
    const std::string out = dir / ("out-" + archive);
    ASSERT_EQ(unzip.ExtractAll(out), 0) << ToUtf8(unzip.Cause());
    EXPECT_TRUE(ReadFile(out + "/a.txt") == text);
    EXPECT_TRUE(ReadFile(out + "/sub/b.bin") == binary);
    EXPECT_EQ(::access((out + "/empty").c_str(), F_OK), 0);
  }
  // One entry, "-", piped in and out.
  UnZip unzip;
  ASSERT_EQ(unzip.Open(dir / "zip-piped.zip", kUnZipNamesUtf8, 0), 0) << ToUtf8(unzip.Cause());
  ASSERT_EQ(unzip.ExtractAll(dir / "out-piped"), 0) << ToUtf8(unzip.Cause());
  EXPECT_TRUE(ReadFile(dir / "out-piped/-") == text);
}

// A `zip` archive with other bytes after its end record, or none; one whose comment ends it.
TEST(UnZipCopiesTest, BytesAfterTheEndRecordAreCountedAndNamed) {
  TempDir dir;
  ASSERT_EQ(Shell("cd '" + dir.Path() +
                  "' && printf 'content\\n' > a.txt && zip -q a.zip a.txt && "
                  "cp a.zip commented.zip && echo 'a comment' | zip -q -z commented.zip")
                .status,
            0);
  const std::string archive = ReadFile(dir / "a.zip");
  struct Case {
    const char* name;
    std::string bytes;
    int open;
    std::uint64_t after_end;
  };
  const Case cases[] = {
      {"whole", archive, 0, 0},
      {"commented", ReadFile(dir / "commented.zip"), 0, 0},
      {"zeros1m", archive + std::string(1 << 20, '\0'), kUnZipBytesAfterEnd, 1 << 20},
      {"garbage7", archive + "garbage", kUnZipBytesAfterEnd, 7},
      {"zeros70m", archive + std::string(70 << 20, '\0'), kUnZipNoEndRecord, 64 << 20},
      {"cut", archive.substr(0, archive.size() - 10), kUnZipNoEndRecord, archive.size() - 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir / (std::string(c.name) + ".zip");
    ziptest::WriteFile(path, c.bytes);
    UnZip unzip;
    EXPECT_EQ(unzip.Open(path, kUnZipNamesUtf8, 0), c.open);
    EXPECT_EQ(unzip.Stated().after_end, c.after_end);
    UnZip streamed;
    std::istringstream in(c.bytes);
    EXPECT_EQ(streamed.Open(in, kUnZipNamesUtf8, 0), c.open);
    EXPECT_EQ(streamed.Stated().after_end, c.after_end);
  }
}

}  // namespace
}  // namespace quor
