// Tests of stored entries: level 0 stores every entry, and at the other levels an entry whose
// Deflate form would not be smaller than its data is stored. Python's zipfile and zlib, unzip and
// the project's reader judge the archives.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <fstream>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

#include "core/runtime/memory_buffer.h"
#include "core/zip/tests/zip_test_support.h"
#include "core/zip/zip.h"
#include "core/zip/zip_reader.h"

namespace quor {
namespace {

using ziptest::Python;
using ziptest::ReadFile;
using ziptest::Shell;
using ziptest::TempDir;
using ziptest::WriteFile;

constexpr int kStored = 0;
constexpr int kDeflated = 8;

// Writes the files below `folder` into the boundary pair with Python's zlib as the judge of
// their Deflate length (level -1, raw, minizip's memory level): "boundary.bin" deflates to
// exactly its own length, "below.bin" to one byte less; each is the shortest such run, so the
// search ends once both are found.
void WriteBoundaryFiles(const TempDir& dir) {
  const auto made = Python(dir.Path(), R"(
import random, zlib
def deflated_length(data):
    c = zlib.compressobj(-1, zlib.DEFLATED, -15, 8)
    return len(c.compress(data) + c.flush())
noise = random.Random(7).randbytes(1000)
found = {}
for run in range(2000):
    data = noise + b'a' * run
    found.setdefault(deflated_length(data) - len(data), data)
    if 0 in found and -1 in found:
        break
open('boundary.bin', 'wb').write(found[0])
open('below.bin', 'wb').write(found[-1])
)");
  ASSERT_EQ(made.status, 0) << made.output;
}

// What Python's zipfile says of every entry, one line each: name, method, whether the sizes are
// right (the compressed one that of zlib's raw Deflate at `level` for a Deflate entry) and whether
// the CRC-32 is that of the content; then the result of testzip().
std::string DescribeWithPython(const TempDir& dir, const std::string& archive, int level) {
  const auto described = Python(dir.Path(), R"(
import zipfile, zlib
def deflated_length(data):
    c = zlib.compressobj()" + std::to_string(level) + R"(, zlib.DEFLATED, -15, 8)
    return len(c.compress(data) + c.flush())
with zipfile.ZipFile(')" + archive + R"(') as z:
    for i in z.infolist():
        data = z.read(i.filename)
        packed = len(data) if i.compress_type == 0 else deflated_length(data)
        print(i.filename, i.compress_type, i.file_size == len(data) and i.compress_size == packed,
              zlib.crc32(data) == i.CRC)
    print('test', z.testzip())
)");
  EXPECT_EQ(described.status, 0) << described.output;
  return described.output;
}

struct Entry {
  const char* name;
  std::string content;
  int method;  // the one expected at the default level
};

std::vector<Entry> Entries(const TempDir& dir) {
  std::string text;
  for (int i = 0; i < 2000; ++i) text += "line " + std::to_string(i % 37) + " of the manifest\n";
  return {
      {"text.txt", text, kDeflated},
      {"random.bin", ziptest::RandomBytes(100000, 3), kStored},
      {"empty", "", kStored},
      {"one", "x", kStored},
      {"boundary.bin", ReadFile(dir / "boundary.bin"), kStored},
      {"below.bin", ReadFile(dir / "below.bin"), kDeflated},
  };
}

struct LevelCase {
  int level;
  bool zip64;
};

void PrintTo(const LevelCase& c, std::ostream* out) {
  *out << "level " << c.level << (c.zip64 ? ", zip64" : "");
}

class ZipStoreTest : public ::testing::TestWithParam<LevelCase> {};

// Every entry goes in twice, from its file and from a stream; the tools must find the method
// expected, the sizes and the CRC-32 right, and the content the same.
TEST_P(ZipStoreTest, MethodSizesAndCrcAsTheToolsSeeThem) {
  const LevelCase param = GetParam();
  TempDir dir;
  WriteBoundaryFiles(dir);
  const std::vector<Entry> entries = Entries(dir);
  Shell("mkdir '" + dir / "src" + "'");
  Zip zip;
  ASSERT_EQ(zip.Open(dir / "a.zip", Encoding::Cp866, param.level, param.zip64), 0);
  for (const Entry& entry : entries) {
    const std::string name = entry.name;
    WriteFile(dir / ("src/" + name), entry.content);
    EXPECT_EQ(zip.Add(dir / ("src/" + name), std::wstring(name.begin(), name.end()), DateTime()),
              0)
        << name;
    std::istringstream in(entry.content);
    const std::string streamed = "stream/" + name;
    EXPECT_EQ(zip.Add(in, std::wstring(streamed.begin(), streamed.end()), DateTime()), 0)
        << name;
  }
  ASSERT_EQ(zip.Close(), 0);

  const std::string archive = dir / "a.zip";
  const auto tested = Shell("unzip -t '" + archive + "'");
  EXPECT_EQ(tested.status, 0) << tested.output;
  std::string expected;
  for (const Entry& entry : entries) {
    const int method = param.level == 0 ? kStored : entry.method;
    for (const char* prefix : {"", "stream/"}) {
      expected += std::string(prefix) + entry.name + " " + std::to_string(method) + " True True\n";
    }
  }
  expected += "test None\n";
  EXPECT_EQ(DescribeWithPython(dir, "a.zip", param.level), expected);

  for (const Entry& entry : entries) {
    const auto shown = Shell(std::string("unzip -p '") + archive + "' stream/" + entry.name);
    EXPECT_TRUE(shown.output == entry.content) << entry.name;
  }
  UnZip unzip;
  ASSERT_EQ(unzip.Open(archive, kUnZipNamesCp866, 0), 0);
  for (const Entry& entry : entries) {
    std::ostringstream out;
    EXPECT_EQ(unzip.Extract(out, FromUtf8(BinaryStringView(entry.name))), 0) << entry.name;
    EXPECT_TRUE(out.str() == entry.content) << entry.name;
  }
  ASSERT_EQ(unzip.ExtractAll(dir / "out"), 0);
  for (const Entry& entry : entries) {
    EXPECT_TRUE(ReadFile(dir / (std::string("out/stream/") + entry.name)) == entry.content)
        << entry.name;
  }
}

INSTANTIATE_TEST_SUITE_P(Levels, ZipStoreTest,
                         ::testing::Values(LevelCase{-1, true}, LevelCase{-1, false},
                                           LevelCase{0, true}, LevelCase{0, false}));

TEST(ZipStoreTest, LevelChangesBetweenEntries) {
  TempDir dir;
  std::string text;
  for (int i = 0; i < 500; ++i) text += "compressible line\n";
  Zip zip;
  EXPECT_EQ(zip.SetLevel(0), 1);  // nothing open
  ASSERT_EQ(zip.Open(dir / "a.zip", Encoding::Cp866, -1, true), 0);
  std::istringstream in(text);
  EXPECT_EQ(zip.Add(in, L"deflated.txt", DateTime()), 0);
  EXPECT_EQ(zip.SetLevel(0), 0);
  EXPECT_EQ(zip.Add(in, L"stored.txt", DateTime()), 0);
  EXPECT_EQ(zip.SetLevel(10), -102);
  EXPECT_EQ(zip.SetLevel(-2), -102);
  EXPECT_EQ(zip.Add(in, L"still-stored.txt", DateTime()), 0);
  EXPECT_EQ(zip.SetLevel(9), 0);
  EXPECT_EQ(zip.Add(in, L"best.txt", DateTime()), 0);
  ASSERT_EQ(zip.Close(), 0);
  // A new archive starts at the level it is opened with.
  ASSERT_EQ(zip.Open(dir / "b.zip", Encoding::Cp866, -1, true), 0);
  EXPECT_EQ(zip.Add(in, L"deflated.txt", DateTime()), 0);
  ASSERT_EQ(zip.Close(), 0);

  const auto listed = Python(dir.Path(), R"(
import zipfile
for name in ('a.zip', 'b.zip'):
    print(' '.join('%s:%d' % (i.filename, i.compress_type) for i in zipfile.ZipFile(name).infolist()))
)");
  EXPECT_EQ(listed.output,
            "deflated.txt:8 stored.txt:0 still-stored.txt:0 best.txt:8\ndeflated.txt:8\n");
}

// A stream that can be read from its beginning once: every later seek fails.
class OnceSeekableBuffer : public std::stringbuf {
 public:
  explicit OnceSeekableBuffer(const std::string& bytes) : std::stringbuf(bytes) {}

 protected:
  pos_type seekoff(off_type off, std::ios_base::seekdir dir, std::ios_base::openmode which) override {
    if (off != 0 || dir == std::ios_base::cur) return std::stringbuf::seekoff(off, dir, which);
    return ++seeks_ > 1 ? pos_type(off_type(-1)) : std::stringbuf::seekoff(off, dir, which);
  }
  pos_type seekpos(pos_type pos, std::ios_base::openmode which) override {
    return ++seeks_ > 1 ? pos_type(off_type(-1)) : std::stringbuf::seekpos(pos, which);
  }

 private:
  int seeks_ = 0;
};

// An entry that cannot be read a second time keeps its Deflate form, which is still right.
TEST(ZipStoreTest, StreamReadOnlyOnceKeepsItsDeflateForm) {
  TempDir dir;
  const std::string bytes = ziptest::RandomBytes(50000, 11);
  OnceSeekableBuffer buffer(bytes);
  std::istream in(&buffer);
  Zip zip;
  ASSERT_EQ(zip.Open(dir / "a.zip", Encoding::Cp866, -1, true), 0);
  ASSERT_EQ(zip.Add(in, L"random.bin", DateTime()), 0);
  ASSERT_EQ(zip.Close(), 0);
  EXPECT_EQ(DescribeWithPython(dir, "a.zip", -1), "random.bin 8 True True\ntest None\n");
}

// An entry's bytes beyond the memory buffer's heap limit: random, so that its Deflate form is
// larger still.
void WriteLargeEntry(const TempDir& dir) {
  WriteFile(dir / "big.bin",
            ziptest::RandomBytes(static_cast<std::size_t>(MemoryBuffer::kHeapLimit) + 4096, 21));
}

// Beyond the memory buffer's heap limit the Deflate form waits in a temporary file. Level 1
// keeps the large attempts quick.
TEST(ZipStoreTest, LargeEntriesSpillToAFile) {
  TempDir dir;
  WriteLargeEntry(dir);
  Zip zip;
  ASSERT_EQ(zip.Open(dir / "spilled.zip", Encoding::Cp866, 1, true), 0);
  ASSERT_EQ(zip.Add(dir / "big.bin", L"big.bin", DateTime()), 0);
  ASSERT_EQ(zip.Close(), 0);
  EXPECT_EQ(DescribeWithPython(dir, "spilled.zip", 1), "big.bin 0 True True\ntest None\n");
}

// What Python's zlib finds in the one entry of `archive` (name and method): whether its
// compressed bytes are one raw Deflate stream that ends exactly with them, and whether what it
// inflates to has the entry's size and CRC-32, which are those of the file `content`; then
// unzip -t's verdict. Read and inflated in pieces, once, so that an entry of tens of megabytes
// is judged in a moment and with little memory.
std::string DescribeDeflatedEntry(const TempDir& dir, const std::string& archive,
                                  const std::string& content) {
  const auto described = Python(dir.Path(), R"(
import os, struct, subprocess, zipfile, zlib
def pieces(f, left):
    while left > 0:
        piece = f.read(min(left, 1 << 20))
        if not piece:
            return
        left -= len(piece)
        yield piece
with zipfile.ZipFile(')" + archive + R"(') as z, open(')" + archive + R"(', 'rb') as f:
    [i] = z.infolist()
    f.seek(i.header_offset)
    local = f.read(30)
    f.seek(i.header_offset + 30 + sum(struct.unpack('<HH', local[26:30])))
    stream, crc, size = zlib.decompressobj(-15), 0, 0
    for piece in pieces(f, i.compress_size):
        data = stream.decompress(piece)
        crc, size = zlib.crc32(data, crc), size + len(data)
    exact = stream.eof and not stream.unused_data
    with open(')" + content + R"(', 'rb') as c:
        source = 0
        for piece in pieces(c, os.path.getsize(')" + content + R"(')):
            source = zlib.crc32(piece, source)
    print(i.filename, i.compress_type, exact,
          size == i.file_size == os.path.getsize(')" + content + R"(') and crc == i.CRC == source)
print('unzip', subprocess.run(['unzip', '-tq', ')" + archive + R"('], capture_output=True).returncode)
)");
  EXPECT_EQ(described.status, 0) << described.output;
  return described.output;
}

// When that file cannot be made (here: the file size limit) the entry is deflated straight into
// the archive instead: the archive is made in memory under the limit, and written out once the
// limit is lifted.
TEST(ZipStoreTest, LargeEntriesGoStraightInWhenNoFileCanBeMade) {
  TempDir dir;
  WriteLargeEntry(dir);
  ASSERT_TRUE(ziptest::TrueInChild([&] {
    rlimit limit{};
    if (::getrlimit(RLIMIT_FSIZE, &limit) != 0) return false;
    const rlim_t unlimited = limit.rlim_cur;
    limit.rlim_cur = 1 << 20;
    std::signal(SIGXFSZ, SIG_IGN);
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return false;
    std::stringstream archive;
    Zip zip;
    if (zip.Open(archive, Encoding::Cp866, 1, true) != 0 ||
        zip.Add(dir / "big.bin", L"big.bin", DateTime()) != 0 || zip.Close() != 0) {
      return false;
    }
    limit.rlim_cur = unlimited;
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return false;
    std::ofstream(dir / "direct.zip", std::ios::binary) << archive.rdbuf();
    return true;
  }));
  EXPECT_EQ(DescribeDeflatedEntry(dir, "direct.zip", "big.bin"), "big.bin 8 True True\nunzip 0\n");
}

// A target that refuses writes is reported for stored entries as for deflated ones.
TEST(ZipStoreTest, WriteFailuresOfStoredEntriesAreReported) {
  for (const int level : {0, -1}) {
    std::ofstream full("/dev/full", std::ios::binary);
    ASSERT_TRUE(full.is_open());
    Zip zip;
    ASSERT_EQ(zip.Open(full, Encoding::Cp866, level, true), 0);
    std::istringstream in(ziptest::RandomBytes(100000, 9));
    const int added = zip.Add(in, L"data", DateTime());
    const int closed = zip.Close();
    EXPECT_NE(added, 0) << level;
    EXPECT_NE(closed, 0) << level;
  }
}

}  // namespace
}  // namespace quor
