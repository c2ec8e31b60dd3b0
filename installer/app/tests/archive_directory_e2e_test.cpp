// The built web-installer given offline archives whose directory lies about itself: a directory
// of 120 MB behind ZIP64 records that no walk may count (a locator of 0 disks, one not right
// before the end record, one elsewhere in the last 64 KiB), end records that state fewer entries
// than the directory holds, and records that share one local entry. The run's peak memory comes
// from the kernel's count for the child (wait4), against a run refused at its first bytes. Then
// archives refused for what was seen, named in the run's language.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "installer/app/tests/latin_words.h"
#include "installer/app/tests/update_server_harness.h"
#include "installer/app/tests/users_line.h"

// A namespace of its own: the unity build joins this file's anonymous namespace with others'.
namespace archive_directory_e2e {
namespace {

namespace fs = std::filesystem;
using namespace quor::shared::setup::web::testing;

constexpr char kPython[] = "/usr/bin/python3";
// The most a refused archive's directory may add to the run's peak.
constexpr std::uint64_t kGrowthLimitKib = 32 * 1024;

// Runs the program in argv[3:] with its standard error in argv[2], then writes its peak resident
// size in KiB into argv[1] and ends with its exit code.
constexpr char kPeakWrapper[] = R"(
import os, sys
pid = os.fork()
if pid == 0:
    fd = os.open(sys.argv[2], os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
    os.dup2(fd, 2)
    os.execv(sys.argv[3], sys.argv[3:])
_, status, usage = os.wait4(pid, 0)
open(sys.argv[1], 'w').write(str(usage.ru_maxrss))
sys.exit(os.waitstatus_to_exitcode(status) & 255)
)";

// Writes a ZIP archive of one local entry and 2,000 records of 60,000-byte names (zeros, left
// as holes: the file takes little room), then a ZIP64 end record stating 1 entry in 10 bytes, its
// locator and the end record, as `kind` says: "disks0" (the locator says 0 disks), "gap4" (4
// bytes between the locator and the end record), "elsewhere" (30,000 bytes between them),
// "escapes" (disks 0 and an end record of 0xFFFF and 0xFFFFFFFF).
constexpr char kHugeDirectory[] = R"(
import struct, sys
path, kind = sys.argv[1], sys.argv[2]
count, name = 2000, 60000
with open(path, 'wb') as f:
    f.write(struct.pack('<IHHHHHIIIHH', 0x04034b50, 20, 0, 0, 0, 0x5021, 0, 0, 0, 1, 0) + b'a')
    cd_offset = f.tell()
    record = struct.pack('<IHHHHHHIIIHHHHHII', 0x02014b50, 20, 20, 0, 0, 0, 0x5021, 0, 0, 0,
                         name, 0, 0, 0, 0, 0, 0)
    for i in range(count):
        f.write(record)
        f.seek(name, 1)
    cd_size = f.tell() - cd_offset
    zip64_at = f.tell()
    f.write(struct.pack('<IQHHIIQQQQ', 0x06064b50, 44, 45, 45, 0, 0, 1, 1, 10, cd_offset))
    disks = 0 if kind in ('disks0', 'escapes') else 1
    f.write(struct.pack('<IIQI', 0x07064b50, 0, zip64_at, disks))
    f.write(bytes(4 if kind == 'gap4' else 30000 if kind == 'elsewhere' else 0))
    if kind == 'escapes':
        count, cd_size, cd_offset = 0xFFFF, 0xFFFFFFFF, 0xFFFFFFFF
    f.write(struct.pack('<IHHHHIIH', 0x06054b50, 0, 0, count, count, cd_size, cd_offset, 0))
print(cd_size)
)";

// Three deflated files as Python's zipfile writes them, then mutated as `kind` says: "count2"
// (the end record states 2), "zip64count2" (a ZIP64 end record states 2), "count0", "shared"
// (every record points at the first local entry).
constexpr char kMutated[] = R"(
import struct, sys, zipfile, io
path, kind = sys.argv[1], sys.argv[2]
buf = io.BytesIO()
with zipfile.ZipFile(buf, 'w', zipfile.ZIP_DEFLATED) as z:
    for name in ('first.txt', 'second.txt', 'third.txt'):
        z.writestr(name, (name + ' ') * 50)
good = buf.getvalue()
end = len(good) - 22
cd_offset = struct.unpack_from('<I', good, end + 16)[0]
body, central = good[:cd_offset], bytearray(good[cd_offset:end])
count = 0 if kind == 'count0' else 2 if kind in ('count2', 'zip64count2') else 3
if kind == 'shared':
    at = 0
    while at < len(central):
        central[at + 42:at + 46] = struct.pack('<I', 0)
        central[at + 16:at + 28] = central[16:28]
        n, m, k = struct.unpack_from('<HHH', central, at + 28)
        at += 46 + n + m + k
tail = b''
if kind == 'zip64count2':
    tail = struct.pack('<IQHHIIQQQQ', 0x06064b50, 44, 45, 45, 0, 0, count, count, len(central),
                       cd_offset)
    tail += struct.pack('<IIQI', 0x07064b50, 0, cd_offset + len(central), 1)
    fields = (0xFFFF, 0xFFFF, 0xFFFFFFFF, 0xFFFFFFFF)
else:
    fields = (count, count, len(central), cd_offset)
open(path, 'wb').write(body + central + tail +
                       struct.pack('<IHHHHIIH', 0x06054b50, 0, 0, *fields, 0))
print(len(central))
)";

std::string Tool(const std::vector<std::string>& argv) {
  std::string output;
  EXPECT_EQ(RunTool(argv, &output), 0) << argv[0] << ": " << output;
  return output;
}

std::string CurrentTestName() {
  return ::testing::UnitTest::GetInstance()->current_test_info()->name();
}

class ArchiveDirectoryE2eTest : public ::testing::Test {
 protected:
  // A run given the archive, with nothing listening where its configuration points: it ends at
  // the archive. Its exit code; its standard error and peak in `err` and `peakKib`.
  int Run(const InstallerSandbox& box, const std::string& archive) {
    const std::string peakFile = box.Root() + "/peak";
    const std::string errFile = box.Root() + "/installer.err";
    quor::Process run =
        box.Start(kPython, {"-c", kPeakWrapper, peakFile, errFile, QUOR_WEB_INSTALLER, "--silent",
                            "--multi_start", "--log_path=" + box.Logs(),
                            "--config_path=" + box.WriteConfig("127.0.0.1:1"),
                            "--offline_archive=" + archive});
    const int code = InstallerSandbox::Finish(run);
    err = ReadFile(errFile);
    peakKib = std::stoull("0" + ReadFile(peakFile));
    return code;
  }

  // The run's line refuses the archive for the cause (whole, or as the start of its words); the
  // archive's path may have lost its middle, whatever the length of the machine's folders.
  void ExpectRefused(const std::string& archive, const std::string& cause) const {
    EXPECT_NE(err.find(" (error type 21); log: "), std::string::npos) << err;
    const std::string shown = ShownCause(err);
    const std::size_t refused = shown.find(" is refused: " + cause);
    ASSERT_NE(refused, std::string::npos) << err;
    EXPECT_TRUE(ShowsWithMiddlesLeftOut(shown.substr(0, refused), "Offline archive " + archive))
        << err;
  }

  // Nothing of the archive is left in any staging folder, and nothing was installed.
  static void ExpectNothingUsed(const InstallerSandbox& box) {
    std::error_code error;
    for (fs::recursive_directory_iterator it(box.Logs(), error), end; !error && it != end;
         it.increment(error)) {
      if (it->is_directory() && it->path().filename() == "offline_archive") {
        EXPECT_TRUE(fs::is_empty(it->path())) << it->path();
      }
    }
    EXPECT_FALSE(fs::exists(box.Package().record)) << "the package ran";
    EXPECT_FALSE(fs::exists(box.InstallLocation()));
  }

  std::string err;
  std::uint64_t peakKib = 0;
};

TEST_F(ArchiveDirectoryE2eTest, AHugeDirectoryBehindZip64RecordsNoWalkCountsIsRefusedAtItsBound) {
  InstallerSandbox box("Kavro Directory " + CurrentTestName());
  // The yardstick: a run refused at the archive's first bytes.
  const std::string plain = box.Root() + "/plain.zip";
  WriteFile(plain, "not an archive at all");
  ASSERT_EQ(Run(box, plain), 2) << err;
  ASSERT_NE(err.find("is not a ZIP archive"), std::string::npos) << err;
  const std::uint64_t baseKib = peakKib;
  ASSERT_GT(baseKib, 0u);

  struct Case {
    const char* kind;
    std::string cause;  // "" : the directory's size
  };
  const std::string disks0 =
      "its ZIP64 locator counts 0 disks, and only an archive on one disk is read";
  const Case cases[] = {{"disks0", disks0}, {"gap4", ""}, {"elsewhere", ""}, {"escapes", disks0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    const std::string archive = box.Root() + "/" + c.kind + ".zip";
    const std::string size = Tool({kPython, "-c", kHugeDirectory, archive, c.kind});
    const std::string cause =
        c.cause.empty()
            ? "its directory of " + size.substr(0, size.find('\n')) + " bytes is larger than 16 MiB"
            : c.cause;
    EXPECT_EQ(Run(box, archive), 2) << err;
    ExpectRefused(archive, cause);
    EXPECT_LE(peakKib, baseKib + kGrowthLimitKib) << "the run's peak grew from " << baseKib;
    ExpectNothingUsed(box);
    fs::remove(archive);
  }
}

TEST_F(ArchiveDirectoryE2eTest, FiguresThatDisagreeOrSharedEntriesRefuseTheWholeArchive) {
  InstallerSandbox box("Kavro Directory " + CurrentTestName());
  struct Case {
    const char* kind;
    std::string cause;  // %s: the directory's size
  };
  const Case cases[] = {
      {"count2",
       "its end record states 2 entries in %s bytes of directory, which do not agree "
       "with the directory: its walk read 3 entries in %s bytes"},
      {"zip64count2", "its end record states 2 entries in %s bytes of directory"},
      {"count0", "its end record states 0 entries in %s bytes of directory"},
      {"shared", "its entries overlap at offset 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    const std::string archive = box.Root() + "/" + c.kind + ".zip";
    std::string size = Tool({kPython, "-c", kMutated, archive, c.kind});
    size = size.substr(0, size.find('\n'));
    std::string cause = c.cause;
    for (std::size_t at; (at = cause.find("%s")) != std::string::npos;) {
      cause.replace(at, 2, size);
    }
    // Info-ZIP refuses each of them too.
    std::string tested;
    EXPECT_NE(RunTool({"/usr/bin/unzip", "-tq", archive}, &tested), 0) << tested;
    EXPECT_EQ(Run(box, archive), 2) << err;
    ExpectRefused(archive, cause);
    ExpectNothingUsed(box);
  }
}

// Python's zipfile making an archive of four small files, then, as `kind` says: "zeros" (a MiB
// of zeros after the end record, as a file extended while it is read has), "disks0" (a ZIP64
// end record and a locator that counts 0 disks, the end record's figures escapes), "claims4g"
// (one deflated entry of 1,000 bytes whose copies both claim 4 GiB in their ZIP64 fields).
constexpr char kSeen[] = R"(
import io, struct, sys, zipfile, zlib
path, kind = sys.argv[1], sys.argv[2]
if kind == 'claims4g':
    data, name, big = b'x' * 1000, b'upd/a.sh', 4 << 30
    packed = zlib.compressobj(9, zlib.DEFLATED, -15)
    packed = packed.compress(data) + packed.flush()
    crc = zlib.crc32(data)
    local = struct.pack('<IHHHHHIIIHH', 0x04034b50, 45, 0, 8, 0, 0x5021, crc, 0xFFFFFFFF,
                        0xFFFFFFFF, len(name), 20) + name
    local += struct.pack('<HHQQ', 1, 16, big, len(packed)) + packed
    central = struct.pack('<IHHHHHHIIIHHHHHII', 0x02014b50, 45, 45, 0, 8, 0, 0x5021, crc,
                          0xFFFFFFFF, 0xFFFFFFFF, len(name), 20, 0, 0, 0, 0, 0) + name
    central += struct.pack('<HHQQ', 1, 16, big, len(packed))
    end = struct.pack('<IHHHHIIH', 0x06054b50, 0, 0, 1, 1, len(central), len(local), 0)
    open(path, 'wb').write(local + central + end)
    sys.exit(0)
buf = io.BytesIO()
with zipfile.ZipFile(buf, 'w', zipfile.ZIP_DEFLATED) as z:
    for i in range(4):
        z.writestr('file%d.txt' % i, 'content %d\n' % i)
good = buf.getvalue()
if kind == 'zeros':
    open(path, 'wb').write(good + bytes(1 << 20))
    sys.exit(0)
end = len(good) - 22
size, offset = struct.unpack_from('<II', good, end + 12)
record = struct.pack('<IQHHIIQQQQ', 0x06064b50, 44, 45, 45, 0, 0, 4, 4, size, offset)
locator = struct.pack('<IIQI', 0x07064b50, 0, end, 0)
escapes = struct.pack('<IHHHHIIH', 0x06054b50, 0, 0, 0xFFFF, 0xFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0)
open(path, 'wb').write(good[:end] + record + locator + escapes)
)";

TEST_F(ArchiveDirectoryE2eTest, TheDisagreementSeenIsNamedInTheRunsLanguage) {
  InstallerSandbox box("Kavro Seen " + CurrentTestName());
  struct Case {
    const char* kind;
    std::string en;  // %s: the directory's size
    std::string ru;
    const char* script = kSeen;
  };
  const Case cases[] = {
      {"zeros", "1048576 bytes follow its end record",
       "после его записи конца идут ещё 1048576 байт"},
      {"disks0", "its ZIP64 locator counts 0 disks, and only an archive on one disk is read",
       "его указатель ZIP64 называет число дисков 0, а читается только архив на одном диске"},
      {"claims4g", "its entry upd/a.sh claims 4294967296 bytes, but its data holds only 1000",
       "его запись upd/a.sh заявляет 4294967296 байт, но её данные содержат лишь 1000"},
      {"count2",
       "its end record states 2 entries in %s bytes of directory, which do not agree with the "
       "directory: its walk read 3 entries in %s bytes",
       "его запись конца указывает для каталога записей — 2, байт — %s, что не согласуется с "
       "каталогом: при его обходе прочитано записей — 3, байт — %s",
       kMutated},
      {"shared", "its entries overlap at offset 0", "его записи перекрываются по смещению 0",
       kMutated},
  };
  for (const Case& c : cases) {
    const std::string archive = box.Root() + "/" + c.kind + ".zip";
    std::string size = Tool({kPython, "-c", c.script, archive, c.kind});
    size = size.substr(0, size.find('\n'));
    const auto sized = [&size](std::string text) {
      for (std::size_t at; (at = text.find("%s")) != std::string::npos;) text.replace(at, 2, size);
      return text;
    };
    for (const std::string lang : {"en", "ru"}) {
      SCOPED_TRACE(std::string(c.kind) + " " + lang);
      fs::remove_all(box.Logs());
      fs::create_directories(box.Logs());
      std::string out;
      const int code = box.RunInstallerCapturing(
          {"--silent", "--lang=" + lang, "--config_path=" + box.WriteConfig("127.0.0.1:1"),
           "--offline_archive=" + archive},
          out, err);
      EXPECT_EQ(code, 2) << err;
      const std::string head = lang == "en" ? "Offline archive " : "Офлайн-архив ";
      const std::string cause =
          lang == "en" ? " is refused: " + sized(c.en) : " отклонён: " + sized(c.ru);
      const std::string line = head + archive + cause;
      // The line on standard error may shorten the path in its middle.
      EXPECT_EQ(err.rfind("web-installer: " + head, 0), 0u) << err;
      EXPECT_NE(err.find(cause + " (error type 21)"), std::string::npos) << err;
      // A Russian line is Russian but for its values.
      if (lang == "ru") {
        const std::string shown = err.substr(0, err.find(" (error type"));
        EXPECT_EQ(LatinWords(shown.substr(shown.find(": ") + 2), {"ZIP64", "upd/a.sh"}),
                  std::vector<std::string>{})
            << shown;
      }
      const std::string log = box.LogText(".log");
      EXPECT_NE(log.find(line), std::string::npos) << log;
      // The entry's own record is in the run's language too.
      if (std::string(c.kind) == "claims4g") {
        const std::string own = lang == "en" ? "The data of the file" : "Данные файла";
        const std::string other = lang == "en" ? "Данные файла" : "The data of the file";
        EXPECT_GE(CountOf(log, own + " " + box.Root()), 1u) << log;
        EXPECT_EQ(CountOf(log, other), 0u) << log;
      }
      EXPECT_EQ(err.find("cannot be read"), std::string::npos) << err;
      ExpectNothingUsed(box);
    }
  }
}

}  // namespace
}  // namespace archive_directory_e2e
