// The writer of a file in a user's place: what is named and when, what the folder's sync covers,
// which names of the mark a sweep may take (only a provably gone maker's, never a linked or held
// file), and what a claim of the run's end by another thread leaves: nothing. The claims run in
// forked children that really end; the folder, the files' bytes and the exit status are the
// oracles.
#include "core/runtime/place_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "core/runtime/descriptor.h"
#include "core/runtime/process_start_time.h"
#include "core/runtime/quick_exit.h"
#include "core/text/tests/support/eventually.h"
#include "core/text/tests/support/mounted.h"
#include "core/text/tests/support/process_state.h"
#include "core/text/tests/support/temp_dir.h"

namespace quor {
namespace {

namespace fs = std::filesystem;
using testing_support::BindView;
using testing_support::FatImage;
using testing_support::Mounted;
using testing_support::TempDir;

std::vector<std::string> NamesIn(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

std::string Bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The folder whose syncs are counted, and how many syncs reached it.
ino_t g_counted_folder = 0;
std::atomic<int> g_folder_syncs{0};
int CountingSync(int fd) {
  struct stat info {};
  if (::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode) && info.st_ino == g_counted_folder) {
    ++g_folder_syncs;
  }
  return ::fsync(fd);
}

PlaceCalls CountingCalls(bool unnamed) {
  PlaceCalls calls = unnamed ? SystemPlaceCalls() : NamedOnlyPlaceCalls();
  calls.fsync = &CountingSync;
  return calls;
}

// Counts the syncs of this folder from now on.
void CountSyncsOf(const std::string& folder) {
  struct stat info {};
  ASSERT_EQ(::stat(folder.c_str(), &info), 0);
  g_counted_folder = info.st_ino;
  g_folder_syncs = 0;
}

bool Is(const char* text, std::string_view wanted) { return text && text == wanted; }

int Place(const std::string& path, const std::string& bytes, PlaceOptions options) {
  PlaceFile file(path, options);
  if (const int error = file.Open(); error != 0) return error;
  if (!WriteAll(file.Descriptor(), bytes.data(), bytes.size())) return errno;
  return file.Commit();
}

// Each way of placing, with and without unnamed files: the place holds the whole new file or
// what it held, nothing else has a name beside it, and a placed file's folder was synced once.
TEST(PlaceFileTest, ThePlaceIsWholeOrAsItWasAndItsFolderIsSynced) {
  struct Case {
    const char* what;
    Placing placing;
    const char* before;  // nullptr: nothing there; "->": a link; "/": a folder
    int error;
  };
  const std::vector<Case> cases = {
      {"a new file", Placing::kReplace, nullptr, 0},
      {"over a file", Placing::kReplace, "old", 0},
      {"over a link", Placing::kReplace, "->", EEXIST},
      {"over a folder", Placing::kReplace, "/", EEXIST},
      {"where nothing is", Placing::kWhereNothing, nullptr, 0},
      {"where a file is", Placing::kWhereNothing, "old", EEXIST},
      {"where a link is", Placing::kWhereNothing, "->", EEXIST},
  };
  for (const bool unnamed : {true, false}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (unnamed ? ", unnamed" : ", named"));
      TempDir dir;
      const std::string target = dir / "place";
      if (Is(c.before, "->")) {
        ASSERT_EQ(::symlink((dir / "elsewhere").c_str(), target.c_str()), 0);
      } else if (Is(c.before, "/")) {
        fs::create_directory(target);
      } else if (c.before) {
        dir.Write("place", c.before);
      }
      const std::vector<std::string> names = NamesIn(dir.Path());
      CountSyncsOf(dir.Path());

      EXPECT_EQ(Place(target, "new", {.placing = c.placing, .calls = CountingCalls(unnamed)}),
                c.error);
      std::vector<std::string> expected = names;
      if (!c.before) expected = {"place"};
      EXPECT_EQ(NamesIn(dir.Path()), expected);
      if (c.error == 0) {
        EXPECT_EQ(Bytes(target), "new");
        EXPECT_EQ(g_folder_syncs.load(), 1);
      } else if (Is(c.before, "old")) {
        EXPECT_EQ(Bytes(target), "old");
      }
      if (Is(c.before, "->")) {
        EXPECT_TRUE(fs::is_symlink(target));
      }
    }
  }
}

TEST(PlaceFileTest, AMoveIntoPlaceNeverReplacesAndSyncsTheFolder) {
  TempDir dir;
  dir.Write("theirs", "taken over");
  dir.Write("kept", "the user's");
  CountSyncsOf(dir.Path());
  PlaceCalls calls = SystemPlaceCalls();
  calls.fsync = &CountingSync;
  EXPECT_EQ(MoveIntoPlace(dir / "theirs", dir / "kept", calls), EEXIST);
  EXPECT_EQ(MoveIntoPlace(dir / "theirs", dir / "mine", calls), 0);
  EXPECT_EQ(NamesIn(dir.Path()), (std::vector<std::string>{"kept", "mine"}));
  EXPECT_EQ(Bytes(dir / "mine"), "taken over");
  EXPECT_EQ(Bytes(dir / "kept"), "the user's");
  EXPECT_EQ(g_folder_syncs.load(), 1);
}

// On a real FAT file system, with the system's calls: no unnamed files and no links there, and
// RENAME_NOREPLACE only where the kernel's vfat serves it (fusefat refuses it, EINVAL). Each
// placing ends whole or as it was, nothing beside; a never-replacing one that the file system
// cannot do is told as not supported, the file to move left where it was.
TEST(PlaceFileTest, OnFatAPlacingIsWholeOrAsItWasAndNeverReplacingIsDoneOrToldUnsupported) {
  Mounted fat(FatImage{});
  SKIP_UNLESS_MOUNTED(fat);
  SCOPED_TRACE(fat.How());
  const bool never_replacing = !fat.How().starts_with("fusefat");
  const int where_nothing = never_replacing ? 0 : EOPNOTSUPP;
  struct Case {
    const char* what;
    bool move;  // MoveIntoPlace of a whole file, else a PlaceFile
    Placing placing;
    bool taken;  // the user's file at the target before
    int error;
  };
  const std::vector<Case> cases = {
      {"a new file", false, Placing::kReplace, false, 0},
      {"over a file", false, Placing::kReplace, true, 0},
      {"where nothing is", false, Placing::kWhereNothing, false, where_nothing},
      {"where a file is", false, Placing::kWhereNothing, true, EEXIST},
      {"a move where nothing is", true, Placing::kWhereNothing, false, where_nothing},
      {"a move where a file is", true, Placing::kWhereNothing, true, EEXIST},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string folder = fat.Point() + "/place-" + std::to_string(&c - cases.data());
    ASSERT_TRUE(fs::create_directory(folder));
    const std::string target = folder + "/settings.json";
    if (c.taken) std::ofstream(target) << "old";
    if (c.move) std::ofstream(folder + "/theirs.json") << "new";
    const std::vector<std::string> names = NamesIn(folder);
    CountSyncsOf(folder);
    PlaceCalls calls = SystemPlaceCalls();
    calls.fsync = &CountingSync;

    const int error = c.move ? MoveIntoPlace(folder + "/theirs.json", target, calls)
                             : Place(target, "new", {.placing = c.placing, .calls = calls});
    EXPECT_EQ(error, c.error) << std::strerror(error);
    if (error == 0) {
      EXPECT_EQ(Bytes(target), "new");
      EXPECT_EQ(NamesIn(folder), std::vector<std::string>{"settings.json"});
      EXPECT_EQ(g_folder_syncs.load(), 1);
    } else {
      EXPECT_EQ(NamesIn(folder), names);
      if (c.taken) {
        EXPECT_EQ(Bytes(target), "old");
      }
      if (c.move) {
        EXPECT_EQ(Bytes(folder + "/theirs.json"), "new");
      }
    }
  }
}

// A renameat2 that plants the user's file at the target and then, as NFS or FUSE does, refuses
// RENAME_NOREPLACE: the target appears between the check and the naming.
int TakenThenRefused(int, const char*, int to_folder, const char* to, unsigned) {
  const int planted = ::openat(to_folder, to, O_WRONLY | O_CREAT | O_EXCL, 0600);
  if (planted >= 0) {
    WriteAll(planted, "the user's", 10);
    ::close(planted);
  }
  errno = EINVAL;
  return -1;
}
// A kernel without renameat2 at all.
int UnknownCall(int, const char*, int, const char*, unsigned) {
  errno = ENOSYS;
  return -1;
}

// Where the file system refuses RENAME_NOREPLACE but makes links (bindfs, a real FUSE file
// system), a never-replacing placing names the file by a link and removes the temporary's name:
// done where nothing is, EEXIST where the user's file came first, which stays; nothing else is
// left beside it, and a placed file's folder was synced. A kernel without renameat2 goes the same
// way.
TEST(PlaceFileTest, WithoutRenameNoReplaceALinkNamesTheFileAndNeverReplaces) {
  Mounted view(BindView{});
  SKIP_UNLESS_MOUNTED(view);
  const std::string& folder = view.Point();
  {
    // The file system itself refuses: the link is the way taken.
    const std::string probe = view.Point() + "/probe";
    std::ofstream(probe) << "x";
    ASSERT_NE(
        ::renameat2(AT_FDCWD, probe.c_str(), AT_FDCWD, (probe + "2").c_str(), RENAME_NOREPLACE), 0);
    ASSERT_EQ(errno, EINVAL);
    fs::remove(probe);
  }
  struct Refusal {
    const char* what;
    decltype(PlaceCalls::renameat2) renameat2;  // nullptr: the file system's own
    bool raced;
  };
  const std::vector<Refusal> refusals = {
      {"refused by the file system", nullptr, false},
      {"no renameat2 in the kernel", &UnknownCall, false},
      {"the user's file came first", &TakenThenRefused, true},
  };
  for (const Refusal& refusal : refusals) {
    for (const bool move : {false, true}) {
      SCOPED_TRACE(std::string(move ? "a move, " : "a placing, ") + refusal.what);
      const bool raced = refusal.raced;
      for (const auto& entry : fs::directory_iterator(folder)) fs::remove(entry.path());
      const std::string target = folder + "/flag";
      if (move) std::ofstream(folder + "/theirs") << "new";
      CountSyncsOf(folder);
      PlaceCalls calls = SystemPlaceCalls();
      calls.fsync = &CountingSync;
      if (refusal.renameat2) calls.renameat2 = refusal.renameat2;

      const int error =
          move ? MoveIntoPlace(folder + "/theirs", target, calls)
               : Place(target, "new", {.placing = Placing::kWhereNothing, .calls = calls});
      if (raced) {
        EXPECT_EQ(error, EEXIST);
        EXPECT_EQ(Bytes(target), "the user's");
        EXPECT_EQ(g_folder_syncs.load(), 0);
        const std::vector<std::string> left =
            move ? std::vector<std::string>{"flag", "theirs"} : std::vector<std::string>{"flag"};
        EXPECT_EQ(NamesIn(folder), left);
      } else {
        EXPECT_EQ(error, 0) << std::strerror(error);
        EXPECT_EQ(Bytes(target), "new");
        EXPECT_EQ(g_folder_syncs.load(), 1);
        EXPECT_EQ(NamesIn(folder), std::vector<std::string>{"flag"});
        struct stat placed {};
        ASSERT_EQ(::stat(target.c_str(), &placed), 0);
        EXPECT_EQ(placed.st_nlink, 1u) << "the temporary's name is gone";
      }
    }
  }
}

// Links of every file refused with EPERM, as a file system that makes no links answers.
int RefuseEveryLink(int, const char*, int, const char*, int) {
  errno = EPERM;
  return -1;
}
// Links of the file named "theirs" alone refused with EPERM, as for a file of its own kind.
int RefuseLinksOfTheirs(int from_folder, const char* from, int to_folder, const char* to,
                        int flags) {
  if (std::string_view(from) == "theirs") {
    errno = EPERM;
    return -1;
  }
  return ::linkat(from_folder, from, to_folder, to, flags);
}

// Sets or clears the file's immutable flag; false where the file system has none.
bool SetImmutable(const std::string& path, bool on) {
  const FileDescriptor file(::open(path.c_str(), O_RDONLY));
  int flags = 0;
  if (!file.IsValid() || ::ioctl(file.Get(), FS_IOC_GETFLAGS, &flags) != 0) return false;
  flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
  return ::ioctl(file.Get(), FS_IOC_SETFLAGS, &flags) == 0;
}

// In a child that is root of a user namespace of its own mapping only this user, where the
// file's owner (another user) has no id: MoveIntoPlace's result, or 200 where no such namespace
// can be made. A bare clone: the fork handlers would start threads, and a process of more than
// one thread cannot enter a user namespace.
int MoveAsRootOfANamespace(const std::string& from, const std::string& to, PlaceCalls calls) {
  const std::string uid = std::to_string(::geteuid());
  const std::string gid = std::to_string(::getegid());
  std::fflush(nullptr);
  const long child = ::syscall(SYS_clone, CLONE_NEWUSER | SIGCHLD, nullptr, nullptr, nullptr, 0);
  if (child < 0) return 200;
  if (child == 0) {
    const auto write = [](const char* path, const std::string& text) {
      const int fd = ::open(path, O_WRONLY);
      const bool done =
          fd >= 0 && ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
      if (fd >= 0) ::close(fd);
      return done;
    };
    if (!write("/proc/self/uid_map", "0 " + uid + " 1") || !write("/proc/self/setgroups", "deny") ||
        !write("/proc/self/gid_map", "0 " + gid + " 1")) {
      ::_exit(200);
    }
    ::_exit(MoveIntoPlace(from, to, calls));
  }
  int status = 0;
  ::waitpid(static_cast<pid_t>(child), &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Where renameat2 cannot refuse to replace, EPERM from the link is "not supported" only where
// the folder is shown to make no links at all; a refusal to link this one file (immutable, its
// owner not mapped here) is told as it came. Either way nothing is named at the target, the file
// stays where it was, and no probe of the folder is left.
TEST(PlaceFileTest, ARefusedLinkIsUnsupportedOnlyWhereTheFolderMakesNoLinksAtAll) {
  enum class Kind { kEveryLinkRefused, kTheirsRefused, kImmutable, kOwnerNotMapped };
  struct Case {
    const char* what;
    Kind kind;
    int error;
  };
  const std::vector<Case> cases = {
      {"every link refused", Kind::kEveryLinkRefused, EOPNOTSUPP},
      {"links of this file refused", Kind::kTheirsRefused, EPERM},
      {"an immutable file", Kind::kImmutable, EPERM},
      {"an owner without an id in the user namespace", Kind::kOwnerNotMapped, EPERM},
  };
  std::string skipped;
  for (const bool unnamed_probe : {true, false}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (unnamed_probe ? "" : ", no unnamed files"));
      TempDir dir;
      const std::string theirs = dir.Write("theirs", "taken over");
      PlaceCalls calls = unnamed_probe ? SystemPlaceCalls() : NamedOnlyPlaceCalls();
      calls.renameat2 = &UnknownCall;
      if (c.kind == Kind::kEveryLinkRefused) calls.linkat = &RefuseEveryLink;
      if (c.kind == Kind::kTheirsRefused) calls.linkat = &RefuseLinksOfTheirs;
      if (c.kind == Kind::kImmutable && !SetImmutable(theirs, true)) {
        skipped += std::string(" no immutable files here: ") + std::strerror(errno) + ";";
        continue;
      }
      int error = 0;
      if (c.kind == Kind::kOwnerNotMapped) {
        if (::chown(theirs.c_str(), ::geteuid() + 4242, ::getegid() + 4242) != 0) {
          skipped +=
              std::string(" cannot give a file to another user: ") + std::strerror(errno) + ";";
          continue;
        }
        error = MoveAsRootOfANamespace(theirs, dir / "mine", calls);
        if (error == 200) {
          skipped += " no user namespace can be made here;";
          continue;
        }
      } else {
        error = MoveIntoPlace(theirs, dir / "mine", calls);
      }
      if (c.kind == Kind::kImmutable) SetImmutable(theirs, false);
      EXPECT_EQ(error, c.error) << std::strerror(error);
      EXPECT_EQ(NamesIn(dir.Path()), std::vector<std::string>{"theirs"});
      EXPECT_EQ(Bytes(theirs), "taken over");
    }
  }
  // A placing's temporary is this run's own, made in the target's folder: a refusal to link it
  // is the file system's.
  for (const bool unnamed : {true, false}) {
    SCOPED_TRACE(unnamed ? "a placing, unnamed" : "a placing, named");
    TempDir dir;
    PlaceCalls calls = unnamed ? SystemPlaceCalls() : NamedOnlyPlaceCalls();
    calls.renameat2 = &UnknownCall;
    calls.linkat = &RefuseEveryLink;
    EXPECT_EQ(Place(dir / "place", "new", {.placing = Placing::kWhereNothing, .calls = calls}),
              EOPNOTSUPP);
    EXPECT_EQ(NamesIn(dir.Path()), std::vector<std::string>{});
  }
  if (!skipped.empty()) GTEST_SKIP() << "the real refusals were not all shown:" << skipped;
}

// A removal of the old name that fails with EIO.
int FailingRemoval(int, const char*, int) {
  errno = EIO;
  return -1;
}

// Where the link named the file but the temporary's name cannot go at once, the placing is done
// and the name goes with the placing's end; a move is done or not at all: its new name goes
// again, and the error is told.
TEST(PlaceFileTest, AnOldNameThatCannotGoAfterTheLinkIsNotLeftBeside) {
  for (const bool unnamed : {true, false}) {
    SCOPED_TRACE(unnamed ? "unnamed" : "named");
    TempDir dir;
    PlaceCalls calls = unnamed ? SystemPlaceCalls() : NamedOnlyPlaceCalls();
    calls.renameat2 = &UnknownCall;
    calls.unlinkat = &FailingRemoval;
    {
      PlaceFile file(dir / "place", {.placing = Placing::kWhereNothing, .calls = calls});
      ASSERT_EQ(file.Open(), 0);
      ASSERT_TRUE(WriteAll(file.Descriptor(), "new", 3));
      EXPECT_EQ(file.Commit(), 0);
      EXPECT_EQ(Bytes(dir / "place"), "new");
    }
    EXPECT_EQ(NamesIn(dir.Path()), std::vector<std::string>{"place"});
    struct stat placed {};
    ASSERT_EQ(::stat((dir / "place").c_str(), &placed), 0);
    EXPECT_EQ(placed.st_nlink, 1u);
  }
  TempDir dir;
  dir.Write("theirs", "taken over");
  PlaceCalls calls = SystemPlaceCalls();
  calls.renameat2 = &UnknownCall;
  calls.unlinkat = &FailingRemoval;
  EXPECT_EQ(MoveIntoPlace(dir / "theirs", dir / "mine", calls), EIO);
  EXPECT_EQ(NamesIn(dir.Path()), std::vector<std::string>{"theirs"});
  struct stat kept {};
  ASSERT_EQ(::stat((dir / "theirs").c_str(), &kept), 0);
  EXPECT_EQ(kept.st_nlink, 1u);
}

// A child that lives until it is killed: a live maker.
pid_t StartSleeper() {
  const pid_t pid = ::fork();
  if (pid == 0) {
    for (;;) ::pause();
  }
  return pid;
}

// A child that holds a read lock on a byte of the file until it is killed.
pid_t HoldRecordLock(const std::string& path) {
  int ready[2];
  if (::pipe(ready) != 0) return -1;
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int fd = ::open(path.c_str(), O_RDONLY);
    struct flock record {};
    record.l_type = F_RDLCK;
    record.l_whence = SEEK_SET;
    record.l_start = 3;
    record.l_len = 1;
    const char locked = ::fcntl(fd, F_SETLK, &record) == 0 ? 'y' : 'n';
    [[maybe_unused]] const ssize_t told = ::write(ready[1], &locked, 1);
    for (;;) ::pause();
  }
  ::close(ready[1]);
  char locked = 0;
  const ssize_t got = ::read(ready[0], &locked, 1);
  ::close(ready[0]);
  return got == 1 && locked == 'y' ? pid : -1;
}

// A sweep takes a name of the mark only when its maker is provably gone and nobody holds or
// links the file; the user's files of any name, a FIFO or a link of the mark stay.
TEST(PlaceFileTest, ASweepTakesOnlyAGoneMakersUnheldUnlinkedTemporaries) {
  TempDir dir;
  const pid_t self = ::getpid();
  const std::string gone =  // this pid with another start: the process that made it is no more
      std::to_string(self) + "-" + std::to_string(ProcessStartTime(self) + 1);
  const pid_t sleeper = StartSleeper();
  ASSERT_GT(sleeper, 0);
  ASSERT_TRUE(testing_support::Eventually([&] { return ProcessStartTime(sleeper) != 0; }));
  const std::string living =
      std::to_string(sleeper) + "-" + std::to_string(ProcessStartTime(sleeper));
  const std::string mark = ".place.web-installer-";

  dir.Write(mark + gone + "-Dead00", "a killed run's");
  dir.Write(mark + gone + "-Linkd0", "linked by the user");
  ASSERT_EQ(::link((dir / (mark + gone + "-Linkd0")).c_str(), (dir / "my-copy").c_str()), 0);
  dir.Write(mark + gone + "-Flock0", "held by flock");
  dir.Write(mark + gone + "-Fcntl0", "held by a record lock");
  dir.Write(mark + gone + "-Ofd000", "held by an open-file lock");
  dir.Write(mark + living + "-Alive0", "a live maker's");
  dir.Write(mark + "Older0", "an older run's, made since the machine started");
  ASSERT_EQ(::mkfifo((dir / (mark + gone + "-Fifo00")).c_str(), 0600), 0);
  ASSERT_EQ(::symlink((dir / "my-copy").c_str(), (dir / (mark + gone + "-Link00")).c_str()), 0);
  for (const char* user : {".place.ABCDEF", "place.tmp-abcdef", ".place.web-installer"}) {
    dir.Write(user, "the user's");
  }
  const FileDescriptor flocked(::open((dir / (mark + gone + "-Flock0")).c_str(), O_RDONLY));
  ASSERT_EQ(::flock(flocked.Get(), LOCK_SH), 0);
  // A record lock of another process (one of this process would go with the sweep's close).
  const pid_t locker = HoldRecordLock(dir / (mark + gone + "-Fcntl0"));
  ASSERT_GT(locker, 0);
  struct flock record {};
  record.l_type = F_RDLCK;
  record.l_whence = SEEK_SET;
  record.l_start = 3;
  record.l_len = 1;
  const FileDescriptor described(::open((dir / (mark + gone + "-Ofd000")).c_str(), O_RDWR));
  ASSERT_EQ(::fcntl(described.Get(), F_OFD_SETLK, &record), 0);
  const std::vector<std::string> before = NamesIn(dir.Path());

  const FileDescriptor folder(::open(dir.Path().c_str(), O_RDONLY | O_DIRECTORY));
  EXPECT_EQ(RemoveLeftTemporaries(folder.Get(), "place"),
            std::vector<std::string>{mark + gone + "-Dead00"});
  std::vector<std::string> kept = before;
  std::erase(kept, mark + gone + "-Dead00");
  EXPECT_EQ(NamesIn(dir.Path()), kept);

  // Once the maker and the lock's holder are gone (and reaped), their unheld files go.
  for (const pid_t child : {sleeper, locker}) {
    ::kill(child, SIGKILL);
    ASSERT_EQ(::waitpid(child, nullptr, 0), child);
  }
  std::vector<std::string> removed = RemoveLeftTemporaries(folder.Get(), "place");
  std::sort(removed.begin(), removed.end());
  std::vector<std::string> expected = {mark + gone + "-Fcntl0", mark + living + "-Alive0"};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(removed, expected);
}

// An unlinkat that kills its process: a run that ends between a never-replacing link and the
// removal of its temporary's name.
int KilledBeforeTheRemoval(int, const char*, int) {
  ::raise(SIGKILL);
  return -1;
}

// The next placing's sweep takes the name that a run killed between the link and the removal left
// as the target's second link; the target keeps the file that run placed. (An unnamed file is
// linked at the target itself and has no other name to leave.)
TEST(PlaceFileTest, ANameLeftByAnEndBetweenTheLinkAndItsRemovalIsSweptByTheNextPlacing) {
  {
    TempDir dir;
    const std::string target = dir / "place";
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
      PlaceCalls calls = NamedOnlyPlaceCalls();
      calls.renameat2 = &UnknownCall;
      calls.unlinkat = &KilledBeforeTheRemoval;
      ::_exit(Place(target, "new", {.placing = Placing::kWhereNothing, .calls = calls}));
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    const std::vector<std::string> left = NamesIn(dir.Path());
    ASSERT_EQ(left.size(), 2u);
    ASSERT_EQ(left[1], "place");
    struct stat placed {};
    ASSERT_EQ(::stat(target.c_str(), &placed), 0);
    ASSERT_EQ(placed.st_nlink, 2u) << "the end left one file with two names";

    PlaceFile next(target);
    ASSERT_EQ(next.Open(), 0);
    EXPECT_EQ(next.Swept(), std::vector<std::string>{left[0]});
    EXPECT_EQ(NamesIn(dir.Path()), std::vector<std::string>{"place"});
    EXPECT_EQ(Bytes(target), "new");
    ASSERT_EQ(::stat(target.c_str(), &placed), 0);
    EXPECT_EQ(placed.st_nlink, 1u);
  }
}

// A second link lets a name of the mark go only where it is the target's own name, the maker is
// gone and nobody holds the file; the file placed stays in every case.
TEST(PlaceFileTest, ASweepTakesATemporaryLinkedOnlyToTheTargetAndNoOtherLinkedOne) {
  const pid_t self = ::getpid();
  const std::string gone = ".place.web-installer-" + std::to_string(self) + "-" +
                           std::to_string(ProcessStartTime(self) + 1) + "-Gone00";
  const pid_t sleeper = StartSleeper();
  ASSERT_GT(sleeper, 0);
  ASSERT_TRUE(testing_support::Eventually([&] { return ProcessStartTime(sleeper) != 0; }));
  const std::string living = ".place.web-installer-" + std::to_string(sleeper) + "-" +
                             std::to_string(ProcessStartTime(sleeper)) + "-Alive0";
  struct Case {
    const char* what;
    std::string name;  // linked to the file named `linked_to`
    const char* linked_to;
    const char* copy;  // a third name of the user's, or nullptr
    bool held;         // flock taken by this process
    bool swept;
  };
  const std::vector<Case> cases = {
      {"a gone maker's, the target's second name", gone, "place", nullptr, false, true},
      {"a gone maker's, also linked by the user", gone, "place", "my-copy", false, false},
      {"a gone maker's, linked to another file", gone, "other", nullptr, false, false},
      {"a live maker's, the target's second name", living, "place", nullptr, false, false},
      {"a gone maker's, the target's second name, held", gone, "place", nullptr, true, false},
      {"the user's name of the target", ".place.backup", "place", nullptr, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    dir.Write("place", "placed");
    dir.Write("other", "the user's");
    ASSERT_EQ(::link((dir / c.linked_to).c_str(), (dir / c.name).c_str()), 0);
    if (c.copy) {
      ASSERT_EQ(::link((dir / c.name).c_str(), (dir / c.copy).c_str()), 0);
    }
    const FileDescriptor holder(::open((dir / c.name).c_str(), O_RDONLY));
    if (c.held) {
      ASSERT_EQ(::flock(holder.Get(), LOCK_SH), 0);
    }
    std::vector<std::string> kept = NamesIn(dir.Path());

    PlaceFile next(dir / "place");
    ASSERT_EQ(next.Open(), 0);
    EXPECT_EQ(next.Swept(),
              c.swept ? std::vector<std::string>{c.name} : std::vector<std::string>{});
    if (c.swept) std::erase(kept, c.name);
    EXPECT_EQ(NamesIn(dir.Path()), kept);
    EXPECT_EQ(Bytes(dir / "place"), "placed");
    EXPECT_EQ(Bytes(dir / "other"), "the user's");
  }
  ::kill(sleeper, SIGKILL);
  ASSERT_EQ(::waitpid(sleeper, nullptr, 0), sleeper);
}

// Where a claim by another thread falls: before the temporary is made, or while it is written.
enum class ClaimAt { kBeforeOpen, kBeforeCommit };

// In a forked child: one thread places a file (unnamed or named), the other claims the end and
// ends the process once the placing thread waits at the gate. Nothing may be left in the folder.
int PlaceAgainstAClaim(const std::string& target, bool unnamed, ClaimAt at) {
  std::fflush(nullptr);
  const pid_t child = ::fork();
  if (child != 0) {
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  std::atomic<pid_t> placer{0};
  std::atomic<bool> written{false};
  std::atomic<bool> claimed{false};
  std::thread([&] {
    placer = static_cast<pid_t>(::syscall(SYS_gettid));
    while (at == ClaimAt::kBeforeOpen && !claimed) std::this_thread::yield();
    PlaceFile file(target, {.calls = unnamed ? SystemPlaceCalls() : NamedOnlyPlaceCalls()});
    if (file.Open() != 0) ::_exit(3);
    WriteAll(file.Descriptor(), "new", 3);
    written = true;
    while (!claimed) std::this_thread::yield();
    file.Commit();
    ::_exit(4);  // placed after the claim
  }).detach();
  if (at == ClaimAt::kBeforeCommit && !testing_support::Eventually([&] { return written.load(); }))
    ::_exit(90);
  if (!ClaimExit()) ::_exit(5);
  claimed = true;
  if (!testing_support::Eventually(
          [&] { return placer != 0 && testing_support::ThreadBlocked(placer); })) {
    ::_exit(90);
  }
  QuickExit(143);
}

TEST(PlaceFileTest, AfterAnotherThreadClaimsTheEndNothingIsLeftInThePlace) {
  for (const bool unnamed : {true, false}) {
    for (const ClaimAt at : {ClaimAt::kBeforeOpen, ClaimAt::kBeforeCommit}) {
      SCOPED_TRACE(std::string(unnamed ? "unnamed" : "named") + (at == ClaimAt::kBeforeOpen
                                                                     ? ", claimed before the making"
                                                                     : ", claimed while written"));
      TempDir dir;
      dir.Write("place", "old");
      EXPECT_EQ(PlaceAgainstAClaim(dir / "place", unnamed, at), 143);
      EXPECT_EQ(NamesIn(dir.Path()), std::vector<std::string>{"place"});
      EXPECT_EQ(Bytes(dir / "place"), "old");
    }
  }
}

}  // namespace
}  // namespace quor
