// Ini files: lines, sections and lookups, encodings, includes with their chain, and the error
// texts.
#include "core/locale/ini_file.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "core/runtime/tests/child_test_support.h"
#include "core/text/encoding.h"
#include "core/text/error_log.h"
#include "core/text/exception.h"
#include "core/text/tests/support/eventually.h"
#include "core/text/tests/support/temp_dir.h"

namespace quor {
namespace {

namespace stdfs = std::filesystem;

// The shared temporary folder whose files are named by wide paths.
class TempDir : public testing_support::TempDir {
 public:
  // Writes the file and returns its path as wide text.
  std::wstring Write(const std::string& name, const std::string& bytes) const {
    testing_support::TempDir::Write(name, bytes);
    return Wide(name);
  }
  std::wstring Wide(const std::string& name) const { return FromUtf8(BinaryStringView(File(name))); }
  stdfs::path path() const { return Path(); }
};

std::vector<std::wstring>& Logged() {
  static std::vector<std::wstring> lines;
  return lines;
}
void CollectLog(int, int, StringView text) { Logged().push_back(text.str()); }

// Captures the error log seam for the test's lifetime.
class LogCapture {
 public:
  LogCapture() : previous_(SetErrorLogWriter(&CollectLog)) { Logged().clear(); }
  ~LogCapture() { SetErrorLogWriter(previous_); }

 private:
  ErrorLogWriter previous_;
};

std::wstring ErrorOf(const std::wstring& path) {
  try {
    IniFile ini(path);
  } catch (const Exception& e) {
    return e.Details();
  }
  return L"(no error)";
}

TEST(IniFileTest, AMissingFileWarnsAndFindsNothing) {
  LogCapture log;
  TempDir dir;
  const std::wstring path = dir.Wide("absent.ini");
  IniFile ini(path);
  ASSERT_EQ(Logged().size(), 1u);
  EXPECT_EQ(Logged()[0], L"Configuration file \"" + path + L"\" not found");
  EXPECT_EQ(ini.GetValue(L"ExternalAppConfig.ExePath", L"def"), L"def");
  try {
    ini.GetValue(L" ExternalAppConfig.ExePath");
    ADD_FAILURE();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Details(), L"Не найден ключ  ExternalAppConfig.ExePath");
  }
  IniFile empty_path(L"");
  EXPECT_TRUE(empty_path.GetSections().empty());
}

TEST(IniFileTest, LinesSectionsAndValues) {
  TempDir dir;
  const std::wstring path = dir.Write("app.ini",
                                      "top = before any header\r\n"
                                      "; a comment\n"
                                      "# another comment\n"
                                      "#INCLUDE nothing.ini\n"
                                      "# include nothing.ini\n"
                                      "#incl\n"
                                      "  [  ExternalAppConfig  ]  trailing text ]\n"
                                      "ExePath = /opt/app/bin/app  \n"
                                      "Version=1.2=3\n"
                                      "Empty=\n"
                                      "Comment = value ; not a comment\n"
                                      "Version = 2.0\n"
                                      "\n"
                                      "[]\n"
                                      "late = in the empty section\n"
                                      "[Case]\n"
                                      "Key = upper\n"
                                      "[ExternalAppConfig]\n"
                                      "Type=desktop");
  IniFile ini(path);
  EXPECT_EQ(ini.GetValue(L"top"), L"before any header");
  EXPECT_EQ(ini.GetValue(L"late"), L"in the empty section");
  EXPECT_EQ(ini.GetValue(L" ExternalAppConfig.ExePath "), L"/opt/app/bin/app");
  EXPECT_EQ(ini.GetValue(L"ExternalAppConfig.Version"), L"2.0");  // the last one wins
  EXPECT_EQ(ini.GetValue(L"ExternalAppConfig.Empty", L"default"), L"");
  EXPECT_EQ(ini.GetValue(L"ExternalAppConfig.Comment"), L"value ; not a comment");
  EXPECT_EQ(ini.GetValue(L"ExternalAppConfig.Type"), L"desktop");  // a section continues
  EXPECT_EQ(ini.GetValue(L"Case.Key"), L"upper");
  EXPECT_EQ(ini.GetValue(L"case.Key", L"none"), L"none");
  EXPECT_EQ(ini.GetValue(L"Case.key", L"none"), L"none");
  EXPECT_EQ(ini.GetValue(L"Missing.Key", L"none"), L"none");
  EXPECT_EQ(ini.GetSections().size(), 3u);
}

TEST(IniFileTest, DottedSectionNamesAndTheSecondSplit) {
  TempDir dir;
  // Section "a.b" exists but lacks "c": the name finds nothing and "a" is not tried.
  IniFile with_section(dir.Write("1.ini", "[a]\nb.c = from a\n[a.b]\nother = 1\n"));
  EXPECT_EQ(with_section.GetValue(L"a.b.c", L"none"), L"none");
  EXPECT_EQ(with_section.GetValue(L"a.b.other"), L"1");
  // Without "a.b" the first dot splits.
  IniFile without(dir.Write("2.ini", "[a]\nb.c = from a\n"));
  EXPECT_EQ(without.GetValue(L"a.b.c"), L"from a");
  // An empty last section of a file is dropped at its end, so "a" answers again.
  IniFile dropped(dir.Write("3.ini", "[a]\nb.c = from a\n[a.b]\n"));
  EXPECT_EQ(dropped.GetValue(L"a.b.c"), L"from a");
  EXPECT_EQ(dropped.GetSections().count(L"a.b"), 0u);
  // Earlier empty sections stay.
  IniFile kept(dir.Write("4.ini", "[empty]\n[a]\nk=v\n"));
  EXPECT_EQ(kept.GetSections().count(L"empty"), 1u);
}

// The same Russian text in UTF-8 with and without a byte-order mark and in Windows-1251 (made by
// the iconv tool).
TEST(IniFileTest, EncodingsAreDetectedPerFile) {
  TempDir dir;
  const std::string utf8 = "[Раздел]\nКлюч = Значение\n";
  const std::wstring with_bom = dir.Write("bom.ini",
                                          "\xEF\xBB\xBF"
                                          "first=1\n" +
                                              utf8);
  const std::wstring plain = dir.Write("plain.ini", "first=1\n" + utf8);
  dir.Write("utf8.tmp", "first=1\n" + utf8);
  const std::string command = "iconv -f UTF-8 -t WINDOWS-1251 '" +
                              (dir.path() / "utf8.tmp").string() + "' > '" +
                              (dir.path() / "cp1251.ini").string() + "'";
  ASSERT_EQ(std::system(command.c_str()), 0);
  for (const std::wstring& path : {with_bom, plain, dir.Wide("cp1251.ini")}) {
    IniFile ini(path);
    EXPECT_EQ(ini.GetValue(L"first", L"none"), L"1") << path;
    EXPECT_EQ(ini.GetValue(L"Раздел.Ключ", L"none"), L"Значение") << path;
  }
  IniFile tiny(dir.Write("tiny.ini", "a="));
  EXPECT_EQ(tiny.GetValue(L"a", L"none"), L"");
  IniFile empty(dir.Write("empty.ini", ""));
  EXPECT_TRUE(empty.GetSections().empty());
}

TEST(IniFileTest, MalformedLinesGiveTheLineAndTheFile) {
  struct Case {
    const char* content;
    const wchar_t* message;  // before the file chain
  } cases[] = {
      {"\n; comment\n[ok]\n=value\n", L"Не найдено имя ключа в строке 4 (=value)"},
      {"[ok]\n\n   lonely word  \n", L"Символ '=' не найден в строке 3 (lonely word)"},
      {"[never closed\n", L"Символ ']' не найден в строке 1 ([never closed)"},
      {"#includefile.ini\n",
       L"Отсутствует пробельный разделитель в директиве '#include' в строке 1 "
       L"(#includefile.ini)"},
      {"a=1\n#include   \n",
       L"Не указан путь включаемого файла в директиве '#include' в строке 2 (#include)"},
      {"x\xff\xfe y\n", L"Символ '=' не найден в строке 1 (xя\u044E y)"},  // Windows-1251 line
  };
  TempDir dir;
  for (const Case& c : cases) {
    const std::wstring path = dir.Write("bad.ini", c.content);
    LogCapture log;
    const std::wstring expected = std::wstring(c.message) + L"\n" + path + L" <";
    EXPECT_EQ(ErrorOf(path), expected);
    // Logged as it is thrown: the file and the line, nothing else of the file.
    ASSERT_EQ(Logged().size(), 1u);
    EXPECT_EQ(Logged()[0], expected);
  }
}

TEST(IniFileTest, IncludesResolveBelowTheIncludingFile) {
  TempDir dir;
  dir.Write("conf/base.ini", "[s]\nfrom_base = 1\nshared = base\n");
  dir.Write("conf/sub/deep.ini", "[s]\nfrom_deep = 2\n");
  dir.Write("conf/rooted/x.ini", "[s]\nfrom_rooted = 3\n");
  dir.Write("conf/twice.ini", "[count]\nn = twice\n");
  const std::wstring main = dir.Write("conf/main.ini",
                                      "[s]\n"
                                      "shared = main\n"
                                      "#include base.ini\n"
                                      "#include sub/../sub/./deep.ini\n"
                                      "#include /rooted/x.ini\n"
                                      "#include twice.ini\n"
                                      "#include\ttwice.ini\n"
                                      "after = still s\n");
  IniFile ini(main);
  EXPECT_EQ(ini.GetValue(L"s.from_base"), L"1");
  EXPECT_EQ(ini.GetValue(L"s.from_deep"), L"2");
  EXPECT_EQ(ini.GetValue(L"s.from_rooted"), L"3");
  EXPECT_EQ(ini.GetValue(L"s.shared"), L"base");  // the included assignment came later
  EXPECT_EQ(ini.GetValue(L"count.n"), L"twice");
  EXPECT_EQ(ini.GetValue(L"s.after"), L"still s");  // the includer keeps its own section
}

TEST(IniFileTest, AnIncludedFileEndingInTheIncludersEmptySectionDoesNotLoseLaterKeys) {
  TempDir dir;
  dir.Write("inc.ini", "[s]\n");
  IniFile ini(dir.Write("main.ini", "[s]\n#include inc.ini\nk = v\n"));
  EXPECT_EQ(ini.GetValue(L"s.k"), L"v");
}

TEST(IniFileTest, IncludedFilesDetectTheirOwnEncoding) {
  TempDir dir;
  dir.Write("inc.utf8", "[Раздел]\nКлюч = Значение\n");
  ASSERT_EQ(std::system(("iconv -f UTF-8 -t WINDOWS-1251 '" + (dir.path() / "inc.utf8").string() +
                         "' > '" + (dir.path() / "inc.ini").string() + "'")
                            .c_str()),
            0);
  IniFile ini(dir.Write("main.ini", "\xEF\xBB\xBF[Главный]\nа=б\n#include inc.ini\n"));
  EXPECT_EQ(ini.GetValue(L"Раздел.Ключ"), L"Значение");
  EXPECT_EQ(ini.GetValue(L"Главный.а"), L"б");
}

TEST(IniFileTest, CyclesAreFoundByFileIdentityWithTheChain) {
  TempDir dir;
  const std::wstring first = dir.Write("first.ini", "a=1\n#include second.ini\n");
  const std::wstring second = dir.Write("second.ini", "\n\nb=2\n#include first.ini\n");
  EXPECT_EQ(ErrorOf(first), L"Обнаружен цикл включений ini-файлов в строке 4\n" + first +
                                L"(2)\n└ " + second + L"(4)\n  └ " + first + L" <");
  // Through a symbolic link the file is the same one.
  stdfs::create_symlink(dir.path() / "self.ini", dir.path() / "alias.ini");
  const std::wstring self = dir.Write("self.ini", "#include alias.ini\n");
  EXPECT_EQ(ErrorOf(self), L"Обнаружен цикл включений ini-файлов в строке 1\n" + self + L"(1)\n└ " +
                               dir.Wide("alias.ini") + L" <");
}

TEST(IniFileTest, IncludeChainsHaveADepthLimit) {
  TempDir dir;
  std::wstring top;
  for (int i = 0; i < 40; ++i) {
    const std::wstring path = dir.Write("f" + std::to_string(i) + ".ini",
                                        "#include f" + std::to_string(i + 1) + ".ini\n");
    if (i == 0) top = path;
  }
  dir.Write("f40.ini", "k=v\n");
  const std::wstring error = ErrorOf(top);
  EXPECT_EQ(error.rfind(L"Превышена допустимая глубина вложенности (32) включений ini-файлов в "
                        L"строке 1\n",
                        0),
            0u)
      << error;
  // A chain below the limit reads.
  IniFile shallow(dir.Wide("f20.ini"));
  EXPECT_EQ(shallow.GetValue(L"k"), L"v");
}

TEST(IniFileTest, AMissingIncludeNamesItsResolvedPath) {
  TempDir dir;
  const std::wstring main = dir.Write("main.ini", "[s]\n#include ./none/../missing.ini\n");
  const std::wstring missing = dir.Wide("missing.ini");
  EXPECT_EQ(ErrorOf(main), L"Не удалось открыть включаемый файл конфигурации \"" + missing +
                               L"\" на чтение\n" + main + L"(2)\n└ " + missing + L" <");
}

TEST(IniFileTest, AnUnreadableIncludeIsAReadError) {
  TempDir dir;
  stdfs::create_directories(dir.path() / "folder.ini");
  const std::wstring main = dir.Write("main.ini", "#include folder.ini\n");
  EXPECT_EQ(ErrorOf(main), L"Ошибка чтения ini-файла в строке 1\n" + main + L"(1)\n└ " +
                               dir.Wide("folder.ini") + L" <");
}

// In a child whose hang and whose address space are bounded, so that a reader that waits or
// reads without end fails the test instead of holding it or the machine.
void InBoundedChild(const std::function<void()>& body) {
  testing_support::InChild([&] {
    ::alarm(static_cast<unsigned>(testing_support::kHangLimit.count()));
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    const rlimit memory{2u << 30, 2u << 30};
    ::setrlimit(RLIMIT_AS, &memory);
#endif
    body();
  });
}

// Only regular files are read: a device or a FIFO named by an include is refused without being
// read or waited for (a FIFO without a writer would block an open, /dev/zero never ends).
TEST(IniFileTest, IncludesOfDevicesAndFifosAreRefused) {
  TempDir dir;
  stdfs::create_symlink("/dev/zero", dir.path() / "zero.ini");
  stdfs::create_symlink("/dev/null", dir.path() / "null.ini");
  ASSERT_EQ(::mkfifo((dir.path() / "fifo.ini").c_str(), 0600), 0);
  for (const std::string name : {"zero.ini", "null.ini", "fifo.ini"}) {
    SCOPED_TRACE(name);
    const std::wstring main = dir.Write("main.ini", "a=1\n#include " + name + "\n");
    const std::wstring included = dir.Wide(name);
    InBoundedChild([&] {
      EXPECT_EQ(ErrorOf(main), L"Включаемый файл конфигурации \"" + included +
                                   L"\" не является обычным файлом\n" + main + L"(2)\n└ " +
                                   included + L" <");
    });
  }
  // A main file that is a FIFO cannot be opened as a configuration file.
  InBoundedChild([&] {
    LogCapture log;
    IniFile ini(dir.Wide("fifo.ini"));
    EXPECT_TRUE(ini.GetSections().empty());
    ASSERT_EQ(Logged().size(), 1u);
    EXPECT_EQ(Logged()[0],
              L"Failed to open configuration file \"" + dir.Wide("fifo.ini") + L"\" for reading");
  });
}

// A file of up to 16 MiB is read; a larger one, main or included, is refused.
TEST(IniFileTest, FilesBeyond16MiBAreRefused) {
  constexpr std::size_t kLimit = 16u << 20;
  TempDir dir;
  const std::string head = "a=1\n";
  const std::wstring at = dir.Write("at.ini", head + std::string(kLimit - head.size(), ' '));
  EXPECT_EQ(IniFile(at).GetValue(L"a"), L"1");
  const std::wstring over = dir.Write("over.ini", head + std::string(kLimit + 1 - head.size(), ' '));
  EXPECT_EQ(ErrorOf(over),
            L"Файл конфигурации \"" + over + L"\" больше 16777216 байт\n" + over + L" <");
  const std::wstring main = dir.Write("main.ini", "#include over.ini\n");
  EXPECT_EQ(ErrorOf(main), L"Файл конфигурации \"" + over + L"\" больше 16777216 байт\n" + main +
                               L"(1)\n└ " + over + L" <");
}

TEST(IniFileTest, AnUnreadableMainFileWarnsAndStaysEmpty) {
  TempDir dir;
  const std::wstring path = dir.Write("locked.ini", "a=1\n");
  // Only the file's own permissions keep the reader out, not the directory's.
  stdfs::permissions(
      dir.path(), stdfs::perms::owner_all | stdfs::perms::group_exec | stdfs::perms::others_exec);
  stdfs::permissions(dir.path() / "locked.ini", stdfs::perms::none);
  // Root reads every file: the reader is a user without that power.
  testing_support::InUnprivilegedChild([&] {
    LogCapture log;
    IniFile ini(path);
    EXPECT_EQ(ini.GetValue(L"a", L"none"), L"none");
    ASSERT_EQ(Logged().size(), 1u);
    EXPECT_EQ(Logged()[0], L"Failed to open configuration file \"" + path + L"\" for reading");
  });
}

}  // namespace
}  // namespace quor
