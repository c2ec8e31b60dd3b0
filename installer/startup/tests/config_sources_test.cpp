// The configuration's sources: the ".config" section of ELF files made with objcopy (whole,
// missing, truncated and damaged), the running executable and its section cache in a real child
// process, path classification, reading by path or URL, URL splitting and the resource manager.
#include "installer/startup/config_sources.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <random>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

#include "appcore/framework/tests/framework_test_support.h"
#include "core/log/tests/log_test_support.h"
#include "core/text/encoding.h"
#include "installer/startup/tests/helper_test_support.h"

namespace quor::shared::setup::web {
namespace {

using log::testing::ReadFile;
using log::testing::RunInChild;
using testing::ModeOf;
using testing::Shell;
using testing::TempDir;
using testing::WriteBytes;

// Checks how configuration text is found and read, and compares the log lines of each outcome word
// for word. The ELF tests copy a small program, let objcopy add a section, then patch or cut the
// bytes through Field and SetField before handing the file to ReadConfigSection. Tests that depend
// on the running executable or on the environment work in a second process, so that a changed
// TMPDIR, an installed downloader or a cached section stays out of the other tests. The last tests
// give the resource manager small lambdas and record which of them are asked.
const std::wstring kSectionMissing =
    L"ERROR <resources::GetConfigResourcesLinux> GetConfigResources: Config section not found!";
// Found and missing are separate log lines because the returned text can't tell them apart: an
// empty section and no section both give an empty string.
const std::wstring kSectionFound =
    L"INFO <resources::GetConfigResourcesLinux> GetConfigResources found section: .config";

// Builds the closing line that GetConfigByPath logs when it gives up; a successful read of a local
// file logs nothing.
std::wstring Debug(const std::wstring& text) { return L"DEBUG <Helper::GetConfigByPath> " + text; }

// Keeps spaces and shell characters in a path from being interpreted. The text is not escaped, so
// it must not contain a single quote itself.
std::string Quote(const std::string& text) { return "'" + text + "'"; }

// A copy of /bin/true, with a section added by objcopy when `content` is given.
std::string MakeElf(const TempDir& dir, const std::string& name, const std::string* content,
                    const std::string& sectionName = ".config") {
  // objcopy rewrites this copy in place, so /bin/true itself is never changed. The section's bytes
  // stay beside it as name + ".data".
  const std::string elf = dir / name;
  std::string command = "cp /bin/true " + Quote(elf);
  if (content) {
    const std::string data = dir / (name + ".data");
    WriteBytes(data, *content);
    // The && makes a failed cp show up in the exit status checked below, instead of letting
    // objcopy run on a file that is not there.
    command += " && objcopy --add-section " + sectionName + "=" + Quote(data) +
               " --set-section-flags " + sectionName + "=noload,readonly " + Quote(elf);
  }
  // EXPECT rather than ASSERT, because ASSERT can't be used in a function that returns a value.
  // After a failure the path is still returned and the calling test goes on.
  EXPECT_EQ(std::system((command + " 2>&1").c_str()), 0) << command;
  return elf;
}

// Reads a little-endian number of `size` bytes at offset `at`, starting with the highest byte. For
// the bytes 34 12 it takes 0x12 first, then (0x12 << 8) | 0x34 = 0x1234.
std::uint64_t Field(const std::string& bytes, std::size_t at, std::size_t size) {
  std::uint64_t value = 0;
  for (std::size_t i = size; i > 0; --i) {
    // The cast to unsigned char stops bytes from 0x80 up from being sign-extended over the higher
    // bits. at() throws when the field reaches past the end of the bytes.
    value = (value << 8) | static_cast<unsigned char>(bytes.at(at + i - 1));
  }
  return value;
}

// The reverse of Field: writes the low `size` bytes of the value, lowest first, so 0x1234 in two
// bytes becomes 34 12. Higher bits that don't fit are dropped, and the string never grows, because
// at() throws beyond its end.
void SetField(std::string& bytes, std::size_t at, std::size_t size, std::uint64_t value) {
  for (std::size_t i = 0; i < size; ++i, value >>= 8) {
    bytes.at(at + i) = static_cast<char>(value & 0xFF);
  }
}

// Where the section header of the named section starts, found by readelf (the oracle for the
// layout of the file objcopy wrote).
std::size_t SectionHeaderOf(const std::string& elf, const std::string& bytes,
                            const std::string& name) {
  // sed keeps the number between the brackets of the line whose name column matches, so "[ 5]
  // .config ..." gives 5. The name goes into the pattern unescaped, so its dot matches any
  // character; the space after it keeps longer names out.
  const std::string index = Shell("readelf -SW " + Quote(elf) +
                                  " | sed -n 's/^ *\\[ *\\([0-9]*\\)\\] " + name + " .*/\\1/p'");
  EXPECT_FALSE(index.empty()) << name;
  // A 64-bit ELF header holds the section table's offset in the 8 bytes at 40, and each table
  // entry is 64 bytes long. With the table at 1000 and index 5 the header starts at 1320. If
  // readelf found nothing, stoul throws and the test fails there.
  return Field(bytes, 40, 8) + std::stoul(index) * 64;
}

// GoogleTest builds a new fixture object for each test, so several tests can use the same file
// names, such as "whole", in their own dir_.
class ConfigSectionTest : public appcore::testing::LogCaptureTest {
 protected:
  TempDir dir_;
};

TEST_F(ConfigSectionTest, ReadsTheSectionObjcopyAdded) {
  // Mixes ASCII, two-byte Cyrillic letters, a line break and a four-byte character, so a reader
  // that widened byte by byte or stopped at the line break would be caught.
  const std::string content = "{\"Primary\":\"Кавро\",\"n\":[1,2]}\n\xF0\x9F\x98\x80";
  const std::string elf = MakeElf(dir_, "with", &content);
  EXPECT_EQ(resources::ReadConfigSection(elf), FromUtf8(content));
  EXPECT_EQ(Log().Count(kSectionFound), 1u);
  EXPECT_EQ(Log().Count(kSectionMissing), 0u);
  // The file on disk is untouched: objcopy still dumps the same bytes.
  const std::string dumped = dir_ / "dumped";
  // The scratch path is the output file. Without one, objcopy would write its result back over the
  // ELF file that is being compared.
  ASSERT_EQ(std::system(("objcopy --dump-section .config=" + Quote(dumped) + " " + Quote(elf) +
                         " " + Quote(dir_ / "scratch"))
                            .c_str()),
            0);
  EXPECT_EQ(ReadFile(dumped), content);
}

TEST_F(ConfigSectionTest, OnlyASectionNamedExactlyConfigCounts) {
  const std::string content = "{}";
  struct Case {
    const char* file;
    const char* section;
  };
  // ".configuration" catches a comparison that stops after the expected length, ".confi" one that
  // stops at the end of the shorter name. The other two differ in a capital letter and in the
  // leading dot.
  for (const Case c : {Case{"longer", ".configuration"}, Case{"shorter", ".confi"},
                       Case{"capital", ".Config"}, Case{"no_dot", "config"}}) {
    // Cleared before each case, because the count below has to be 1 for this file alone.
    Log().Clear();
    EXPECT_EQ(resources::ReadConfigSection(MakeElf(dir_, c.file, &content, c.section)), L"")
        << c.section;
    EXPECT_EQ(Log().Count(kSectionMissing), 1u) << c.section;
  }
  Log().Clear();
  EXPECT_EQ(resources::ReadConfigSection(MakeElf(dir_, "plain", nullptr)), L"");
  // Compares the whole log, not just a count: an ordinary program without the section causes this
  // one line and no other.
  EXPECT_EQ(Log().Texts(), std::vector<std::wstring>{kSectionMissing});
}

// An empty section counts as found. The result is the same as for a missing one, so the two log
// counts are what this test rests on.
TEST_F(ConfigSectionTest, AnEmptySectionIsFoundAndEmpty) {
  const std::string content;
  EXPECT_EQ(resources::ReadConfigSection(MakeElf(dir_, "empty", &content)), L"");
  EXPECT_EQ(Log().Count(kSectionFound), 1u);
  EXPECT_EQ(Log().Count(kSectionMissing), 0u);
}

TEST_F(ConfigSectionTest, ASectionThatIsNotUtf8Throws) {
  // 0xC3 opens a two-byte UTF-8 sequence, but 0x28 is an opening bracket and not a continuation
  // byte, so the decoding fails. The exception reaches the caller and is not turned into an empty
  // result.
  const std::string content = "{\"a\":\"\xC3\x28\"}";
  EXPECT_THROW(resources::ReadConfigSection(MakeElf(dir_, "bad", &content)), EncodeException);
}

TEST_F(ConfigSectionTest, FilesThatCannotBeOpenedOrMappedGiveNothing) {
  EXPECT_EQ(resources::ReadConfigSection(dir_ / "missing"), L"");
  WriteBytes(dir_ / "empty_file", "");
  EXPECT_EQ(resources::ReadConfigSection(dir_ / "empty_file"), L"");
  // A directory can be opened for reading, so it gets past the open and fails at the mapping
  // instead.
  EXPECT_EQ(resources::ReadConfigSection(dir_.Path()), L"");
  EXPECT_EQ(Log().Count(kSectionFound), 0u);
}

// What standard error and the log are told when a file cannot be read at all: the call that
// failed and why, and no line about the section.
TEST_F(ConfigSectionTest, FilesThatCannotBeReadSayWhyOnStandardError) {
  WriteBytes(dir_ / "empty_file", "");
  struct Case {
    std::string path;
    const char* said;
  };
  // The cases separate the two calls: only the missing file fails in open. The empty file and
  // /dev/null have size 0, which mmap rejects as an invalid argument, and a directory can't be
  // mapped at all.
  const Case cases[] = {{dir_ / "missing", "open: No such file or directory\n"},
                        {dir_ / "empty_file", "mmap: Invalid argument\n"},
                        {dir_.Path(), "mmap: No such device\n"},
                        {"/dev/null", "mmap: Invalid argument\n"}};
  for (const Case& c : cases) {
    Log().Clear();
    ::testing::internal::CaptureStderr();
    // Has to run between CaptureStderr and GetCapturedStderr, which form a pair: the second ends
    // the capture and returns what was written in between.
    EXPECT_EQ(resources::ReadConfigSection(c.path), L"") << c.path;
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.said) << c.path;
    EXPECT_TRUE(Log().Texts().empty()) << c.path;
  }
}

// A copy padded far beyond its section table (a sparse hole of 3 GiB before it) is read as it
// is: only the pieces the search needs, wherever they lie.
TEST_F(ConfigSectionTest, ReadsTheSectionBehindAHoleOfThreeGibibytes) {
  const std::string content = "{\"Primary\":\"далеко\"}";
  const std::string elf = MakeElf(dir_, "far", &content);
  std::string bytes = ReadFile(elf);
  // The braces make the shift 64 bits wide; 3 << 30 is 3221225472, more than a signed 32-bit
  // integer holds. For the same reason a reader that keeps offsets in such an integer would miss
  // the section.
  const std::uint64_t hole = std::uint64_t{3} << 30;
  // Everything after the ELF header moves behind the hole: the section table offset and every
  // section's offset grow by the hole's size.
  const std::size_t table = Field(bytes, 40, 8);
  // The two bytes at 60 hold the number of section headers.
  const std::size_t count = Field(bytes, 60, 2);
  std::string moved = bytes;
  SetField(moved, 40, 8, table + hole);
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t header = table + i * 64;
    // The section's file offset is the 8-byte field at 24 of its header. Offsets are read from the
    // original bytes and written to the copy, so none is shifted twice.
    const std::uint64_t offset = Field(bytes, header + 24, 8);
    // An offset of 0, as in the null entry that opens the table, points to nothing that moves and
    // stays 0.
    if (offset != 0) SetField(moved, header + 24, 8, offset + hole);
  }
  const std::string path = dir_ / "sparse";
  // The 64-byte ELF header must stay at the front, because everything else is located through it.
  // The program headers' offset is not adjusted, so this copy is good for reading but not for
  // running.
  WriteBytes(path, moved.substr(0, 64));
  // Lengthens the file without writing the gap, which reads as zeros and takes almost no disk
  // space where the file system supports holes.
  ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(hole + 64)), 0);
  {
    std::FILE* file = std::fopen(path.c_str(), "r+b");
    ASSERT_NE(file, nullptr);
    // Byte x of the original, for x from 64 on, lands at x + hole, which matches the offsets
    // patched above.
    ASSERT_EQ(::fseeko(file, static_cast<off_t>(hole + 64), SEEK_SET), 0);
    ASSERT_EQ(std::fwrite(moved.data() + 64, 1, moved.size() - 64, file), moved.size() - 64);
    ASSERT_EQ(std::fclose(file), 0);
  }
  EXPECT_EQ(resources::ReadConfigSection(path), FromUtf8(content));
  EXPECT_EQ(Log().Count(kSectionFound), 1u);
}

TEST_F(ConfigSectionTest, TruncatedCopiesGiveNothing) {
  const std::string content = "{\"Primary\":\"x\"}";
  const std::string elf = MakeElf(dir_, "whole", &content);
  const std::string bytes = ReadFile(elf);
  // Makes sure the whole file is readable first. Otherwise the empty results below would prove
  // nothing about the cuts.
  ASSERT_EQ(resources::ReadConfigSection(elf), FromUtf8(content));
  const std::size_t table = Field(bytes, 40, 8);
  // The cuts fall at edges: inside and right after the 4-byte magic, one byte short of the 64-byte
  // header and exactly at its end, at the start of the section table, after its first entry, and
  // one byte before the end of the file.
  for (const std::size_t size : {std::size_t{1}, std::size_t{4}, std::size_t{63}, std::size_t{64},
                                 bytes.size() / 2, table, table + 64, bytes.size() - 1}) {
    const std::string cut = dir_ / ("cut" + std::to_string(size));
    WriteBytes(cut, bytes.substr(0, size));
    Log().Clear();
    EXPECT_EQ(resources::ReadConfigSection(cut), L"") << size;
    EXPECT_EQ(Log().Count(kSectionFound), 0u) << size;
  }
}

TEST_F(ConfigSectionTest, DamagedHeadersAndTablesGiveNothing) {
  const std::string content = "{\"Primary\":\"x\"}";
  const std::string elf = MakeElf(dir_, "whole", &content);
  const std::string bytes = ReadFile(elf);
  // Both header positions are taken from the undamaged bytes and used as patch addresses below:
  // within a header the name offset is at 0, the file offset at 24 and the size at 32.
  const std::size_t config = SectionHeaderOf(elf, bytes, ".config");
  const std::size_t names = SectionHeaderOf(elf, bytes, ".shstrtab");
  // Eight below 2^64, so that adding to it wraps round to a small number: huge + 64 is 56. A check
  // written as offset + size <= file size would accept that, so the bounds have to be tested
  // without overflow.
  const std::uint64_t huge = ~std::uint64_t{0} - 7;
  struct Case {
    const char* what;
    std::size_t at;
    std::size_t size;
    std::uint64_t value;
  };
  // Each case changes one field and leaves the rest intact, so a single check has to catch it.
  // Several values are the first that are wrong: a table starting at bytes.size(), a names index
  // equal to the section count, a name offset equal to the size of the names.
  const Case cases[] = {
      {"magic", 1, 1, 'X'},
      {"32-bit class", 4, 1, 1},
      {"big-endian", 5, 1, 2},
      {"table beyond the end", 40, 8, bytes.size()},
      {"table offset wraps", 40, 8, huge},
      {"too many sections", 60, 2, 0xFFFF},
      {"no sections", 60, 2, 0},
      {"header size", 58, 2, 40},
      {"names index out of range", 62, 2, Field(bytes, 60, 2)},
      {"names at a wrapping offset", names + 24, 8, huge},
      {"names longer than the file", names + 32, 8, bytes.size()},
      {"name offset beyond the names", config, 4, Field(bytes, names + 32, 8)},
      {"section beyond the end", config + 24, 8, bytes.size()},
      {"section size wraps", config + 32, 8, huge},
      {"section longer than the file", config + 32, 8, bytes.size()},
  };
  for (const Case& c : cases) {
    // Starts from the intact bytes each time, so the damage of one case doesn't carry over into
    // the next.
    std::string damaged = bytes;
    SetField(damaged, c.at, c.size, c.value);
    const std::string path = dir_ / "damaged";
    WriteBytes(path, damaged);
    Log().Clear();
    EXPECT_EQ(resources::ReadConfigSection(path), L"") << c.what;
    // Damage is reported as a missing section, once per file, even when the file no longer looks
    // like an ELF file at all.
    EXPECT_EQ(Log().Count(kSectionMissing), 1u) << c.what;
  }
  // A name table that ends inside ".config", before its terminator: that name matches nothing.
  std::string unterminated = bytes;
  // ".config" has 7 characters, so the shortened table ends right after the "g". If the name
  // starts at 200, the size becomes 207 and the terminating zero at 207 lies just outside. The
  // byte is still in the file, so this only works if the search keeps to the table's own size.
  SetField(unterminated, names + 32, 8, Field(bytes, config, 4) + 7);
  WriteBytes(dir_ / "unterminated", unterminated);
  Log().Clear();
  EXPECT_EQ(resources::ReadConfigSection(dir_ / "unterminated"), L"");
  EXPECT_EQ(Log().Count(kSectionMissing), 1u);
}

// No result is compared. A round passes when the call returns or throws EncodeException; a crash
// or another exception fails the test.
TEST_F(ConfigSectionTest, RandomDamageNeverReadsOutsideTheFile) {
  const std::string content = "{\"Primary\":\"x\"}";
  const std::string elf = MakeElf(dir_, "whole", &content);
  const std::string bytes = ReadFile(elf);
  const std::size_t table = Field(bytes, 40, 8);
  // The fixed seed gives the same damage in each run on the same file, so a failing round can be
  // repeated.
  std::mt19937 random(20240613);
  const std::string path = dir_ / "random";
  for (int round = 0; round < 300; ++round) {
    std::string damaged = bytes;
    // Bytes of the ELF header and of the section table, where every offset and size lives.
    for (int i = 0; i < 4; ++i) {
      // The second condition keeps the remainder below from dividing by zero when nothing follows
      // the table offset.
      const bool inHeader = random() % 2 == 0 || table >= bytes.size();
      // Picks one of the 64 header bytes or a byte from the table's start to the end of the file.
      // Two picks may hit the same byte, so a round can damage fewer than four.
      const std::size_t at = inHeader ? random() % 64 : table + random() % (bytes.size() - table);
      damaged[at] = static_cast<char>(random());
    }
    WriteBytes(path, damaged);
    try {
      resources::ReadConfigSection(path);
    } catch (const EncodeException&) {
      // Other bytes taken for the section may be no UTF-8; that is the caller's error to see.
    }
  }
}

TEST_F(ConfigSectionTest, TheRunningTestHasNoSectionAndIsAskedAgainEachTime) {
  EXPECT_EQ(resources::GetConfigResourcesLinux(), L"");
  EXPECT_EQ(resources::GetConfigResources(), L"");
  EXPECT_EQ(resources::GetConfigResources(), L"");
  // One line per call shows that a missing section is not remembered, unlike a found one, which
  // the child process test below expects to be logged once for two calls.
  EXPECT_EQ(Log().Count(kSectionMissing), 3u);
}

// Runs only inside a copy of this program made by the test below; writes what it sees.
class ConfigSectionProbeChild : public appcore::testing::LogCaptureTest {};

TEST_F(ConfigSectionProbeChild, ReportsWhatTheRunningCopySees) {
  // Both the switch and the destination: the parent test sets it to the report's path. In an
  // ordinary run it is unset and the test is skipped.
  const char* out = std::getenv("QUOR_CONFIG_SECTION_PROBE");
  if (!out) GTEST_SKIP() << "runs inside a copy of this program only";
  // Called twice so that the report can show both texts together with the number of times the
  // section was looked up.
  const std::wstring first = resources::GetConfigResources();
  const std::wstring second = resources::GetConfigResources();
  std::wstring classified;
  const ConfigPathKind kind = Helper::ClassifyConfigPath(L"my.json", classified);
  std::wstring path = L"config.json";
  std::wstring text;
  const bool read = Helper::GetConfigByPath(path, text);
  // Writes six lines: the two section texts, the count of found lines, the executable's directory,
  // the kind and path of "my.json", and the result of reading "config.json". A file is used
  // because the parent sends the output to /dev/null. The order must match the expected text in
  // the parent test.
  WriteBytes(out,
             ToUtf8(first + L"\n" + second + L"\n" + std::to_wstring(Log().Count(kSectionFound)) +
                    L"\n" + Helper::ExecutableDirectory() + L"\n" +
                    std::to_wstring(static_cast<int>(kind)) + L" " + classified + L"\n" +
                    (read ? L"read " : L"unread ") + path + L" " + text + L"\n"));
}

TEST(ConfigSectionProcessTest, ACopyWithASectionReadsItOnceAndResolvesBesideItself) {
  TempDir dir;
  // Resolves the link to the real program, since the copy has to contain this very test code in
  // order to run the probe.
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  const std::string copy = dir / "probe";
  const std::string content = "{\"Primary\":\"Кавро\"}";
  WriteBytes(dir / "section", content);
  // Starts with a UTF-8 byte-order mark, which the expected report leaves out: it is removed on
  // reading.
  WriteBytes(dir / "config.json", "\xEF\xBB\xBF{\"beside\":1}");
  const std::string make = "cp " + Quote(self) + " " + Quote(copy) +
                           " && objcopy --add-section .config=" + Quote(dir / "section") +
                           " --set-section-flags .config=noload,readonly " + Quote(copy);
  ASSERT_EQ(std::system(make.c_str()), 0);
  // Run from another working directory, which must play no part.
  TempDir elsewhere;
  // A decoy: if relative names were resolved against the working directory, the report would
  // contain "wrong" instead of "beside".
  WriteBytes(elsewhere / "config.json", "{\"wrong\":1}");
  const std::string report = dir / "report";
  // The variable is set for this one command only. The filter picks the probe test alone, so the
  // copy doesn't run the whole suite or start further copies.
  const std::string run = "cd " + Quote(elsewhere.Path()) +
                          " && QUOR_CONFIG_SECTION_PROBE=" + Quote(report) + " " + Quote(copy) +
                          " --gtest_filter=ConfigSectionProbeChild.* >/dev/null 2>&1";
  ASSERT_EQ(std::system(run.c_str()), 0);
  const std::wstring dirText = FromUtf8(dir.Path());
  // The "1" on the third line is the proof of the cache: two reads, one search. The "1" before
  // my.json is the numeric value of the classified kind, so reordering the ConfigPathKind
  // enumerators changes this text.
  EXPECT_EQ(FromUtf8(ReadFile(report)), FromUtf8(content) + L"\n" + FromUtf8(content) + L"\n1\n" +
                                            dirText + L"\n1 " + dirText + L"/my.json\nread " +
                                            dirText + L"/config.json {\"beside\":1}\n");
}

TEST(ExecutableDirectoryTest, IsTheDirectoryOfThisProgram) {
  // The shell's parent is this process; coreutils name its program's directory.
  const std::string expected = Shell("dirname \"$(readlink /proc/$PPID/exe)\"");
  ASSERT_FALSE(expected.empty());
  EXPECT_EQ(Helper::ExecutableDirectory(), FromUtf8(expected));
}

TEST(ClassifyConfigPathTest, UrlsFilesAndUnknownTexts) {
  const std::wstring exe = Helper::ExecutableDirectory();
  // What ".." has to resolve to, since relative paths are normalised against the executable's
  // directory.
  const std::wstring parent = std::filesystem::path(exe).parent_path().wstring();
  struct Case {
    std::wstring text;
    ConfigPathKind kind;
    std::wstring out;
  };
  const Case cases[] = {
      {L"", ConfigPathKind::Unknown, L""},
      {L"config", ConfigPathKind::Unknown, L"config"},
      {L"//server", ConfigPathKind::Unknown, L"//server"},
      {L"\xD800.json", ConfigPathKind::Unknown, L"\xD800.json"},  // no file-system name
      {L"https://host/c.json", ConfigPathKind::Url, L"https://host/c.json"},
      {L"http://host", ConfigPathKind::Url, L"http://host"},
      {L"ftp://host/c.json", ConfigPathKind::Url, L"ftp://host/c.json"},
      {L"HTTPS://HOST/c.json", ConfigPathKind::Url, L"HTTPS://HOST/c.json"},
      {L"svn+ssh.x-y://h", ConfigPathKind::Url, L"svn+ssh.x-y://h"},
      {L"a://b://c", ConfigPathKind::Url, L"a://b://c"},
      {L"/abs/dir/c.json", ConfigPathKind::File, L"/abs/dir/c.json"},
      {L"/abs/../c", ConfigPathKind::File, L"/abs/../c"},  // used unchanged
      {L"//server/share", ConfigPathKind::File, L"//server/share"},
      {L"/", ConfigPathKind::File, L"/"},
      {L"config.json", ConfigPathKind::File, exe + L"/config.json"},
      {L"./config.json", ConfigPathKind::File, exe + L"/config.json"},
      {L"sub/../config.json", ConfigPathKind::File, exe + L"/config.json"},
      {L"sub/config", ConfigPathKind::File, exe + L"/sub/config"},
      {L".hidden", ConfigPathKind::File, exe + L"/.hidden"},
      {L"конфиг.json", ConfigPathKind::File, exe + L"/конфиг.json"},
      {L".", ConfigPathKind::File, exe},
      {L"..", ConfigPathKind::File, parent},
      {L"1ab://x", ConfigPathKind::File, exe + L"/1ab:/x"},  // a scheme starts with a letter
      {L"a_b://x", ConfigPathKind::File, exe + L"/a_b:/x"},
      {L"://x", ConfigPathKind::File, exe + L"/:/x"},
  };
  for (const Case& c : cases) {
    // A leftover value that has to disappear in each case: the output is set for Unknown texts
    // too, to the text itself.
    std::wstring out = L"old";
    EXPECT_EQ(Helper::ClassifyConfigPath(c.text, out), c.kind) << c.text;
    EXPECT_EQ(out, c.out) << c.text;
  }
  // A scheme with nothing after "://" is a path with a parent: a file beside the executable.
  std::wstring out;
  EXPECT_EQ(Helper::ClassifyConfigPath(L"https://", out), ConfigPathKind::File);
  // rfind with position 0 tests for a prefix. Only the start is fixed; how the trailing slashes
  // are normalised is left open.
  EXPECT_EQ(out.rfind(exe + L"/https:", 0), 0u) << out;
}

TEST(SplitUrlTest, OnlyLowerCaseHttpAndHttpsWithAHost) {
  struct Case {
    std::wstring url;
    bool ok;
    std::wstring server;
    std::wstring rest;
  };
  // The server part keeps scheme, user and port, and the rest begins at the first slash after the
  // host, so "//x" stays whole. The pattern covers the entire text: a leading space or a line
  // break inside is enough to refuse it.
  const Case cases[] = {
      {L"https://host", true, L"https://host", L""},
      {L"https://host:8443/a/b.json?x=1#f", true, L"https://host:8443", L"/a/b.json?x=1#f"},
      {L"http://10.0.0.1/", true, L"http://10.0.0.1", L"/"},
      {L"https://user@host//x", true, L"https://user@host", L"//x"},
      {L"https:///x", false, L"", L""},
      {L"https://", false, L"", L""},
      {L"HTTPS://host/x", false, L"", L""},
      {L"Http://host/x", false, L"", L""},
      {L"ftp://host/x", false, L"", L""},
      {L" https://host/x", false, L"", L""},
      {L"https://host/a\nb", false, L"", L""},
  };
  for (const Case& c : cases) {
    // Preset so that a success has to overwrite both, including the rest with an empty string when
    // the URL ends at the host. After a refusal their contents are not checked.
    std::wstring server = L"s";
    std::wstring rest = L"r";
    EXPECT_EQ(Helper::SplitUrl(c.url, server, rest), c.ok) << c.url;
    if (c.ok) {
      EXPECT_EQ(server, c.server) << c.url;
      EXPECT_EQ(rest, c.rest) << c.url;
    }
  }
}

class GetConfigByPathTest : public appcore::testing::LogCaptureTest {
 protected:
  TempDir dir_;
};

TEST_F(GetConfigByPathTest, SplitUrlLogsBothOutcomes) {
  std::wstring server;
  std::wstring rest;
  ASSERT_TRUE(Helper::SplitUrl(L"https://h:1/x", server, rest));
  ASSERT_FALSE(Helper::SplitUrl(L"ftp://h/x", server, rest));
  // Also fixes the order and the number of lines: one per call, DEBUG for a split and ERROR for a
  // refusal.
  EXPECT_EQ(Log().Texts(), (std::vector<std::wstring>{
                               L"DEBUG <Helper::SplitUrl> Split URL 'https://h:1' and '/x'",
                               L"ERROR <Helper::SplitUrl> Incorrect format URL: 'ftp://h/x'"}));
}

// The line that precedes the closing DEBUG line when the file system or the decoding gives a
// reason.
std::wstring CannotRead(const std::string& path, const std::wstring& reason) {
  return L"ERROR <Helper::GetConfigByPath> Cannot read config '" + FromUtf8(path) + L"': " + reason;
}

TEST_F(GetConfigByPathTest, LocalFiles) {
  WriteBytes(dir_ / "bom.json", "\xEF\xBB\xBF{\"a\":\"Да\"}");
  WriteBytes(dir_ / "plain.json", "{}");
  WriteBytes(dir_ / "empty.json", "");
  WriteBytes(dir_ / "only_bom.json", "\xEF\xBB\xBF");
  WriteBytes(dir_ / "bad.json", "{\"a\":\"\xFF\"}");
  // Opening a FIFO for reading normally waits until a writer appears, and here none ever does, so
  // a reader without protection would hang the test instead of failing it.
  ASSERT_EQ(::mkfifo((dir_ / "fifo.json").c_str(), 0600), 0);
  // 50 MB that are not even JSON: refused by their size, never read.
  WriteBytes(dir_ / "huge.json", "x");
  ASSERT_EQ(::truncate((dir_ / "huge.json").c_str(), 50'000'000), 0);
  ASSERT_EQ(::symlink((dir_ / "plain.json").c_str(), (dir_ / "link.json").c_str()), 0);
  struct Case {
    std::string path;
    bool ok;
    std::wstring text;
    std::wstring reason;  // empty: no reason line
    std::wstring line;    // empty: nothing more
  };
  // "Config not found." covers paths where nothing exists, including one that runs through a plain
  // file. What exists but can't be used ends in "Config empty.", with a reason line unless the
  // file really holds no text; a file with nothing but a byte-order mark counts as empty.
  const Case cases[] = {
      {dir_ / "bom.json", true, L"{\"a\":\"Да\"}", L"", L""},
      {dir_ / "plain.json", true, L"{}", L"", L""},
      {dir_ / "link.json", true, L"{}", L"", L""},  // a link to a plain file is followed
      {dir_ / "empty.json", false, L"", L"", L"Config empty."},
      {dir_ / "only_bom.json", false, L"", L"", L"Config empty."},
      {dir_ / "bad.json", false, L"", L"not UTF-8 text", L"Config empty."},
      {dir_ / "missing.json", false, L"", L"no such file or directory", L"Config not found."},
      {dir_ / "plain.json/x", false, L"", L"not a directory", L"Config not found."},
      {dir_.Path(), false, L"", L"not a regular file (a folder)", L"Config empty."},
      {dir_ / "fifo.json", false, L"", L"not a regular file (a FIFO)", L"Config empty."},
      {"/dev/zero", false, L"", L"not a regular file (a character device)", L"Config empty."},
      {dir_ / "huge.json", false, L"",
       L"50000000 bytes, more than the 16777216 bytes a configuration may have", L"Config empty."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    Log().Clear();
    const std::wstring given = FromUtf8(c.path);
    std::wstring path = given;
    std::wstring text;
    EXPECT_EQ(Helper::GetConfigByPath(path, text), c.ok);
    EXPECT_EQ(text, c.text);
    EXPECT_EQ(path, given);  // absolute paths are kept as given
    // Success expects an empty log. Otherwise the reason comes first and the outcome second, and
    // any extra line fails the comparison.
    std::vector<std::wstring> expected;
    if (!c.reason.empty()) expected.push_back(CannotRead(c.path, c.reason));
    if (!c.line.empty()) expected.push_back(Debug(c.line));
    EXPECT_EQ(Log().Texts(), expected);
  }
}

// The size limit is inclusive; a file is read to its end, whatever fstat said.
TEST(ReadConfigFileTest, TheLimitAndWhatIsRead) {
  TempDir dir;
  const std::string atLimit = dir / "at-limit.json";
  const std::string overLimit = dir / "over-limit.json";
  WriteBytes(atLimit, "\xEF\xBB\xBF\"");
  // Fills the file with zero bytes up to exactly the limit. They are valid UTF-8, so the file is
  // long but readable.
  ASSERT_EQ(::truncate(atLimit.c_str(), Helper::kMaxConfigFileSize), 0);
  WriteBytes(overLimit, "");
  ASSERT_EQ(::truncate(overLimit.c_str(), Helper::kMaxConfigFileSize + 1), 0);

  std::wstring text;
  // Preset to show that a successful read clears an old reason.
  std::wstring reason = L"untouched";
  EXPECT_EQ(Helper::ReadConfigFile(atLimit, text, reason), Helper::ConfigFileStatus::Read);
  EXPECT_EQ(reason, L"");
  // The mark takes 3 bytes and each other byte becomes one character: 16777216 - 3 = 16777213.
  ASSERT_EQ(text.size(), Helper::kMaxConfigFileSize - 3);  // without the byte-order mark
  EXPECT_EQ(text[0], L'"');
  // The last zero byte arrives as a character, so the text is neither cut at the first zero nor
  // short at the end.
  EXPECT_EQ(text.back(), L'\0');

  EXPECT_EQ(Helper::ReadConfigFile(overLimit, text, reason), Helper::ConfigFileStatus::Refused);
  EXPECT_EQ(reason, L"16777217 bytes, more than the 16777216 bytes a configuration may have");
  // The text still held the previous file's content before this call, so a refusal has to empty
  // it.
  EXPECT_TRUE(text.empty());

  // A read that fails (nothing is mapped at address 0): refused with the system's reason.
  EXPECT_EQ(Helper::ReadConfigFile("/proc/self/mem", text, reason),
            Helper::ConfigFileStatus::Refused);
  // Only the presence of a reason is checked, as its wording comes from the system.
  EXPECT_FALSE(reason.empty());
}

TEST_F(GetConfigByPathTest, ARelativeNameIsTheFileBesideTheExecutable) {
  const std::wstring exe = Helper::ExecutableDirectory();
  // The process id keeps parallel runs of this program from using the same file. The directory of
  // the test executable must be writable for this test.
  const std::string name = "quor_config_test_" + std::to_string(::getpid()) + ".json";
  const std::string beside = ToUtf8(exe) + "/" + name;
  WriteBytes(beside, "{\"beside\":true}");
  std::wstring path = FromUtf8("./" + name);
  std::wstring text;
  const bool ok = Helper::GetConfigByPath(path, text);
  // Removed before the results are checked; the second half of the test needs the file to be gone.
  std::remove(beside.c_str());
  EXPECT_TRUE(ok);
  EXPECT_EQ(text, L"{\"beside\":true}");
  // The path argument is also an output: the caller gets the absolute path back, with "./"
  // resolved away.
  EXPECT_EQ(path, FromUtf8(beside));
  EXPECT_TRUE(Log().Texts().empty());

  // Once it is gone, the resolved path is still handed back.
  path = FromUtf8(name);
  text.clear();
  EXPECT_FALSE(Helper::GetConfigByPath(path, text));
  EXPECT_EQ(path, FromUtf8(beside));
  EXPECT_TRUE(Log().Has(Debug(L"Config not found.")));
}

TEST_F(GetConfigByPathTest, UnknownAndRefusedUrls) {
  struct Case {
    std::wstring path;
    std::vector<std::wstring> lines;
  };
  // The lines show how far each text gets. Unknown texts stop at classification, ftp and
  // upper-case schemes at SplitUrl, while plain http is split successfully and refused afterwards
  // because only https is accepted.
  const Case cases[] = {
      {L"config",
       {L"ERROR <Helper::GetConfigByPath> 'config' names neither a configuration file nor an "
        L"https URL",
        Debug(L"Path unknown.")}},
      {L"",
       {L"ERROR <Helper::GetConfigByPath> The configuration path is empty",
        Debug(L"Path unknown.")}},
      {L"ftp://host/c.json",
       {L"ERROR <Helper::SplitUrl> Incorrect format URL: 'ftp://host/c.json'",
        Debug(L"URL failed.")}},
      {L"HTTPS://host/c.json",
       {L"ERROR <Helper::SplitUrl> Incorrect format URL: 'HTTPS://host/c.json'",
        Debug(L"URL failed.")}},
      {L"http://127.0.0.1:1/c.json",
       {L"DEBUG <Helper::SplitUrl> Split URL 'http://127.0.0.1:1' and '/c.json'",
        L"ERROR <Helper::GetConfigByPath> Configuration URL must use https: "
        L"'http://127.0.0.1:1/c.json'",
        Debug(L"URL failed.")}},
  };
  for (const Case& c : cases) {
    Log().Clear();
    std::wstring path = c.path;
    // Stays as it is in these cases, unlike with ReadConfigFile, which empties its text on
    // refusal.
    std::wstring text = L"untouched";
    EXPECT_FALSE(Helper::GetConfigByPath(path, text)) << c.path;
    EXPECT_EQ(path, c.path);
    EXPECT_EQ(text, L"untouched");
    EXPECT_EQ(Log().Texts(), c.lines) << c.path;
  }
  // Kept out of the table because it is classified as a file: its path is rewritten and it ends
  // with a different line.
  std::wstring path = L"https://";
  std::wstring text;
  EXPECT_FALSE(Helper::GetConfigByPath(path, text));
  EXPECT_TRUE(Log().Has(Debug(L"Config not found.")));
}

// The folders made for downloads under TMPDIR (set only inside the child).
std::vector<std::string> DownloadFolders(const std::string& tmp) {
  std::vector<std::string> found;
  for (const auto& entry : std::filesystem::directory_iterator(tmp)) {
    found.push_back(entry.path().filename().string());
  }
  return found;
}

TEST_F(GetConfigByPathTest, HttpsWithoutADownloadClientFailsInAPrivateFolder) {
  const std::string tmp = dir_.Path();
  // The child's exit status is the result: 0 means its checks held. TMPDIR is changed only there,
  // so the parent's environment stays as it was.
  ASSERT_EQ(
      RunInChild([&] {
        ::setenv("TMPDIR", tmp.c_str(), 1);
        std::wstring path = L"https://config.example/web/installer.json";
        std::wstring text;
        CHILD_CHECK(!Helper::GetConfigByPath(path, text));
        CHILD_CHECK(path == L"https://config.example/web/installer.json");
        // With no downloader installed the download itself fails, but only after the folder has
        // been made, which the checks below rely on.
        CHILD_CHECK(Log().Has(Debug(L"Download config - failed.")));
        const std::vector<std::string> folders = DownloadFolders(tmp);
        CHILD_CHECK(folders.size() == 1);
        // Four groups of four lower-case hex digits, for example 1a2b-3c4d-5e6f-7081.
        CHILD_CHECK(std::regex_match(folders[0], std::regex("[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-"
                                                            "[0-9a-f]{4}")));
        // Only the owner may enter, so other users can't replace the file between download and
        // reading.
        CHILD_CHECK(ModeOf(tmp + "/" + folders[0]) == 0700);
      }),
      0);
}

TEST_F(GetConfigByPathTest, HttpsWithAFetcherReadsTheDownloadedFile) {
  const std::string tmp = dir_.Path();
  ASSERT_EQ(RunInChild([&] {
              ::setenv("TMPDIR", tmp.c_str(), 1);
              std::wstring seenServer;
              std::wstring seenRest;
              std::string seenFile;
              // The lambda stands in for the network: it records what it was given and writes the
              // file itself. It holds references to the local variables above, so it must not be
              // called after they are gone.
              Helper::SetConfigDownloader([&](const std::wstring& server, const std::wstring& rest,
                                              const std::string& file) {
                seenServer = server;
                seenRest = rest;
                seenFile = file;
                WriteBytes(file, "\xEF\xBB\xBF{\"downloaded\":1}");
                return true;
              });
              std::wstring path = L"https://config.example:8443/web/installer.json?v=2";
              std::wstring text;
              // Runs the whole chain: classify, split, make the folder, call the downloader, then
              // read the file it left. The byte-order mark is dropped here as with local files.
              CHILD_CHECK(Helper::GetConfigByPath(path, text));
              CHILD_CHECK(text == L"{\"downloaded\":1}");
              // For a URL the path is handed back as given; the caller doesn't learn the temporary
              // file's name from it.
              CHILD_CHECK(path == L"https://config.example:8443/web/installer.json?v=2");
              CHILD_CHECK(seenServer == L"https://config.example:8443");
              CHILD_CHECK(seenRest == L"/web/installer.json?v=2");
              const std::vector<std::string> folders = DownloadFolders(tmp);
              CHILD_CHECK(folders.size() == 1);
              CHILD_CHECK(seenFile == tmp + "/" + folders[0] + "/installer_config.json");
              // The folder and the file stay.
              CHILD_CHECK(ReadFile(seenFile) == "\xEF\xBB\xBF{\"downloaded\":1}");

              // A fetcher that writes nothing: the file is not there to read.
              Helper::SetConfigDownloader([](auto&&...) { return true; });
              // Reporting success is not enough, the file has to exist. It also shows that a call
              // doesn't reuse the earlier folder, whose file is still there and would have been
              // read.
              CHILD_CHECK(!Helper::GetConfigByPath(path, text));
              CHILD_CHECK(Log().Has(Debug(L"Config not found.")));
              // Clearing the fetcher brings back the failing default.
              Helper::SetConfigDownloader(nullptr);
              // Cleared so that the line looked for next can only come from the call without a
              // downloader.
              Log().Clear();
              CHILD_CHECK(!Helper::GetConfigByPath(path, text));
              CHILD_CHECK(Log().Has(Debug(L"Download config - failed.")));
            }),
            0);
}

TEST_F(GetConfigByPathTest, ATemporaryDirectoryThatIsUnusableFails) {
  WriteBytes(dir_ / "file", "x");
  const std::string file = dir_ / "file";
  ASSERT_EQ(RunInChild([&] {
              // Not a directory: the temporary directory itself is refused.
              ::setenv("TMPDIR", file.c_str(), 1);
              std::wstring path = L"https://host/c.json";
              std::wstring text;
              CHILD_CHECK(!Helper::GetConfigByPath(path, text));
              // A different line from the one below: here the failure comes before any attempt to
              // make a folder.
              CHILD_CHECK(Log().Has(Debug(L"GetConfigByPath failed")));
              // A directory nobody can make folders in, not even root.
              ::setenv("TMPDIR", "/proc", 1);
              CHILD_CHECK(!Helper::GetConfigByPath(path, text));
              const std::vector<std::wstring> lines = Log().Matching(
                  L"ERROR <Helper::GetConfigByPath> Cannot create temp folder for download "
                  L"config: ");
              CHILD_CHECK(lines.size() == 1);
              // The message must end with the error's category and number, such as "[system:2]".
              // The number is left open because it depends on why the system refused.
              CHILD_CHECK(std::regex_search(lines[0], std::wregex(L".+ \\[system:[0-9]+\\]$")));
            }),
            0);
}

class ResourceManagerTest : public appcore::testing::LogCaptureTest {};

// Static arrays, since a ByteSpan only points to its bytes and doesn't own them. They have to
// outlive the spans returned by the manager.
const unsigned char kBytesA[] = {1, 2, 3};
const unsigned char kBytesB[] = {9};

TEST_F(ResourceManagerTest, AsksInTurnUntilOneReturns) {
  std::vector<std::wstring> asked;
  // Five lookups in the order they are asked. The first three fail in different ways, by throwing,
  // by returning nullopt and by being empty, and the fourth answers, so the fifth must never run.
  resources::ResourceManager manager({
      [&](const std::wstring& name) -> ByteSpan {
        asked.push_back(L"pack:" + name);
        throw std::out_of_range("not in the pack");
      },
      // Finding nothing, as the start-up's pack answers an unknown name, is passed over alike.
      [&](const std::wstring& name) -> std::optional<ByteSpan> {
        asked.push_back(L"nothing:" + name);
        return std::nullopt;
      },
      nullptr,  // an empty lookup throws bad_function_call and is passed over too
      [&](const std::wstring& name) -> ByteSpan {
        asked.push_back(L"config:" + name);
        return name == L"product_icon.png" ? ByteSpan(kBytesA) : ByteSpan();
      },
      [&](const std::wstring& name) -> ByteSpan {
        asked.push_back(L"last:" + name);
        return ByteSpan(kBytesB);
      },
  });
  const ByteSpan icon = manager.GetData(L"product_icon.png");
  // Compares addresses, not contents: the manager passes on the very span the lookup returned,
  // without copying the bytes.
  EXPECT_EQ(icon.data(), kBytesA);
  EXPECT_EQ(icon.size(), 3u);
  const std::wstring line =
      L"DEBUG <ResourceManager::GetData> [ResourceManager::GetData] Resource [product_icon.png] "
      L"not found";
  // One line for each lookup passed over, so three. The fourth answered and adds none.
  EXPECT_EQ(Log().Texts(), (std::vector<std::wstring>{line, line, line}));
  // An empty span is an answer too: later lookups are not asked.
  const ByteSpan none = manager.GetData(L"other");
  // An empty span returned by a lookup ends the search, whereas nullopt continues it. A lookup
  // that wants the next one asked must not return an empty span.
  EXPECT_EQ(none.data(), nullptr);
  EXPECT_EQ(none.size(), 0u);
  // Each name is asked of three recorders. The empty lookup leaves no entry, and "last:" is
  // missing for both names.
  EXPECT_EQ(asked, (std::vector<std::wstring>{L"pack:product_icon.png", L"nothing:product_icon.png",
                                              L"config:product_icon.png", L"pack:other",
                                              L"nothing:other", L"config:other"}));
}

TEST_F(ResourceManagerTest, NothingAnsweredGivesAnEmptySpan) {
  // Without any lookups there is nothing to pass over, so the result is empty and the log stays
  // silent.
  resources::ResourceManager empty({});
  EXPECT_TRUE(empty.GetData(L"x").empty());
  EXPECT_TRUE(Log().Texts().empty());

  // Throws plain integers, which a handler for std::exception would not catch; the manager has to
  // swallow whatever is thrown.
  resources::ResourceManager throwing({[](const std::wstring&) -> ByteSpan { throw 1; },
                                       [](const std::wstring&) -> ByteSpan { throw 2; }});
  const ByteSpan none = throwing.GetData(L"имя");
  EXPECT_EQ(none.data(), nullptr);
  EXPECT_EQ(Log().Count(L"[ResourceManager::GetData] Resource [имя] not found"), 2u);

  resources::ResourceManager finding_nothing(
      {[](const std::wstring&) -> std::optional<ByteSpan> { return std::nullopt; }});
  EXPECT_TRUE(finding_nothing.GetData(L"имя").empty());
  // The log is not cleared in between: two lines from the throwing lookups and one from this
  // manager make 3.
  EXPECT_EQ(Log().Count(L"[ResourceManager::GetData] Resource [имя] not found"), 3u);
}

}  // namespace
}  // namespace quor::shared::setup::web
