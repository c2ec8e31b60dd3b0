// Tests of the file-system functions: path texts, queries, times against stat(1), copies and
// removals, and directory walks over links, loops, FIFOs and (as an unprivileged user) unreadable
// directories.
#include "core/runtime/filesystem.h"

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <boost/filesystem.hpp>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "core/runtime/tests/child_test_support.h"
#include "core/text/exception.h"
#include "gtest/gtest.h"

namespace fs = boost::filesystem;
using namespace quor::filesystem;

namespace {

// A fresh directory under /tmp, removed with everything in it at the end of the test. It is
// world-readable so that an unprivileged child can walk it.
class TempTree {
 public:
  // mkdtemp creates the directory with mode 0700, so the mode has to be widened afterwards.
  TempTree() {
    char name[] = "/tmp/quor_fs_test_XXXXXX";
    root_ = ::mkdtemp(name);
    ::chmod(root_.c_str(), 0755);
  }
  ~TempTree() {
    // Make unreadable parts removable again before removing the tree.
    std::system(("chmod -R u+rwx '" + root_ + "' 2>/dev/null; rm -rf '" + root_ + "'").c_str());
  }
  // Joins plain text, so even a relative part that starts with a slash stays under the root. The
  // operator binds tighter than +, which lets "cat '" + tree / "dst" + "'" put the whole path
  // between the quotes.
  std::string operator/(const std::string& relative) const { return root_ + "/" + relative; }
  const std::string& root() const { return root_; }

  // Makes missing parent directories first and replaces the content of an existing file.
  void File(const std::string& relative, const std::string& content = "x") const {
    fs::create_directories(fs::path(*this / relative).parent_path());
    std::ofstream(*this / relative) << content;
  }
  void Dir(const std::string& relative) const { fs::create_directories(*this / relative); }
  // The target is stored as written and need not exist. A relative target is resolved from the
  // directory that holds the link, not from the root of the tree.
  void Link(const std::string& target, const std::string& relative) const {
    fs::create_symlink(target, *this / relative);
  }

 private:
  std::string root_;
};

// Trailing newlines are dropped, as in a shell's $(...). The exit status is not returned, so a
// caller that needs it adds something like "&& echo ok" and checks the text.
std::string Shell(const std::string& command) {
  std::string out;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
    ::pclose(pipe);
  }
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// Records every call of a walk.
class Recorder : public IterationCallback {
 public:
  std::int32_t OnError(const ErrorCode& error, const Path* current,
                       const std::wstring* last) override {
    errors.push_back({error.value(), current ? current->string() : std::string("<none>"),
                      last ? fs::path(*last).string() : std::string("<none>")});
    // With 0 the walk goes on past the error; the test with the unreadable directories shows that
    // 1 ends it.
    return error_decision;
  }
  bool OnEntry(const Path& path) override {
    entries.push_back(path.string());
    // Counts down before comparing. Starting at 1, the first entry already gives 0 and returns
    // false; starting at -1, the count moves away from 0 and the walk is not stopped.
    return --entries_left != 0;
  }

  struct Error {
    int code;
    std::string at;
    std::string last;
  };
  std::vector<std::string> entries;
  std::vector<Error> errors;
  std::int32_t error_decision = 0;
  int entries_left = -1;
};

// The order in which a directory yields its entries is not fixed, so results are compared as sets.
// A set hides entries reported twice, which is why some tests compare the sizes as well.
std::set<std::string> AsSet(const std::vector<std::string>& v) { return {v.begin(), v.end()}; }
std::set<std::string> AsSet(const std::vector<Path>& v) {
  std::set<std::string> s;
  for (const auto& p : v) s.insert(p.string());
  return s;
}

// Two leading slashes are kept and the rest is collapsed by itself: "////x" is "//" plus "//x" and
// becomes "///x", and "///x" stays as it is for the same reason.
TEST(FilesystemPathText, CollapsesRunsOfSlashesButKeepsANetworkRoot) {
  const struct {
    const char* in;
    const wchar_t* out;
  } cases[] = {
      {"a//b///c", L"a/b/c"},
      {"//a//b", L"//a/b"},
      {"//", L"//"},
      {"/a/b", L"/a/b"},
      {"//srv//a///b", L"//srv/a/b"},
      {"/a//b", L"/a/b"},
      {"", L""},
      {"///x", L"///x"},
      {"////x", L"///x"},
      {"a/", L"a/"},
      {"//srv/a", L"//srv/a"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CollapseSlashes(Path(c.in)), c.out) << c.in;
    EXPECT_EQ(ToNativePath(Path(c.in)).wstring(), c.out) << c.in;
  }
}

TEST(FilesystemPathText, AbsoluteParentAndResolvedPaths) {
  const std::wstring cwd = fs::current_path().wstring();
  // An empty path stays empty and does not turn into the current directory.
  EXPECT_EQ(GetAbsolutePath(Path("")), L"");
  EXPECT_EQ(GetAbsolutePath(Path("/x/y")), L"/x/y");
  EXPECT_EQ(GetAbsolutePath(Path("x")), cwd + L"/x");
  EXPECT_EQ(GetAbsoluteFileName(Path("/a/b")), L"b");
  // A trailing slash makes the last element ".", so the directory's own name is not returned.
  EXPECT_EQ(GetAbsoluteFileName(Path("/a/b/")), L".");
  // A bare file name has no directory part and gives an empty text. As soon as there is one, as in
  // the next line, the result is absolute and has its "." elements removed.
  EXPECT_EQ(GetParentDirectory(Path("file.txt")), L"");
  EXPECT_EQ(GetParentDirectory(Path("a/./b")), cwd + L"/a");
  EXPECT_EQ(GetParentDirectory(Path("/a/b/c")), L"/a/b");

  // Kind 2 takes the base as a file and drops its last element: "../x" against /a/b/file.txt
  // starts in /a/b and gives /a/x. Kind 3 takes the base as a directory. Surplus ".." elements
  // stop at "/", and a relative path that starts with a slash is still placed under the base.
  const struct {
    const char* relative;
    const char* base;
    int kind;
    const char* expected;
  } cases[] = {
      {"../x", "/a/b/file.txt", 2, "/a/x"}, {"x", "", 3, "/x"},
      {"./y/../z", "/a", 3, "/a/z"},        {"../../..", "/a/b", 3, "/"},
      {"c", "/a/b/", 3, "/a/b/c"},          {"/abs", "/a", 3, "/a/abs"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ResolvePath(Path(c.relative), Path(c.base), c.kind).string(), c.expected)
        << c.relative << " against " << c.base;

  // Without a kind the disk decides. The file d/f.txt is replaced by its directory and the
  // directory d is used as it is, so both calls end at d/g.
  TempTree tree;
  tree.File("d/f.txt");
  EXPECT_EQ(ResolvePath(Path("g"), Path(tree / "d/f.txt")).string(), tree / "d/g");
  EXPECT_EQ(ResolvePath(Path("g"), Path(tree / "d")).string(), tree / "d/g");
}

TEST(FilesystemQueries, ExistenceTypeAndSize) {
  TempTree tree;
  tree.File("f.bin", std::string(1234, 'z'));
  tree.Dir("d");
  tree.Link("missing", "dangling");

  EXPECT_FALSE(Exists(Path("")));
  EXPECT_TRUE(Exists(Path(tree / "f.bin")));
  EXPECT_TRUE(Exists(Path(tree.root() + "//d")));
  EXPECT_FALSE(Exists(Path(tree / "dangling")));  // followed: nothing behind it
  EXPECT_TRUE(IsRegularFile(Path(tree / "f.bin")));
  EXPECT_FALSE(IsRegularFile(Path(tree / "d")));
  EXPECT_TRUE(IsDirectory(Path(tree / "d")));

  // Starts as true so that the call for the missing file has to write false into it.
  bool result = true;
  ErrorCode error;
  Exists(Path(tree / "nope"), result, &error);
  EXPECT_FALSE(result);
  // The error pointer is optional.
  Exists(Path(tree / "f.bin"), result, nullptr);
  EXPECT_TRUE(result);

  std::uint64_t size = 0;
  EXPECT_TRUE(FileSize(Path(tree.root() + "///f.bin"), size, &error));
  EXPECT_EQ(size, 1234u);
  // An empty path is reported like a missing file, with ENOENT.
  EXPECT_FALSE(FileSize(Path(""), size, &error));
  EXPECT_EQ(error.value(), ENOENT);
  EXPECT_FALSE(FileSize(Path(tree / "nope"), size, &error));
  EXPECT_EQ(error.value(), ENOENT);
}

TEST(FilesystemTimes, ModificationTimesAgreeWithStat) {
  TempTree tree;
  tree.File("f");
  const std::string file = tree / "f";
  // Covers the epoch itself, a common date, a later date given as a calendar time, and -86401, a
  // day and a second before 1970.
  for (const char* when : {"@0", "@1234567890", "2031-05-06 07:08:09 UTC", "@-86401"}) {
    ASSERT_EQ(Shell("touch -d '" + std::string(when) + "' '" + file + "' && echo ok"), "ok");
    const std::int64_t seconds = std::stoll(Shell("stat -c %Y '" + file + "'"));
    // Ticks are microseconds counted from an earlier origin: kUnixEpochTicks stands for 1970, and
    // each second adds 1,000,000.
    EXPECT_EQ(GetLastWriteTimeTicks(Path(file)), kUnixEpochTicks + seconds * 1'000'000) << when;
  }

  // Fractions of a second are dropped toward zero on the way back.
  SetLastWriteTimeTicks(Path(file), kUnixEpochTicks + 1'500'000'999'999);
  // The time set was 1,500,000.999999 seconds, so the last 999,999 ticks are lost.
  EXPECT_EQ(Shell("stat -c %Y '" + file + "'"), "1500000");
  SetLastWriteTimeTicks(Path(file), kUnixEpochTicks);
  EXPECT_EQ(Shell("stat -c %Y '" + file + "'"), "0");
  // This is -2.5 seconds. Dropping the fraction toward zero gives -2, where rounding down would
  // give -3.
  SetLastWriteTimeTicks(Path(file), kUnixEpochTicks - 2'500'000);
  EXPECT_EQ(Shell("stat -c %Y '" + file + "'"), "-2");
}

TEST(FilesystemTimes, MissingFilesRaiseTheInternalErrorWithThePath) {
  try {
    GetLastWriteTimeTicks(Path("/nonexistent/q"));
    FAIL();
  } catch (const quor::Exception& e) {
    EXPECT_EQ(e.Details(), L"Попытка получить дату изменения несуществующего файла /nonexistent/q");
    EXPECT_EQ(e.ErrorCode(), -1);
  }
  try {
    SetLastWriteTimeTicks(Path(""), 0);
    FAIL();
  } catch (const quor::Exception& e) {
    // The path is appended to the text, so for an empty path the message ends with the blank.
    EXPECT_EQ(e.Details(), L"Попытка задать дату изменения несуществующему файлу ");
  }
}

TEST(FilesystemChanges, CreateRemoveCopyRename) {
  TempTree tree;
  // Held to the end of the test and passed to each call that makes, copies or renames something.
  // Remove and RemoveAll do not take it.
  const quor::CommitPoint commit;
  EXPECT_TRUE(CreateDirectories(Path(tree / "a//b/c"), commit));
  EXPECT_TRUE(fs::is_directory(tree / "a/b/c"));
  // An empty path means there is nothing to make, which counts as success.
  EXPECT_TRUE(CreateDirectories(Path(""), commit));
  // Makes p and p/q, and leaves the last element alone.
  EXPECT_TRUE(CreateParentDirectories(Path(tree / "p/q/file"), commit));
  EXPECT_TRUE(fs::is_directory(tree / "p/q"));
  EXPECT_FALSE(fs::exists(tree / "p/q/file"));
  // A regular file where a parent directory is needed makes the creation below fail.
  tree.File("blocker");
  ErrorCode error;
  EXPECT_FALSE(CreateDirectories(Path(tree / "blocker/sub"), error, commit));
  EXPECT_TRUE(error);

  // Remove: missing is fine, a full directory is refused with the error, a dangling link goes.
  EXPECT_TRUE(Remove(Path(tree / "missing")));
  EXPECT_FALSE(Remove(Path(tree / "a"), &error));
  EXPECT_EQ(error.value(), ENOTEMPTY);
  tree.Link("nowhere", "dangling");
  EXPECT_TRUE(Remove(Path(tree / "dangling")));
  // exists() would follow the link and report false whether or not it had been removed.
  // symlink_status looks at the link itself.
  EXPECT_FALSE(fs::is_symlink(fs::symlink_status(tree / "dangling")));
  EXPECT_TRUE(RemoveAll(Path(tree / "a"), error));
  EXPECT_FALSE(fs::exists(tree / "a"));
  // Repeated on purpose: removing a tree that is already gone succeeds.
  EXPECT_TRUE(RemoveAll(Path(tree / "a"), error));

  tree.File("src", "source");
  tree.File("dst", "destination");
  // The destination comes first and the source second; Rename uses the same order. With false as
  // the third argument an existing destination is refused and both files keep their content.
  EXPECT_FALSE(CopyFile(Path(tree / "dst"), Path(tree / "src"), false, commit));
  EXPECT_EQ(Shell("cat '" + tree / "dst" + "'"), "destination");
  EXPECT_EQ(Shell("cat '" + tree / "src" + "'"), "source");
  EXPECT_TRUE(CopyFile(Path(tree / "dst"), Path(tree / "src"), true, commit));
  EXPECT_EQ(Shell("cat '" + tree / "dst" + "'"), "source");
  EXPECT_FALSE(CopyFile(Path(tree / "x"), Path(tree / "missing"), true, commit));
  // CopyFile does not make missing parent directories.
  EXPECT_FALSE(CopyFile(Path(tree / "nodir/x"), Path(tree / "src"), true, commit));
  EXPECT_FALSE(fs::exists(tree / "x"));

  EXPECT_TRUE(Rename(Path(tree / "moved"), Path(tree / "src"), commit));
  EXPECT_FALSE(fs::exists(tree / "src"));
  EXPECT_EQ(Shell("cat '" + tree / "moved" + "'"), "source");
  // The source was moved away just above, so there is nothing left to rename.
  EXPECT_FALSE(Rename(Path(tree / "other"), Path(tree / "src"), commit));
}

// Every maker of a folder or file here takes the held commit point: a call without one does
// not compile. A generic lambda asks the overload set the maker names.
#define QUOR_CALLABLE(maker, ...)                                                            \
  std::is_invocable_v<decltype([](auto&&... arguments) -> decltype(maker(arguments...)) {}), \
                      __VA_ARGS__>
using Commit = const quor::CommitPoint&;
// The positive half of each check gives the negative half its meaning. Without it, a wrong
// argument list would count as not callable too, and the check would pass without proving that the
// commit point is what was missing.
static_assert(QUOR_CALLABLE(CreateDirectories, Path, Commit) &&
              !QUOR_CALLABLE(CreateDirectories, Path));
static_assert(QUOR_CALLABLE(CreateDirectories, Path, ErrorCode&, Commit) &&
              !QUOR_CALLABLE(CreateDirectories, Path, ErrorCode&));
static_assert(QUOR_CALLABLE(CreateParentDirectories, Path, Commit) &&
              !QUOR_CALLABLE(CreateParentDirectories, Path));
static_assert(QUOR_CALLABLE(CopyFile, Path, Path, bool, Commit) &&
              !QUOR_CALLABLE(CopyFile, Path, Path, bool));
static_assert(QUOR_CALLABLE(Rename, Path, Path, Commit) && !QUOR_CALLABLE(Rename, Path, Path));
#undef QUOR_CALLABLE

// A commit point that was refused, because another thread holds the run's end, proves nothing:
// no maker acts under it, and the place stays as it was.
TEST(FilesystemChanges, NothingIsMadeOrRenamedUnderARefusedCommitPoint) {
  TempTree tree;
  tree.File("src", "source");
  // Claiming the end of the run affects the whole process, so it happens in a child and the test
  // process stays able to run further tests.
  quor::testing_support::InChild([&] {
    // The claim has to come from a thread other than the one that asks for the commit point. It
    // stays in force after join(), although the claiming thread has ended.
    std::thread([] { EXPECT_TRUE(quor::ClaimExit()); }).join();
    const quor::CommitPoint refused(quor::CommitPoint::NoWait{});
    // The calls below prove something only if the commit point really was refused, so the test
    // stops here otherwise.
    ASSERT_TRUE(refused.Refused());
    ErrorCode error;
    EXPECT_FALSE(CreateDirectories(Path(tree / "a/b"), refused));
    EXPECT_FALSE(CreateDirectories(Path(tree / "c"), error, refused));
    // The refusal has its own code, which tells it apart from an error of the disk.
    EXPECT_EQ(error.value(), ECANCELED);
    EXPECT_FALSE(CreateParentDirectories(Path(tree / "p/q/file"), refused));
    EXPECT_FALSE(CopyFile(Path(tree / "copy"), Path(tree / "src"), true, refused));
    EXPECT_FALSE(Rename(Path(tree / "moved"), Path(tree / "src"), refused));
  });
  // The child worked on the same disk, so anything it had made would show up here. The expected
  // text ends with a blank because tr also replaces the last newline.
  EXPECT_EQ(Shell("cd '" + tree.root() + "' && find . | sort | tr '\\n' ' '"), ". ./src ");
}

// /proc/self/exe links to the running binary, which gives the expected directory independently of
// the working directory.
TEST(FilesystemDirectories, ProgramDirectoryIsWhereTheTestBinaryLives) {
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  EXPECT_EQ(fs::path(GetProgramDirectory()).string(), fs::path(self).parent_path().string());
}

// The temporary directory is fixed once per process: each value of TMPDIR gets a fresh run of
// this binary on the child test below.
::testing::AssertionResult RunSelfWithTmpdir(const std::string& tmpdir,
                                             const std::string& expected) {
  // The expected value travels in a variable of its own. Its presence also tells the child test
  // that it has been started from here.
  return quor::testing_support::RunChildTests(
      "FilesystemTmpChild.*", "TMPDIR='" + tmpdir + "' QUOR_FS_EXPECT_TMP='" + expected + "'");
}

TEST(FilesystemDirectories, TempDirectoryFromTmpdir) {
  TempTree tree;
  EXPECT_TRUE(RunSelfWithTmpdir(tree.root(), tree.root()));
  // The text is taken over as it is, doubled slash included. A missing directory or an empty value
  // falls back to "/tmp/" in the cases below.
  EXPECT_TRUE(RunSelfWithTmpdir(tree.root() + "//", tree.root() + "//"));
  EXPECT_TRUE(RunSelfWithTmpdir(tree / "missing", "/tmp/"));
  EXPECT_TRUE(RunSelfWithTmpdir("", "/tmp/"));
}

TEST(FilesystemTmpChild, TempDirectoryIsFixedOnce) {
  const char* expected = std::getenv("QUOR_FS_EXPECT_TMP");
  // In an ordinary run of the whole binary the variable is not set and there is nothing to compare
  // with.
  if (!expected) GTEST_SKIP() << "runs only as the child of the temporary directory test";
  EXPECT_EQ(GetTempDirectory(), fs::path(expected).wstring());
  ::setenv("TMPDIR", "/", 1);
  // TMPDIR has just been changed to an existing directory, which must no longer have any
  // influence.
  EXPECT_EQ(GetTempDirectory(), fs::path(expected).wstring());
  // The function returns a reference to one object, not a new text for each call.
  EXPECT_EQ(&GetTempDirectory(), &GetTempDirectory());
}

// Stands in for the parameter store and answers a single name. The value holds a variable, a
// doubled slash and a command, three things that GetDataDirectory has to treat differently.
std::wstring FakeParameters(quor::StringView name) {
  if (name.sv() == L"Ядро.Сервер приложений.КаталогДанных")
    return L"${QUOR_FS_TEST_BASE}//data/$(echo hi)";
  return L"";
}

TEST(FilesystemDirectories, DataDirectoryOrderAndNoCommandExpansion) {
  // In a forked child, where the process-wide once-only values start fresh.
  quor::testing_support::InChild([] {
    ::setenv("QUOR_DATADIR", "/from/env//x", 1);
    EXPECT_EQ(GetDataDirectory(), "/from/env//x");  // the variable is used as it is
    ::unsetenv("QUOR_DATADIR");
    // With neither a parameter nor the variable, the directory of the program is used.
    EXPECT_EQ(GetDataDirectory(), fs::read_symlink("/proc/self/exe").parent_path().string());
    ::setenv("QUOR_FS_TEST_BASE", "/base", 1);
    // From here on the parameter comes first, even though the variable is set again below.
    SetParameterReader(&FakeParameters);
    ::setenv("QUOR_DATADIR", "/from/env", 1);
    // ${...} has been replaced and the doubled slash collapsed, but $(echo hi) is still there as
    // text, so no command was run.
    EXPECT_EQ(GetDataDirectory(), "/base/data/$(echo hi)");
  });
}

// ---- Walks
// ----------------------------------------------------------------------------------------

TEST(FilesystemWalk, MissingDirectoryOrFileIsFalseWithoutCalls) {
  TempTree tree;
  tree.File("f");
  Recorder r;
  // The four options are the type of entry wanted, whether to go into subdirectories, what the
  // pattern is matched against, and whether links are followed.
  EXPECT_FALSE(IterateDirectory(Path(tree / "none"), L"", {10, true, 0, true}, r));
  EXPECT_FALSE(IterateDirectory(Path(tree / "f"), L"", {10, false, 0, false}, r));
  EXPECT_TRUE(r.entries.empty());
  EXPECT_TRUE(r.errors.empty());
}

TEST(FilesystemWalk, FlatAndRecursiveAgreeWithFind) {
  TempTree tree;
  tree.File("a.txt");
  tree.File("b.Txt");
  tree.File("a.txt.bak");
  tree.File("sub/c.TXT");
  tree.File("sub/deeper/d.log");
  tree.Dir("empty");
  ASSERT_EQ(::mkfifo((tree / "sub/pipe").c_str(), 0644), 0);
  tree.Link("sub", "link_to_sub");
  tree.Link("a.txt", "link_to_file");

  const std::string root = tree.root() + "/";
  // Asks find(1) for the expected entries. -mindepth 1 leaves out the root, which the walk does
  // not report either. Splitting at newlines works because no name in this tree contains one.
  auto find = [&](const std::string& args) {
    std::vector<std::string> lines;
    std::string all = Shell("find '" + tree.root() + "' -mindepth 1 " + args);
    for (std::size_t at = 0; at < all.size();) {
      std::size_t nl = all.find('\n', at);
      if (nl == std::string::npos) nl = all.size();
      lines.push_back(all.substr(at, nl - at));
      at = nl + 1;
    }
    return AsSet(lines);
  };

  // -xtype tests what a link points to, so link_to_file belongs to type 2 and link_to_sub to type
  // 3. Type 4 is the links themselves, type 7 the FIFO, and 10 takes every entry.
  const struct {
    std::int32_t type;
    const char* find_args;
  } cases[] = {
      {2, "-xtype f"}, {3, "-xtype d"}, {4, "-type l"}, {7, "-xtype p"}, {10, ""},
  };
  for (const auto& c : cases) {
    Recorder r;
    // A doubled slash in the request must not show up in what is reported.
    EXPECT_TRUE(IterateDirectory(Path(tree.root() + "//"), L"", {c.type, true, 0, false}, r));
    EXPECT_EQ(AsSet(r.entries), find(c.find_args)) << c.type;
    // Equal sizes mean that no entry was reported twice, which the comparison of sets above cannot
    // show.
    EXPECT_EQ(r.entries.size(), AsSet(r.entries).size()) << c.type;
    EXPECT_TRUE(r.errors.empty());

    Recorder flat;
    EXPECT_TRUE(IterateDirectory(Path(tree.root()), L"", {c.type, false, 0, false}, flat));
    EXPECT_EQ(AsSet(flat.entries), find("-maxdepth 1 " + std::string(c.find_args))) << c.type;
  }

  // Extensions: the whole name must match, case ignored; "a.txt.bak" is not a txt file.
  std::vector<Path> listed;
  EXPECT_TRUE(ListFiles(Path(tree.root()), listed, L"TXT", 2, false));
  EXPECT_EQ(AsSet(listed), (std::set<std::string>{root + "a.txt", root + "b.Txt"}));
  listed.clear();
  EXPECT_TRUE(ListFiles(Path(tree.root()), listed, L"txt|log", 2, true));
  // ListFiles goes into linked directories, so the files of sub appear a second time under
  // link_to_sub. The recursive walks above, with the last option false, did not enter that link.
  EXPECT_EQ(AsSet(listed),
            (std::set<std::string>{root + "a.txt", root + "b.Txt", root + "sub/c.TXT",
                                   root + "sub/deeper/d.log", root + "link_to_sub/c.TXT",
                                   root + "link_to_sub/deeper/d.log"}));

  // matchTarget 0 matches the whole path, so a file-name pattern finds nothing there.
  tree.Dir("20260101");
  listed.clear();
  EXPECT_TRUE(ListFilesRegex(Path(tree.root()), listed, L"^\\d{8}$", 3, false));
  EXPECT_TRUE(listed.empty());
  Recorder by_name;
  // Match target 1 compares the pattern with the file name alone, so the same pattern now finds
  // the directory.
  EXPECT_TRUE(IterateDirectory(Path(tree.root()), L"^\\d{8}$", {3, false, 1, false}, by_name));
  EXPECT_EQ(by_name.entries, std::vector<std::string>{root + "20260101"});
  listed.clear();
  EXPECT_TRUE(ListFilesRegex(Path(tree.root()), listed, L".*/SUB/.*\\.txt", 2, true));
  // Case is ignored and the whole path must match. The copy under link_to_sub is not found,
  // because the pattern needs a slash right before "sub" and that path has an underscore there.
  EXPECT_EQ(AsSet(listed), (std::set<std::string>{root + "sub/c.TXT"}));
}

TEST(FilesystemWalk, OnEntryFalseEndsTheWalk) {
  TempTree tree;
  for (int i = 0; i < 5; ++i) tree.File("d" + std::to_string(i) + "/f");
  for (bool recursive : {false, true}) {
    Recorder r;
    r.entries_left = 1;
    // Being stopped by the callback is not a failure: the walk still returns true.
    EXPECT_TRUE(IterateDirectory(Path(tree.root()), L"", {10, recursive, 0, false}, r));
    EXPECT_EQ(r.entries.size(), 1u);
  }
}

TEST(FilesystemWalk, SymlinkLoopsAreNotEnteredAgain) {
  TempTree tree;
  tree.File("top/a");
  tree.File("top/inner/b");
  tree.Link("..", "top/inner/up");       // back to top
  tree.Link("../..", "top/inner/root");  // back to the root of the walk
  tree.Link(".", "top/here");
  tree.Link("self", "top/self");  // a link to itself: its target cannot be read
  const std::string root = tree.root() + "/";

  Recorder r;
  EXPECT_TRUE(IterateDirectory(Path(tree.root()), L"", {2, true, 0, true}, r));
  // The two files can also be reached through up, root and here, but each is reported once.
  EXPECT_EQ(r.entries.size(), 2u);
  EXPECT_EQ(AsSet(r.entries), (std::set<std::string>{root + "top/a", root + "top/inner/b"}));
  ASSERT_EQ(r.errors.size(), 1u);
  // The files-only walk passes the broken link as the current path, with the system's ELOOP.
  EXPECT_EQ(r.errors[0].code, ELOOP);
  EXPECT_EQ(r.errors[0].at, root + "top/self");

  // Every entry is looked at, so the broken link is reported by the probe instead.
  Recorder all;
  EXPECT_TRUE(IterateDirectory(Path(tree.root()), L"", {10, true, 0, true}, all));
  // The eight are top, its a, inner, here and self, and in inner b, up and root. Links back up are
  // reported as entries without being entered again.
  EXPECT_EQ(all.entries.size(), 8u);
  ASSERT_EQ(all.errors.size(), 1u);
  EXPECT_EQ(all.errors[0].code, ELOOP);
  // The broken link was reported as an entry before it failed, so it is the last path seen.
  EXPECT_EQ(all.errors[0].last, root + "top/self");

  // Without the broken link the throwing callback walks the whole tree once.
  fs::remove(tree / "top/self");
  std::vector<Path> listed;
  // ListFiles throws on an error, so the broken link had to go first. The five results are the two
  // real directories and the three links that lead to directories.
  EXPECT_TRUE(ListFiles(Path(tree.root()), listed, L"", 3, true));
  EXPECT_EQ(listed.size(), 5u);
  EXPECT_EQ(AsSet(listed),
            (std::set<std::string>{root + "top", root + "top/inner", root + "top/inner/up",
                                   root + "top/inner/root", root + "top/here"}));
}

TEST(FilesystemWalk, ThrowingCallbackTextsAreCombined) {
  Path missing("/nonexistent/entry");
  std::wstring last = L"/previous";
  ThrowOnErrorCallbackBase* callback = nullptr;
  // A lambda without captures converts to the function pointer named as the template argument,
  // which gives the callback a type that can be written out.
  CallbackWithLambda<ThrowOnErrorCallbackBase, bool (*)(const Path&)> concrete(
      [](const Path&) { return true; });
  callback = &concrete;
  try {
    // OnError is called directly, so the exact text can be checked without provoking a real error.
    // With both paths given, the message has a second line naming the last entry seen.
    callback->OnError(ErrorCode(EACCES, boost::system::generic_category()), &missing, &last);
    FAIL();
  } catch (const quor::Exception& e) {
    EXPECT_EQ(e.Details(),
              L"Ошибка при обращении к файлу/каталогу \"/nonexistent/entry\": Permission "
              L"denied\nПоследний успешно просмотренный файл/каталог: \"/previous\"");
  }
  try {
    // With null for both paths, the quoted path and the second line are left out.
    callback->OnError(ErrorCode(ENOENT, boost::system::generic_category()), nullptr, nullptr);
    FAIL();
  } catch (const quor::Exception& e) {
    EXPECT_EQ(e.Details(), L"Ошибка при обращении к файлу/каталогу: No such file or directory");
  }

  // An exception from OnEntry is rewrapped with the directory as the caller wrote it.
  TempTree tree;
  tree.File("f");
  CallbackWithLambda<ThrowOnErrorCallbackBase, bool (*)(const Path&)> thrower(
      [](const Path&) -> bool { throw std::runtime_error("boom \xFF"); });
  try {
    IterateDirectory(Path(tree.root() + "//"), L"", {10, false, 0, false}, thrower);
    FAIL();
  } catch (const quor::Exception& e) {
    // The byte FF is not valid UTF-8 and arrives as U+FFFD, so a broken message text does not hide
    // the original error. The doubled slash shows that the directory is quoted as it was passed
    // in.
    EXPECT_EQ(e.Details(), L"Ошибка при итерации директории \"" +
                               fs::path(tree.root() + "//").wstring() + L"\": boom \uFFFD");
  }
}

// ---- Unreadable directories, walked by a user who may not read them -------------------------

TEST(FilesystemWalk, UnreadableDirectoriesReachOnErrorAsAnUnprivilegedUser) {
  TempTree tree;
  tree.File("open/a");
  tree.File("closed/secret");
  tree.File("z");
  tree.Link("closed", "link_to_closed");
  // Closed to everybody, its owner included, so that only root could read it.
  Shell("chmod -R a+rX '" + tree.root() + "' && chmod 0000 '" + (tree / "closed") + "'");
  // Root may read a directory whatever its mode, so the walk has to run under another user to meet
  // an error at all.
  quor::testing_support::InUnprivilegedChild([&] {
    const Path top(tree.root());
    const std::string root = tree.root() + "/";

    for (bool follow : {false, true}) {
      Recorder r;
      EXPECT_TRUE(IterateDirectory(top, L"", {2, true, 0, follow}, r));
      // Recorder answers 0 to the errors, so what lies beside the closed directory is still found.
      EXPECT_EQ(AsSet(r.entries), (std::set<std::string>{root + "open/a", root + "z"}));
      // The real directory is always probed; the link to it only when links are followed.
      std::set<std::string> at;
      for (const auto& e : r.errors) {
        EXPECT_EQ(e.code, EACCES);
        at.insert(e.at);
      }
      std::set<std::string> expected{root + "closed"};
      if (follow) expected.insert(root + "link_to_closed");
      EXPECT_EQ(at, expected) << follow;
    }

    // Any other decision ends the walk right there.
    Recorder stop;
    stop.error_decision = 1;
    EXPECT_TRUE(IterateDirectory(top, L"", {10, true, 0, false}, stop));
    // One error although two places could fail, and the walk that was cut short still returned
    // true.
    ASSERT_EQ(stop.errors.size(), 1u);

    std::vector<Path> listed;
    try {
      ListFiles(top, listed, L"", 2, true);
      FAIL();
    } catch (const quor::Exception& e) {
      const std::wstring details = e.Details();
      // rfind with position 0 tests for a prefix. The path that follows is not compared, because
      // either the closed directory or the link to it may be met first.
      EXPECT_EQ(
          details.rfind(L"Ошибка при итерации директории \"" + fs::path(tree.root()).wstring() +
                            L"\": Ошибка при обращении к файлу/каталогу \"",
                        0),
          0u)
          << fs::path(details).string();
      EXPECT_NE(details.find(L"Permission denied"), std::wstring::npos);
    }
  });
}

}  // namespace
