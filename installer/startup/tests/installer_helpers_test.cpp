// The installer's helper functions: the supported-OS check against OS texts, private permissions
// (links, other owners and trees below left alone), removing and creating files (python3's json
// as the reader), the reboot through a stand-in systemctl in a child process, the update
// server's addressing, package file names and the version rules (python3 as the oracle).
#include "installer/startup/installer_helpers.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <locale>
#include <ostream>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "appcore/framework/tests/framework_test_support.h"
#include "appcore/system/os_info.h"
#include "core/log/tests/log_test_support.h"
#include "core/runtime/tests/claim_race.h"
#include "core/text/encoding.h"
#include "core/values/any_value.h"
#include "core/values/hash_table.h"
#include "installer/startup/tests/helper_test_support.h"

namespace quor::shared::setup::web {
namespace {

using log::testing::ReadFile;
using log::testing::RunInChild;
using testing::ModeOf;
using testing::Shell;
using testing::TempDir;
using testing::WriteBytes;

using PatternList = std::optional<std::vector<std::wstring>>;

// An empty version is still a present one: it is logged as "OS info: " and matched against the
// patterns, while a table without OSVersion stops earlier with "Can't get version".
HashTable OsInfo(const std::wstring& version) {
  HashTable info;
  info.Set(L"OSType", AnyValue(L"Linux"));
  info.Set(L"OSVersion", AnyValue(version));
  return info;
}

// Quotes for the shell but escapes nothing, so the text must not hold a single quote itself. The
// callers pass paths below a temporary folder.
std::string SingleQuoted(const std::string& text) { return "'" + text + "'"; }

class IsOSSupportTest : public appcore::testing::LogCaptureTest {};

TEST_F(IsOSSupportTest, DefaultPatternsAgainstOsTexts) {
  struct Case {
    std::wstring os;
    // IsOSSupport answers with a number: 1 is supported, 2 is not.
    int expected;
  };
  // The pairs sit on both sides of a pattern's version limit. For MacOS the pattern takes 10.13 to
  // 10.19, or a major number from 11 up: 10.15 passes by its minor part and 14 by its major part,
  // while 10.12 fits neither branch and gives 2.
  const Case cases[] = {
      {L"Ubuntu 22.04", 1},
      {L"ubuntu 22.04", 1},  // case is ignored
      {L"UBUNTU 24.04", 1},
      {L"Ubuntu 21.10", 2},
      {L"Debian GNU/Linux 12", 1},
      {L"Debian GNU/Linux 10", 2},
      {L"CentOS Linux 7.9", 1},
      {L"CentOS Linux 7.5", 2},
      {L"CentOS Stream 8", 1},
      {L"Fedora Linux 39", 1},
      {L"Fedora Linux 38", 2},
      {L"Red Hat Enterprise Linux 9.4", 1},
      {L"RED OS 7.3", 1},
      {L"ROSA Fresh 2021.1", 1},
      {L"Rosa 12.6", 1},
      {L"Альт Рабочая станция 9", 1},
      {L"ALT Workstation 10.1", 1},
      {L"Astra Linux 1.7_x86-64", 1},
      {L"Astra Linux 1.5", 2},
      {L"Linux Mint 21.3", 1},
      {L"openSUSE Leap 15.3", 1},
      {L"AlmaLinux 9.3", 1},
      {L"MacOS 10.15", 1},
      {L"MacOS 10.12", 2},
      {L"MacOS 14", 1},
      {L"Arch Linux rolling", 2},
      {L"", 2},
  };
  for (const Case& c : cases) {
    // The log comparison below is exact, so lines left by the previous case would fail it.
    Log().Clear();
    EXPECT_EQ(Helper::IsOSSupport(std::nullopt, OsInfo(c.os)), c.expected) << c.os;
    // The OS text is logged for either answer, and the second line follows for a supported system.
    // A refusal is therefore recognised by the missing "true" line.
    std::vector<std::wstring> lines = {L"DEBUG <Helper::IsOSSupport> IsOSSupport: OS info: " +
                                       c.os};
    if (c.expected == 1) lines.push_back(L"DEBUG <Helper::IsOSSupport> IsOSSupport: true");
    EXPECT_EQ(Log().Texts(), lines) << c.os;
  }
}

TEST_F(IsOSSupportTest, AConfiguredListReplacesTheDefaults) {
  // The first pattern allows text around the name, the second has no wildcard at its end. That is
  // why "OTHER 2" passes and "Other 2 and more" does not.
  const PatternList mine = std::vector<std::wstring>{L".*Mine OS.*", L"Other (1|2)"};
  EXPECT_EQ(Helper::IsOSSupport(mine, OsInfo(L"my mine os 3")), 1);
  EXPECT_EQ(Helper::IsOSSupport(mine, OsInfo(L"OTHER 2")), 1);
  EXPECT_EQ(Helper::IsOSSupport(mine, OsInfo(L"Other 2 and more")), 2);  // the whole text
  EXPECT_EQ(Helper::IsOSSupport(mine, OsInfo(L"Ubuntu 22.04")), 2);
  // A list that is present but empty is not the same as no list: std::nullopt brings in the
  // defaults, an empty vector supports nothing.
  const PatternList none = std::vector<std::wstring>{};
  EXPECT_EQ(Helper::IsOSSupport(none, OsInfo(L"Ubuntu 22.04")), 2);
  EXPECT_EQ(Helper::IsOSSupport(none, OsInfo(L"")), 2);
  // Pins the number of default patterns and two entries by their position, so adding, removing or
  // reordering patterns has to be matched here.
  EXPECT_EQ(DefaultSupportedOS().size(), 15u);
  EXPECT_EQ(DefaultSupportedOS()[6], L".*Альт.*(9).*");
  EXPECT_EQ(DefaultSupportedOS()[14],
            L".*MacOS (10\\.(1[3-9])|1[1-9]|[2-9]\\d|[1-9]\\d{2,}(\\.\\d)*).*");
}

TEST_F(IsOSSupportTest, NoVersionBadPatternsAndTheRunningSystem) {
  // The key is missing altogether here, which ends in 2 before any pattern is tried.
  HashTable noVersion;
  noVersion.Set(L"OSType", AnyValue(L"Linux"));
  EXPECT_EQ(Helper::IsOSSupport(std::nullopt, noVersion), 2);
  EXPECT_EQ(Log().Texts(), std::vector<std::wstring>{
                               L"DEBUG <Helper::IsOSSupport> IsOSSupport: Can't get version"});
  // A pattern that does not compile is neither skipped nor counted as a mismatch: the regex error
  // reaches the caller.
  EXPECT_THROW(Helper::IsOSSupport(std::vector<std::wstring>{L"(["}, OsInfo(L"x")),
               std::regex_error);
  // A version stored as a number is not turned into text. The call throws, so whoever fills the
  // table must store a string.
  HashTable number;
  number.Set(L"OSVersion", AnyValue(12));
  EXPECT_ANY_THROW(Helper::IsOSSupport(std::nullopt, number));
  // The one-argument form asks the running system.
  EXPECT_EQ(Helper::IsOSSupport(std::nullopt),
            Helper::IsOSSupport(std::nullopt, appcore::informers::GetOSInfo()));
}

// The default patterns agree with python's re (ignoring case, whole text) on every OS text.
TEST(IsOSSupportOracleTest, DefaultPatternsAgreeWithPython) {
  // Each text takes one line in the file handed to python, so none may contain a line break. Many
  // are neighbours across a limit, such as Linux Mint 19.3 and 19.2 or Red Hat 8.1 and 8.0.
  const std::vector<std::wstring> texts = {
      L"Ubuntu 20.04",  L"Kubuntu 22.04", L"Linux Mint 19.3", L"Linux Mint 19.2",
      L"AlmaLinux 8.9", L"Fedora 36",     L"centos linux 8",  L"Red Hat 8.1",
      L"Red Hat 8.0",   L"ROSA 2021.x",   L"Astra 2.12",      L"Astra 2.13",
      L"MacOS 100.1",   L"MacOS 9",       L"Debian 11",       L"opensuse 15.3",
  };
  TempDir dir;
  std::wstring list;
  for (const std::wstring& text : texts) list += text + L"\n";
  // Both files are written as UTF-8, the encoding the script names when it opens them, so the
  // Cyrillic patterns arrive intact whatever the locale.
  WriteBytes(dir / "texts", ToUtf8(list));
  std::wstring patterns;
  for (const std::wstring& pattern : DefaultSupportedOS()) patterns += pattern + L"\n";
  WriteBytes(dir / "patterns", ToUtf8(patterns));
  // The script prints the same 1 or 2 that IsOSSupport returns, one per line in the order of the
  // texts. Shell returns standard output alone, so without python3 the answer is empty and the
  // comparison fails instead of passing unnoticed.
  const std::string answers = Shell(
      "python3 -c 'import re,sys\n"
      "pats=open(sys.argv[1],encoding=\"utf-8\").read().splitlines()\n"
      "for t in open(sys.argv[2],encoding=\"utf-8\").read().splitlines():\n"
      "  print(1 if any(re.fullmatch(p,t,re.I) for p in pats) else 2)' " +
      SingleQuoted(dir / "patterns") + " " + SingleQuoted(dir / "texts"));
  std::string ours;
  for (const std::wstring& text : texts) {
    ours += std::to_string(Helper::IsOSSupport(std::nullopt, OsInfo(text))) + "\n";
  }
  // Shell cuts the final line feeds from python's answer, so the last one has to go here as well.
  ours.pop_back();
  EXPECT_EQ(ours, answers);
}

// Googletest builds a new fixture object for each test, so each test gets its own folder and can
// reuse simple names such as "target" or "f".
class SetPermissionsTest : public appcore::testing::LogCaptureTest {
 protected:
  TempDir dir_;
};

TEST_F(SetPermissionsTest, AMissingPathCountsAsDone) {
  // Nothing creates this path. The call reports success, and the debug line is the one sign that
  // there was nothing to change.
  const std::string missing = dir_ / "missing";
  EXPECT_TRUE(Helper::SetPermissions(missing));
  EXPECT_EQ(Log().Texts(),
            std::vector<std::wstring>{L"DEBUG <Helper::SetPermissions> [SetPermissions] Path not "
                                      L"found: " +
                                      FromUtf8(missing)});
}

TEST_F(SetPermissionsTest, OnlyThePathItselfBecomesPrivate) {
  const std::string top = dir_ / "top";
  // The umask can take bits away from the mode given to mkdir. The chmod after it sets the exact
  // starting bits, and the same pairing is used for the other modes in these tests.
  ASSERT_EQ(::mkdir(top.c_str(), 0777), 0);
  ::chmod(top.c_str(), 0777);
  ASSERT_EQ(::mkdir((top + "/sub").c_str(), 0755), 0);
  WriteBytes(top + "/file", "x");
  ::chmod((top + "/file").c_str(), 0644);
  EXPECT_TRUE(Helper::SetPermissions(top));
  EXPECT_EQ(ModeOf(top), 0700);
  EXPECT_EQ(ModeOf(top + "/sub"), 0755);  // nothing below is touched
  EXPECT_EQ(ModeOf(top + "/file"), 0644);

  // Permission bits before and after the call, in octal.
  struct Case {
    int before;
    int after;
  };
  // An execute bit decides the result: the files that have one end at 0700, those without at 0600.
  // So 0100 gains read and write, 0000 becomes 0600, and 04755 loses its set-user-ID bit along
  // with the access of group and others.
  for (const Case c : {Case{0666, 0600}, Case{0755, 0700}, Case{0644, 0600}, Case{0100, 0700},
                       Case{0000, 0600}, Case{04755, 0700}}) {
    const std::string file = dir_ / "f";
    WriteBytes(file, "x");
    ::chmod(file.c_str(), static_cast<mode_t>(c.before));
    EXPECT_TRUE(Helper::SetPermissions(file)) << std::oct << c.before;
    EXPECT_EQ(ModeOf(file), c.after) << std::oct << c.before;
    // The next round starts from a new file, so it does not depend on the mode this round left
    // behind.
    std::remove(file.c_str());
  }
  // A folder its owner cannot read any more is still made private.
  const std::string closed = dir_ / "closed";
  // The chmod that follows gives the owner write and search but no read. For anyone but root,
  // opening this folder for reading is refused, so the mode has to be changed without relying on
  // such an open.
  ASSERT_EQ(::mkdir(closed.c_str(), 0300), 0);
  ::chmod(closed.c_str(), 0311);
  EXPECT_TRUE(Helper::SetPermissions(closed));
  EXPECT_EQ(ModeOf(closed), 0700);
}

TEST_F(SetPermissionsTest, LinksSpecialFilesAndOtherOwnersAreLeftAlone) {
  const std::string target = dir_ / "target";
  // The link below points here. If SetPermissions followed it, 0755 would turn into 0700, which
  // the later check on the target would show.
  ASSERT_EQ(::mkdir(target.c_str(), 0755), 0);
  ::chmod(target.c_str(), 0755);
  ASSERT_EQ(::symlink(target.c_str(), (dir_ / "link").c_str()), 0);
  ASSERT_EQ(::symlink((dir_ / "nowhere").c_str(), (dir_ / "dangling").c_str()), 0);
  // A plain open of a FIFO for reading waits until a writer comes, and none ever does here. The
  // call has to return without waiting.
  ASSERT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0644), 0);
  ::chmod((dir_ / "fifo").c_str(), 0644);
  for (const char* name : {"link", "dangling", "fifo"}) {
    EXPECT_FALSE(Helper::SetPermissions(dir_ / name)) << name;
  }
  EXPECT_EQ(ModeOf(target), 0755);
  // The dangling link's target must not come into being as a side effect of the call.
  EXPECT_EQ(ModeOf(dir_ / "nowhere"), -1);
  EXPECT_EQ(ModeOf(dir_ / "fifo"), 0644);
  // One warning for each of the three refused names, so a false result does not stay silent.
  EXPECT_EQ(Log().Count(L"WARNING <Helper::SetPermissions> [SetPermissions] Not changed"), 3u);

  // Someone else's folder: as root, one handed to nobody; otherwise a folder root owns.
  std::string foreign;
  // The two branches exist because root may change the mode of any file. Under root the refusal
  // has to come from the owner check itself, not from the kernel denying the chmod.
  if (::geteuid() == 0) {
    foreign = dir_ / "foreign";
    ASSERT_EQ(::mkdir(foreign.c_str(), 0755), 0);
    ::chmod(foreign.c_str(), 0755);
    // Giving a folder away needs root, which is why the other branch borrows an existing system
    // folder.
    ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
  } else {
    foreign = "/usr";
  }
  struct stat st {};
  ASSERT_EQ(::stat(foreign.c_str(), &st), 0);
  // Guards the premise: if the running user owned the folder, a refusal below would say nothing
  // about other owners.
  ASSERT_NE(st.st_uid, ::geteuid());
  const int before = ModeOf(foreign);
  EXPECT_FALSE(Helper::SetPermissions(foreign));
  EXPECT_EQ(ModeOf(foreign), before);
}

class FileHelpersTest : public appcore::testing::LogCaptureTest {
 protected:
  // Each file's JSON string as python3 reads it, written back as UTF-8 and ended by a NUL.
  std::string PythonReads(const std::vector<std::string>& paths) {
    std::string arguments;
    for (const std::string& path : paths) arguments += " " + SingleQuoted(path);
    // NUL separates the texts because some contain line feeds. It also protects a text's own last
    // line feed: Shell strips trailing line feeds but stops at the NUL. A file that is not valid
    // JSON makes the script stop, and the comparison then fails.
    return Shell(
        "python3 -c 'import json,sys\n"
        "for p in sys.argv[1:]:\n"
        "  sys.stdout.buffer.write(json.load(open(p,encoding=\"utf-8\")).encode()+b\"\\0\")'" +
        arguments);
  }
  TempDir dir_;
};

TEST_F(FileHelpersTest, FileRemove) {
  const std::string file = dir_ / "file";
  WriteBytes(file, "x");
  // An empty folder and a filled one are set up side by side because FileRemove takes the first
  // and refuses the second.
  ASSERT_EQ(::mkdir((dir_ / "empty").c_str(), 0700), 0);
  ASSERT_EQ(::mkdir((dir_ / "full").c_str(), 0700), 0);
  WriteBytes(dir_ / "full/inside", "x");
  ASSERT_EQ(::symlink(file.c_str(), (dir_ / "link").c_str()), 0);
  ASSERT_EQ(::symlink((dir_ / "nowhere").c_str(), (dir_ / "dangling").c_str()), 0);

  // A missing path counts as removed, so callers need not check for it first.
  EXPECT_TRUE(Helper::FileRemove(dir_ / "missing"));
  EXPECT_TRUE(Helper::FileRemove(dir_ / "link"));  // the link goes, its target stays
  EXPECT_EQ(ModeOf(dir_ / "link"), -1);
  // ModeOf does not follow links, and this is the real file's own path. Anything but -1 shows that
  // removing the link left the target in place.
  EXPECT_NE(ModeOf(file), -1);
  EXPECT_TRUE(Helper::FileRemove(dir_ / "dangling"));
  EXPECT_EQ(ModeOf(dir_ / "dangling"), -1);
  EXPECT_TRUE(Helper::FileRemove(file));
  EXPECT_EQ(ModeOf(file), -1);
  EXPECT_TRUE(Helper::FileRemove(dir_ / "empty"));
  EXPECT_EQ(ModeOf(dir_ / "empty"), -1);
  // None of the removals so far may log, including the one of the missing path. It also means the
  // log holds just the failure when it is compared below.
  EXPECT_TRUE(Log().Texts().empty());

  // Removal is not recursive: a folder with something in it stays whole, and the failure is
  // reported by the result and one debug line.
  EXPECT_FALSE(Helper::FileRemove(dir_ / "full"));
  EXPECT_NE(ModeOf(dir_ / "full/inside"), -1);
  EXPECT_EQ(Log().Texts(), std::vector<std::wstring>{
                               L"DEBUG <Helper::FileRemove> FileRemove. Can't remove file: " +
                               FromUtf8(dir_ / "full")});
}

TEST_F(FileHelpersTest, FileCreateWritesAJsonStringOnce) {
  const std::string marker = dir_ / "single-app-install";
  // Even an empty text makes a file of two bytes, the JSON quotes, so a marker is never a
  // zero-length file.
  Helper::FileCreate(marker, L"");
  EXPECT_EQ(ReadFile(marker), "\"\"");

  // Each text strains a different part of the writer: quotes and backslashes, control characters,
  // Cyrillic with a character beyond 16 bits, and a slash, which JSON lets a writer escape or not.
  // Reading the files back through python accepts either spelling.
  const std::wstring texts[] = {
      L"plain", L"quote \" and \\ slash", L"line\nfeed\ttab\x01", L"Кавро \U0001F600", L"</script>",
  };
  std::vector<std::string> paths;
  std::string expected;
  for (const std::wstring& text : texts) {
    // The name is built before the path is stored, so the files are text0, text1 and so on.
    paths.push_back(dir_ / ("text" + std::to_string(paths.size())));
    Helper::FileCreate(paths.back(), text);
    // The NUL matches the one PythonReads writes after each text.
    expected += ToUtf8(text) + '\0';
  }
  EXPECT_EQ(PythonReads(paths), expected);
  // An existing file is never overwritten.
  WriteBytes(marker, "keep");
  Helper::FileCreate(marker, L"new");
  EXPECT_EQ(ReadFile(marker), "keep");
  EXPECT_TRUE(Log().Texts().empty());
}

TEST_F(FileHelpersTest, FileCreateMakesMissingFoldersAndNeverWritesThroughALink) {
  const std::string nested = dir_ / "a/b/marker";
  // Neither "a" nor "a/b" exists yet. FileCreate makes both, and the checks below require each to
  // be private to the owner.
  Helper::FileCreate(nested, L"x");
  EXPECT_EQ(ReadFile(nested), "\"x\"");
  EXPECT_EQ(ModeOf(dir_ / "a"), 0700);
  EXPECT_EQ(ModeOf(dir_ / "a/b"), 0700);

  WriteBytes(dir_ / "file", "x");
  // A regular file stands where a folder is needed, so "file/sub" cannot be made even by root.
  // FileCreate returns nothing and does not throw here, so the debug line is the only report.
  const std::string blocked = dir_ / "file/sub/marker";
  Helper::FileCreate(blocked, L"x");
  EXPECT_EQ(Log().Texts(),
            std::vector<std::wstring>{
                L"DEBUG <Helper::FileCreate> FileCreate. Can't create file: " + FromUtf8(blocked)});

  // A link planted at the name is neither followed nor replaced.
  const std::string target = dir_ / "target";
  // The target does not exist, so an ordinary create through the link would bring it into being.
  // Finding it still missing afterwards shows that the link was not followed.
  ASSERT_EQ(::symlink(target.c_str(), (dir_ / "planted").c_str()), 0);
  Helper::FileCreate(dir_ / "planted", L"x");
  EXPECT_EQ(ModeOf(target), -1);
  // A folder that cannot be written to: nothing happens, nothing is logged.
  Log().Clear();
  // /proc takes no new files even from root, whereas a folder with its write bits removed would
  // not stop root.
  Helper::FileCreate("/proc/quor_marker", L"x");
  EXPECT_TRUE(Log().Texts().empty());
}

// The names in a folder.
std::set<std::string> Entries(const std::string& folder) {
  // A directory listing comes in no fixed order and leaves out "." and "..". The set makes it
  // comparable. The folder must exist, since the iterator throws otherwise.
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

// A write that fails (the file size limit is below the text) leaves nothing at the name and no
// temporary file beside it, so that a later try can make the file.
TEST_F(FileHelpersTest, FileCreateLeavesNothingAfterAFailedWriteAndCanBeRetried) {
  const std::string folder = dir_ / "marker-folder";
  const std::string marker = folder + "/single-app-install";
  // The folder is made beforehand, so whatever is listed in it later comes from FileCreate.
  ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
  // With its two quotes the file needs 10,002 bytes, far above the limit of 100 set below.
  const std::wstring text(10'000, L'x');
  // The size limit and the signal setting belong to the whole process, so a child takes them and
  // the other tests keep theirs. SIGXFSZ would end the process at the limit by default. Ignored,
  // it lets the write fail with an error that FileCreate can handle.
  EXPECT_EQ(RunInChild([&] {
              ::signal(SIGXFSZ, SIG_IGN);
              rlimit limit{};
              CHILD_CHECK(::getrlimit(RLIMIT_FSIZE, &limit) == 0);
              // Only the soft limit is lowered. The hard limit stays, so the saved value can be
              // put back without special rights.
              const rlimit previous = limit;
              limit.rlim_cur = 100;
              CHILD_CHECK(::setrlimit(RLIMIT_FSIZE, &limit) == 0);
              Helper::FileCreate(marker, text);
              // Checked while the limit still holds: neither a cut marker nor a temporary file may
              // remain. A leftover marker would count as an existing file, and the retry would
              // then leave it alone.
              CHILD_CHECK(Entries(folder).empty());
              CHILD_CHECK(::setrlimit(RLIMIT_FSIZE, &previous) == 0);
              Helper::FileCreate(marker, text);
              // The exact set also shows that the successful write leaves no temporary file
              // behind.
              CHILD_CHECK(Entries(folder) == std::set<std::string>{"single-app-install"});
            }),
            0);
  EXPECT_EQ(ReadFile(marker), "\"" + std::string(10'000, 'x') + "\"");
}

// Whatever the umask allows, nobody but the owner may change the file.
TEST_F(FileHelpersTest, FileCreateIsNeverWritableByOthers) {
  struct Case {
    mode_t umask;
    int mode;
  };
  // The file gets at most 0644, and the umask can only take bits away. With umask 0 the result is
  // 0644 and not 0666, 022 removes nothing more, and 077 leaves 0600.
  const Case cases[] = {{0, 0644}, {022, 0644}, {077, 0600}};
  for (const Case& c : cases) {
    // The umask appears in decimal, so 022 gives "marker-18" and 077 gives "marker-63". The names
    // must differ because FileCreate leaves an existing file as it is.
    const std::string marker = dir_ / ("marker-" + std::to_string(c.umask));
    // The umask is shared by the whole process, so it is changed in a child. The file stays on
    // disk, and the parent reads its mode afterwards.
    EXPECT_EQ(RunInChild([&] {
                ::umask(c.umask);
                Helper::FileCreate(marker, L"");
              }),
              0);
    EXPECT_EQ(ModeOf(marker), c.mode) << c.umask;
  }
}

// Once another thread holds the run's end, a FileCreate makes nothing: no folder, no temporary,
// no file, in a folder that is there or one it would make.
TEST_F(FileHelpersTest, FileCreateAfterAnotherThreadClaimsTheEndLeavesNothing) {
  // The second name lies in a folder that does not exist yet, so it also covers the step that
  // makes missing folders.
  for (const std::string name : {"single-app-install", "new-folder/single-app-install"}) {
    SCOPED_TRACE(name);
    const std::string folder = dir_ / "claimed";
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    EXPECT_EQ(
        testing_support::ActAfterAClaim([&] { Helper::FileCreate(folder + "/" + name, L""); }),
        143);
    // The parent folder must be empty, which rules out the marker, a temporary file and
    // "new-folder" in one check.
    EXPECT_EQ(Entries(folder), std::set<std::string>{});
    // The next round makes the same folder again, and mkdir would fail if it were still there.
    std::filesystem::remove_all(folder);
  }
}

class RestartOSTest : public appcore::testing::LogCaptureTest {};

// A stand-in systemctl that records its arguments and ends as told.
void WriteSystemctl(const std::string& dir, const std::string& ending) {
  const std::string path = dir + "/systemctl";
  // The arguments are recorded before the ending runs, because the ending stops the script. The
  // interpreter has an absolute path and echo is built into the shell, so the script works even
  // when PATH names only its own folder.
  WriteBytes(path, "#!/bin/sh\necho \"$@\" > '" + dir + "/arguments'\n" + ending + "\n");
  ::chmod(path.c_str(), 0755);
}

TEST_F(RestartOSTest, RunsSystemctlRebootAndLogsAFailingStatus) {
  TempDir bin;
  struct Case {
    std::string ending;
    std::wstring line;  // empty: nothing logged
  };
  // The logged number is the raw wait status, not the exit code. An exit code sits in the second
  // byte, so exit 3 gives 3 * 256 = 768. Death by a signal puts the signal number in the low bits,
  // so SIGTERM gives 15.
  const Case cases[] = {
      {"exit 0", L""},
      {"exit 3", L"DEBUG <Helper::RestartOS> RestartOS: can't systemctl reboot: 768"},
      {"kill -TERM $$", L"DEBUG <Helper::RestartOS> RestartOS: can't systemctl reboot: 15"},
  };
  for (const Case& c : cases) {
    WriteSystemctl(bin.Path(), c.ending);
    // Without this, the recording of an earlier round could pass for a call in this one.
    std::remove((bin / "arguments").c_str());
    const std::string path = bin.Path();
    // PATH is changed in the child alone, and the log is compared there too, since lines written
    // in a child do not reach the parent's memory.
    EXPECT_EQ(RunInChild([&] {
                // Only the stand-in can be found: the machine is never rebooted.
                ::setenv("PATH", path.c_str(), 1);
                Helper::RestartOS();
                const std::vector<std::wstring> expected = c.line.empty()
                                                               ? std::vector<std::wstring>{}
                                                               : std::vector<std::wstring>{c.line};
                CHILD_CHECK(Log().Texts() == expected);
              }),
              0)
        << c.ending;
    // The whole command line is the single word "reboot"; the line feed comes from echo.
    EXPECT_EQ(ReadFile(bin / "arguments"), "reboot\n");
  }
  // With an empty folder as PATH no systemctl can be found. The status is then -1, which sets a
  // command that could not be started apart from one that ran and failed.
  TempDir empty;
  const std::string nothing = empty.Path();
  EXPECT_EQ(RunInChild([&] {
              ::setenv("PATH", nothing.c_str(), 1);
              Helper::RestartOS();
              CHILD_CHECK(
                  Log().Has(L"DEBUG <Helper::RestartOS> RestartOS: can't systemctl "
                            L"reboot: -1"));
            }),
            0);
}

TEST(UpdateServerTest, GetDomain) {
  DownloadSettings settings;
  settings.Scheme = L"https";
  settings.Domain = L"updates.example";
  // The port has no part in the result: 8443 appears in none of the expected addresses.
  settings.Port = 8443;
  struct Case {
    std::optional<OptionMap> prefix;
    std::optional<OptionMap> domain;
    std::optional<std::wstring> scheme;
    std::wstring expected;
  };
  // Prefix and domain are looked up by the internal name, and case matters: "Tool" does not match
  // "tool". A domain found there replaces the one in the settings, and a prefix is joined to
  // whichever domain won by a hyphen. An empty prefix adds no hyphen. A scheme that is set but
  // empty still replaces the settings' scheme, which gives "://updates.example".
  const Case cases[] = {
      {std::nullopt, std::nullopt, std::nullopt, L"https://updates.example"},
      {OptionMap{{L"tool", L"beta"}}, std::nullopt, std::nullopt, L"https://beta-updates.example"},
      {OptionMap{{L"other", L"beta"}}, std::nullopt, std::nullopt, L"https://updates.example"},
      {OptionMap{{L"Tool", L"beta"}}, std::nullopt, std::nullopt, L"https://updates.example"},
      {std::nullopt, OptionMap{{L"tool", L"mirror.test"}}, std::nullopt, L"https://mirror.test"},
      {OptionMap{{L"tool", L"beta"}}, OptionMap{{L"tool", L"mirror.test"}}, L"http",
       L"http://beta-mirror.test"},
      {OptionMap{{L"tool", L""}}, std::nullopt, L"", L"://updates.example"},
  };
  for (const Case& c : cases) {
    ProgramOptions options;
    options.update_prefix.value = c.prefix;
    options.update_domain.value = c.domain;
    options.scheme.value = c.scheme;
    EXPECT_EQ(Helper::GetDomain(options, L"tool", settings), c.expected);
  }
}

class GetDomainLogTest : public appcore::testing::LogCaptureTest {};

TEST_F(GetDomainLogTest, LogsTheConfiguredDomain) {
  DownloadSettings settings{L"https", L"updates.example", 443};
  ProgramOptions options;
  options.update_domain.value = OptionMap{{L"tool", L"mirror.test"}};
  EXPECT_EQ(Helper::GetDomain(options, L"tool", settings), L"https://mirror.test");
  // The logged domain is the one from the settings, even though the option replaced it in the
  // result.
  EXPECT_EQ(Log().Texts(),
            std::vector<std::wstring>{L"DEBUG <Helper::GetDomain> Update domain: updates.example"});
}

TEST(UpdateServerTest, VersionBranch) {
  Storage& storage = Storage::Instance();
  // The storage is one object shared by the whole process. Its values are kept here and put back
  // after the loop, so later tests find them unchanged.
  const auto saved = storage.values;
  struct Case {
    std::optional<OptionMap> requested;
    std::map<std::wstring, std::wstring> stored;
    std::wstring internalName;
    std::wstring expected;
  };
  // The version is chosen in three steps: a requested one that is not empty, then the stored
  // "last-version-" entry for the name, then "master". With an empty internal name the key is
  // "last-version" without the hyphen, so the last case yields 1.0 and not 2.0.
  const Case cases[] = {
      {std::nullopt, {}, L"tool", L"/tool-url/master/linux/tool.sh"},
      {std::nullopt,
       {{L"last-version-tool", L"26.5100"}},
       L"tool",
       L"/tool-url/26.5100/linux/tool.sh"},
      {OptionMap{{L"tool", L"27.0"}},
       {{L"last-version-tool", L"26.5100"}},
       L"tool",
       L"/tool-url/27.0/linux/tool.sh"},
      {OptionMap{{L"tool", L""}},
       {{L"last-version-tool", L"26.5100"}},
       L"tool",
       L"/tool-url/26.5100/linux/tool.sh"},
      {OptionMap{{L"other", L"27.0"}}, {}, L"tool", L"/tool-url/master/linux/tool.sh"},
      {std::nullopt,
       {{L"last-version", L"1.0"}, {L"last-version-", L"2.0"}},
       L"",
       L"/tool-url/1.0/linux/tool.sh"},
  };
  for (const Case& c : cases) {
    // Replaces all stored values, so a version from one case cannot leak into the next.
    storage.values = c.stored;
    ProgramOptions options;
    options.update_version.value = c.requested;
    EXPECT_EQ(VersionBranch(options, c.internalName, L"tool-url", L"/linux/tool.sh"), c.expected);
  }
  storage.values = saved;
  // Stored keys are compared by case, so "K" does not find "k" and the default comes back.
  EXPECT_EQ(GetStoredOrDefault(Storage{{{L"k", L"v"}}}, L"K", L"d"), L"d");
  EXPECT_EQ(GetParamOrDefault(std::nullopt, L"k", L"d"), L"d");
  // A value that is present but empty is returned as it is. VersionBranch nevertheless goes on to
  // the stored version when the requested one is empty, as its cases above show.
  EXPECT_EQ(GetParamOrDefault(OptionMap{{L"k", L""}}, L"k", L"d"), L"");
}

TEST(UpdateServerTest, PackageFilePath) {
  struct Case {
    std::string directory;
    std::wstring url;
    std::string expected;
  };
  // The file takes the last part of the URL path, and one closing slash does not hide it:
  // "/linux/kavro/" gives "kavro". For "/a//" and "/" no name is left and the folder itself comes
  // back. An empty URL gives an empty path instead, so a caller can tell the two apart. An empty
  // folder gives a relative name.
  const Case cases[] = {
      {"/d", L"/linux/kavro/pkg.deb", "/d/pkg.deb"},
      {"/d", L"/linux/kavro/", "/d/kavro"},
      {"/d", L"pkg.sh", "/d/pkg.sh"},
      {"/d/", L"/x/pkg.rpm", "/d/pkg.rpm"},
      {"/d", L"/пакеты/пакет.rpm", "/d/пакет.rpm"},
      {"/d", L"/a//", "/d"},
      {"/d", L"/", "/d"},
      {"/d", L"", ""},
      {"", L"/a/pkg", "pkg"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Helper::PackageFilePath(c.directory, c.url), c.expected) << ToUtf8(c.url);
  }
}

class ParseJsonVersionsTest : public appcore::testing::LogCaptureTest {
 protected:
  // The version goes both in and out: what the caller puts in competes with the versions in the
  // document. Each call overwrites the same file, so one test can parse many documents.
  bool Parse(const std::string& json, std::wstring& version) {
    const std::string path = dir_ / "versions.json";
    WriteBytes(path, json);
    return Helper::ParseJsonVersions(path, version);
  }
  TempDir dir_;
};

// Only a regular file at the name is read: a FIFO, a device or a link there is as good as
// missing, and nothing waits on it.
TEST_F(ParseJsonVersionsTest, AFifoADeviceOrALinkAtTheNameIsNotRead) {
  const std::string good = dir_ / "good.json";
  // This document is valid and holds an eligible version, so when the link to it is refused, the
  // link is the reason and not the content.
  WriteBytes(good, R"({"1.0.0.0":{"status":"active"}})");
  const std::string fifo = dir_ / "fifo.json";
  // No writer ever opens this FIFO, so a reader that opened it in the ordinary way would hang the
  // test.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string zero = dir_ / "zero.json";
  const std::string link = dir_ / "link.json";
  // /dev/zero never ends, so reading it to the end would not finish. It is tried through a link
  // and, in the loop, by its own name.
  ASSERT_EQ(::symlink("/dev/zero", zero.c_str()), 0);
  ASSERT_EQ(::symlink(good.c_str(), link.c_str()), 0);
  for (const std::string& path : {fifo, zero, link, std::string("/dev/zero")}) {
    SCOPED_TRACE(path);
    std::wstring version;
    EXPECT_FALSE(Helper::ParseJsonVersions(path, version));
    EXPECT_EQ(version, L"");
  }
  // The counterpart: the file that was refused through a link is read when named directly.
  std::wstring version;
  EXPECT_TRUE(Helper::ParseJsonVersions(good, version));
  EXPECT_EQ(version, L"1.0.0.0");
}

TEST_F(ParseJsonVersionsTest, TheHighestEligibleVersionWhateverTheOrder) {
  // The highest number is inactive and must lose. "noautoupdate" is as eligible as "active", and
  // the extra "notes" member does no harm.
  const std::string members[] = {
      R"("26.5100.73.1":{"status":"active"})",
      R"("26.5100.80.0":{"status":"noautoupdate","notes":"x"})",
      R"("27.0.0.0":{"status":"inactive"})",
  };
  for (const std::string& order : {"{" + members[0] + "," + members[1] + "," + members[2] + "}",
                                   "{" + members[2] + "," + members[1] + "," + members[0] + "}"}) {
    std::wstring version;
    EXPECT_TRUE(Parse(order, version));
    EXPECT_EQ(version, L"26.5100.80.0");
  }
  const std::wstring scope = L"DEBUG <Helper::ParseJsonVersions> ";
  const std::vector<std::wstring> lines = Log().Texts();
  // The log is not cleared between the two documents. Both hold the same members and give equally
  // many lines, so the first half belongs to the first document.
  const std::vector<std::wstring> one(lines.begin(), lines.begin() + lines.size() / 2);
  EXPECT_EQ(one, (std::vector<std::wstring>{
                     scope + L"Version: 26.5100.73.1", scope + L"Status: active",
                     scope + L"Version: 26.5100.80.0", scope + L"Status: noautoupdate",
                     scope + L"Version: 27.0.0.0", scope + L"Status: inactive",
                     scope + L"Last version: 26.5100.80.0"}));
}

TEST_F(ParseJsonVersionsTest, NumbersNotTextsAndTheCallersVersionTakesPart) {
  struct Case {
    std::string json;
    std::wstring given;
    std::wstring expected;
  };
  // Missing parts count as zero, so 26.5100.73 equals 26.5100.73.0, and an equal version does not
  // replace the caller's text. Parts compare as numbers: 26.10 is above 26.9. Five parts or
  // letters disqualify a key, and the status must match exactly, so "Active" and "active " do not
  // count. In the ten-digit case, 4294967297 would wrap to 1 in 32 bits and lose.
  const Case cases[] = {
      {R"({"26.5100.73":{"status":"active"}})", L"", L"26.5100.73"},
      {R"({"26.5100.73":{"status":"active"}})", L"26.5100.72.9", L"26.5100.73"},
      {R"({"26.5100.73":{"status":"active"}})", L"26.5100.73.0", L"26.5100.73.0"},  // equal
      {R"({"26.5100.73":{"status":"active"}})", L"30.0", L"30.0"},
      {R"({"26.9.0.0":{"status":"active"},"26.10.0.0":{"status":"active"}})", L"", L"26.10.0.0"},
      {R"({"1.2.3.4.5":{"status":"active"},"1.2.3.5":{"status":"active"}})", L"", L"1.2.3.5"},
      {R"({"2.0beta":{"status":"active"},"1.9":{"status":"active"}})", L"", L"1.9"},
      // Ten digits a part fit: they compare as numbers, not as wrapped 32-bit values.
      {R"({"4294967297.0":{"status":"active"},"2147483648.0":{"status":"active"}})", L"",
       L"4294967297.0"},
      {R"({"9.0":{"status":"Active"},"1.0":{"status":"active "}})", L"0.1", L"0.1"},
      {R"({})", L"5", L"5"},
  };
  for (const Case& c : cases) {
    std::wstring version = c.given;
    // A document with nothing eligible is still a successful read: the result is true and the
    // caller's version stays.
    EXPECT_TRUE(Parse(c.json, version)) << c.json;
    EXPECT_EQ(version, c.expected) << c.json;
  }
}

TEST_F(ParseJsonVersionsTest, DocumentsOfAnotherFormFail) {
  struct Case {
    std::string json;
    std::wstring expected;  // what the version holds when the reading stops
  };
  // A member of the wrong form stops the reading but does not undo it: 1.0 was already taken when
  // 2.0 fails, and it stays in the version. A syntax error is found before any member counts, so
  // the version stays empty. Callers must therefore look at the result before they use the
  // version.
  const Case cases[] = {
      {R"({"1.0":{"status":"active"},"2.0":{}})", L"1.0"},
      {R"({"1.0":{"status":"active"},"2.0":{"status":1}})", L"1.0"},
      {R"({"1.0":{"status":"active"},"2.0":"active"})", L"1.0"},
      {R"([{"1.0":{"status":"active"}}])", L""},
      {R"({"1.0":{"status":"active"})", L""},
      {"not json", L""},
      {"", L""},
  };
  for (const Case& c : cases) {
    Log().Clear();
    std::wstring version;
    EXPECT_FALSE(Parse(c.json, version)) << c.json;
    EXPECT_EQ(version, c.expected) << c.json;
    EXPECT_TRUE(Log().Has(L"DEBUG <Helper::ParseJsonVersions> Config Json: failed")) << c.json;
    // The "Last version" line belongs to a successful read, even when an earlier member had
    // already set the version.
    EXPECT_EQ(Log().Count(L"Last version: "), 0u) << c.json;
  }
  // A file that cannot be read leaves the caller's version as it was.
  std::wstring version = L"3.0";
  EXPECT_FALSE(Helper::ParseJsonVersions(dir_ / "missing.json", version));
  EXPECT_EQ(version, L"3.0");
}

// Many versions and statuses: python3 picks the highest eligible one as four integers.
TEST_F(ParseJsonVersionsTest, AgreesWithPythonOnAGeneratedDocument) {
  // The fixed seed keeps the document the same from run to run, so a disagreement can be
  // reproduced.
  std::mt19937 random(7);
  const char* statuses[] = {"active", "noautoupdate", "inactive", "blocked"};
  std::string json = "{";
  std::set<std::string> names;
  while (names.size() < 60) {
    // Names have two to four parts, since the third and fourth are added independently. Short
    // names exercise the filling with zeros.
    std::string name = std::to_string(20 + random() % 8) + "." + std::to_string(random() % 6000);
    if (random() % 2) name += "." + std::to_string(random() % 120);
    if (random() % 3) name += "." + std::to_string(random() % 4);
    // A repeated name is dropped before anything is written, because a JSON object with the same
    // key twice has no single meaning.
    if (!names.insert(name).second) continue;
    // The name has already been counted, so the comma goes before every member but the first.
    if (names.size() > 1) json += ",";
    json += "\"" + name + "\":{\"status\":\"" + statuses[random() % 4] + "\"}";
  }
  json += "}";
  const std::string path = dir_ / "generated.json";
  WriteBytes(path, json);
  // Python fills each name up to four integers and walks the names in text order, replacing the
  // best one only by a strictly higher one. Of two equal versions, such as 20.5 and 20.5.0, the
  // one first in text order wins, and ParseJsonVersions has to settle such a tie the same way.
  const std::string expected = Shell(
      "python3 -c 'import json,sys\n"
      "d=json.load(open(sys.argv[1]))\n"
      "key=lambda n:(list(map(int,n.split(\".\")))+[0,0,0,0])[:4]\n"
      "ok=[n for n,v in d.items() if v[\"status\"] in (\"active\",\"noautoupdate\")]\n"
      "best=[]\n"
      "for n in sorted(ok):\n"
      "  if not best or key(n)>key(best[0]): best=[n]\n"
      "print(best[0] if best else \"\")' " +
      SingleQuoted(path));
  std::wstring version;
  EXPECT_TRUE(Helper::ParseJsonVersions(path, version));
  EXPECT_EQ(ToUtf8(version), expected);
}

// The versions file is UTF-8 whatever the run's locale: keys and values in any script sit beside
// the versions; a key that is no version is skipped with its WARNING, other members are ignored.
struct ScriptCase {
  // Becomes part of the test's name, where googletest allows only ASCII letters, digits and
  // underscores.
  const char* name;
  std::string json;
  std::wstring expected;
  std::size_t skipped;  // WARNINGs for keys that are no versions
};

// Googletest finds this function through the type's namespace and prints the case by its name.
// Without it a failing case would be shown as raw bytes.
void PrintTo(const ScriptCase& c, std::ostream* out) { *out << c.name; }

// Runs each document under each locale, reusing the Parse helper and the log capture of the base
// fixture.
class VersionsInAnyScriptTest : public ParseJsonVersionsTest,
                                public ::testing::WithParamInterface<
                                    std::tuple<ScriptCase, const char* /* global locale */>> {
 protected:
  void SetUp() override {
    ParseJsonVersionsTest::SetUp();
    // The global locale applies to the whole process, and the call returns the previous one for
    // TearDown to put back. Constructing a locale by name throws if the system does not have it.
    saved_ = std::locale::global(std::locale(std::get<1>(GetParam())));
  }
  void TearDown() override {
    // Undoes the steps of SetUp in reverse order, so the base fixture ends under the locale it
    // started with.
    std::locale::global(saved_);
    ParseJsonVersionsTest::TearDown();
  }
  std::locale saved_;
};

TEST_P(VersionsInAnyScriptTest, AreReadAsUtf8) {
  const ScriptCase& c = std::get<0>(GetParam());
  std::wstring version;
  EXPECT_TRUE(Parse(c.json, version)) << c.json;
  EXPECT_EQ(version, c.expected);
  // Each skipped key is reported once, and the check below makes sure that a foreign script alone
  // raises no error.
  EXPECT_EQ(Log().Count(L"in the versions file: it is no version"), c.skipped);
  EXPECT_EQ(Log().Count(L"ERROR <Helper::ParseJsonVersions>"), 0u);
}

// The texts are given as UTF-8 bytes. A full-width two is a digit in Unicode but not one of 0 to
// 9; read as 2 it would beat 1.0, so it must be skipped. The value of a skipped key is not
// examined: the euro key holds a bare 1, which under a real version would fail the document.
const ScriptCase kScriptCases[] = {
    {"CyrillicKey",
     "{\"\xD0\xB2\xD0\xB5\xD1\x80\xD1\x81\xD0\xB8\xD1\x8F\":{\"status\":\"active\"},"
     "\"1.2\":{\"status\":\"active\"}}",
     L"1.2", 1},
    {"FullWidthDigitKey",
     "{\"\xEF\xBC\x92\":{\"status\":\"active\"},\"1.0\":{\"status\":\"active\"}}", L"1.0", 1},
    {"EuroKey", "{\"\xE2\x82\xAC\":1,\"3.0\":{\"status\":\"active\"}}", L"3.0", 1},
    {"EuroInAValue", "{\"2.0\":{\"status\":\"active\",\"note\":\"\xE2\x82\xAC ok\"}}", L"2.0", 0},
    {"RussianReleaseNote",
     "{\"2.1\":{\"status\":\"active\",\"notes\":\"\xD0\x9D\xD0\xBE\xD0\xB2\xD0\xB0\xD1\x8F "
     "\xD0\xB2\xD0\xB5\xD1\x80\xD1\x81\xD0\xB8\xD1\x8F\"}}",
     L"2.1", 0},
    {"CjkAndEmoji",
     "{\"\xE7\x89\x88\xE6\x9C\xAC\":\"\xF0\x9F\x9A\x80\",\"4.0\":{\"status\":\"active\","
     "\"\xE8\xAF\xB4\xE6\x98\x8E\":\"\xF0\x9F\x98\x80 \xE6\x96\xB0\"}}",
     L"4.0", 1},
    // The same key written escaped and raw: one key.
    {"EscapedAndRawAreOneKey",
     "{\"\\uff12\":{},\"\xEF\xBC\x92\":{},\"5.0\":{\"status\":\"active\"}}", L"5.0", 1},
};

// Seven documents under two locales make fourteen tests.
INSTANTIATE_TEST_SUITE_P(
    Scripts, VersionsInAnyScriptTest,
    ::testing::Combine(::testing::ValuesIn(kScriptCases), ::testing::Values("C", "C.UTF-8")),
    [](const ::testing::TestParamInfo<VersionsInAnyScriptTest::ParamType>& info) {
      // Dots and hyphens are not allowed in a test name, so "C.UTF-8" becomes "CUTF8" and a full
      // name reads CyrillicKey_LocaleCUTF8.
      std::string locale = std::get<1>(info.param);
      locale.erase(std::remove(locale.begin(), locale.end(), '.'), locale.end());
      locale.erase(std::remove(locale.begin(), locale.end(), '-'), locale.end());
      return std::string(std::get<0>(info.param).name) + "_Locale" + locale;
    });

// What is not UTF-8 is still refused: a byte-order mark, a stray byte, a cut sequence.
TEST_F(ParseJsonVersionsTest, BytesThatAreNotUtf8AreRefused) {
  const std::string body = "{\"1.0\":{\"status\":\"active\"}}";
  const std::wstring notUtf8 = L"is not UTF-8 text";
  // The byte-order mark is valid UTF-8, so it gets past the encoding check and fails as JSON at
  // its first character. The others break the encoding: 0xFF occurs in no UTF-8 text, and 0xD0 and
  // 0xE9 each announce further bytes that do not follow. The stray-byte case drops the body's
  // opening brace because it writes its own.
  const std::tuple<const char*, std::string, std::wstring> cases[] = {
      // A byte-order mark is a character where JSON allows none.
      {"byte-order mark", "\xEF\xBB\xBF" + body,
       L"is not a JSON document: syntax error at line 1, column 1"},
      {"stray byte", "{\"\xFF\":1," + body.substr(1), notUtf8},
      {"cut sequence", "{\"1.0\":{\"status\":\"active\",\"n\":\"\xD0\"}}", notUtf8},
      {"Latin-1 value", "{\"1.0\":{\"status\":\"active\",\"n\":\"caf\xE9\"}}", notUtf8},
  };
  for (const auto& [name, json, why] : cases) {
    SCOPED_TRACE(name);
    Log().Clear();
    std::wstring version;
    EXPECT_FALSE(Parse(json, version));
    EXPECT_EQ(version, L"");
    // Exactly one error line is expected, and it shows the path in the quoted form of AnyValue.
    EXPECT_EQ(Log().Matching(L"ERROR <Helper::ParseJsonVersions> "),
              std::vector<std::wstring>{L"ERROR <Helper::ParseJsonVersions> The versions file " +
                                        AnyValue(FromUtf8(dir_ / "versions.json")).ToString() +
                                        L" " + why});
  }
}

// A document that is not JSON, or JSON of another shape, is named with the place of its syntax
// error or what it should have been, in the reader's words never: those go to the debug log.
TEST_F(ParseJsonVersionsTest, AFileThatIsNotTheVersionsSaysWhereOrWhatInTheUsersWords) {
  const std::pair<std::string, std::wstring> cases[] = {
      {"<!DOCTYPE html>\n<html><body>Sign in</body></html>",
       L"is not a JSON document: syntax error at line 1, column 1"},
      {"{\"1.0\": {\"status\": \"active\"},}",
       L"is not a JSON document: syntax error at line 1, column 30"},
      {"{\"1.0\": {\"status\": \"active\"}\n \"2.0\": {}}",
       L"is not a JSON document: syntax error at line 2, column 2"},
      {"", L"is not a JSON document: syntax error at line 1, column 1"},
      {"[\"1.0\"]", L"is not what was asked: an object of versions, each with its text \"status\""},
      {"{\"1.0\": {\"status\": 1}}",
       L"is not what was asked: an object of versions, each with its text \"status\""},
  };
  const std::wstring file = L"ERROR <Helper::ParseJsonVersions> The versions file " +
                            AnyValue(FromUtf8(dir_ / "versions.json")).ToString() + L" ";
  for (const auto& [json, why] : cases) {
    SCOPED_TRACE(json);
    Log().Clear();
    std::wstring version;
    EXPECT_FALSE(Parse(json, version));
    EXPECT_EQ(Log().Matching(L"ERROR <Helper::ParseJsonVersions> "),
              std::vector<std::wstring>{file + why});
    EXPECT_EQ(Log().Count(L"\u0421\u0442\u0440\u043e\u043a\u0430 \""),
              0u);  // "Строка \"": the reader's text
  }
}

TEST(VersionNameTest, OneToFourDecimalNumbersOfUpToTenDigits) {
  // Leading zeros are allowed, and a part may have up to ten digits, at either end of the name.
  for (const wchar_t* name :
       {L"0", L"7", L"1.1.0.0", L"26.5100.73.1", L"9999999999.0.0.9999999999", L"01.002"}) {
    EXPECT_TRUE(Helper::IsVersionName(name)) << ToUtf8(name);
  }
  // The refused names cover empty parts, a fifth part, an eleventh digit, signs, spaces and digits
  // of other scripts. An accepted name consists of digits and single dots, so it cannot hold a
  // slash or a ".." step when it becomes part of a path.
  for (const wchar_t* name :
       {L"", L".", L"1.", L".1", L"1..2", L"1.2.3.4.5", L"12345678901", L"1.0beta", L"-1", L"+1",
        L" 1", L"1 ", L"1,2", L"0x10", L"9.9.9.9/../../../../tmp/x", L"1.2/3", L"\u0661",
        L"\uff11.0", L"1\n2"}) {
    EXPECT_FALSE(Helper::IsVersionName(name)) << ToUtf8(name);
  }
}

TEST_F(ParseJsonVersionsTest, KeysThatAreNoVersionAreSkippedWithOneWarningEach) {
  // Each hostile key is active and would be the highest version if it were read as numbers.
  const std::vector<std::string> hostile = {
      "9.9.9.9/../../../../tmp/x",
      "99.0beta",
      "99.0.0.0.1",
      "99\\n0",  // a line break in the key, as JSON writes it
      "99" + std::string(200, '9'),
  };
  // The object is left open here. Each hostile key is added as a further member, and the brace
  // after the loop closes it.
  std::string json = R"({"1.1.0.0":{"status":"active"})";
  for (const std::string& key : hostile) json += ",\"" + key + R"(":{"status":"active"})";
  json += "}";
  std::wstring version;
  ASSERT_TRUE(Parse(json, version));
  EXPECT_EQ(version, L"1.1.0.0");

  const std::vector<std::wstring> warnings = Log().Matching(L"WARNING <Helper::ParseJsonVersions>");
  // Stops the test on a wrong count, so together with the exact matches below each key is tied to
  // one warning.
  ASSERT_EQ(warnings.size(), hostile.size());
  const std::wstring prefix = L"WARNING <Helper::ParseJsonVersions> Skipped ";
  const std::wstring suffix = L" in the versions file: it is no version";
  // Demands exactly one matching line, so a warning that is repeated fails as well as one that is
  // missing.
  const auto warned = [&](const std::wstring& shown) {
    return std::count(warnings.begin(), warnings.end(), prefix + shown + suffix) == 1;
  };
  EXPECT_TRUE(warned(L"\"9.9.9.9/../../../../tmp/x\""));
  EXPECT_TRUE(warned(L"\"99.0beta\""));
  // The line break stays escaped: the key cannot start a log line of its own.
  EXPECT_TRUE(warned(L"\"99\\n0\""));
  // A long key shows its first 64 characters only.
  EXPECT_TRUE(warned(L"\"" + std::wstring(64, L'9') + L"\"..."));
  // No logged line may contain a raw line break. Outside the warnings the skipped keys must not
  // appear at all, so a key has to be checked before its "Version:" line is written.
  for (const std::wstring& line : Log().Texts()) {
    EXPECT_EQ(line.find(L'\n'), std::wstring::npos);
    if (line.find(L"WARNING") == std::wstring::npos) {
      EXPECT_EQ(line.find(L"tmp/x"), std::wstring::npos) << ToUtf8(line);
      EXPECT_EQ(line.find(L"beta"), std::wstring::npos) << ToUtf8(line);
    }
  }
}

TEST(ShownOutsideTextTest, QuotedEscapedAndCut) {
  EXPECT_EQ(Helper::ShownOutsideText(std::wstring(L"en_US.UTF-8")), L"\"en_US.UTF-8\"");
  EXPECT_EQ(Helper::ShownOutsideText(std::wstring(L"a\"b\\c\x01")), L"\"a\\\"b\\\\c\\u0001\"");
  // A cut is marked by dots outside the closing quote, so they cannot be mistaken for part of the
  // text. Exactly 64 characters, as in the next check, are shown whole and without dots.
  EXPECT_EQ(Helper::ShownOutsideText(std::wstring(70, L'x')),
            L"\"" + std::wstring(64, L'x') + L"\"...");
  EXPECT_EQ(Helper::ShownOutsideText(std::wstring(64, L'x')),
            L"\"" + std::wstring(64, L'x') + L"\"");
  // The form for bytes shows a byte that is not UTF-8 as a question mark. The limit of 1 counts
  // characters: the question mark uses it up, and the two-byte letter after it is dropped, which
  // the dots report.
  EXPECT_EQ(Helper::ShownOutsideText(std::string_view("\xff\xd0\x94"), 1), L"\"?\"...");
}

class LogProgramOptionsTest : public appcore::testing::LogCaptureTest {};

TEST_F(LogProgramOptionsTest, WritesTheOptionsLog) {
  ProgramOptions options;
  // One option is given a value so that its name has something to show in the log.
  options.lang.value = L"ru";
  LogProgramOptions(options);
  // Both counts must be exactly one, so a second heading or a repeated option would fail too.
  EXPECT_EQ(Log().Count(L"Program options: "), 1u);
  EXPECT_EQ(Log().Count(L"\"lang\": "), 1u);
}

}  // namespace
}  // namespace quor::shared::setup::web
