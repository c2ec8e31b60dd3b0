// Log folders and files that someone else could steer: a link planted at any level, a level of
// another user or open to group and others, the umask, and old days behind a link.
#include "core/log/log_folder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/log/log.h"
#include "core/log/log_file.h"
#include "core/log/tests/log_test_support.h"

namespace quor::log {
namespace {

namespace fs = std::filesystem;
using testing::Count;
using testing::ListFiles;
using testing::ReadFile;
using testing::ReadLines;
using testing::RunInChildCapturingStderr;
using testing::UtcDate;

// Each test plants an obstacle in a temporary tree, such as a link, a foreign owner, loose mode
// bits or a plain file, and checks that logging neither writes past it nor stays quiet about it.
// LogTree supplies the paths, LogInto logs from a child process and hands back its stderr, and the
// tests then compare that text and the state of the tree. The obstacle must stand before LogInto
// runs. The umask test starts a child of its own, and the last two tests call the opening and
// reporting functions directly.
constexpr uid_t kNobody = 65534;

// The stream is a temporary, so the file is flushed and closed when the statement ends and the
// next call sees its whole content. An existing file is replaced; a missing parent folder is not
// created.
void WriteText(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// A log tree under <root>/data and, beside it, what a planted link points to.
class LogTree {
 public:
  LogTree() : root_(testing::MakeTempDirectory()) {
    // The target folder has to exist before WriteText puts a file into it. The data folder is left
    // out on purpose of the tests: each one makes just the levels it needs.
    fs::create_directories(Target());
    WriteText(Target() + "/keep.txt", "keep\n");
    WriteText(TargetFile(), "keep\n");
  }
  ~LogTree() {
    std::error_code ignored;
    // The overload with an error code keeps a failed cleanup from throwing out of the destructor.
    // Links in the tree are removed themselves, not what they point to.
    fs::remove_all(root_, ignored);
  }
  std::string Data() const { return root_ + "/data"; }
  std::string Logs() const { return Data() + "/logs"; }
  // A shift of 0 is today and a negative one an earlier day. The flag picks the form of the date:
  // false for folder names, true for the prefix of file names.
  std::string Day(int shift) const { return Logs() + "/" + UtcDate(false, shift); }
  std::string Today() const { return Day(0); }
  std::string Events() const { return Today() + "/" + UtcDate(true) + "_web-events.log"; }
  std::string Target() const { return root_ + "/target"; }
  std::string TargetFile() const { return root_ + "/target.log"; }
  // Names and contents together, so a file added, removed or changed behind a link makes the state
  // differ from the one taken before.
  std::vector<std::string> TargetState() const {
    std::vector<std::string> state = ListFiles(Target());
    state.push_back(ReadFile(Target() + "/keep.txt"));
    state.push_back(ReadFile(TargetFile()));
    return state;
  }

 private:
  std::string root_;
};

// Logs a line into <data> as the web application; returns what the child wrote to stderr.
std::string LogInto(const std::string& data) {
  const testing::ChildResult result = RunInChildCapturingStderr([&] {
    SetApplicationName(L"web");
    testing::UseDataDirectory(data);
    Log(1, L"a line");
    // The error goes to the errors file as well as the events file, so one refused folder stands
    // in the way of two files. The tests still expect a single line about it.
    LogError(L"an error");
    FlushLogPipeline();
  });
  // EXPECT and not ASSERT, because ASSERT returns without a value and does not compile in a
  // function that returns a string.
  EXPECT_EQ(result.code, 0);
  return result.stderr_text;
}

TEST(LogFolderTest, ALinkPlantedAtAnyLevelIsNeverWrittenThrough) {
  struct Case {
    const char* level;
    // The paths depend on the temporary root of each tree, so a row holds the method to call and
    // not a string.
    std::string (LogTree::*link)() const;
    bool to_file;
  };
  const Case cases[] = {
      {"the base folder", &LogTree::Data, false},
      {"the logs folder", &LogTree::Logs, false},
      {"the day folder", &LogTree::Today, false},
      {"the log file", &LogTree::Events, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.level);
    LogTree tree;
    const std::string link = (tree.*c.link)();
    // Just the levels above the link are made. For the day folder that is data/logs, and the link
    // then takes the place of the day itself.
    fs::create_directories(fs::path(link).parent_path().string());
    const auto before = tree.TargetState();
    // The link points to the kind of thing expected at that level, a folder or a regular file, so
    // being a link is the one reason left to refuse it.
    fs::create_symlink(c.to_file ? tree.TargetFile() : tree.Target(), link);
    const std::string err = LogInto(tree.Data());
    EXPECT_EQ(tree.TargetState(), before);
    EXPECT_EQ(Count(err, "cannot write the log to " + link + ": it is a symbolic link\n"), 1u)
        << err;
    // The link must also stay in place, neither removed nor replaced by a real folder or file.
    EXPECT_TRUE(fs::is_symlink(link));
  }
}

TEST(LogFolderTest, ALevelOfAnotherUserIsRefused) {
  // Whose folder: nobody's, made here by root; or root's own "/", seen by anyone else.
  const bool root = ::geteuid() == 0;
  LogTree tree;
  std::vector<std::pair<std::string, std::string>> cases;  // the folder, the data directory
  if (root) {
    cases = {{tree.Data(), tree.Data()}, {tree.Logs(), tree.Data()}, {tree.Today(), tree.Data()}};
  } else {
    cases = {{"/", "/"}};
  }
  for (const auto& [folder, data] : cases) {
    SCOPED_TRACE(folder);
    if (root) {
      // The tree is shared by the rows, so the folder given away in the row before has to go
      // first, or it would be refused in place of the one under test.
      fs::remove_all(tree.Data());
      fs::create_directories(folder);
      // Levels above the folder stay root's own, so the message must name exactly this level.
      ASSERT_EQ(::chown(folder.c_str(), kNobody, kNobody), 0);
    }
    const std::string owner = root ? std::to_string(kNobody) : "0";
    const std::string err = LogInto(data);
    EXPECT_EQ(Count(err, "cannot write the log to " + folder +
                             ": it belongs to another user (uid " + owner + ")\n"),
              1u)
        << err;
    if (root) {
      EXPECT_EQ(ListFiles(tree.Data()), std::vector<std::string>{});
    }
  }
}

TEST(LogFolderTest, ALevelOpenToGroupOrOthersIsRefused) {
  struct Case {
    std::string (LogTree::*folder)() const;
    mode_t mode;
    const char* shown;
  };
  // Either write bit is enough: 0720 has it for the group alone, 0702 for others alone, and 0777
  // for both.
  const Case cases[] = {
      {&LogTree::Data, 0777, "0777"},
      {&LogTree::Data, 0720, "0720"},
      {&LogTree::Logs, 0702, "0702"},
      {&LogTree::Today, 0770, "0770"},
  };
  for (const Case& c : cases) {
    LogTree tree;
    const std::string folder = (tree.*c.folder)();
    SCOPED_TRACE(folder);
    fs::create_directories(folder);
    // Set with chmod because the umask cuts the mode of a new folder (022 would turn 0777 into
    // 0755) but leaves chmod alone.
    ASSERT_EQ(::chmod(folder.c_str(), c.mode), 0);
    const std::string err = LogInto(tree.Data());
    EXPECT_EQ(Count(err, "cannot write the log to " + folder +
                             ": it is writable by group or others (mode " + c.shown + ")\n"),
              1u)
        << err;
    EXPECT_EQ(ListFiles(tree.Data()), std::vector<std::string>{});
  }
}

// Every folder and file below dir with its permission bits, as "path mode".
std::vector<std::string> Modes(const std::string& dir) {
  std::vector<std::string> modes;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    // Zeroed, so a failed lstat would show as mode 0000 and not as leftover memory. lstat
    // describes a link itself, not its target.
    struct stat st {};
    ::lstat(entry.path().c_str(), &st);
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", st.st_mode & 07777);
    modes.push_back(fs::relative(entry.path(), dir).string() + " " + mode);
  }
  // Directory iteration has no fixed order, so the list is sorted to be compared with a literal
  // one.
  std::sort(modes.begin(), modes.end());
  return modes;
}

TEST(LogFolderTest, WhatIsMadeIsPrivateWhateverTheUmask) {
  // With mask 0 nothing is taken away, so the narrow mode must come from the log code. Mask 0277
  // takes the owner's write bit too: 0700 would become 0500 and 0600 would become 0400, so asking
  // for the right mode at creation is not enough.
  for (const mode_t mask : {mode_t{0}, mode_t{0277}}) {
    SCOPED_TRACE(mask);
    const std::string dir = testing::MakeTempDirectory();
    ASSERT_EQ(testing::RunInChild([&] {
                ::umask(mask);
                SetApplicationName(L"web");
                // Missing levels above the data directory are made as well.
                testing::UseDataDirectory(dir + "/made/data");
                Log(1, L"a line");
                LogError(L"an error");
              }),
              0);
    const std::string day = "made/data/logs/" + UtcDate(false);
    // The whole list is compared, so an additional file or folder fails the test as well.
    EXPECT_EQ(Modes(dir), (std::vector<std::string>{
                              "made 0700",
                              "made/data 0700",
                              "made/data/logs 0700",
                              day + " 0700",
                              day + "/" + UtcDate(true) + "_web-errors.log 0600",
                              day + "/" + UtcDate(true) + "_web-events.log 0600",
                          }));
    EXPECT_EQ(ReadLines(dir + "/" + day + "/" + UtcDate(true) + "_web-events.log").size(), 2u);
    fs::remove_all(dir);
  }
}

TEST(LogFolderTest, AnOwnLogFileOpenToOthersIsNarrowedAndAppendedTo) {
  LogTree tree;
  fs::create_directories(tree.Today());
  WriteText(tree.Events(), "an old line\n");
  ASSERT_EQ(::chmod(tree.Events().c_str(), 0666), 0);
  // Unlike a folder with loose mode bits, an own file is not refused: its mode is corrected and
  // nothing is reported.
  EXPECT_EQ(LogInto(tree.Data()), "");
  EXPECT_EQ(fs::status(tree.Events()).permissions(),
            fs::perms::owner_read | fs::perms::owner_write);
  const auto lines = ReadLines(tree.Events());
  // The old line and the two from LogInto. ASSERT stops here, before lines[0] could be read from
  // an empty list.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "an old line");
}

TEST(LogFolderTest, TheRetentionDoesNotFollowALinkNamedLikeAnOldDay) {
  LogTree tree;
  fs::create_directories(tree.Logs());
  const std::string old_name = UtcDate(true, -10) + "_web-events.log";
  // The file behind the link is named like a log of that day, so a cleanup that went through the
  // link would find something to delete.
  WriteText(tree.Target() + "/" + old_name, "someone else's\n");
  fs::create_symlink(tree.Target(), tree.Day(-10));
  // Taken after the old file was planted, so that losing it would show.
  const auto before = tree.TargetState();
  EXPECT_EQ(LogInto(tree.Data()), "");
  EXPECT_EQ(tree.TargetState(), before);
  EXPECT_TRUE(fs::is_symlink(tree.Day(-10)));
}

TEST(LogFolderTest, OpeningLevelByLevelReportsWhatStandsInTheWay) {
  LogTree tree;
  fs::create_directories(tree.Data());
  WriteText(tree.Logs(), "not a folder\n");
  const FileDescriptor base = OpenLogBase(tree.Data());
  ASSERT_TRUE(base.IsValid());
  try {
    // The level is opened by name relative to the descriptor; the path is passed along and shows
    // up in the error as data/logs.
    OpenLogFolder(base.Get(), tree.Data(), "logs");
    FAIL() << "a file in the way was taken for a folder";
  } catch (const LogPathError& e) {
    EXPECT_EQ(e.Path(), tree.Logs());
    EXPECT_EQ(e.Reason(), "it is not a folder");
    EXPECT_EQ(std::string(e.what()),
              "cannot write the log to " + tree.Logs() + ": it is not a folder");
  }
  // The level does not exist yet, and OpenLogFolder makes it: the mkdirat below needs a valid
  // descriptor.
  const FileDescriptor folder = OpenLogFolder(base.Get(), tree.Data(), "fresh");
  ASSERT_EQ(::mkdirat(folder.Get(), "dir.log", 0700), 0);
  try {
    OpenLogFile(folder.Get(), tree.Data() + "/fresh", "dir.log");
    FAIL() << "a folder was taken for a log file";
  } catch (const LogPathError& e) {
    EXPECT_EQ(e.Reason(), "it is not a regular file");
  }
}

TEST(LogFolderTest, TheLineOnStandardErrorEscapesThePathAndIsNotRepeated) {
  const testing::ChildResult result = RunInChildCapturingStderr([] {
    ReportLogFailure("/tmp/a\nERROR forged", "it is a symbolic link");
    // The same report again adds nothing, so three calls give two lines. The line break in the
    // path comes out as a backslash and an n, which keeps the report on one line.
    ReportLogFailure("/tmp/a\nERROR forged", "it is a symbolic link");
    ReportLogFailure("/tmp/b", "No space left on device");
  });
  EXPECT_EQ(result.code, 0);
  EXPECT_EQ(result.stderr_text,
            "cannot write the log to /tmp/a\\nERROR forged: it is a symbolic link\n"
            "cannot write the log to /tmp/b: No space left on device\n");
}

}  // namespace
}  // namespace quor::log
