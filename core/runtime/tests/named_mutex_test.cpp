// Tests of the named mutex with real processes (holders that exit, are killed or keep the lock),
// of planted links and foreign files at the lock file's name, and of semaphore names.
#include "core/runtime/named_mutex.h"

#include <fcntl.h>
#include <semaphore.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <boost/filesystem.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "core/runtime/shared_memory.h"
#include "core/runtime/tests/child_test_support.h"
#include "core/text/encoding.h"
#include "core/text/exception.h"
#include "gtest/gtest.h"

namespace fs = boost::filesystem;
using quor::LockScope;
using quor::NamedMutex;

namespace {

// Runs a command line through the shell and returns what it wrote to standard output. The exit
// status is dropped, so a failing command shows up as empty or short text in the caller's
// comparison. Trailing newlines are removed, which lets the result of stat be compared with a
// plain string.
std::string RunShell(const std::string& command) {
  std::string out;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
    ::pclose(pipe);
  }
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// A name no other test run uses at the same time.
std::wstring UniqueName(const std::wstring& stem) {
  // The process id keeps parallel runs apart, and the clock count keeps apart the names that one
  // process makes for different tests with the same stem.
  return stem + L"_" + std::to_wstring(::getpid()) + L"_" +
         std::to_wstring(std::chrono::steady_clock::now().time_since_epoch().count());
}

// Works out the expected path without asking the mutex for it. Slashes become underscores so that
// the name stays one path component: "sem/x_7_9" gives "mt_sem_x_7_9" in the directory of the
// scope.
std::string LockFile(const std::wstring& name, LockScope scope = LockScope::kUser) {
  std::wstring file = name;
  for (auto& c : file)
    if (c == L'/') c = L'_';
  return NamedMutex::LockDirectory(scope) + "/mt_" + fs::path(file).string();
}

// A child process that takes the mutex and keeps it until it is told to let go or is killed.
class Holder {
 public:
  // Returns after the child has reported, so a test needs no sleep: Holding() already tells
  // whether the child has the mutex or failed to get it.
  Holder(const std::wstring& name, bool use_semaphore, LockScope scope = LockScope::kUser) {
    int ready[2], go[2];
    if (::pipe(ready) != 0 || ::pipe(go) != 0) std::abort();
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      ::close(go[1]);
      // The report stays 'F' until Create has returned, so an exception on the way sends 'F' from
      // the catch block and the child still exits normally.
      char c = 'F';
      try {
        auto owner = NamedMutex::Create(name, use_semaphore, -1, scope);
        c = 'L';
        (void)!::write(ready[1], &c, 1);
        (void)!::read(go[0], &c, 1);  // until the parent says so, or dies
      } catch (...) {
        (void)!::write(ready[1], &c, 1);
      }
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(go[0]);
    // No byte is ever written to this end. Closing it gives the child's read an end of file, and
    // that is the signal to let go. This works because the child closed its own copy after the
    // fork; otherwise its read would block for good.
    go_ = go[1];
    char c = 0;
    // A child that dies before reporting makes read return 0, since the parent has closed its copy
    // of the write end. That leaves ok_ false instead of hanging the test.
    ok_ = ::read(ready[0], &c, 1) == 1 && c == 'L';
    ::close(ready[0]);
  }
  // After Release or Kill, pid_ is -1 and nothing more is done. The check matters: kill with -1
  // would signal every process this user may signal, and go_ would be closed twice.
  ~Holder() {
    if (pid_ > 0) Kill();
  }
  bool Holding() const { return ok_; }
  // Lets go the ordinary way: the owner is destroyed and the child exits.
  void Release() {
    ::close(go_);
    // Waiting here means that the child's owner has been destroyed and the process is gone when
    // Release returns, so the caller can check the lock file right away.
    Reap();
  }
  // SIGKILL cannot be caught, so the owner's destructor never runs in the child. The kernel drops
  // the file lock with the process, but the lock file and the state of the semaphore stay as they
  // were.
  void Kill() {
    ::kill(pid_, SIGKILL);
    ::close(go_);
    Reap();
  }

 private:
  // Collects the exited child so that it does not remain a zombie, then marks the object as having
  // no child.
  void Reap() {
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
  }
  pid_t pid_ = -1;
  int go_ = -1;
  bool ok_ = false;
};

// Turns a thrown quor::Exception into its text for comparison. The marker for a normal return
// makes a missing exception fail with a readable message; exceptions of other types pass through
// to the test framework.
std::wstring Details(const std::function<void()>& body) {
  try {
    body();
  } catch (const quor::Exception& e) {
    return e.Details();
  }
  return L"<no exception>";
}

// The three calls report the same busy mutex in their own ways: a null pointer, an empty optional
// and an exception text. None of them may wait, because the holder lets go only further down.
TEST(NamedMutexProcesses, BusyMutexFailsAtOnceWithTimeoutZero) {
  const std::wstring name = UniqueName(L"busy");
  Holder holder(name, false);
  ASSERT_TRUE(holder.Holding());

  EXPECT_EQ(NamedMutex::TryCreate(name, false, 0), nullptr);
  EXPECT_FALSE(NamedMutex::TryCreateOptional(name).has_value());
  EXPECT_EQ(Details([&] { NamedMutex::Create(name, 0); }),
            L"Не удалось создать мьютекс с именем \"" + name + L"\". timeout was reached");

  holder.Release();
  auto owner = NamedMutex::TryCreateOptional(name);
  // Must stop the test on failure, because the next line dereferences the optional.
  ASSERT_TRUE(owner.has_value());
  EXPECT_NE(owner->get(), nullptr);
}

// A wait with a timeout throws when the holder keeps the mutex, and while it has time left it
// takes the mutex the holder releases (the release comes a little later, so a wait that gave up
// early, a unit taken wrongly, would throw instead).
TEST(NamedMutexProcesses, ATimedWaitThrowsOnlyWhenTheHolderKeepsTheMutex) {
  const std::wstring name = UniqueName(L"slow");
  Holder holder(name, false);
  ASSERT_TRUE(holder.Holding());
  EXPECT_EQ(Details([&] { NamedMutex::Create(name, false, 500); }),
            L"Не удалось создать мьютекс с именем \"" + name + L"\". timeout was reached");

  // Set before Release, not after it. The waiter can get the mutex before Release has returned, so
  // a flag set later could still be false when the waiter checks it.
  std::atomic<bool> released{false};
  std::thread releaser([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    released = true;
    holder.Release();
  });
  std::unique_ptr<NamedMutex> owner;
  // Ten minutes is far more than the 300 ms delay, so a slow machine does not turn into a timeout.
  // The checks up to the join are EXPECT ones: leaving the test with the thread still joinable
  // would end the process.
  EXPECT_NO_THROW(owner = NamedMutex::Create(name, false, 600000));
  EXPECT_TRUE(released.load());
  EXPECT_NE(owner, nullptr);
  releaser.join();
}

TEST(NamedMutexProcesses, KilledHolderFreesTheMutexForAWaiter) {
  const std::wstring name = UniqueName(L"killed");
  Holder holder(name, false);
  ASSERT_TRUE(holder.Holding());
  std::unique_ptr<NamedMutex> waited;
  // The waiter may already be blocked when the holder is killed, or may start only afterwards.
  // Both orders have to end with the waiter owning the mutex, so no synchronisation is needed
  // here.
  std::thread waiter([&] { waited = NamedMutex::Create(name); });
  holder.Kill();
  // The join also makes the thread's write to waited visible before it is read below.
  waiter.join();
  EXPECT_NE(waited, nullptr);
  // And it is really held now.
  EXPECT_EQ(NamedMutex::TryCreate(name, false, 0), nullptr);
}

TEST(NamedMutexProcesses, SemaphoreRevealsAHolderThatDied) {
  const std::wstring name = UniqueName(L"sem/x");
  // Needed for the cleanup at the end: a named semaphore outlives the processes that used it until
  // it is unlinked.
  const std::string semaphore = NamedMutex::SemaphoreName(name);
  {
    Holder holder(name, true);
    ASSERT_TRUE(holder.Holding());
    holder.Kill();
  }
  {
    // A timeout of 0 is enough, because Kill has waited for the child and its file lock is gone by
    // now. The semaphore is what still tells that the last holder did not let go in the ordinary
    // way.
    auto owner = NamedMutex::Create(name, true, 0);
    EXPECT_EQ(owner->TakenOver(), 1);
  }
  {
    // The takeover is reported once. The owner in the block above was destroyed normally, so this
    // one finds nothing left behind.
    auto owner = NamedMutex::Create(name, true, 0);
    EXPECT_EQ(owner->TakenOver(), 0);
  }
  {
    Holder holder(name, true);
    ASSERT_TRUE(holder.Holding());
    holder.Release();
  }
  // The temporary owner lives until the end of this statement, so the mutex is released before the
  // semaphore is unlinked.
  EXPECT_EQ(NamedMutex::Create(name, true, 0)->TakenOver(), 0);
  ::sem_unlink(semaphore.c_str());
}

TEST(NamedMutexInProcess, OwnersOfOneNameExcludeEachOther) {
  const std::wstring name = UniqueName(L"local");
  auto first = NamedMutex::TryCreateOptional(name);
  ASSERT_TRUE(first.has_value());
  EXPECT_FALSE(NamedMutex::TryCreateOptional(name).has_value());
  // A timed wait in the same thread also fails: the mutex is not recursive, and waiting does not
  // help while first is alive.
  EXPECT_FALSE(NamedMutex::TryCreateOptional(name, 30).has_value());
  first.reset();
  first.reset();  // releasing an empty owner does nothing
  auto again = NamedMutex::TryCreateOptional(name);
  ASSERT_TRUE(again.has_value());
  auto moved = std::move(*again);  // an owner moved out keeps the mutex
  // The optional still has a value here, an owner that was moved from. Destroying it must not
  // release the mutex, which the next check confirms.
  again.reset();
  EXPECT_FALSE(NamedMutex::TryCreateOptional(name).has_value());
  moved.reset();
  EXPECT_TRUE(NamedMutex::TryCreateOptional(name).has_value());
}

TEST(NamedMutexFiles, LockFileNamesAndModes) {
  const std::wstring stem = UniqueName(L"a");
  const std::wstring name = stem + L"/b";
  auto owner = NamedMutex::Create(name, 0);
  const std::string file = LockFile(name);
  EXPECT_EQ(file, NamedMutex::LockDirectory() + "/mt_" + fs::path(stem).string() + "_b");
  // For a file of length zero stat prints "regular empty file", so this also checks that nothing
  // is written into the lock file.
  EXPECT_EQ(RunShell("stat -c '%F %a %u' '" + file + "'"),
            "regular empty file 644 " + std::to_string(::geteuid()));
  EXPECT_EQ(RunShell("stat -c '%F %a %u' '" + NamedMutex::LockDirectory() + "'"),
            "directory 700 " + std::to_string(::geteuid()));
  EXPECT_EQ(NamedMutex::LockDirectory(LockScope::kShared), "/tmp/.quor_mtx");

  // The per-user owner of the same name is still alive, and a timeout of 0 would throw if the two
  // scopes excluded each other. They lock files in different directories.
  auto shared = NamedMutex::Create(name, false, 0, LockScope::kShared);
  // Everybody may create files here, while the sticky bit keeps users from removing or renaming
  // the files of others.
  EXPECT_EQ(RunShell("stat -c '%a' '" + NamedMutex::LockDirectory(LockScope::kShared) + "'"),
            "1777");
  EXPECT_TRUE(fs::is_regular_file(LockFile(name, LockScope::kShared)));
}

// Forks; the child runs `body` and ends with its result as exit code.
int InChild(const std::function<int()>& body) {
  // Text still waiting in the stdio buffers would be copied into the child and printed a second
  // time if the child flushed its output.
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  // _exit runs no destructors and no exit handlers, so owners the child inherited are left alone
  // unless the body releases them itself, and the child does not go on with the remaining tests.
  if (pid == 0) ::_exit(body());
  int status = 0;
  ::waitpid(pid, &status, 0);
  // -1 stands for a child ended by a signal. It cannot be confused with a result of the body,
  // because exit codes lie between 0 and 255.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Goes through the ways a hold can end, in both scopes: destruction in this process, an ordinary
// release in another process, and a kill, where the file stays until the next owner releases.
TEST(NamedMutexFiles, LockFilesLiveOnlyWhileHeld) {
  for (LockScope scope : {LockScope::kUser, LockScope::kShared}) {
    const std::wstring name = UniqueName(L"removed");
    const std::string file = LockFile(name, scope);
    {
      auto owner = NamedMutex::Create(name, false, 0, scope);
      EXPECT_TRUE(fs::is_regular_file(file));
      // A forked child shares the lock; its copy of the owner must not remove the file.
      EXPECT_EQ(InChild([&] {
                  // The move changes the child's copy of memory only, so owner stays set in the
                  // parent. The reset has to be explicit, since _exit would skip the destructor
                  // that this check is about.
                  auto inherited = std::move(owner);
                  inherited.reset();
                  return 0;
                }),
                0);
      EXPECT_TRUE(fs::is_regular_file(file));
    }
    EXPECT_FALSE(fs::exists(file));

    // With the semaphore, and from another process that lets go the ordinary way.
    {
      Holder holder(name, true, scope);
      ASSERT_TRUE(holder.Holding());
      EXPECT_TRUE(fs::is_regular_file(file));
      holder.Release();
    }
    EXPECT_FALSE(fs::exists(file));
    ::sem_unlink(NamedMutex::SemaphoreName(name).c_str());

    // A holder that is killed leaves its file; the next owner takes it over and removes it.
    {
      Holder holder(name, false, scope);
      ASSERT_TRUE(holder.Holding());
      holder.Kill();
    }
    EXPECT_TRUE(fs::is_regular_file(file));
    // With a timeout of 0 this throws if the leftover file alone counted as a held lock. The owner
    // is released at once, which removes the file.
    NamedMutex::Create(name, false, 0, scope).reset();
    EXPECT_FALSE(fs::exists(file));
  }
}

// True when some process waits in flock for the file's lock (a "->" line in /proc/locks).
bool SomebodyWaitsFor(const std::string& file) {
  struct stat st;
  if (::stat(file.c_str(), &st) != 0) return false;
  char id[64];
  // The inode is the last part of the "major:minor:inode" field, so the colon and the space bound
  // it: inode 12 gives ":12 ", which matches neither ":112 " nor ":123 ".
  std::snprintf(id, sizeof id, ":%lu ", static_cast<unsigned long>(st.st_ino));
  std::ifstream locks("/proc/locks");
  for (std::string line; std::getline(locks, line);) {
    // Both marks must be on one line, because the line of the current holder carries the same
    // inode without the arrow.
    if (line.find("->") != std::string::npos && line.find(id) != std::string::npos) return true;
  }
  return false;
}

// A file lock belongs to the opened file, not to its name. A waiter that accepted the lock on the
// removed file would exclude nobody, since the next caller would create and lock a new file under
// the same name.
TEST(NamedMutexProcesses, AWaiterOnARemovedFileDoesNotBecomeASecondOwner) {
  const std::wstring name = UniqueName(L"race");
  const std::string file = LockFile(name);
  auto first = NamedMutex::Create(name, 0);
  std::unique_ptr<NamedMutex> waited;
  std::thread waiter([&] { waited = NamedMutex::Create(name); });
  // The waiter sits in flock on the file the first owner is about to remove.
  for (int i = 0; i < 60000 && !SomebodyWaitsFor(file); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // Proves that the wait has really begun. Without it the waiter could start after the removal,
  // and the test would pass without touching the race.
  ASSERT_TRUE(SomebodyWaitsFor(file));
  first.reset();
  waiter.join();
  ASSERT_NE(waited, nullptr);
  // The waiter holds the file that the name shows now, so nobody else gets the mutex.
  EXPECT_TRUE(fs::is_regular_file(file));
  EXPECT_EQ(InChild([&] { return NamedMutex::TryCreate(name, false, 0) == nullptr ? 0 : 1; }), 0);
  EXPECT_EQ(NamedMutex::TryCreate(name, false, 0), nullptr);
  waited.reset();
  EXPECT_FALSE(fs::exists(file));
}

TEST(NamedMutexProcesses, BusyAndUnusableMutexesAreToldApart) {
  const std::wstring name = UniqueName(L"checked");
  {
    Holder holder(name, false);
    ASSERT_TRUE(holder.Holding());
    const NamedMutex::Attempt busy = NamedMutex::TryCreateChecked(name, 0);
    EXPECT_EQ(busy.owner, nullptr);
    EXPECT_TRUE(busy.busy);
    // The attempt carries the bare reason, without the sentence about the mutex name that Create
    // puts in front of it.
    EXPECT_EQ(busy.error, L"timeout was reached");
    const NamedMutex::Attempt waited = NamedMutex::TryCreateChecked(name, 30);
    EXPECT_TRUE(waited.busy);
  }
  // The holder was killed by its destructor at the end of the block above, so this attempt also
  // shows that a lock file left behind counts neither as busy nor as an error.
  NamedMutex::Attempt free = NamedMutex::TryCreateChecked(name, 0);
  EXPECT_NE(free.owner, nullptr);
  EXPECT_FALSE(free.busy);
  free.owner.reset();

  const std::wstring fifo = UniqueName(L"checked_fifo");
  NamedMutex::TryCreate(L"", false, 0);  // makes the directory
  ASSERT_EQ(::mkfifo(LockFile(fifo).c_str(), 0600), 0);
  // The wait without a limit must fail as well: a lock file that cannot be used is an error at
  // once, not something to wait for. A plain open of a FIFO for reading would block until a writer
  // came.
  for (int timeout : {0, -1}) {
    const NamedMutex::Attempt broken = NamedMutex::TryCreateChecked(fifo, timeout);
    EXPECT_EQ(broken.owner, nullptr);
    EXPECT_FALSE(broken.busy);
    EXPECT_EQ(broken.error,
              L"Error opening mutex file " + fs::path(LockFile(fifo)).wstring() +
                  L" : Operation not permitted (the lock file is not a regular file)");
  }
  fs::remove(LockFile(fifo));
}

TEST(NamedMutexFiles, PlantedLinksAndForeignFilesAreRefusedUntouched) {
  // mkdtemp writes the chosen letters over the X's in place, so the template has to be a writable
  // array and not a pointer to a literal.
  char dir_template[] = "/tmp/quor_victim_XXXXXX";
  const std::string dir = ::mkdtemp(dir_template);
  const std::string victim = dir + "/victim";
  // The temporary stream is closed at the end of the statement, so the file is complete before its
  // mode is changed.
  std::ofstream(victim) << "secret";
  ::chmod(victim.c_str(), 0600);

  for (LockScope scope : {LockScope::kUser, LockScope::kShared}) {
    NamedMutex::TryCreate(L"", false, 0, scope);  // makes the directory
    const std::wstring link_name = UniqueName(L"planted_link");
    // The link leads to an existing regular file, so an open that followed it would succeed. The
    // error below can therefore come only from refusing the link itself.
    fs::create_symlink(victim, LockFile(link_name, scope));
    const std::wstring text = Details([&] { NamedMutex::Create(link_name, false, 0, scope); });
    // rfind with start position 0 can match only at the very beginning, so this tests for a prefix
    // and does not search the rest of the text.
    EXPECT_EQ(text.rfind(L"Не удалось создать мьютекс с именем \"" + link_name +
                             L"\". Error opening mutex file ",
                         0),
              0u);
    EXPECT_NE(text.find(L" : Too many levels of symbolic links (the lock file is a symbolic link)"),
              std::wstring::npos)
        << text;
    // Lock files have mode 644, so a mode set through the link would show here.
    EXPECT_EQ(RunShell("stat -c '%a' '" + victim + "'"), "600");
    EXPECT_TRUE(fs::is_symlink(LockFile(link_name, scope)));
    fs::remove(LockFile(link_name, scope));

    // A file that belongs to somebody else (only root can give one away), and a FIFO that would
    // block a plain open. In the shared directory another user's lock file is the normal case
    // (see SharedDirectoryMadeByAnotherUserServesEveryone).
    if (::geteuid() == 0 && scope == LockScope::kUser) {
      const std::wstring foreign = UniqueName(L"foreign");
      // The stream creates the file with mode 0666 less the umask, so the 644 checked below
      // depends on a umask such as 022.
      std::ofstream(LockFile(foreign, scope)) << "";
      ASSERT_EQ(::chown(LockFile(foreign, scope).c_str(), 65534, 65534), 0);
      const NamedMutex::Attempt attempt = NamedMutex::TryCreateChecked(foreign, 0, scope);
      EXPECT_EQ(attempt.owner, nullptr);
      EXPECT_FALSE(attempt.busy);
      EXPECT_NE(
          attempt.error.find(L" : Operation not permitted (the lock file belongs to user 65534)"),
          std::wstring::npos)
          << attempt.error;
      EXPECT_EQ(RunShell("stat -c '%u %a' '" + LockFile(foreign, scope) + "'"), "65534 644");
      fs::remove(LockFile(foreign, scope));
    }

    const std::wstring fifo = UniqueName(L"fifo");
    ASSERT_EQ(::mkfifo(LockFile(fifo, scope).c_str(), 0666), 0);
    EXPECT_NE(Details([&] {
                NamedMutex::Create(fifo, false, -1, scope);
              }).find(L"Operation not permitted (the lock file is not a regular file)"),
              std::wstring::npos);
    fs::remove(LockFile(fifo, scope));
  }
  fs::remove_all(dir);
}

// The mutex the environment children take; other tests' children may use the same folders.
const std::string& ChildLockName() {
  // Made once per process, because each call of UniqueName gives another name. The parent must
  // know the exact name it handed to the children in order to look for their lock files.
  static const std::string name = fs::path(UniqueName(L"env_child")).string();
  return name;
}

// Runs this test binary again on one test, with extra variables: the lock directories are fixed
// once per process, so each environment needs a process of its own. $XDG_RUNTIME_DIR is unset
// unless the variables set it.
::testing::AssertionResult RunSelfWith(const std::string& test, const std::string& variables) {
  // The variables come after env and its assignments, so they may add assignments or start with a
  // command of their own, such as a second env or setpriv, which env then runs.
  return quor::testing_support::RunChildTests(
      test, "env -u XDG_RUNTIME_DIR QUOR_MTX_LOCK_NAME=" + ChildLockName() + " " + variables);
}

// Replaces every "{}" in the text.
std::string Fill(std::string text, const std::string& value) {
  // Each pass searches from the start, so the value must not contain "{}" itself or the loop would
  // not end. With the value "/b", "ln -s '{}.real' '{}'" becomes "ln -s '/b.real' '/b'".
  for (std::size_t at; (at = text.find("{}")) != std::string::npos;) text.replace(at, 2, value);
  return text;
}

TEST(NamedMutexFiles, LockDirectoryFromTheEnvironmentAndItsChecks) {
  char base_template[] = "/tmp/quor_mtxbase_XXXXXX";
  const std::string base = ::mkdtemp(base_template);
  const std::string uid = std::to_string(::geteuid());
  const std::string child = "NamedMutexEnvChild.*";

  // Without QUOR_K8S_HOST the folder in QUOR_MUTEXDIR is ignored and both directories stay under
  // /tmp.
  EXPECT_TRUE(RunSelfWith(child, "env -u QUOR_K8S_HOST QUOR_MUTEXDIR=" + base +
                                     " QUOR_MTX_EXPECT_SHARED=/tmp/.quor_mtx"
                                     " QUOR_MTX_EXPECT_USER=/tmp/.quor_mtx-" +
                                     uid));
  // The trailing slash is deliberate: the expected paths contain a single one, so the folder is
  // not simply joined with another slash.
  EXPECT_TRUE(RunSelfWith(
      child, "QUOR_K8S_HOST=node-1 QUOR_MUTEXDIR=" + base + "/ QUOR_MTX_EXPECT_SHARED=" + base +
                 "/.quor_mtx QUOR_MTX_EXPECT_USER=" + base + "/.quor_mtx-" + uid));
  // An empty QUOR_MUTEXDIR counts as not set and TMPDIR is used. No per-user directory is named
  // here, so the child skips that comparison.
  EXPECT_TRUE(RunSelfWith(child, "QUOR_K8S_HOST=node-1 QUOR_MUTEXDIR= TMPDIR=" + base +
                                     " QUOR_MTX_EXPECT_SHARED=" + base + "/.quor_mtx"));

  // A directory others can write to, somebody else's, a link or a FIFO in its place is not used,
  // and the error says what was found.
  const struct {
    const char* setup;
    const char* reason;
    bool needs_root;
  } cases[] = {
      {"mkdir -m 0777 '{}'",
       "Operation not permitted (the folder {} is open to other users, mode 0777)", false},
      {"mkdir -m 0700 '{}' && chown 65534 '{}'",
       "Operation not permitted (the folder {} belongs to user 65534)", true},
      {"mkdir -m 0700 '{}.real' && ln -s '{}.real' '{}'",
       "Too many levels of symbolic links (the folder {} is a symbolic link)", false},
      {"mkfifo '{}'", "Not a directory ({} is not a folder)", false},
  };
  for (const auto& c : cases) {
    if (c.needs_root && ::geteuid() != 0) continue;  // only root can give a folder away
    const std::string directory = base + "/.quor_mtx-" + uid;
    // The children above created a proper directory at this path, and each case leaves something
    // else there, so the place is cleared before the next setup.
    RunShell("rm -rf '" + directory + "' '" + directory + ".real'; " + Fill(c.setup, directory));
    EXPECT_TRUE(RunSelfWith(
        child, "QUOR_K8S_HOST=node-1 QUOR_MUTEXDIR=" + base + " QUOR_MTX_EXPECT_SHARED=" + base +
                   "/.quor_mtx" + " QUOR_MTX_EXPECT_REASON='" + Fill(c.reason, directory) + "'"))
        << c.setup;
    // Refusing the folder is not enough: no lock file may have been made in it, nor in the target
    // of the symbolic link.
    EXPECT_FALSE(fs::exists(directory + "/mt_" + ChildLockName()));
    EXPECT_FALSE(fs::exists(directory + ".real/mt_" + ChildLockName()));
  }
  fs::remove_all(base);
}

// The shared directory and a lock file left in it by another user (the first one to take a shared
// lock) do not keep root, or anybody, from the shared locks.
TEST(NamedMutexProcesses, SharedDirectoryMadeByAnotherUserServesEveryone) {
  ASSERT_EQ(::geteuid(), 0u)
      << "needs root to act as an unprivileged user, and the tests run as root";
  char base_template[] = "/tmp/quor_mtxshared_XXXXXX";
  const std::string base = ::mkdtemp(base_template);
  // mkdtemp makes the folder with mode 0700, which would keep the unprivileged user from creating
  // the shared directory inside it.
  ASSERT_EQ(::chmod(base.c_str(), 01777), 0);
  const std::string nobody = "setpriv --reuid=65534 --regid=65534 --clear-groups ";
  const std::string shared = base + "/.quor_mtx";
  RunShell(nobody + "mkdir -m 1777 '" + shared + "'");
  // Nobody holds a lock on this file, so it must not look busy to the child, which runs as root.
  RunShell(nobody + "touch '" + shared + "/mt_" + ChildLockName() + "'");  // a crashed holder's
  ASSERT_EQ(RunShell("stat -c '%u %a' '" + shared + "/mt_" + ChildLockName() + "'"), "65534 644");
  EXPECT_TRUE(RunSelfWith("NamedMutexSharedChild.*", "QUOR_K8S_HOST=node-1 QUOR_MUTEXDIR=" + base +
                                                         " QUOR_MTX_EXPECT_SHARED=" + shared));
  fs::remove_all(base);
}

TEST(NamedMutexSharedChild, TakesTheSharedLockAndExcludesOthers) {
  const char* shared = std::getenv("QUOR_MTX_EXPECT_SHARED");
  // These child tests are part of the same binary, so an ordinary run meets them too. A missing
  // variable tells that nobody prepared the environment for them.
  if (!shared) GTEST_SKIP() << "runs only as the child of the shared directory test";
  ASSERT_EQ(NamedMutex::LockDirectory(LockScope::kShared), shared);
  const std::wstring name = fs::path(std::getenv("QUOR_MTX_LOCK_NAME")).wstring();
  auto owner = NamedMutex::TryCreate(name, false, 0, LockScope::kShared);
  ASSERT_NE(owner, nullptr);
  EXPECT_EQ(InChild([&] {
              return NamedMutex::TryCreate(name, false, 0, LockScope::kShared) == nullptr ? 0 : 1;
            }),
            0);
}

TEST(NamedMutexFiles, RuntimeDirectoryOnlyWhenItIsPrivate) {
  char base_template[] = "/tmp/quor_xdg_XXXXXX";
  const std::string base = ::mkdtemp(base_template);
  const std::string run = base + "/run";
  const std::string fallback = "/tmp/.quor_mtx-" + std::to_string(::geteuid());
  // The first row is the good case, and the others each spoil one thing: group access, search
  // permission for others, the owner, a link, a relative path, or no folder at all.
  const struct {
    const char* setup;
    const char* xdg;
    std::string expected;
    bool needs_root;
  } cases[] = {
      {"mkdir -m 0700 '{}'", "{}", run + "/quor-locks", false},
      {"mkdir -m 0770 '{}'", "{}", fallback, false},
      {"mkdir -m 0701 '{}'", "{}", fallback, false},
      {"mkdir -m 0700 '{}' && chown 65534 '{}'", "{}", fallback, true},
      {"mkdir -m 0700 '{}.real' && ln -s '{}.real' '{}'", "{}", fallback, false},
      {"mkdir -m 0700 '{}'", "run", fallback, false},  // relative: not a place of its own
      {"true", "{}", fallback, false},                 // missing
  };
  for (const auto& c : cases) {
    if (c.needs_root && ::geteuid() != 0) continue;
    RunShell("rm -rf '" + run + "' '" + run + ".real'; " + Fill(c.setup, run));
    EXPECT_TRUE(RunSelfWith("NamedMutexEnvChild.*", "env -u QUOR_K8S_HOST XDG_RUNTIME_DIR='" +
                                                        Fill(c.xdg, run) +
                                                        "' QUOR_MTX_EXPECT_SHARED=/tmp/.quor_mtx"
                                                        " QUOR_MTX_EXPECT_USER=" +
                                                        c.expected))
        << c.setup << " " << c.xdg;
    // The fallback directory is the real one under /tmp and may hold the locks of other processes,
    // so only the file with this run's own name is checked.
    EXPECT_FALSE(fs::exists(c.expected + "/mt_" + ChildLockName()));  // removed at the end
  }
  fs::remove_all(base);
}

TEST(NamedMutexEnvChild, LockDirectoriesFollowTheEnvironment) {
  const char* shared = std::getenv("QUOR_MTX_EXPECT_SHARED");
  if (!shared) GTEST_SKIP() << "runs only as the child of the lock directory tests";
  const std::wstring name = fs::path(std::getenv("QUOR_MTX_LOCK_NAME")).wstring();
  EXPECT_EQ(NamedMutex::LockDirectory(LockScope::kShared), shared);
  if (const char* user = std::getenv("QUOR_MTX_EXPECT_USER")) {
    EXPECT_EQ(NamedMutex::LockDirectory(), user);
  }
  // When a reason is expected the per-user directory is unusable, so the test ends after checking
  // the error; there is no lock to take.
  if (const char* reason = std::getenv("QUOR_MTX_EXPECT_REASON")) {
    const std::wstring text = Details([&] { NamedMutex::Create(name, 0); });
    EXPECT_NE(text.find(L"Error opening mutex file "), std::wstring::npos) << text;
    EXPECT_NE(text.find(fs::path(reason).wstring()), std::wstring::npos) << text;
    return;
  }
  auto owner = NamedMutex::TryCreate(name, false, 0);
  ASSERT_NE(owner, nullptr);
  EXPECT_EQ(RunShell("stat -c '%F %a %u' '" + NamedMutex::LockDirectory() + "'"),
            "directory 700 " + std::to_string(::geteuid()));
  // Another process of the same user is excluded there.
  EXPECT_EQ(InChild([&] { return NamedMutex::TryCreate(name, false, 0) == nullptr ? 0 : 1; }), 0);
}

TEST(NamedMutexProcesses, SharedScopeExcludesAnotherUser) {
  ASSERT_EQ(::geteuid(), 0u)
      << "needs root to switch to an unprivileged user, and the tests run as root";
  const std::wstring name = UniqueName(L"cross_user");
  auto owner = NamedMutex::Create(name, false, 0, LockScope::kShared);
  // The command ends in setpriv, so the variable is set first and the test binary then runs as
  // user 65534 while root still holds the shared lock.
  EXPECT_TRUE(RunSelfWith("NamedMutexCrossUserChild.*",
                          "QUOR_MTX_SHARED_NAME='" + fs::path(name).string() +
                              "' setpriv --reuid=65534 --regid=65534 --clear-groups"));
  fs::remove(LockFile(name, LockScope::kShared));
}

TEST(NamedMutexCrossUserChild, SharedIsBusyUserIsOwn) {
  const char* name = std::getenv("QUOR_MTX_SHARED_NAME");
  if (!name) GTEST_SKIP() << "runs only as the unprivileged child of the cross-user test";
  const std::wstring wide = fs::path(name).wstring();
  EXPECT_EQ(NamedMutex::TryCreate(wide, false, 0, LockScope::kShared), nullptr);
  // A null result alone could also mean that this user may not open root's lock file. The text
  // shows that the file was usable and the mutex busy.
  EXPECT_NE(Details([&] {
              NamedMutex::Create(wide, false, 0, LockScope::kShared);
            }).find(L"timeout was reached"),
            std::wstring::npos);
  // The per-user directory of this user is its own: no exclusion with root there.
  EXPECT_EQ(NamedMutex::LockDirectory(), "/tmp/.quor_mtx-65534");
  EXPECT_NE(NamedMutex::TryCreate(wide, false, 0), nullptr);
}

// An independent MurmurHash3 x64 128 in Python: the hash of the text's UTF-32LE bytes, seed 2748.
// One line per text, in order.
std::string PythonHashes(const std::vector<std::wstring>& texts) {
  std::string hex;
  for (const auto& text : texts) {
    // The leading x keeps an argument on the command line even for an empty text; the script cuts
    // it off again.
    hex += " x";
    for (wchar_t c : text) {
      char b[9];
      // Eight hexadecimal digits per character, plus the terminating zero in the buffer. The
      // letter я (U+044F) becomes "0000044f", which the script packs as the bytes 4f 04 00 00.
      std::snprintf(b, sizeof b, "%08x", static_cast<unsigned>(c));
      hex += b;
    }
  }
  // Python integers do not overflow, so the script masks with M wherever 64-bit arithmetic would
  // wrap. It prints the second half of the hash before the first, 32 digits in all.
  const char* script = R"PY(
import sys, struct
M = (1 << 64) - 1
def rotl(x, r): return ((x << r) | (x >> (64 - r))) & M
def fmix(k):
    k ^= k >> 33; k = (k * 0xff51afd7ed558ccd) & M
    k ^= k >> 33; k = (k * 0xc4ceb9fe1a85ec53) & M
    return k ^ (k >> 33)
def h(cps):
    data = b''.join(struct.pack('<I', c) for c in cps)
    h1 = h2 = 2748; c1 = 0x87c37b91114253d5; c2 = 0x4cf5ad432745937f
    n = len(data) // 16
    for i in range(n):
        k1, k2 = struct.unpack_from('<QQ', data, i * 16)
        k1 = (rotl((k1 * c1) & M, 31) * c2) & M; h1 ^= k1
        h1 = (rotl(h1, 27) + h2) & M; h1 = (h1 * 5 + 0x52dce729) & M
        k2 = (rotl((k2 * c2) & M, 33) * c1) & M; h2 ^= k2
        h2 = (rotl(h2, 31) + h1) & M; h2 = (h2 * 5 + 0x38495ab5) & M
    tail = data[n * 16:]
    k1 = int.from_bytes(tail[:8], 'little'); k2 = int.from_bytes(tail[8:], 'little')
    if len(tail) > 8: h2 ^= (rotl((k2 * c2) & M, 33) * c1) & M
    if len(tail) > 0: h1 ^= (rotl((k1 * c1) & M, 31) * c2) & M
    h1 ^= len(data); h2 ^= len(data)
    h1 = (h1 + h2) & M; h2 = (h2 + h1) & M
    h1 = fmix(h1); h2 = fmix(h2)
    h1 = (h1 + h2) & M; h2 = (h2 + h1) & M
    return '%016x%016x' % (h2, h1)
for arg in sys.argv[1:]:
    arg = arg[1:]
    print(h([int(arg[i:i+8], 16) for i in range(0, len(arg), 8)]))
)PY";
  const std::string file = "/tmp/quor_mmh3_" + std::to_string(::getpid()) + ".py";
  std::ofstream(file) << script;
  const std::string result = RunShell("python3 " + file + hex);
  fs::remove(file);
  return result;
}

TEST(NamedMutexNames, SemaphoreNamesAndTheirHash) {
  EXPECT_EQ(NamedMutex::SemaphoreName(L"a/b"), "/quor_a_b");
  EXPECT_EQ(NamedMutex::SemaphoreName(L""), "/quor_");
  EXPECT_EQ(quor::Murmur3Hash128Text(L""), std::wstring(32, L'0'));

  // Published vectors of the raw hash, seed 0.
  std::uint64_t h[2];
  quor::detail::Murmur3Hash128("hello", 5, 0, h);
  EXPECT_EQ(h[0], 0xcbd8a7b341bd9b02ULL);
  EXPECT_EQ(h[1], 0x5b1e906a48ae1d19ULL);
  const char fox[] = "The quick brown fox jumps over the lazy dog";
  // The size of the array includes the terminating zero, which is not part of the hashed text.
  quor::detail::Murmur3Hash128(fox, sizeof fox - 1, 0, h);
  EXPECT_EQ(h[0], 0xe34bbc7bbc071b6cULL);
  EXPECT_EQ(h[1], 0x7a433ca9c49a9347ULL);

  const std::wstring prefix = L"/quor_";
  const struct {
    // The limit counts UTF-8 bytes together with the 6-byte prefix. The third name has 148
    // characters with the prefix but takes 6 + 1 + 240 + 1 + 20 = 268 bytes, so it is hashed. Its
    // first 218 bytes hold the prefix, the q and 211 bytes of two-byte letters, which ends in the
    // middle of the 106th.
    std::wstring name;
    bool hashed;
  } cases[] = {
      {std::wstring(244, L'x'), false},  // 250 bytes in all
      {std::wstring(245, L'x'), true},
      {L"q" + std::wstring(120, L'я') + L"/" + std::wstring(20, L'z'), true},  // cut in a letter
      {std::wstring(3, L'ж'), false},
      {L"lock/" + std::wstring(300, L'q'), true},
  };
  std::vector<std::wstring> hashed;
  std::vector<std::string> hashes;
  for (const auto& c : cases) {
    const std::string name = NamedMutex::SemaphoreName(c.name);
    std::wstring replaced = c.name;
    for (auto& ch : replaced)
      if (ch == L'/') ch = L'_';
    replaced = prefix + replaced;
    const std::string full = quor::ToUtf8(replaced);
    if (!c.hashed) {
      EXPECT_EQ(name, full);
      continue;
    }
    // 218 bytes of the readable name, a dash and 32 hexadecimal digits. The comparisons below work
    // on bytes, since the cut may leave half a letter.
    ASSERT_EQ(name.size(), 251u);
    EXPECT_EQ(name.substr(0, 218), full.substr(0, 218));
    EXPECT_EQ(name[218], '-');
    // The hash covers the whole text with the prefix and the replaced slashes, as it was before
    // the cut. The texts are collected so that Python is started once for all of them.
    hashed.push_back(replaced);
    hashes.push_back(name.substr(219));
  }
  std::string expected;
  // Joined in the same order and without a final newline, which is how RunShell returns the lines
  // of the script.
  for (const auto& hash : hashes) expected += (expected.empty() ? "" : "\n") + hash;
  EXPECT_EQ(PythonHashes(hashed), expected);
}

TEST(NamedMutexSharedMemory, TeardownUnlinksAnUnusedSegment) {
  const std::string name = "/quor_test_shm_" + std::to_string(::getpid());
  const int fd = ::shm_open(name.c_str(), O_CREAT | O_RDWR, 0600);
  ASSERT_GE(fd, 0);
  // Linux shows shared memory objects as files in /dev/shm, so the existence of the file tells
  // whether the name has been unlinked.
  ASSERT_TRUE(fs::exists("/dev/shm" + name));
  {
    quor::SharedMemoryHolder holder;
    holder.name = L"segment";
    holder.segment = std::make_unique<quor::SharedMemorySegment>();
    // The descriptor is handed to the segment, and the test does not close it itself. Leaving the
    // block destroys the holder, which is the teardown under test.
    holder.segment->descriptor = fd;
    holder.segment->name = name.substr(1);  // the leading '/' is put back
    holder.segment->wide_name = L"segment";
  }
  EXPECT_FALSE(fs::exists("/dev/shm" + name));
}

}  // namespace
