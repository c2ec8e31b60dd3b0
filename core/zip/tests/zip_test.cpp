// Tests of the ZIP writer, with unzip, zipinfo and 7z as judges of what it writes.
#include "core/zip/zip.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <sstream>

#include "core/text/tests/support/fifo_guard.h"
#include "core/zip/tests/zip_test_support.h"
#include "core/text/exception.h"

namespace quor {
namespace {

using ziptest::ReadFile;
using ziptest::Shell;
using ziptest::TempDir;
using ziptest::WriteFile;

// ZIP headers hold numbers low byte first, so the bytes 8C 5D give 0x5D8C. The cast through
// unsigned char keeps a byte of 0x80 or more from being sign-extended over the high half. The
// caller must see to it that `at + 1` lies inside the string.
std::uint16_t Le16At(const std::string& bytes, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[at]) |
                                    static_cast<unsigned char>(bytes[at + 1]) << 8);
}

// The parameter is the zip64 argument of Zip::Open.
class ZipToolsTest : public ::testing::TestWithParam<bool> {};

// A tree with Russian names, an empty file, an executable and a file larger than many chunks
// goes in; the real tools must accept the archive and unpack the same tree.
TEST_P(ZipToolsTest, ArchivePassesUnzipZipinfoAnd7z) {
  const bool zip64 = GetParam();
  TempDir dir;
  Shell("mkdir -p '" + dir / "src/Документы/вложенная" + "'");
  WriteFile(dir / "src/Документы/Отчёт.txt", "Привет, мир\n");
  WriteFile(dir / "src/Документы/вложенная/пусто", "");
  WriteFile(dir / "src/run.sh", "#!/bin/sh\necho ok\n");
  // At 500000 bytes the file takes two reads of the writer's 262144-byte buffer. The random part
  // does not shrink but the run of 'z' does, so the Deflate form is the smaller one and is kept.
  WriteFile(dir / "src/big.bin", ziptest::RandomBytes(300000, 5) + std::string(200000, 'z'));
  ::chmod((dir / "src/run.sh").c_str(), 0755);
  ::chmod((dir / "src/big.bin").c_str(), 0640);
  // The odd second is deliberate: it makes the rounding of DOS times visible below.
  const std::int64_t when = ziptest::Ticks(2021, 6, 15, 10, 20, 31);

  Zip zip;
  ASSERT_EQ(zip.Open(dir / "a.zip", Encoding::Cp866, -1, zip64), 0);
  // An empty DateTime makes the writer take the time from the file itself, which the check of
  // run.sh at the end relies on.
  for (const char* name :
       {"Документы/Отчёт.txt", "Документы/вложенная/пусто", "run.sh", "big.bin"}) {
    EXPECT_EQ(
        zip.Add(dir / (std::string("src/") + name), FromUtf8(BinaryStringView(name)), DateTime()),
        0)
        << name;
  }
  std::istringstream note("written from memory");
  EXPECT_EQ(zip.Add(note, L"Заметка.txt", DateTime(when)), 0);
  ASSERT_EQ(zip.Close(), 0);

  const std::string archive = dir / "a.zip";
  const auto tested = Shell("unzip -t '" + archive + "'");
  EXPECT_EQ(tested.status, 0) << tested.output;
  const auto sevenzip = Shell("7z t '" + archive + "'");
  EXPECT_EQ(sevenzip.status, 0) << sevenzip.output;
  const auto info = Shell("zipinfo '" + archive + "'");
  EXPECT_EQ(info.status, 0) << info.output;
  // The mode set by chmod shows up here only because entries are marked as made on Unix and carry
  // the mode in the upper half of their external attributes.
  EXPECT_NE(info.output.find("-rwxr-xr-x"), std::string::npos) << info.output;

  // Debian's unzip has no name conversion: the names on disk are the stored CP866 bytes.
  const auto listed = Shell("unzip -Z1 '" + archive + "' | iconv -f CP866 -t UTF-8");
  EXPECT_EQ(listed.output,
            "Документы/Отчёт.txt\nДокументы/вложенная/пусто\nrun.sh\nbig.bin\nЗаметка.txt\n");
  // DOS times carry no zone. Unpacking under TZ=UTC matches ziptest::Ticks, which computes with
  // timegm.
  const auto unpacked =
      Shell("cd '" + dir.Path() + "' && mkdir out && TZ=UTC unzip -q '" + archive + "' -d out");
  ASSERT_EQ(unpacked.status, 0) << unpacked.output;
  // Maps an entry's name to its unpacked path, whose last part is spelled in CP866 bytes.
  auto out = [&](const std::wstring& name) {
    return dir / ("out/" + StringEncoder(Encoding::Cp866).Encode(name));
  };
  EXPECT_EQ(ReadFile(out(L"Заметка.txt")), "written from memory");
  EXPECT_EQ(ReadFile(out(L"Документы/Отчёт.txt")), ReadFile(dir / "src/Документы/Отчёт.txt"));
  EXPECT_EQ(ReadFile(out(L"Документы/вложенная/пусто")), "");
  // Compared inside EXPECT_TRUE so that a failure does not print half a megabyte of binary.
  EXPECT_TRUE(ReadFile(out(L"big.bin")) == ReadFile(dir / "src/big.bin"));
  EXPECT_EQ(ReadFile(out(L"run.sh")), ReadFile(dir / "src/run.sh"));
  EXPECT_EQ(ziptest::Permissions(out(L"run.sh")), 0755u);
  EXPECT_EQ(ziptest::Permissions(out(L"big.bin")), 0640u);
  // DOS times have two-second steps: 31 seconds are stored as 30.
  EXPECT_EQ(ziptest::ModificationTime(out(L"Заметка.txt")),
            (when - filesystem::kUnixEpochTicks) / 1'000'000 - 1);
  // Whole minutes are even in Unix time, so dropping the odd second here equals the DOS rounding
  // of the seconds field.
  const time_t source = ziptest::ModificationTime(dir / "src/run.sh");
  EXPECT_EQ(ziptest::ModificationTime(out(L"run.sh")), source - source % 2);
}

INSTANTIATE_TEST_SUITE_P(Zip64OnAndOff, ZipToolsTest, ::testing::Bool());

// Uniqueness is judged on the normalised name: both slashes count as separators, runs of them
// collapse and a leading one is dropped.
TEST(ZipTest, NamesAreNormalisedAndUnique) {
  TempDir dir;
  Zip zip;
  ASSERT_EQ(zip.Open(dir / "a.zip", Encoding::Cp866, 9, false), 0);
  // One stream serves every add, because Zip::Add rewinds it to its beginning each time.
  std::istringstream in("x");
  EXPECT_EQ(zip.Add(in, L"a\\\\b//c", DateTime()), 0);
  // Normalises to a/b/c, which is taken, so the result is a conflict (3) and no entry is begun.
  EXPECT_EQ(zip.Add(in, L"/a/b/c", DateTime()), 3);
  EXPECT_EQ(zip.Add(in, L"\\dir\\\\file.txt", DateTime()), 0);
  EXPECT_EQ(zip.Add(in, L"A/B/C", DateTime()), 0);  // names are case-sensitive
  ASSERT_EQ(zip.Close(), 0);
  const auto listed = Shell("zipinfo -1 '" + dir / "a.zip" + "'");
  EXPECT_EQ(listed.output, "a/b/c\ndir/file.txt\nA/B/C\n");
}

// Results seen here: 1 is a refusal, 3 a conflict and -1 an I/O error.
TEST(ZipTest, StateAndSourceErrors) {
  TempDir dir;
  WriteFile(dir / "exists.zip", "old");
  Zip zip;
  EXPECT_EQ(zip.Open(dir / "exists.zip", Encoding::Cp866, -1, true), 3);
  EXPECT_EQ(ReadFile(dir / "exists.zip"), "old");
  // The parent folder must already exist; the writer does not create it.
  EXPECT_EQ(zip.Open(dir / "missing/a.zip", Encoding::Cp866, -1, true), 1);
  // A file that cannot be created is reported, not discovered later as an empty archive.
  EXPECT_EQ(zip.Open("/proc/quor_zip_test.zip", Encoding::Cp866, -1, true), -1);
  // A dangling link in the archive's place is a conflict, and its target stays uncreated.
  ASSERT_EQ(::symlink((dir / "victim").c_str(), (dir / "link.zip").c_str()), 0);
  EXPECT_EQ(zip.Open(dir / "link.zip", Encoding::Cp866, -1, true), 3);
  EXPECT_FALSE(std::filesystem::exists(dir / "victim"));
  std::istringstream in("x");
  // The failed opens above left the writer closed, so it can still be opened below.
  EXPECT_EQ(zip.Add(in, L"x", DateTime()), 1);  // not open
  EXPECT_EQ(zip.Close(), 1);

  ASSERT_EQ(zip.Open(dir / "a.zip", Encoding::Cp866, -1, true), 0);
  EXPECT_EQ(zip.Open(dir / "b.zip", Encoding::Cp866, -1, true), 1);
  EXPECT_EQ(zip.Add(dir / "no-such-file", L"n", DateTime()), 1);
  WriteFile(dir / "empty", "");
  // An empty regular file is a valid entry, unlike the refused sources below.
  EXPECT_EQ(zip.Add(dir / "empty", L"empty", DateTime()), 0);
  EXPECT_EQ(zip.Add(in, L"", DateTime()), 1);  // nothing to store as a name
  // A file to add that is no regular file is refused at once, without a read that never ends.
  const quor::testing_support::FifoGuard fifo(dir / "fifo");
  EXPECT_TRUE(fifo.ReturnsAtOnce([&] { EXPECT_EQ(zip.Add(dir / "fifo", L"fifo", DateTime()), 1); }));
  ASSERT_EQ(::symlink("/dev/zero", (dir / "zero").c_str()), 0);
  EXPECT_EQ(zip.Add(dir / "zero", L"zero", DateTime()), 1);
  ASSERT_EQ(::mkdir((dir / "folder").c_str(), 0700), 0);
  EXPECT_EQ(zip.Add(dir / "folder", L"folder", DateTime()), 1);
  // The refused adds began no entry, so the archive closes without error and unzip accepts it.
  EXPECT_EQ(zip.Close(), 0);
  EXPECT_EQ(zip.Close(), 1);
  const auto tested = Shell("unzip -t '" + dir / "a.zip" + "'");
  EXPECT_EQ(tested.status, 0) << tested.output;
}

// The name is encoded before minizip begins the entry, so the exception leaves neither a partial
// entry nor a reserved name behind.
TEST(ZipTest, UnencodableNameThrowsAndLeavesTheArchiveUsable) {
  TempDir dir;
  Zip zip;
  ASSERT_EQ(zip.Open(dir / "a.zip", Encoding::Cp866, -1, true), 0);
  std::istringstream in("x");
  try {
    zip.Add(in, L"\\папка\\файл★.txt", DateTime());
    ADD_FAILURE() << "no exception";
  } catch (const Exception& e) {
    EXPECT_EQ(e.ErrorCode(), -1);
    // The message quotes the normalised name, hence the forward slash and no leading separator.
    EXPECT_EQ(e.Details(),
              L"Не удалось преобразовать имя упаковываемого файла \"папка/файл★.txt\" в "
              L"кодировку CP866. Имя загруженного файла содержит недопустимый символ: \"★\". "
              L"Файл не может быть добавлен в архив.");
  }
  EXPECT_EQ(zip.Add(in, L"папка/файл.txt", DateTime()), 0);
  ASSERT_EQ(zip.Close(), 0);
  const auto listed = Shell("unzip -Z1 '" + dir / "a.zip" + "' | iconv -f CP866 -t UTF-8");
  EXPECT_EQ(listed.output, "папка/файл.txt\n");
}

// UTF-8 names carry the format's UTF-8 flag, so that readers which follow the format (Python's
// zipfile here) do not take them for code page 437; names in an 8-bit code page never do.
TEST(ZipTest, Utf8NamesAreMarkedAsUtf8) {
  TempDir dir;
  for (const auto& [encoding, file] :
       {std::pair{Encoding::Utf8, std::string("u.zip")}, std::pair{Encoding::Cp866, std::string("c.zip")}}) {
    Zip zip;
    ASSERT_EQ(zip.Open(dir / file, encoding, 0, true), 0);
    std::istringstream in("x");
    ASSERT_EQ(zip.Add(in, L"папка/Ж.txt", DateTime()), 0);
    ASSERT_EQ(zip.Close(), 0);
  }
  // 0x800 is flag bit 11, printed as 2048 when set. Without it zipfile decodes the CP866 bytes as
  // code page 437, so the second name compares unequal.
  const auto read = ziptest::Python(dir.Path(), R"(
import zipfile
for name in ('u.zip', 'c.zip'):
    (i,) = zipfile.ZipFile(name).infolist()
    print(name, i.flag_bits & 0x800, i.filename == 'папка/Ж.txt')
)");
  ASSERT_EQ(read.status, 0) << read.output;
  EXPECT_EQ(read.output, "u.zip 2048 True\nc.zip 0 False\n");
}

TEST(ZipTest, DosTimeStampsAndTheirRange) {
  struct Case {
    std::int64_t ticks;
    // The date packs years since 1980, month and day as year << 9 | month << 5 | day: for 12
    // December 2026, 46, 12 and 12 give 0x5D8C.
    std::uint16_t date;
    // The time packs hour << 11 | minute << 5 | second / 2: 15:06:17 gives 15, 6 and 8, so 0x78C8.
    std::uint16_t time;
  };
  const Case cases[] = {
      {ziptest::Ticks(2026, 12, 12, 15, 6, 17), 0x5D8C, 0x78C8},
      {ziptest::Ticks(1980, 1, 1, 0, 0, 0), 0x0021, 0x0000},
      {ziptest::Ticks(1979, 12, 31, 23, 59, 59), 0x0021, 0x0000},  // clamped to 1980
      {ziptest::Ticks(1970, 1, 1, 0, 0, 0), 0x0021, 0x0000},
      {ziptest::Ticks(2107, 12, 31, 23, 59, 59), 0xFF9F, 0xBF7D},
      {ziptest::Ticks(2200, 3, 1, 12, 0, 0), 0xFF9F, 0xBF7D},  // clamped to the field's end
  };
  for (const Case& c : cases) {
    std::stringstream out;
    {
      Zip zip;
      ASSERT_EQ(zip.Open(out, Encoding::Cp866, -1, false), 0);
      std::istringstream in("x");
      ASSERT_EQ(zip.Add(in, L"x", DateTime(c.ticks)), 0);
      ASSERT_EQ(zip.Close(), 0);
    }
    const std::string bytes = out.str();
    // In the local header the signature takes four bytes, and version, flags and method two each,
    // so the time is at offset 10 and the date at 12. The archive starts at offset 0 of this
    // stream.
    EXPECT_EQ(Le16At(bytes, 10), c.time) << c.ticks;
    EXPECT_EQ(Le16At(bytes, 12), c.date) << c.ticks;
  }
}

// /dev/full accepts opening and seeking but fails every write.
TEST(ZipTest, WriteFailuresOfTheTargetAreReported) {
  std::ofstream full("/dev/full", std::ios::binary);
  ASSERT_TRUE(full.is_open());
  Zip zip;
  ASSERT_EQ(zip.Open(full, Encoding::Cp866, -1, true), 0);
  // Enough data to overflow the buffers on the way, so the failure already reaches Add and not
  // just Close.
  std::istringstream in(ziptest::RandomBytes(100000, 9));
  const int added = zip.Add(in, L"data", DateTime());
  // The stream stays failed, and the write callback counts nothing written to such a stream, so
  // Close must fail as well.
  const int closed = zip.Close();
  EXPECT_NE(added, 0);
  EXPECT_NE(closed, 0);
}

TEST(ZipTest, StreamTargetStartsAtItsPositionAndSurvivesTheStreamsEnd) {
  TempDir dir;
  {
    std::fstream file(dir / "prefixed.zip",
                      std::ios::in | std::ios::out | std::ios::trunc | std::ios::binary);
    // Moves the write position to 6, where the archive then has to begin.
    file << "PREFIX";
    Zip zip;
    ASSERT_EQ(zip.Open(file, Encoding::Cp866, -1, true), 0);
    std::istringstream in("content");
    ASSERT_EQ(zip.Add(in, L"entry.txt", DateTime()), 0);
    ASSERT_EQ(zip.Close(), 0);
  }
  // "PK" opens the first local header, directly after the six bytes of the prefix.
  EXPECT_EQ(ReadFile(dir / "prefixed.zip").substr(0, 8), "PREFIXPK");
  const auto shown = Shell("unzip -p '" + dir / "prefixed.zip" + "' entry.txt");
  // Only the tail is compared, because Shell folds standard error into the output and unzip may
  // warn there about the extra leading bytes.
  EXPECT_EQ(shown.output.substr(shown.output.size() - 7), "content") << shown.output;

  Zip zip;
  // Held by pointer so that the stream can be destroyed while the writer still has it open.
  auto stream = std::make_unique<std::stringstream>();
  ASSERT_EQ(zip.Open(*stream, Encoding::Cp866, -1, true), 0);
  std::istringstream in("content");
  ASSERT_EQ(zip.Add(in, L"entry.txt", DateTime()), 0);
  // Destroying the stream fires its erase event, on which the writer forgets it. The add and the
  // close that follow then report errors instead of touching freed memory.
  stream.reset();
  EXPECT_NE(zip.Add(in, L"second.txt", DateTime()), 0);
  EXPECT_NE(zip.Close(), 0);
}

TEST(ZipTest, UnreadableStreamIsRefused) {
  std::stringstream out;
  Zip zip;
  ASSERT_EQ(zip.Open(out, Encoding::Cp866, -1, true), 0);
  std::istringstream broken("abc");
  // With badbit set the rewinding seek fails, so the add stops before it reads anything or begins
  // an entry, and the empty archive still closes with 0.
  broken.setstate(std::ios::badbit);
  EXPECT_EQ(zip.Add(broken, L"broken", DateTime()), 3);  // cannot be rewound
  EXPECT_EQ(zip.Close(), 0);
}

}  // namespace
}  // namespace quor
