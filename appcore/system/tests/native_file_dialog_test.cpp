// Native file dialogs with stand-in dialog programs on a private PATH: each stand-in records the
// words it was started with and then answers as the test tells it (output, exit status, signal).
#include "appcore/system/native_file_dialog.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "appcore/system/shell_command.h"
#include "appcore/system/tests/system_test_support.h"
#include "core/runtime/tests/child_test_support.h"
#include "core/text/tests/support/eventually.h"

namespace quor::appcore::native_file_manager {
namespace {

using testing::ReadFile;
using testing::ScopedEnv;
using testing::TempDir;
using Words = std::vector<std::string>;
namespace fs = std::filesystem;

// Scripts named zenity, kdialog and fly-dialog stand in for the real programs, and the dialog
// classes are checked in both directions: the words a program receives, and the result made from
// its output and exit status. The fixture ties this together through two files in its folder: each
// script writes its words to one and then runs the shell code in the other, so a test changes the
// answer without making the programs again. Reading the words removes them, which lets a test see
// that nothing was started. The file named here appears only if a text is run as code.
constexpr char kPwned[] = "/tmp/quor-dialog-pwned";

// Texts that reach a dialog program unchanged or not at all.
const Words& HostileTexts() {
  // The texts with a command in them all create the file kPwned names, which TearDown looks for.
  // The others would arrive changed if a shell expanded them, and the last is the very sequence
  // that stands for a quote inside single quotes.
  static const Words texts = {
      "it's 'quoted'",
      "\"double\" \\\"escaped\\\"",
      "$(touch /tmp/quor-dialog-pwned)",
      "`touch /tmp/quor-dialog-pwned`",
      "two\nlines\n",
      "; touch /tmp/quor-dialog-pwned #",
      "$HOME * ? [a] ~ & | < >",
      "'\\''",
  };
  return texts;
}

std::wstring Wide(const std::string& utf8) { return FromUtf8(BinaryStringView(utf8)); }

class FileDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::unlink(kPwned);
    // The default answer is one path with status 0, so a test that cares only about the words
    // still gets a result.
    Answer("printf '%s\\n' /chosen");
  }
  void TearDown() override {
    EXPECT_NE(::access(kPwned, F_OK), 0) << "a text reached the shell as code";
    ::unlink(kPwned);
  }

  // A folder (under the test's own) holding stand-ins for the named programs.
  std::string Folder(const std::string& name, const Words& programs) {
    const fs::path folder = dir_.path() / name;
    // An existing folder is accepted, so a second call with the same name puts programs back into
    // it.
    fs::create_directories(folder);
    for (const std::string& program : programs) {
      const std::string script = "#!/bin/sh\nprintf '%s\\0' \"$0\" \"$@\" > " +
                                 ShellQuote((dir_.path() / "words").string()) + "\n. " +
                                 ShellQuote((dir_.path() / "answer").string()) + "\n";
      // The temporary stream is closed at the end of the statement, so the script is complete
      // before anything runs it.
      std::ofstream(folder / program, std::ios::binary) << script;
      fs::permissions(folder / program, fs::perms::owner_all);
    }
    return folder.string();
  }
  // PATH for the rest of the test: exactly these folders.
  void UsePath(const std::string& value) { path_.emplace("PATH", value.c_str()); }
  // Shell code the stand-ins run after recording their words.
  void Answer(const std::string& code) { dir_.Write("answer", code + "\n"); }
  // The words the last stand-in was started with, its own path first.
  Words StartedWith() {
    Words words;
    const std::string text = ReadFile(dir_.path() / "words");
    // Every word ends with a NUL, so the loop stops when no terminator is left: "zenity\0--save\0"
    // gives two words. An empty argument is kept as an empty word.
    for (std::size_t begin = 0, end; (end = text.find('\0', begin)) != std::string::npos;
         begin = end + 1) {
      words.push_back(text.substr(begin, end - begin));
    }
    // Removing the record keeps a later check from passing on the words of an earlier start.
    fs::remove(dir_.path() / "words");
    return words;
  }

  // Members are destroyed in reverse order, so path_ lets go of PATH before the folder it points
  // into goes away.
  TempDir dir_;
  std::optional<ScopedEnv> path_;
};

TEST_F(FileDialogTest, FindInPathTakesTheFirstEntryThatHoldsTheNameWhateverItIs) {
  const std::string a = Folder("a", {"tool"});
  const std::string b = Folder("b", {"tool", "only-b"});
  // A folder and a file without the execute bit are put on the path as well: the search asks
  // whether the name exists, not whether it can be run.
  fs::create_directory(dir_.path() / "b" / "folder-named");
  std::ofstream(dir_.path() / "b" / "not-executable") << "data";
  // A link to itself cannot be resolved, which makes the lookup fail with an error instead of a
  // plain "not there".
  fs::create_symlink("loop", dir_.path() / "loop");
  fs::create_symlink("missing", dir_.path() / "b" / "dangling");
  const std::string loop = (dir_.path() / "loop").string();
  // At 5000 characters this is longer than Linux accepts for a name or a path, which is a second
  // way for a lookup to fail.
  const std::string too_long(5000, 'x');
  struct Case {
    std::string path;
    const char* name;
    std::optional<std::string> found;
  };
  // Each entry is joined to the name with "/" and nothing is tidied, so "b/" gives "b//tool". A
  // dangling link does not count as holding the name, because its target is missing.
  const Case cases[] = {
      {a + ":" + b, "tool", a + "/tool"},
      {b + ":" + a, "tool", b + "/tool"},
      {a + ":" + b, "only-b", b + "/only-b"},
      {"/nonexistent:" + b, "folder-named", b + "/folder-named"},
      {b, "not-executable", b + "/not-executable"},
      {b, "dangling", std::nullopt},
      {a + ":" + b, "absent", std::nullopt},
      {b + "/", "tool", b + "//tool"},
      // An empty entry stands for the root: "" + "/" + name.
      {":/nonexistent", "tmp", "/tmp"},
      {"/nonexistent:", "tmp", "/tmp"},
      {"", "tmp", "/tmp"},
      // Entries that cannot be asked about are passed over.
      {loop + ":" + b, "tool", b + "/tool"},
      {too_long + ":" + a, "tool", a + "/tool"},
  };
  for (const Case& c : cases) {
    UsePath(c.path);
    EXPECT_EQ(FindInPath(c.name), c.found) << c.path << " " << c.name;
  }
  path_.reset();
  // An unset PATH differs from an empty one: the empty value still has one entry and finds "/tmp",
  // the unset one finds nothing.
  ScopedEnv unset("PATH", nullptr);
  EXPECT_EQ(FindInPath("tmp"), std::nullopt);
}

TEST_F(FileDialogTest, AFolderThatCannotBeSearchedDoesNotHoldTheProgram) {
  const std::string locked = Folder("locked", {"zenity", "kdialog"});
  ::chmod(locked.c_str(), 0);
  // This folder lies beside the test's own, so the fixture does not remove it and the test has to.
  const std::string open = dir_.path().string() + "-open";
  fs::create_directory(open);
  std::ofstream(open + "/zenity") << "#!/bin/sh\n";
  fs::permissions(open, fs::perms::all);
  fs::permissions(open + "/zenity", fs::perms::all);
  UsePath(locked + ":" + open);
  // Root may search a folder of mode 0, so the lookups run in a child without privileges. There
  // "kdialog" exists but is not found, and the search goes on to the next entry for "zenity".
  testing_support::InUnprivilegedChild([&] {
    EXPECT_EQ(FindInPath("kdialog"), std::nullopt);
    EXPECT_EQ(FindInPath("zenity"), open + "/zenity");
    EXPECT_NE(dynamic_cast<NativeFileDialogLinuxZenity*>(NativeFileDialog::Create().get()),
              nullptr);
  });
  ::chmod(locked.c_str(), 0700);
  fs::remove_all(open);
}

TEST_F(FileDialogTest, FactoryPrefersZenityThenKdialogThenFlyDialog) {
  struct Case {
    Words first;         // programs in the first PATH folder
    Words second;        // and in the second
    const char* folder;  // where the program that runs lies: "first", "second", or none
    const char* program;
  };
  // Each program is looked for along the whole PATH before the next one is tried. With kdialog in
  // the first folder and zenity in the second, zenity is chosen; PATH order matters only between
  // two copies of the same program.
  const Case cases[] = {
      {{"zenity", "kdialog", "fly-dialog"}, {}, "first", "zenity"},
      {{"kdialog", "fly-dialog"}, {}, "first", "kdialog"},
      {{"fly-dialog"}, {}, "first", "fly-dialog"},
      {{}, {}, nullptr, nullptr},
      // The dialects' order wins over PATH's.
      {{"kdialog"}, {"zenity"}, "second", "zenity"},
      {{"fly-dialog"}, {"kdialog"}, "second", "kdialog"},
      {{"fly-dialog"}, {"fly-dialog", "kdialog"}, "second", "kdialog"},
      {{"kdialog"}, {"kdialog"}, "first", "kdialog"},
  };
  int round = 0;
  for (const Case& c : cases) {
    // A number per round gives each case new folders, so programs from an earlier round cannot be
    // found.
    const std::string tag = std::to_string(++round);
    UsePath(Folder("first" + tag, c.first) + ":" + Folder("second" + tag, c.second));
    const std::unique_ptr<NativeFileDialog> dialog = NativeFileDialog::Create();
    if (c.program == nullptr) {
      EXPECT_EQ(dialog, nullptr) << tag;
      continue;
    }
    ASSERT_NE(dialog, nullptr) << tag;
    // The full path expected to run, such as "second5/zenity" under the test's folder for the
    // fifth case.
    const std::string program = (dir_.path() / (c.folder + tag) / c.program).string();
    // Stays null for zenity, and below it also selects which words are expected.
    auto* kdialog = dynamic_cast<NativeFileDialogLinuxKDialog*>(dialog.get());
    if (std::string(c.program) == "zenity") {
      EXPECT_NE(dynamic_cast<NativeFileDialogLinuxZenity*>(dialog.get()), nullptr) << tag;
    } else {
      ASSERT_NE(kdialog, nullptr) << tag;
      EXPECT_EQ(kdialog->Tool(), program) << tag;
    }
    // fly-dialog is driven with kdialog's options.
    EXPECT_EQ(dialog->SelectFolder("/start", L"Title"), Path("/chosen")) << tag;
    // The kdialog form has no title, although the call passes one. The first word is the script's
    // own path in both forms.
    const Words expected = kdialog ? Words{program, "--getexistingdirectory", "/start"}
                                   : Words{program, "--file-selection", "--directory", "--title",
                                           "Title", "--filename",       "/start"};
    EXPECT_EQ(StartedWith(), expected) << tag;
  }
  path_.reset();
  ScopedEnv unset("PATH", nullptr);
  EXPECT_EQ(NativeFileDialog::Create(), nullptr);
}

TEST(FileDialogCommandLineTest, ZenityLines) {
  const NativeFileDialogLinuxZenity zenity;
  const std::vector<FileDialogFilter> filters = {{L"Images", {L"*.png", L"*.jpg"}},
                                                 {L"All", {L"*.*"}}};
  struct Case {
    DialogOperation operation;
    Path start;
    std::wstring title;
    std::vector<FileDialogFilter> filters;
    std::string line;
  };
  // An empty start or title leaves out its option together with the value, while a filter without
  // patterns is still passed, as "Empty|". Values stand in single quotes, and a quote inside
  // closes the string, adds an escaped quote and opens it again: It's becomes 'It'\''s'. Only
  // opening several files adds the separator, a real newline inside quotes.
  const Case cases[] = {
      {DialogOperation::kSelectFolder,
       "/home/user",
       L"Pick",
       {},
       "zenity --file-selection --directory --title 'Pick' --filename '/home/user'"},
      {DialogOperation::kSelectFolder, "", L"", {}, "zenity --file-selection --directory"},
      {DialogOperation::kSelectFolder,
       "",
       L"Выберите папку для установки",
       {},
       "zenity --file-selection --directory --title "
       "'\xD0\x92\xD1\x8B\xD0\xB1\xD0\xB5\xD1\x80\xD0\xB8\xD1\x82\xD0\xB5 "
       "\xD0\xBF\xD0\xB0\xD0\xBF\xD0\xBA\xD1\x83 \xD0\xB4\xD0\xBB\xD1\x8F "
       "\xD1\x83\xD1\x81\xD1\x82\xD0\xB0\xD0\xBD\xD0\xBE\xD0\xB2\xD0\xBA\xD0\xB8'"},
      {DialogOperation::kSaveFile, "/d/f.txt", L"T", filters,
       "zenity --file-selection --save --title 'T' --filename '/d/f.txt'"
       " --file-filter 'Images|*.png *.jpg' --file-filter 'All|*.*'"},
      {DialogOperation::kOpenFile, "f", L"", {}, "zenity --file-selection --filename 'f'"},
      {DialogOperation::kOpenFile,
       "",
       L"It's",
       {{L"Empty", {}}},
       "zenity --file-selection --title 'It'\\''s' --file-filter 'Empty|'"},
      {DialogOperation::kOpenFiles,
       "/d",
       L"T",
       {filters[1]},
       "zenity --file-selection --multiple --title 'T' --filename '/d' --file-filter 'All|*.*'"
       " --separator '\n'"},
      {DialogOperation::kOpenFiles,
       "",
       L"",
       {},
       "zenity --file-selection --multiple --separator '\n'"},
      // What UTF-8 cannot hold (a lone surrogate) becomes "?".
      {DialogOperation::kOpenFile,
       "",
       std::wstring(L"a") + wchar_t(0xD800) + L"b",
       {},
       "zenity --file-selection --title 'a?b'"},
      // A path that is not UTF-8 has "?" for its bad bytes.
      {DialogOperation::kOpenFile,
       "/bad\xFF",
       L"",
       {},
       "zenity --file-selection --filename '/bad?'"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(zenity.CommandLine(c.operation, c.start, c.title, c.filters), c.line) << c.line;
  }
}

TEST(FileDialogCommandLineTest, KdialogLinesQuoteTheToolAndLeaveOutTheTitle) {
  const NativeFileDialogLinuxKDialog kdialog("/opt/kde/bin/kdialog");
  const std::vector<FileDialogFilter> filters = {{L"Images", {L"*.png", L"*.jpg"}},
                                                 {L"All", {L"*.*"}}};
  struct Case {
    DialogOperation operation;
    Path start;
    std::vector<FileDialogFilter> filters;
    std::string line;
  };
  // The start is a bare positional argument here, so an empty one becomes "." and is not left out.
  // All filters share one argument, joined by "|", and the pattern "*.*" is written as "*": the
  // three patterns of "Docs" become "Docs (*.txt * *.md)".
  const Case cases[] = {
      {DialogOperation::kSelectFolder,
       "/home/user",
       {},
       "'/opt/kde/bin/kdialog' --getexistingdirectory '/home/user'"},
      {DialogOperation::kSelectFolder, "", {}, "'/opt/kde/bin/kdialog' --getexistingdirectory ."},
      {DialogOperation::kSaveFile, "/d/f.txt", filters,
       "'/opt/kde/bin/kdialog' --getsavefilename '/d/f.txt' 'Images (*.png *.jpg)|All (*)'"},
      {DialogOperation::kOpenFile, "", {}, "'/opt/kde/bin/kdialog' --getopenfilename ."},
      {DialogOperation::kOpenFile,
       "it's",
       {{L"Docs", {L"*.txt", L"*.*", L"*.md"}}},
       "'/opt/kde/bin/kdialog' --getopenfilename 'it'\\''s' 'Docs (*.txt * *.md)'"},
      {DialogOperation::kOpenFiles,
       "/d",
       {filters[1]},
       "'/opt/kde/bin/kdialog' --multiple --separate-output --getopenfilename '/d' 'All (*)'"},
  };
  for (const Case& c : cases) {
    // The same title goes into every call and no expected line contains it.
    EXPECT_EQ(kdialog.CommandLine(c.operation, c.start, L"Ignored title", c.filters), c.line)
        << c.line;
  }
  // The tool's path is quoted like any other value, so a quote or "$(id)" in a folder name stays
  // part of the path.
  EXPECT_EQ(NativeFileDialogLinuxKDialog("/x/it's $(id)/fly-dialog")
                .CommandLine(DialogOperation::kSelectFolder, "", L"", {}),
            "'/x/it'\\''s $(id)/fly-dialog' --getexistingdirectory .");
}

TEST_F(FileDialogTest, EachOperationStartsTheProgramWithItsWords) {
  // Two folders are used so that each program's recorded path shows which one ran.
  UsePath(Folder("bin", {"zenity"}) + ":" + Folder("kde", {"kdialog"}));
  const std::string kdialog_path = (dir_.path() / "kde" / "kdialog").string();
  const NativeFileDialogLinuxZenity zenity;
  const NativeFileDialogLinuxKDialog kdialog(kdialog_path);
  FileDialogOptions options;
  options.directory = "/home/user/Documents";
  options.file_name = L"report";
  options.title = L"Save the report";
  options.filters = {{L"Text", {L"*.txt"}}, {L"All", {L"*.*"}}};
  // Left at its defaults to show what is passed when nothing was asked for: no options for zenity,
  // "." for kdialog.
  FileDialogOptions bare;

  // The result matters only in being there. The call has returned by then, so the words can be
  // read.
  ASSERT_TRUE(zenity.SaveFile(options));
  EXPECT_EQ(StartedWith(),
            (Words{dir_.path() / "bin" / "zenity", "--file-selection", "--save", "--title",
                   "Save the report", "--filename", "/home/user/Documents/report", "--file-filter",
                   "Text|*.txt", "--file-filter", "All|*.*"}));
  ASSERT_TRUE(zenity.OpenFile(bare));
  EXPECT_EQ(StartedWith(), (Words{dir_.path() / "bin" / "zenity", "--file-selection"}));
  // The separator arrives as a word holding one newline, which shows that the quoted newline of
  // the command line survives the shell.
  ASSERT_TRUE(zenity.OpenFiles(options));
  EXPECT_EQ(StartedWith(),
            (Words{dir_.path() / "bin" / "zenity", "--file-selection", "--multiple", "--title",
                   "Save the report", "--filename", "/home/user/Documents/report", "--file-filter",
                   "Text|*.txt", "--file-filter", "All|*.*", "--separator", "\n"}));
  // Without a folder the file name stands alone as "report", with no slash in front.
  options.directory.clear();
  ASSERT_TRUE(zenity.OpenFile(options));
  EXPECT_EQ(StartedWith(), (Words{dir_.path() / "bin" / "zenity", "--file-selection", "--title",
                                  "Save the report", "--filename", "report", "--file-filter",
                                  "Text|*.txt", "--file-filter", "All|*.*"}));

  options.directory = "/home/user/Documents";
  // The opposite case: without a file name the folder is passed as it is, with no slash added.
  options.file_name.clear();
  ASSERT_TRUE(kdialog.SaveFile(options));
  EXPECT_EQ(StartedWith(), (Words{kdialog_path, "--getsavefilename", "/home/user/Documents",
                                  "Text (*.txt)|All (*)"}));
  ASSERT_TRUE(kdialog.OpenFile(bare));
  EXPECT_EQ(StartedWith(), (Words{kdialog_path, "--getopenfilename", "."}));
  ASSERT_TRUE(kdialog.OpenFiles(options));
  EXPECT_EQ(StartedWith(),
            (Words{kdialog_path, "--multiple", "--separate-output", "--getopenfilename",
                   "/home/user/Documents", "Text (*.txt)|All (*)"}));
  ASSERT_TRUE(kdialog.SelectFolder("", L"Not passed"));
  EXPECT_EQ(StartedWith(), (Words{kdialog_path, "--getexistingdirectory", "."}));
}

TEST_F(FileDialogTest, HostileTextsReachTheProgramsVerbatim) {
  // The kdialog stand-in lies in a folder whose name is itself hostile.
  const std::string odd_folder = "kde it's $(touch /tmp/quor-dialog-pwned) `id` \"q\"\nnext";
  UsePath(Folder("bin", {"zenity"}) + ":" + Folder(odd_folder, {"kdialog"}));
  const std::unique_ptr<NativeFileDialog> zenity = NativeFileDialog::Create();
  ASSERT_NE(dynamic_cast<NativeFileDialogLinuxZenity*>(zenity.get()), nullptr);
  // The factory prefers zenity, so that program has to be gone before it will choose kdialog. It
  // is put back below, and the dialog made earlier then runs it again.
  fs::remove(dir_.path() / "bin" / "zenity");
  const std::unique_ptr<NativeFileDialog> kdialog = NativeFileDialog::Create();
  const std::string tool = (dir_.path() / odd_folder / "kdialog").string();
  ASSERT_NE(dynamic_cast<NativeFileDialogLinuxKDialog*>(kdialog.get()), nullptr);
  EXPECT_EQ(static_cast<NativeFileDialogLinuxKDialog&>(*kdialog).Tool(), tool);
  Folder("bin", {"zenity"});
  const std::string zenity_path = (dir_.path() / "bin" / "zenity").string();

  // Each text goes through every place a caller can fill: start folder, file name, title, filter
  // name and pattern. The one that ends in a newline also shows that trailing newlines are not
  // lost on the way.
  for (const std::string& text : HostileTexts()) {
    const std::wstring wide = Wide(text);
    ASSERT_TRUE(zenity->SelectFolder(text, wide)) << text;
    EXPECT_EQ(StartedWith(), (Words{zenity_path, "--file-selection", "--directory", "--title", text,
                                    "--filename", text}))
        << text;
    FileDialogOptions options;
    options.directory = text;
    options.file_name = wide;
    options.title = wide;
    // The text is both the filter's name and its only pattern, so zenity must receive it as
    // text|text and kdialog as text (text), each in a single word.
    options.filters = {{wide, {wide}}};
    ASSERT_TRUE(zenity->OpenFiles(options)) << text;
    EXPECT_EQ(StartedWith(),
              (Words{zenity_path, "--file-selection", "--multiple", "--title", text, "--filename",
                     text + "/" + text, "--file-filter", text + "|" + text, "--separator", "\n"}))
        << text;

    ASSERT_TRUE(kdialog->SelectFolder(text, wide)) << text;
    // The kdialog words hold the text once, since the title is not passed on.
    EXPECT_EQ(StartedWith(), (Words{tool, "--getexistingdirectory", text})) << text;
    ASSERT_TRUE(kdialog->SaveFile(options)) << text;
    EXPECT_EQ(StartedWith(),
              (Words{tool, "--getsavefilename", text + "/" + text, text + " (" + text + ")"}))
        << text;
  }
}

TEST_F(FileDialogTest, ASinglePathAnswerIsTrimmedDecodedOrAbsent) {
  UsePath(Folder("bin", {"zenity", "kdialog"}));
  const NativeFileDialogLinuxZenity zenity;
  const NativeFileDialogLinuxKDialog kdialog((dir_.path() / "bin" / "kdialog").string());
  struct Case {
    std::string answer;  // the stand-in's shell code
    std::optional<Path> chosen;
  };
  // Newlines and slashes are trimmed from the end together, so "/home/user/a b\nc\n/\n" loses its
  // last three characters and keeps the newline inside the name. The root is the exception and
  // stays "/". Octal escapes in the answers become UTF-8 bytes, and a byte that is not valid UTF-8
  // turns into "?". The error stream does not reach the result.
  const Case cases[] = {
      {"printf '/home/user/dir\\n'", Path("/home/user/dir")},
      {"printf '/home/user/dir/\\n'", Path("/home/user/dir")},
      {"printf '/home/user/a b\\nc\\n/\\n'", Path("/home/user/a b\nc")},
      {"printf '/\\n'", Path("/")},
      {"printf '/'", Path("/")},
      // Status 0 without output still counts as a choice.
      {"true", Path("")},
      {"printf '/\\320\\237\\320\\260\\320\\277\\320\\272\\320\\260\\n'",
       Path("/\xD0\x9F\xD0\xB0\xD0\xBF\xD0\xBA\xD0\xB0")},
      {"printf '/bad\\377name\\n'", Path("/bad?name")},
      {"echo 'Gtk-WARNING: noise' >&2; printf '/quiet\\n'", Path("/quiet")},
      // Cancel, a closed dialog, an error, a killed program: no result, whatever was printed.
      {"exit 1", std::nullopt},
      {"printf '/half\\n'; exit 1", std::nullopt},
      {"printf '/half\\n'; exit 255", std::nullopt},
      {"printf '/half\\n'; kill -9 $$", std::nullopt},
      {"kill -TERM $$", std::nullopt},
      {"quor-no-such-program", std::nullopt},
  };
  for (const Case& c : cases) {
    Answer(c.answer);
    // Both programs and both operations must agree on every answer, because the exit status and
    // the output alone decide the result.
    EXPECT_EQ(zenity.SelectFolder("", L""), c.chosen) << c.answer;
    EXPECT_EQ(zenity.OpenFile({}), c.chosen) << c.answer;
    EXPECT_EQ(kdialog.SelectFolder("", L""), c.chosen) << c.answer;
    EXPECT_EQ(kdialog.OpenFile({}), c.chosen) << c.answer;
  }
}

TEST_F(FileDialogTest, AProgramGoneSinceTheFactoryFoundItGivesNoResult) {
  const std::string bin = Folder("bin", {"zenity", "kdialog"});
  UsePath(bin);
  const NativeFileDialogLinuxKDialog kdialog(bin + "/kdialog");
  const std::unique_ptr<NativeFileDialog> zenity = NativeFileDialog::Create();
  ASSERT_NE(zenity, nullptr);
  // Both dialogs exist by now, so the program disappears between the choice and the start. The
  // caller then sees the same empty result as after a cancel.
  fs::remove_all(bin);
  EXPECT_EQ(zenity->SelectFolder("/x", L"t"), std::nullopt);
  EXPECT_EQ(kdialog.SelectFolder("/x", L"t"), std::nullopt);
  EXPECT_EQ(zenity->OpenFiles({}), std::nullopt);
}

TEST_F(FileDialogTest, SavingAddsTheDefaultExtensionToANameWithoutOne) {
  UsePath(Folder("bin", {"zenity", "kdialog"}));
  const NativeFileDialogLinuxZenity zenity;
  const NativeFileDialogLinuxKDialog kdialog((dir_.path() / "bin" / "kdialog").string());
  struct Case {
    std::string printed;
    std::wstring extension;
    std::string saved;
  };
  // A dot anywhere in the last part of the path counts as an extension, so "report." and
  // ".profile" stay, while "v1.2/report" gets one because its dot belongs to the folder. Trimming
  // comes first: "/home/user/dir/" becomes "/home/user/dir" and then "/home/user/dir.txt".
  const Case cases[] = {
      {"report", L"txt", "report.txt"},
      {"/home/user/report\n", L"txt", "/home/user/report.txt"},
      {"/home/user/report.md\n", L"txt", "/home/user/report.md"},
      {"/home/user/report.\n", L"txt", "/home/user/report."},
      {"/home/user/.profile\n", L"txt", "/home/user/.profile"},
      {"/home/user/v1.2/report\n", L"txt", "/home/user/v1.2/report.txt"},
      {"/home/user/archive.tar.gz\n", L"zip", "/home/user/archive.tar.gz"},
      {"/home/user/report\n", L"", "/home/user/report"},
      {"/home/user/report\n", L"тхт", "/home/user/report.\xD1\x82\xD1\x85\xD1\x82"},
      {"/home/user/dir/\n", L"txt", "/home/user/dir.txt"},
      // Nothing to name: the root and an empty answer stay as they are.
      {"/\n", L"txt", "/"},
      {"", L"txt", ""},
  };
  for (const Case& c : cases) {
    // printf '%s' writes the bytes as they are and adds no newline, so a case ends in one only
    // where the table says so.
    Answer("printf '%s' " + ShellQuote(c.printed));
    FileDialogOptions options;
    options.default_extension = c.extension;
    EXPECT_EQ(zenity.SaveFile(options), Path(c.saved)) << c.printed;
    EXPECT_EQ(kdialog.SaveFile(options), Path(c.saved)) << c.printed;
  }
  // Opening never adds one.
  Answer("printf 'report\\n'");
  FileDialogOptions with_extension;
  with_extension.default_extension = L"txt";
  EXPECT_EQ(zenity.OpenFile(with_extension), Path("report"));
  EXPECT_EQ(kdialog.OpenFile(with_extension), Path("report"));
  // A name was printed, but the status is 1, so there is no result for an extension to be added
  // to.
  Answer("printf 'report\\n'; exit 1");
  EXPECT_EQ(zenity.SaveFile(with_extension), std::nullopt);
  EXPECT_EQ(kdialog.SaveFile(with_extension), std::nullopt);
}

TEST_F(FileDialogTest, OpenManyListsEveryNamedFileInOrder) {
  UsePath(Folder("bin", {"zenity", "kdialog"}));
  const NativeFileDialogLinuxZenity zenity;
  const NativeFileDialogLinuxKDialog kdialog((dir_.path() / "bin" / "kdialog").string());
  struct Case {
    std::string printed;
    int status;
    std::optional<std::vector<Path>> files;
  };
  using Paths = std::vector<Path>;
  // Output is split at newlines and empty lines are dropped, so "/z\n\n\n/a\n" gives two files,
  // and the last line needs no newline. Silence with status 0 means no result here, whereas the
  // single-file operations turn it into an empty path.
  const Case cases[] = {
      {"/a\n/b c\n", 0, Paths{"/a", "/b c"}},
      {"/a\n/b c", 0, Paths{"/a", "/b c"}},
      {"/z\n\n\n/a\n", 0, Paths{"/z", "/a"}},
      // Lines are not trimmed: a folder keeps its slash.
      {"/dir/\n/f \n", 0, Paths{"/dir/", "/f "}},
      {"/bad\xFF\n", 0, Paths{"/bad?"}},
      {"/\n", 0, Paths{"/"}},
      // Nothing named with status 0, and any other status: no result.
      {"", 0, std::nullopt},
      {"\n\n", 0, std::nullopt},
      {"/a\n/b\n", 1, std::nullopt},
      {"/a\n", 5, std::nullopt},
  };
  for (const Case& c : cases) {
    // The status is set explicitly, so the table can pair complete output with a failing program.
    Answer("printf '%s' " + ShellQuote(c.printed) + "; exit " + std::to_string(c.status));
    EXPECT_EQ(zenity.OpenFiles({}), c.files) << c.printed;
    EXPECT_EQ(kdialog.OpenFiles({}), c.files) << c.printed;
  }
  // A complete line was already written when the signal came, and it must still be discarded.
  Answer("printf '/a\\n'; kill -9 $$");
  EXPECT_EQ(zenity.OpenFiles({}), std::nullopt);
}

}  // namespace
}  // namespace quor::appcore::native_file_manager

namespace quor::appcore::native_file_manager {
namespace {

// A dialog the user leaves open: its owner ends it from another thread, together with what the
// program started, and later operations give nothing without starting a program.
TEST_F(FileDialogTest, CancelEndsAnOpenDialogAndEveryLaterOne) {
  const std::string pids = (dir_.path() / "pids").string();
  // The stand-in and a child of its own both wait far longer than any test runs. PATH holds
  // only the stand-ins, so the child is named by its full path: a bare "sleep" is not found, and
  // the stand-in would answer at once.
  Answer("echo $$ > " + ShellQuote(pids) + "; /bin/sleep 600 & echo $! >> " + ShellQuote(pids) +
         "; wait; printf '/late\\n'");
  UsePath(Folder("bin", {"zenity", "kdialog"}));
  for (const bool zenity_dialect : {true, false}) {
    fs::remove(pids);
    std::unique_ptr<NativeFileDialog> dialog;
    if (zenity_dialect) {
      dialog = std::make_unique<NativeFileDialogLinuxZenity>();
    } else {
      dialog = std::make_unique<NativeFileDialogLinuxKDialog>(
          (dir_.path() / "bin" / "kdialog").string());
    }
    // The outer optional tells whether the thread stored an answer at all, the inner one is the
    // dialog's own result. A missing answer can thus be told from an empty one.
    std::optional<std::optional<Path>> chosen;
    // SelectFolder blocks until the program ends, so it needs a thread of its own. "chosen" is
    // read only after the join, so the two threads do not touch it at once.
    std::thread asking([&] { chosen = dialog->SelectFolder("/start", L"Title"); });
    // Both processes are there before the cancel.
    const auto lines = [&] {
      // Written as 0L because both returns of the lambda must have the same type, long.
      if (!fs::exists(pids)) return 0L;
      const std::string text = ReadFile(pids);
      // Counting newlines instead of numbers keeps an id that is only partly written from being
      // counted.
      return static_cast<long>(std::count(text.begin(), text.end(), '\n'));
    };
    testing_support::Eventually([&] { return lines() >= 2; });
    std::istringstream started(ReadFile(pids));
    int shell = 0, sleeper = 0;
    // If the wait ran out, a missing number leaves its variable at 0 and the assertions below stop
    // the test.
    started >> shell >> sleeper;
    ASSERT_GT(shell, 0);
    ASSERT_GT(sleeper, 0);
    dialog->Cancel();
    asking.join();
    ASSERT_TRUE(chosen.has_value());
    EXPECT_EQ(*chosen, std::nullopt) << zenity_dialect;
    // The whole group went: the program's own child too (a zombie counts as gone).
    for (const int pid : {shell, sleeper}) {
      EXPECT_TRUE(testing_support::Eventually([&] { return testing_support::ProcessGone(pid); }))
          << pid;
    }
    // Called for its side effect: it removes the record of the first start, so a record found
    // below can come only from a new one.
    StartedWith();
    // The cancel stays in force for this object, so the call gives nothing. That is why each round
    // of the loop makes a new dialog.
    EXPECT_EQ(dialog->SelectFolder("/start", L"Title"), std::nullopt);
    EXPECT_FALSE(fs::exists(dir_.path() / "words"))
        << "a cancelled dialog started its program again";
  }
}

}  // namespace
}  // namespace quor::appcore::native_file_manager
