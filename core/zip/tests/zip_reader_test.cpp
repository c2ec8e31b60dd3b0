// Tests of the ZIP reader on archives made by zip, 7-Zip, Python's zipfile and the project's own
// writer: name decoding, Deflate64, CRC checks, refusal of unsafe names and round trips.
#include "core/zip/zip_reader.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "core/text/error_log.h"
#include "core/text/exception.h"
#include "core/zip/tests/zip_test_support.h"
#include "core/zip/zip.h"

namespace quor {
namespace {

using ziptest::Python;
using ziptest::ReadFile;
using ziptest::Shell;
using ziptest::TempDir;
using ziptest::WriteFile;

// Captures the error records the reader writes while it lives.
class ErrorCapture {
 public:
  ErrorCapture() {
    Records().clear();
    previous_ = SetErrorLogWriter(
        [](int, int, StringView text) { Records().emplace_back(text.data(), text.size()); });
  }
  ~ErrorCapture() { SetErrorLogWriter(previous_); }
  static std::vector<std::wstring>& Records() {
    static std::vector<std::wstring> records;
    return records;
  }

 private:
  ErrorLogWriter previous_;
};

std::string Extracted(UnZip& unzip, const std::wstring& name, int* result = nullptr) {
  std::ostringstream out;
  const int r = unzip.Extract(out, name);
  if (result != nullptr) *result = r;
  return out.str();
}

// A Python script writing `archive` with the given entries. Names are written as placeholders of
// the same byte length and then replaced by the raw bytes, since zipfile itself writes only ASCII
// or UTF-8 names.
std::string PythonArchiveScript(const std::string& archive, const std::string& entries) {
  return "import zipfile\n"
         "entries = " +
         entries +
         "\n"
         "z = zipfile.ZipFile('" +
         archive +
         "', 'w', zipfile.ZIP_DEFLATED)\n"
         "swaps = []\n"
         "for i, (raw, data) in enumerate(entries):\n"
         "    holder = ('%03d' % i).ljust(len(raw), 'x')\n"
         "    z.writestr(holder, data)\n"
         "    swaps.append((holder.encode(), raw))\n"
         "z.close()\n"
         "b = open('" +
         archive +
         "', 'rb').read()\n"
         "for holder, raw in swaps:\n"
         "    b = b.replace(holder, raw)\n"
         "open('" +
         archive + "', 'wb').write(b)\n";
}

// Python that writes archives byte by byte, so that entries can carry what no tool writes: a
// broken stream, a wrong size, any permission bits, an empty name. raw_zip(path, entries) takes
// entries from stored(), deflated() or entry(); mode None means no Unix attributes.
constexpr char kRawZipPython[] = R"(
import struct, subprocess, zlib
def entry(name, method, data, crc, size, mode=None):
    return dict(name=name.encode(), method=method, data=data, crc=crc, size=size, mode=mode)
def stored(name, content, mode=None):
    return entry(name, 0, content, zlib.crc32(content), len(content), mode)
def deflate(content):
    c = zlib.compressobj(9, zlib.DEFLATED, -15)
    return c.compress(content) + c.flush()
def raw_zip(path, entries):
    out, central = b'', b''
    for e in entries:
        fields = (e['method'], 0, 0x5021, e['crc'], len(e['data']), e['size'], len(e['name']))
        offset = len(out)
        out += struct.pack('<IHHHHHIIIHH', 0x04034b50, 20, 0, *fields, 0) + e['name'] + e['data']
        unix = e['mode'] is not None
        attr = (0o100000 | e['mode']) << 16 if unix else 0
        central += struct.pack('<IHHHHHHIIIHHHHHII', 0x02014b50, 0x0314 if unix else 20, 20, 0,
                               *fields, 0, 0, 0, 0, attr, offset) + e['name']
    end = struct.pack('<IHHHHIIH', 0x06054b50, 0, 0, len(entries), len(entries), len(central),
                      len(out), 0)
    open(path, 'wb').write(out + central + end)
text = b''.join(b'line %d of the text\n' % (i % 997) for i in range(40000))
)";

// Everything below the folder, hidden names included, one per line and sorted.
std::string Listing(const std::string& folder) {
  return Shell("cd '" + folder + "' && find . -mindepth 1 | sort").output;
}

TEST(UnZipTest, ReadsWhatZipWrites) {
  TempDir dir;
  Shell("mkdir -p '" + dir / "src/Папка/Sub" + "'");
  WriteFile(dir / "src/Папка/Отчёт за январь.txt", "январь\n");
  WriteFile(dir / "src/Папка/Sub/data.bin", ziptest::RandomBytes(70000, 2));
  WriteFile(dir / "src/plain.txt", std::string(50000, 'p'));
  const auto made = Shell("cd '" + dir / "src" +
                          "' && LC_ALL=C.UTF-8 zip -q -r ../a.zip . && cd .. && "
                          "zip -q -0 stored.zip src/plain.txt");
  ASSERT_EQ(made.status, 0) << made.output;

  // zip on a UTF-8 system stores UTF-8 names without marking them.
  UnZip unzip;
  ASSERT_EQ(unzip.Open(dir / "a.zip", kUnZipNamesUtf8, 0), 0);
  EXPECT_EQ(Extracted(unzip, L"Папка/Отчёт за январь.txt"), "январь\n");
  EXPECT_TRUE(Extracted(unzip, L"Папка/Sub/data.bin") == ReadFile(dir / "src/Папка/Sub/data.bin"));
  EXPECT_EQ(Extracted(unzip, L"plain.txt"), std::string(50000, 'p'));
  int result = 0;
  Extracted(unzip, L"missing.txt", &result);
  EXPECT_EQ(result, kUnZipNoSuchEntry);
  ASSERT_EQ(unzip.ExtractAll(dir / "out"), 0);
  const auto diff = Shell("diff -r '" + dir / "src" + "' '" + dir / "out" + "'");
  EXPECT_EQ(diff.status, 0) << diff.output;
  EXPECT_EQ(unzip.Close(), 0);
  EXPECT_EQ(unzip.Close(), 1);

  ASSERT_EQ(unzip.Open(dir / "stored.zip", kUnZipNamesCp866, 0), 0);
  EXPECT_EQ(Extracted(unzip, L"src\\plain.txt"), std::string(50000, 'p'));  // lookup normalises
  EXPECT_EQ(unzip.Close(), 0);
}

TEST(UnZipTest, ReadsDeflate64From7Zip) {
  TempDir dir;
  const std::string block = ziptest::RandomBytes(40000, 4);
  std::string big;
  for (int i = 0; i < 5; ++i) big += block;
  big += std::string(150000, 'q');
  Shell("mkdir -p '" + dir / "src/d" + "'");
  WriteFile(dir / "src/d/big.bin", big);
  WriteFile(dir / "src/small.txt", "small");
  const auto made =
      Shell("cd '" + dir / "src" + "' && 7z a -tzip -mm=Deflate64 ../a.zip d small.txt");
  ASSERT_EQ(made.status, 0) << made.output;

  UnZip unzip;
  ASSERT_EQ(unzip.Open(dir / "a.zip", kUnZipNamesDetect, 0), 0);
  EXPECT_TRUE(Extracted(unzip, L"d/big.bin") == big);
  EXPECT_EQ(Extracted(unzip, L"small.txt"), "small");
  ASSERT_EQ(unzip.ExtractAll(dir / "out"), 0);
  EXPECT_TRUE(ReadFile(dir / "out/d/big.bin") == big);
  EXPECT_EQ(ReadFile(dir / "out/small.txt"), "small");
  unzip.Close();

  // A flipped byte inside the Deflate64 data is caught, by the decoder or by the CRC-32.
  std::string bytes = ReadFile(dir / "a.zip");
  const std::size_t at = bytes.find("big.bin") + 7 + 2000;
  bytes[at] = static_cast<char>(bytes[at] ^ 0x10);
  WriteFile(dir / "broken.zip", bytes);
  ASSERT_EQ(unzip.Open(dir / "broken.zip", kUnZipNamesDetect, 0), 0);
  int result = 0;
  Extracted(unzip, L"d/big.bin", &result);
  EXPECT_LT(result, 0);
}

TEST(UnZipTest, DecodesNamesFromPythonArchives) {
  TempDir dir;
  const auto made =
      Python(dir.Path(),
             PythonArchiveScript("cp866.zip",
                                 "[('Документы/Отчёт.txt'.encode('cp866'), 'a'),"
                                 " ('ПРИВЕТ.txt'.encode('cp866'), 'b'), (b'readme.txt', 'c')]") +
                 PythonArchiveScript("cp1251.zip",
                                     "[('Документы/Отчёт.txt'.encode('cp1251'), 'a'),"
                                     " ('привет мир.txt'.encode('cp1251'), 'b')]") +
                 PythonArchiveScript("mixed.zip",
                                     "[('Отчёт.txt'.encode('cp866'), 'a'),"
                                     " ('Отчёт.txt'.encode('cp1251'), 'b')]") +
                 // zipfile marks non-ASCII names as UTF-8 itself.
                 "z = zipfile.ZipFile('utf8.zip', 'w')\n"
                 "z.writestr('Отчёт за январь.txt', 'u')\n"
                 "z.close()\n");
  ASSERT_EQ(made.status, 0) << made.output;

  struct Case {
    const char* archive;
    int mode;
    std::wstring name;
    const char* content;
  };
  const Case cases[] = {
      {"cp866.zip", kUnZipNamesDetect, L"Документы/Отчёт.txt", "a"},
      {"cp866.zip", kUnZipNamesDetect, L"ПРИВЕТ.txt", "b"},
      {"cp866.zip", kUnZipNamesCp866, L"Документы/Отчёт.txt", "a"},
      {"cp1251.zip", kUnZipNamesDetect, L"Документы/Отчёт.txt", "a"},
      {"cp1251.zip", kUnZipNamesDetect, L"привет мир.txt", "b"},
      {"cp1251.zip", kUnZipNamesWindows1251, L"привет мир.txt", "b"},
      // The names disagree, so each one is detected on its own.
      {"mixed.zip", kUnZipNamesDetect, L"Отчёт.txt", "a"},
      // The UTF-8 flag wins over the caller's encoding.
      {"utf8.zip", kUnZipNamesCp866, L"Отчёт за январь.txt", "u"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.archive) + " mode " + std::to_string(c.mode));
    UnZip unzip;
    ASSERT_EQ(unzip.Open(dir / c.archive, c.mode, 0), 0);
    int result = 0;
    EXPECT_EQ(Extracted(unzip, c.name, &result), c.content);
    EXPECT_EQ(result, 0);
  }
}

TEST(UnZipTest, UnicodePathFieldAndUtf8Flag) {
  TempDir dir;
  // A CP866 header name with an Info-ZIP Unicode Path field: version 1, CRC-32 of the header
  // name, the UTF-8 name. A second entry carries a field whose CRC does not match.
  const auto made = Python(dir.Path(), R"(
import struct, zipfile, zlib
def field(header, name, crc=None):
    crc = zlib.crc32(header) if crc is None else crc
    data = b'\x01' + struct.pack('<I', crc) + name.encode('utf-8')
    return struct.pack('<HH', 0x7075, len(data)) + data
z = zipfile.ZipFile('unicode.zip', 'w')
i = zipfile.ZipInfo('AAAA.txt'); i.extra = field('Файл.txt'.encode('cp866'), 'Файл.txt')
z.writestr(i, 'one')
i = zipfile.ZipInfo('BBBB.txt'); i.extra = field('Файл.txt'.encode('cp866'), 'Чужое.txt', 1)
z.writestr(i, 'two')
z.close()
b = open('unicode.zip', 'rb').read()
b = b.replace(b'AAAA', 'Файл'.encode('cp866')).replace(b'BBBB', 'Дело'.encode('cp866'))
open('unicode.zip', 'wb').write(b)
z = zipfile.ZipFile('badutf8.zip', 'w')
z.writestr('Жж.txt', 'x')
z.close()
b = open('badutf8.zip', 'rb').read().replace('Жж'.encode(), b'\xd0\xd0\xd0\xd0')
open('badutf8.zip', 'wb').write(b)
try:
    zipfile.ZipFile('badutf8.zip')  # zipfile itself rejects the flagged, broken name
    raise SystemExit('the UTF-8 flag is missing')
except UnicodeDecodeError:
    pass
)");
  ASSERT_EQ(made.status, 0) << made.output;
  UnZip unzip;
  ASSERT_EQ(unzip.Open(dir / "unicode.zip", kUnZipNamesWindows1251, 0), 0);
  EXPECT_EQ(Extracted(unzip, L"Файл.txt"), "one");
  // The mismatching field is ignored and the header name is read in the caller's encoding.
  const std::wstring misread = DecodeToString<Encoding::Windows1251>(
      StringEncoder(Encoding::Cp866).Encode(L"Дело.txt"), ExceptionThrowPolicy());
  EXPECT_EQ(Extracted(unzip, misread), "two");
  unzip.Close();

  try {
    unzip.Open(dir / "badutf8.zip", kUnZipNamesCp866, 0);
    ADD_FAILURE() << "no exception";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Details(), L"Unable to decode filename in archive: unknown encoding");
  }
  EXPECT_EQ(unzip.Close(), 0);  // the reader stays open after the exception
}

// Archives that try to write outside the target: each must land nothing outside, and stop.
TEST(UnZipTest, UnsafeNamesAreRefused) {
  const char* const names[] = {"../evil.txt",
                               "/tmp/quor_zip_abs_evil.txt",
                               "a/../../evil.txt",
                               "a/b/../../../evil.txt",
                               "..\\\\evil.txt",
                               "sub/..",
                               "sub\\\\..\\\\..\\\\evil.txt"};
  TempDir dir;
  std::string script = "import zipfile\n";
  for (std::size_t i = 0; i < std::size(names); ++i) {
    script += "z = zipfile.ZipFile('slip" + std::to_string(i) +
              ".zip', 'w')\nz.writestr('ok.txt', 'fine')\nz.writestr(zipfile.ZipInfo('" + names[i] +
              "'), 'evil')\nz.close()\n";
  }
  const auto made = Python(dir.Path(), script);
  ASSERT_EQ(made.status, 0) << made.output;
  for (std::size_t i = 0; i < std::size(names); ++i) {
    SCOPED_TRACE(names[i]);
    const std::string target = dir / ("target" + std::to_string(i) + "/deep");
    ErrorCapture errors;
    UnZip unzip;
    ASSERT_EQ(unzip.Open(dir / ("slip" + std::to_string(i) + ".zip"), kUnZipNamesCp866, 0), 0);
    EXPECT_EQ(unzip.ExtractAll(target), 1);
    EXPECT_EQ(ReadFile(target + "/ok.txt"), "fine");
    EXPECT_EQ(ErrorCapture::Records().size(), 1u);
  }
  const auto found = Shell("cd '" + dir.Path() + "' && find . -name '*evil*'");
  EXPECT_EQ(found.output, "") << found.output;
  EXPECT_EQ(::access("/tmp/quor_zip_abs_evil.txt", F_OK), -1);
}

TEST(UnZipTest, SymbolicLinksBelowTheTargetAreNotFollowed) {
  TempDir dir;
  const auto made = Python(dir.Path(), R"(
import zipfile
z = zipfile.ZipFile('a.zip', 'w')
z.writestr('link/pwn.txt', 'evil')
z.close()
z = zipfile.ZipFile('b.zip', 'w')
z.writestr('file', 'evil')
z.close()
)");
  ASSERT_EQ(made.status, 0) << made.output;
  Shell("mkdir -p '" + dir / "outside" + "' '" + dir / "target" + "' && ln -s ../outside '" +
        dir / "target/link" + "' && ln -s ../outside/file '" + dir / "target/file" + "'");
  ErrorCapture errors;
  UnZip unzip;
  ASSERT_EQ(unzip.Open(dir / "a.zip", kUnZipNamesCp866, 0), 0);
  EXPECT_EQ(unzip.ExtractAll(dir / "target"), -1);
  unzip.Close();
  ASSERT_EQ(unzip.Open(dir / "b.zip", kUnZipNamesCp866, 0), 0);
  EXPECT_EQ(unzip.ExtractAll(dir / "target"), 3);  // an existing link is never replaced
  unzip.Close();
  const auto found = Shell("ls -A '" + dir / "outside" + "'");
  EXPECT_EQ(found.output, "");
}

// Entries whose folders come and go in any order (a folder left and entered again, deeper and
// shallower, a folder entry after its files, files at the top between them) land where unzip
// puts them, with the same bytes and modes.
TEST(UnZipTest, EntriesInFoldersOfAnyOrderLandWhereUnzipPutsThem) {
  TempDir dir;
  const auto made = Python(dir.Path(), R"(
import zipfile
names = ['a/1', 'b/1', 'a/2', 'a/sub/3', 'b/sub/deep/4', 'a/4', 'top', 'a/sub/5', 'a/',
         'b/sub/6', 'c/', 'c/d/7', 'top2', 'a/sub/deep/8']
with zipfile.ZipFile('a.zip', 'w') as z:
    for i, name in enumerate(names):
        if name.endswith('/'):
            z.writestr(name, b'')
        else:
            info = zipfile.ZipInfo(name)
            info.external_attr = (0o100755 if i % 3 == 0 else 0o100644) << 16
            z.writestr(info, b'entry %d: %s\n' % (i, name.encode()) * (i * 500 + 1))
)");
  ASSERT_EQ(made.status, 0) << made.output;
  ASSERT_EQ(Shell("unzip -q '" + dir / "a.zip" + "' -d '" + dir / "unzip" + "'").status, 0);
  const mode_t old_mask = ::umask(022);
  UnZip unzip;
  int result = unzip.Open(dir / "a.zip", kUnZipNamesUtf8, 0);
  if (result == 0) result = unzip.ExtractAll(dir / "out");
  ::umask(old_mask);
  ASSERT_EQ(result, 0) << ToUtf8(unzip.Cause());
  EXPECT_EQ(Listing(dir / "out"), Listing(dir / "unzip"));
  const auto compared = Shell("diff -r '" + dir / "out" + "' '" + dir / "unzip" + "'");
  EXPECT_EQ(compared.status, 0) << compared.output;
  const auto modes = [&](const std::string& folder) {
    return Shell("cd '" + folder + "' && find . -type f -printf '%p %m\\n' | sort").output;
  };
  EXPECT_EQ(modes(dir / "out"), modes(dir / "unzip"));
}

// Folders 400 deep, two files at the bottom and one halfway up, extracted by a process that may
// hold no more than 100 descriptors at once: a deep name never holds a descriptor for each of
// its folders.
TEST(UnZipTest, FoldersDeeperThanTheDescriptorLimitAreExtracted) {
  TempDir dir;
  const auto made = Python(dir.Path(), R"(
import zipfile
deep = 'd/' * 400
with zipfile.ZipFile('a.zip', 'w') as z:
    z.writestr(deep + 'first', b'first')
    z.writestr(deep + 'second', b'second')
    z.writestr('d/' * 200 + 'half', b'half')
)");
  ASSERT_EQ(made.status, 0) << made.output;
  std::string deep = dir / "out";
  for (int i = 0; i < 400; ++i) deep += "/d";
  EXPECT_TRUE(ziptest::TrueInChild([&] {
    const rlimit limit{100, 100};
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) return false;
    UnZip unzip;
    return unzip.Open(dir / "a.zip", kUnZipNamesUtf8, 0) == 0 && unzip.ExtractAll(dir / "out") == 0;
  }));
  EXPECT_EQ(ReadFile(deep + "/first"), "first");
  EXPECT_EQ(ReadFile(deep + "/second"), "second");
  EXPECT_EQ(ReadFile(deep.substr(0, (dir / "out").size() + 400) + "/half"), "half");
}

// Python's zipfile marks an entry's Unix type in its external attributes: a link, a pipe, a
// device or a socket stays a plain file with its link text by default, and is refused when
// asked, a link with the names that point outside, any other kind named by what it is; `zip`
// stores what it reads from a pipe as a FIFO (prw-------).
TEST(UnZipTest, EntriesOfOtherFileTypesAreRefusedWhenAsked) {
  TempDir dir;
  const auto made = Python(dir.Path(), R"(
import subprocess, zipfile
kinds = {'link': 0o120777, 'pipe': 0o010644, 'device': 0o020644, 'disk': 0o060644,
         'socket': 0o140644, 'odd': 0o070644}
for kind, mode in kinds.items():
    z = zipfile.ZipFile(kind + '.zip', 'w')
    z.writestr('first.txt', 'fine')
    i = zipfile.ZipInfo('sub/' + kind)
    i.create_system = 3
    i.external_attr = mode << 16
    z.writestr(i, '/etc/passwd')
    z.close()
z = zipfile.ZipFile('plain.zip', 'w')
z.writestr('sub/', '')
z.writestr('sub/file', 'plain')
i = zipfile.ZipInfo('sub/dos')
i.create_system = 0
i.external_attr = 0o120777 << 16   # not made on Unix: the bits say nothing
z.writestr(i, 'dos')
z.close()
subprocess.run(['sh', '-c', 'printf fine > first.txt && zip -q piped.zip first.txt && '
                'printf /etc/passwd | zip -q piped.zip -'], check=True)
print(subprocess.run(['zipinfo', 'piped.zip', '-'], capture_output=True, text=True).stdout)
)");
  ASSERT_EQ(made.status, 0) << made.output;
  EXPECT_EQ(made.output.rfind("prw-------", 0), 0u) << made.output;
  struct Case {
    const char* kind;
    const char* entry;
    const char* cause;  // of the refusal
  };
  const Case cases[] = {
      {"link", "sub/link", ""},
      {"pipe", "sub/pipe", "its entry sub/pipe is a FIFO, not a file or a folder"},
      {"device", "sub/device",
       "its entry sub/device is a character device, not a file or a folder"},
      {"disk", "sub/disk", "its entry sub/disk is a block device, not a file or a folder"},
      {"socket", "sub/socket", "its entry sub/socket is a socket, not a file or a folder"},
      {"odd", "sub/odd", "its entry sub/odd is an unknown kind of file, not a file or a folder"},
      {"piped", "-", "its entry - is a FIFO, not a file or a folder"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    const std::string archive = dir / (std::string(c.kind) + ".zip");
    const std::string as_file = dir / (std::string(c.kind) + "-as-file");
    const std::string refused = dir / (std::string(c.kind) + "-refused");
    UnZip unzip;
    ASSERT_EQ(unzip.Open(archive, kUnZipNamesUtf8, 0), 0);
    EXPECT_EQ(unzip.ExtractAll(as_file), 0);
    unzip.Close();
    struct stat info {};
    ASSERT_EQ(::lstat((as_file + "/" + c.entry).c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ(ReadFile(as_file + "/" + c.entry), "/etc/passwd");

    ErrorCapture errors;
    UnZip refusing;
    ASSERT_EQ(refusing.Open(archive, kUnZipNamesUtf8, kUnZipRefuseLinks), 0);
    EXPECT_EQ(refusing.ExtractAll(refused), 1);
    EXPECT_EQ(ToUtf8(refusing.Cause()), c.cause);
    EXPECT_EQ(ReadFile(refused + "/first.txt"), "fine");
    EXPECT_EQ(::lstat((refused + "/" + c.entry).c_str(), &info), -1);
    ASSERT_EQ(ErrorCapture::Records().size(), 1u);
  }
  UnZip plain;
  ASSERT_EQ(plain.Open(dir / "plain.zip", kUnZipNamesUtf8, kUnZipRefuseLinks), 0);
  EXPECT_EQ(plain.ExtractAll(dir / "plain"), 0);
  EXPECT_EQ(ReadFile(dir / "plain/sub/file"), "plain");
  EXPECT_EQ(ReadFile(dir / "plain/sub/dos"), "dos");
}

TEST(UnZipTest, FlippedByteIsACrcError) {
  TempDir dir;
  WriteFile(dir / "data.txt", std::string(5000, 'd'));
  ASSERT_EQ(Shell("cd '" + dir.Path() + "' && zip -q -0 a.zip data.txt").status, 0);
  std::string bytes = ReadFile(dir / "a.zip");
  bytes[bytes.find("dddd") + 100] = 'e';
  WriteFile(dir / "a.zip", bytes);
  ASSERT_NE(Shell("unzip -t '" + dir / "a.zip" + "'").status, 0);  // the tool agrees

  ErrorCapture errors;
  UnZip unzip;
  ASSERT_EQ(unzip.Open(dir / "a.zip", kUnZipNamesCp866, 0), 0);
  int result = 0;
  Extracted(unzip, L"data.txt", &result);
  EXPECT_EQ(result, kUnZipCrcError);
  EXPECT_EQ(unzip.ExtractAll(dir / "out"), kUnZipCrcError);
  EXPECT_EQ(::access((dir / "out/data.txt").c_str(), F_OK), -1);
  ASSERT_EQ(ErrorCapture::Records().size(), 1u);
}

// Files written by the project's writer come back with content, permissions and times.
TEST(UnZipTest, RoundTripKeepsContentPermissionsAndTimes) {
  TempDir dir;
  Shell("mkdir -p '" + dir / "src/Папка" + "'");
  WriteFile(dir / "src/Папка/запуск.sh", "#!/bin/sh\n");
  WriteFile(dir / "src/data.bin", ziptest::RandomBytes(20000, 8));
  ::chmod((dir / "src/Папка/запуск.sh").c_str(), 0755);
  ::chmod((dir / "src/data.bin").c_str(), 0644);
  const std::int64_t when = ziptest::Ticks(2019, 2, 28, 23, 59, 58);
  Zip zip;
  ASSERT_EQ(zip.Open(dir / "a.zip", Encoding::Cp866, -1, true), 0);
  ASSERT_EQ(zip.Add(dir / "src/Папка/запуск.sh", L"Папка/запуск.sh", DateTime(when)), 0);
  ASSERT_EQ(zip.Add(dir / "src/data.bin", L"data.bin", DateTime()), 0);
  ASSERT_EQ(zip.Close(), 0);

  const mode_t old_mask = ::umask(022);
  UnZip unzip;
  ASSERT_EQ(unzip.Open(dir / "a.zip", kUnZipNamesCp866, 0), 0);
  ASSERT_EQ(unzip.ExtractAll(dir / "out"), 0);
  ::umask(old_mask);
  EXPECT_EQ(ReadFile(dir / "out/Папка/запуск.sh"), "#!/bin/sh\n");
  EXPECT_TRUE(ReadFile(dir / "out/data.bin") == ReadFile(dir / "src/data.bin"));
  EXPECT_EQ(ziptest::Permissions(dir / "out/Папка/запуск.sh"), 0755u);
  EXPECT_EQ(ziptest::Permissions(dir / "out/data.bin"), 0644u);
  EXPECT_EQ(ziptest::ModificationTime(dir / "out/Папка/запуск.sh"),
            (when - filesystem::kUnixEpochTicks) / 1'000'000);
  const time_t source = ziptest::ModificationTime(dir / "src/data.bin");
  EXPECT_EQ(ziptest::ModificationTime(dir / "out/data.bin"), source - source % 2);

  // A second extraction stops at the first existing file and reports it twice.
  ErrorCapture errors;
  EXPECT_EQ(unzip.ExtractAll(dir / "out"), 3);
  ASSERT_EQ(ErrorCapture::Records().size(), 2u);
  EXPECT_EQ(
      ErrorCapture::Records()[0],
      L"The file " + filesystem::ToWideString(dir / "out/Папка/запуск.sh") + L" already exists");
}

// Names must not depend on the environment's locale: extraction in a child with LANG unset.
TEST(UnZipTest, CyrillicNamesExtractWithoutALocale) {
  TempDir dir;
  Zip zip;
  ASSERT_EQ(zip.Open(dir / "a.zip", Encoding::Cp866, -1, true), 0);
  std::istringstream in("содержимое");
  ASSERT_EQ(zip.Add(in, L"Каталог/Файл.txt", DateTime()), 0);
  ASSERT_EQ(zip.Close(), 0);
  EXPECT_TRUE(ziptest::TrueInChild([&] {
    ::unsetenv("LANG");
    ::unsetenv("LC_ALL");
    ::unsetenv("LC_CTYPE");
    std::setlocale(LC_ALL, "C");
    UnZip unzip;
    const int opened = unzip.Open(dir / "a.zip", kUnZipNamesCp866, 0);
    return (opened == 0 ? unzip.ExtractAll(dir / "out") : opened) == 0;
  }));
  EXPECT_EQ(ReadFile(dir / "out/Каталог/Файл.txt"), "содержимое");
}

// Impossible DOS dates stop the extraction once the entry's file is written, with the entry and
// its date named (a date of 0 is what many writers leave).
TEST(UnZipTest, InvalidDatesThrowAfterTheFileIsWritten) {
  TempDir dir;
  const auto made = Python(dir.Path(), R"(
import zipfile
for name, date in (('month13', (2000, 13, 1, 0, 0, 0)), ('day0', (2000, 5, 0, 0, 0, 0)),
                   ('feb30', (2001, 2, 30, 0, 0, 0)), ('zero', (1980, 0, 0, 0, 0, 0))):
    z = zipfile.ZipFile(name + '.zip', 'w')
    z.writestr(zipfile.ZipInfo('first.txt', date), 'one')
    z.writestr('second.txt', 'two')
    z.close()
)");
  ASSERT_EQ(made.status, 0) << made.output;
  struct Case {
    const char* archive;
    const wchar_t* date;
  };
  const Case cases[] = {{"month13", L"2000-13-01"},
                        {"day0", L"2000-05-00"},
                        {"feb30", L"2001-02-30"},
                        {"zero", L"1980-00-00"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.archive);
    UnZip unzip;
    ASSERT_EQ(unzip.Open(dir / (std::string(c.archive) + ".zip"), kUnZipNamesCp866, 0), 0);
    const std::string out = dir / (std::string("out-") + c.archive);
    try {
      unzip.ExtractAll(out);
      ADD_FAILURE() << "no exception";
    } catch (const Exception& e) {
      EXPECT_EQ(e.Details(),
                std::wstring(L"the date of the entry first.txt is invalid (") + c.date + L")");
    }
    EXPECT_EQ(ReadFile(out + "/first.txt"), "one");
    EXPECT_EQ(::access((out + "/second.txt").c_str(), F_OK), -1);
  }
}

TEST(UnZipTest, OpeningChecksTheSource) {
  TempDir dir;
  WriteFile(dir / "short", "PK");
  WriteFile(dir / "text", "not an archive at all");
  WriteFile(dir / "fake", std::string("PK\x03\x04", 4) + "garbage that is not an archive");
  UnZip unzip;
  EXPECT_EQ(unzip.Open(dir / "missing.zip", kUnZipNamesCp866, 0), 1);
  EXPECT_EQ(unzip.Open(dir / "short", kUnZipNamesCp866, 0), 1);
  EXPECT_EQ(unzip.Open(dir / "text", kUnZipNamesCp866, 0), 1);
  // Its bytes are searched for an end record, and it has none.
  EXPECT_EQ(unzip.Open(dir / "fake", kUnZipNamesCp866, 0), kUnZipNoEndRecord);
  EXPECT_EQ(unzip.Stated().after_end, 34u);
  // A FIFO nobody writes to, a device and a folder are refused by their kind before any read
  // (a read of the FIFO would wait for ever), each with an error record naming its kind.
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  for (const auto& [path, kind] : {std::pair<std::string, std::wstring>{dir / "fifo", L"FIFO"},
                                   {"/dev/zero", L"character device"},
                                   {dir.Path(), L"folder"}}) {
    ErrorCapture errors;
    EXPECT_EQ(unzip.Open(path, kUnZipNamesCp866, 0), 1) << path;
    ASSERT_EQ(ErrorCapture::Records().size(), 1u) << path;
    EXPECT_NE(ErrorCapture::Records()[0].find(kind), std::wstring::npos)
        << ToUtf8(ErrorCapture::Records()[0]);
  }
  std::istringstream empty;
  EXPECT_EQ(unzip.Open(empty, kUnZipNamesCp866, 0), 1);
  std::ostringstream sink;
  EXPECT_EQ(unzip.Extract(sink, L"x"), 1);
  EXPECT_EQ(unzip.ExtractAll(dir / "out"), 1);

  // The writer's empty archive is an empty archive.
  std::stringstream archive;
  Zip zip;
  ASSERT_EQ(zip.Open(archive, Encoding::Cp866, -1, true), 0);
  ASSERT_EQ(zip.Close(), 0);
  ASSERT_EQ(unzip.Open(archive, kUnZipNamesCp866, 0), 0);
  EXPECT_EQ(unzip.Open(archive, kUnZipNamesCp866, 0), 1);  // already open
  EXPECT_EQ(unzip.Extract(sink, L"x"), kUnZipNoSuchEntry);
  EXPECT_EQ(unzip.ExtractAll(dir / "out"), 0);
  EXPECT_EQ(unzip.Close(), 0);
}

TEST(UnZipTest, StreamArchivesDuplicatesAndMacOsxEntries) {
  std::stringstream archive;
  {
    Zip zip;
    ASSERT_EQ(zip.Open(archive, Encoding::Cp866, 9, false), 0);
    std::istringstream data("settings");
    ASSERT_EQ(zip.Add(data, L"data", DateTime()), 0);
    std::istringstream junk("junk");
    ASSERT_EQ(zip.Add(junk, L"__MACOSX/._data", DateTime()), 0);
    ASSERT_EQ(zip.Close(), 0);
  }
  UnZip unzip;
  ASSERT_EQ(unzip.Open(archive, kUnZipNamesCp866, kUnZipSkipMacOsx), 0);
  EXPECT_EQ(Extracted(unzip, L"data"), "settings");
  int result = 0;
  Extracted(unzip, L"__MACOSX/._data", &result);
  EXPECT_EQ(result, kUnZipNoSuchEntry);
  unzip.Close();

  TempDir dir;
  const auto made = Python(dir.Path(), R"(
import zipfile, warnings
warnings.simplefilter('ignore')
z = zipfile.ZipFile('dup.zip', 'w')
z.writestr('same.txt', 'first')
z.writestr('same.txt', 'second')
z.close()
)");
  ASSERT_EQ(made.status, 0) << made.output;
  ASSERT_EQ(unzip.Open(dir / "dup.zip", kUnZipNamesCp866, 0), 0);
  EXPECT_EQ(Extracted(unzip, L"same.txt"), "first");
  ErrorCapture errors;
  EXPECT_EQ(unzip.ExtractAll(dir / "out"), 3);
  EXPECT_EQ(ReadFile(dir / "out/same.txt"), "first");
}

// An entry whose content turns out wrong while it is written leaves nothing under its name or
// any other: the entries before it stay, the walk stops there.
TEST(UnZipTest, DamagedEntriesLeaveNothingBehind) {
  TempDir dir;
  const auto made = Python(dir.Path(), std::string(kRawZipPython) + R"(
good = zlib.compressobj(9, zlib.DEFLATED, -15)
half = good.compress(text[:len(text) // 2]) + good.flush(zlib.Z_FULL_FLUSH)
damaged = {
    # 380 KB decode, then a block of the reserved type
    'bad-block': entry('damaged.bin', 8, half + b'\x07\x00\x00', zlib.crc32(text), len(text)),
    'longer-than-stream': entry('damaged.bin', 8, deflate(text), zlib.crc32(text), len(text) + 1000),
    'shorter-than-stream': entry('damaged.bin', 8, deflate(text), zlib.crc32(text), len(text) - 1000),
}
open('d64.bin', 'wb').write(text * 5)
subprocess.run(['7z', 'a', '-tzip', '-mm=Deflate64', 'd64.zip', 'd64.bin'], check=True,
               stdout=subprocess.DEVNULL)
z = open('d64.zip', 'rb').read()
method, crc, packed = struct.unpack('<H4xII', z[8:22])
start = 30 + sum(struct.unpack('<HH', z[26:30]))
assert method == 9
# Decodes to 3.8 MB where the directory promises 100000 bytes.
damaged['deflate64-beyond-size'] = entry('damaged.bin', 9, z[start:start + packed], crc, 100000)
for name, e in damaged.items():
    raw_zip(name + '.zip', [stored('first.txt', b'first'), e, stored('after.txt', b'after')])
)");
  ASSERT_EQ(made.status, 0) << made.output;
  // unzip -t judges the stream and its CRC-32 only, not the size the directory declares.
  struct Case {
    const char* archive;
    int result;
    bool unzip_objects;
  };
  const Case cases[] = {{"bad-block", -1, true},
                        {"longer-than-stream", -1, false},
                        {"shorter-than-stream", -1, false},
                        {"deflate64-beyond-size", -1, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.archive);
    const std::string archive = dir / (std::string(c.archive) + ".zip");
    if (c.unzip_objects) {
      const auto tested = Shell("unzip -t '" + archive + "'");
      EXPECT_NE(tested.status, 0) << tested.output;
    }
    const std::string out = dir / (std::string("out-") + c.archive);
    ErrorCapture errors;
    UnZip unzip;
    ASSERT_EQ(unzip.Open(archive, kUnZipNamesCp866, 0), 0);
    EXPECT_EQ(unzip.ExtractAll(out), c.result);
    EXPECT_EQ(Listing(out), "./first.txt\n");
    ASSERT_EQ(ErrorCapture::Records().size(), 1u);
    const std::wstring shown = filesystem::ToWideString(out + "/damaged.bin");
    EXPECT_EQ(ErrorCapture::Records()[0],
              c.result == kUnZipCrcError
                  ? L"The checksum of the file " + shown + L" does not match the archive's"
                  : L"The data of the file " + shown + L" in the archive is damaged");
  }

  // Into a stream, a Deflate64 entry yields no byte beyond its declared size.
  UnZip unzip;
  ASSERT_EQ(unzip.Open(dir / "deflate64-beyond-size.zip", kUnZipNamesCp866, 0), 0);
  int result = 0;
  const std::string bytes = Extracted(unzip, L"damaged.bin", &result);
  EXPECT_EQ(result, -1);
  EXPECT_LE(bytes.size(), 100000u);
  EXPECT_TRUE(bytes == ReadFile(dir / "d64.bin").substr(0, bytes.size()));
}

// Data that runs past the size its entry declares stops the entry at that size, even when the
// checksum was forged to match the declared part: nothing is left, and a stream receives no byte
// beyond the declared size.
TEST(UnZipTest, DataPastTheDeclaredSizeStopsTheEntryThere) {
  TempDir dir;
  const auto made = Python(dir.Path(), std::string(kRawZipPython) + R"(
zeros = bytes(64 << 20)
cut = 100000
forged = {
    # 64 MiB of zeros in about 64 KB, declared as 100000 bytes with their CRC-32
    'deflate-bomb': entry('past.bin', 8, deflate(zeros), zlib.crc32(zeros[:cut]), cut),
    'deflate-text': entry('past.bin', 8, deflate(text), zlib.crc32(text[:cut]), cut),
    'stored-text': entry('past.bin', 0, text, zlib.crc32(text[:cut]), cut),
}
for name, e in forged.items():
    raw_zip(name + '.zip', [stored('first.txt', b'first'), e, stored('after.txt', b'after')])
open('text.bin', 'wb').write(text)
)");
  ASSERT_EQ(made.status, 0) << made.output;
  const std::string text = ReadFile(dir / "text.bin");
  for (const char* name : {"deflate-bomb", "deflate-text", "stored-text"}) {
    SCOPED_TRACE(name);
    const std::string archive = dir / (std::string(name) + ".zip");
    const std::string out = dir / (std::string("out-") + name);
    {
      ErrorCapture errors;
      UnZip unzip;
      ASSERT_EQ(unzip.Open(archive, kUnZipNamesCp866, 0), 0);
      EXPECT_EQ(unzip.ExtractAll(out), -1);
      EXPECT_EQ(Listing(out), "./first.txt\n");
      ASSERT_EQ(ErrorCapture::Records().size(), 1u);
      EXPECT_EQ(ErrorCapture::Records()[0], L"The data of the file " +
                                                filesystem::ToWideString(out + "/past.bin") +
                                                L" in the archive is damaged");
    }
    UnZip unzip;
    ASSERT_EQ(unzip.Open(archive, kUnZipNamesCp866, 0), 0);
    int result = 0;
    const std::string bytes = Extracted(unzip, L"past.bin", &result);
    EXPECT_EQ(result, -1);
    EXPECT_LE(bytes.size(), 100000u);
    if (std::string(name) == "deflate-bomb") {
      EXPECT_EQ(bytes.find_first_not_of('\0'), std::string::npos);
    } else {
      EXPECT_TRUE(bytes == text.substr(0, bytes.size()));
    }
  }
}

// The directory's entries with their declared sizes, before anything is decoded: a size far
// beyond the data is reported as declared.
TEST(UnZipTest, ListGivesTheDeclaredSizesInDirectoryOrder) {
  TempDir dir;
  const auto made = Python(dir.Path(), std::string(kRawZipPython) + R"(
raw_zip('a.zip', [stored('b.txt', b'bb'), entry('huge.bin', 8, deflate(b'x'), 0, 1610612736),
                  stored('a/', b''), stored('b.txt', b'again'), stored('__MACOSX/x', b'm')])
)");
  ASSERT_EQ(made.status, 0) << made.output;
  std::vector<UnZipEntry> entries{{L"stale", 1}};
  UnZip unzip;
  EXPECT_EQ(unzip.List(entries), 1) << "nothing is open";
  EXPECT_TRUE(entries.empty());
  ASSERT_EQ(unzip.Open(dir / "a.zip", kUnZipNamesCp866, kUnZipSkipMacOsx), 0);
  ASSERT_EQ(unzip.List(entries), 0);
  std::vector<std::pair<std::wstring, std::uint64_t>> listed;
  for (const UnZipEntry& entry : entries) listed.emplace_back(entry.name, entry.size);
  EXPECT_EQ(listed, (std::vector<std::pair<std::wstring, std::uint64_t>>{
                        {L"b.txt", 2}, {L"huge.bin", 1610612736}, {L"a/", 0}, {L"b.txt", 5}}));
}

// The entry count and the directory's size are judged on the end record, which an archive
// comment puts away from the end: at the bounds the archive opens, one below either it is
// refused before its directory is read, with what the end record states (zipinfo the oracle).
TEST(UnZipTest, TheDirectoryIsBoundedOnItsEndRecord) {
  TempDir dir;
  const auto made = Python(dir.Path(), R"(
import zipfile
with zipfile.ZipFile('c.zip', 'w') as z:
    for name in ('a', 'b', 'c'):
        z.writestr(name, name * 10)
    z.comment = b'a comment that moves the end record away from the end'
)");
  ASSERT_EQ(made.status, 0) << made.output;
  const auto told =
      Shell("zipinfo -v '" + dir / "c.zip" + "' | awk '/The central directory is/ { print $5 }'");
  const std::uint64_t size = std::stoull(told.output);
  ASSERT_GT(size, 0u);
  const struct {
    UnZipDirectoryBounds bounds;
    int result;
  } cases[] = {
      {{3, size}, 0},
      {{}, 0},
      {{2, size}, kUnZipDirectoryTooLarge},
      {{3, size - 1}, kUnZipDirectoryTooLarge},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.bounds.entries) + " " + std::to_string(c.bounds.size));
    UnZip unzip;
    EXPECT_EQ(unzip.Open(dir / "c.zip", kUnZipNamesUtf8, 0, c.bounds), c.result);
    EXPECT_EQ(unzip.Stated().entries, 3u);
    EXPECT_EQ(unzip.Stated().size, size);
    std::vector<UnZipEntry> entries;
    EXPECT_EQ(unzip.List(entries), c.result == 0 ? 0 : 1) << "nothing is open after a refusal";
    EXPECT_EQ(entries.size(), c.result == 0 ? 3u : 0u);
  }
}

// A write that fails part-way (here the file size limit, EFBIG) removes what was written.
TEST(UnZipTest, WriteErrorsLeaveNothingBehind) {
  TempDir dir;
  const auto made = Python(dir.Path(), std::string(kRawZipPython) + R"(
raw_zip('a.zip', [stored('first.txt', b'first'), entry('big.txt', 8, deflate(text),
                  zlib.crc32(text), len(text))])
)");
  ASSERT_EQ(made.status, 0) << made.output;
  EXPECT_TRUE(ziptest::TrueInChild([&] {
    ::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{100000, 100000};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    ErrorCapture errors;
    UnZip unzip;
    return unzip.Open(dir / "a.zip", kUnZipNamesCp866, 0) == 0 &&
           unzip.ExtractAll(dir / "out") == -1 && ErrorCapture::Records().size() == 1 &&
           ErrorCapture::Records()[0] == L"The file " +
                                             filesystem::ToWideString(dir / "out/big.txt") +
                                             L" could not be written: File too large";
  }));
  EXPECT_EQ(Listing(dir / "out"), "./first.txt\n");
}

// Stored permission bits never give more than the process would give a new file, nor group or
// other write; set-user-ID and the like are never restored.
TEST(UnZipTest, PermissionsStayWithinTheUmaskWithoutGroupOrOtherWrite) {
  TempDir dir;
  const auto made = Python(dir.Path(), std::string(kRawZipPython) + R"(
raw_zip('a.zip', [stored('all', b'x', 0o777), stored('private', b'x', 0o600),
                  stored('shared', b'x', 0o664), stored('setuid', b'x', 0o4755),
                  stored('none', b'x')])
)");
  ASSERT_EQ(made.status, 0) << made.output;
  struct Case {
    mode_t umask;
    mode_t all, private_, shared, setuid, none;
  };
  const Case cases[] = {{022, 0755, 0600, 0644, 0755, 0644},
                        {000, 0755, 0600, 0644, 0755, 0666},
                        {077, 0700, 0600, 0600, 0700, 0600}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "umask " << std::oct << c.umask);
    const std::string out = dir / ("out" + std::to_string(c.umask));
    const mode_t old_mask = ::umask(c.umask);
    UnZip unzip;
    int result = unzip.Open(dir / "a.zip", kUnZipNamesCp866, 0);
    if (result == 0) result = unzip.ExtractAll(out);
    ::umask(old_mask);
    ASSERT_EQ(result, 0);
    EXPECT_EQ(ziptest::Permissions(out + "/all"), c.all);
    EXPECT_EQ(ziptest::Permissions(out + "/private"), c.private_);
    EXPECT_EQ(ziptest::Permissions(out + "/shared"), c.shared);
    EXPECT_EQ(ziptest::Permissions(out + "/setuid"), c.setuid);
    EXPECT_EQ(ziptest::Permissions(out + "/none"), c.none);
    EXPECT_EQ(Listing(out), "./all\n./none\n./private\n./setuid\n./shared\n");
  }
}

// An entry with an empty name is refused before anything is made for it.
TEST(UnZipTest, EmptyNamesAreRefused) {
  TempDir dir;
  const auto made = Python(dir.Path(), std::string(kRawZipPython) + R"(
raw_zip('a.zip', [stored('first.txt', b'first'), stored('', b'nameless'),
                  stored('after.txt', b'after')])
)");
  ASSERT_EQ(made.status, 0) << made.output;
  ErrorCapture errors;
  UnZip unzip;
  ASSERT_EQ(unzip.Open(dir / "a.zip", kUnZipNamesCp866, 0), 0);
  int result = 0;
  EXPECT_EQ(Extracted(unzip, L"", &result), "");
  EXPECT_EQ(result, kUnZipNoSuchEntry);
  EXPECT_EQ(unzip.ExtractAll(dir / "out"), 1);
  EXPECT_EQ(Listing(dir / "out"), "./first.txt\n");
  ASSERT_EQ(ErrorCapture::Records().size(), 1u);
  const std::string bytes = ReadFile(dir / "a.zip");
  const std::size_t record = bytes.find("PK\x01\x02", 0) + 46 + 9;  // after first.txt's record
  EXPECT_EQ(ErrorCapture::Records()[0],
            L"An empty file name in the archive (the directory record at offset " +
                std::to_wstring(record) + L")");
}

}  // namespace
}  // namespace quor
