// The named semaphore's states and the descriptor holder.
#include "core/runtime/named_semaphore.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "core/runtime/descriptor.h"

namespace quor {
namespace {

// Every test works on one named semaphore in the system's namespace, so setup and teardown both
// unlink it and no count or mode carries over between tests.
class NamedSemaphoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run at the same time off each other's semaphore.
    // The unlink that follows may find nothing, so its result is ignored.
    name_ = "/quor-test-sem-" + std::to_string(getpid());
    sem_unlink(name_.c_str());
  }
  void TearDown() override { sem_unlink(name_.c_str()); }

  // Reads the count through a handle of its own. Without O_CREAT a missing semaphore gives -1
  // instead of being made by the check, so 0 means taken, 1 means free and -1 means absent.
  int Count() {
    sem_t* sem = sem_open(name_.c_str(), 0);
    if (sem == SEM_FAILED) return -1;
    int value = -1;
    sem_getvalue(sem, &value);
    sem_close(sem);
    return value;
  }

  std::string name_;
};

TEST_F(NamedSemaphoreTest, FirstUseTakesItAndReleaseGivesItBack) {
  {
    // The inner scope matters: the destructor is what gives the semaphore back, moving the count
    // from 0 to 1 before the last check.
    NamedSemaphore semaphore;
    semaphore.Open(BinaryStringView(name_));
    EXPECT_EQ(semaphore.State(), NamedSemaphore::kTaken);
    EXPECT_NE(semaphore.Handle(), nullptr);
    EXPECT_EQ(Count(), 0);
    struct stat info {};
    // glibc on Linux keeps a named semaphore as a file called "sem." plus the name without its
    // leading slash, hence substr(1).
    ASSERT_EQ(stat(("/dev/shm/sem." + name_.substr(1)).c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0777u);
  }
  EXPECT_EQ(Count(), 1);
}

TEST_F(NamedSemaphoreTest, LeftOverTakeIsReportedAndRepairedByTheNextRelease) {
  // A holder that died: the count stays 0.
  sem_t* dead = sem_open(name_.c_str(), O_CREAT, 0600, 0u);
  ASSERT_NE(dead, SEM_FAILED);
  sem_close(dead);
  {
    NamedSemaphore semaphore;
    semaphore.Open(BinaryStringView(name_));
    EXPECT_EQ(semaphore.State(), NamedSemaphore::kFoundTaken);
  }
  EXPECT_EQ(Count(), 1);
  // Takes the 1 that the release above left; with the count still at 0 this would be kFoundTaken
  // again.
  NamedSemaphore next;
  next.Open(BinaryStringView(name_));
  EXPECT_EQ(next.State(), NamedSemaphore::kTaken);
}

TEST_F(NamedSemaphoreTest, MovedFromOwnerGivesNothingBack) {
  // Declared outside the block so that it outlives the source, and the count is read after the
  // source has ended but while the target still holds it.
  NamedSemaphore target;
  {
    NamedSemaphore source;
    source.Open(BinaryStringView(name_));
    target = std::move(source);
    EXPECT_EQ(source.Handle(), nullptr);
    EXPECT_EQ(source.State(), NamedSemaphore::kNothing);
  }
  EXPECT_EQ(Count(), 0);  // the source's end did not post
  EXPECT_EQ(target.State(), NamedSemaphore::kTaken);
}

TEST_F(NamedSemaphoreTest, FailedOpenLeavesNothing) {
  NamedSemaphore semaphore;
  semaphore.Open(BinaryStringView("/bad/name/with/slashes"));
  EXPECT_EQ(semaphore.Handle(), nullptr);
  EXPECT_EQ(semaphore.State(), NamedSemaphore::kNothing);
  NamedSemaphore empty;
  EXPECT_EQ(empty.State(), NamedSemaphore::kNothing);
}

// Only a semaphore this process created is widened; one that was there already, or a link planted
// under the name, keeps its mode.
TEST_F(NamedSemaphoreTest, OnlyASemaphoreCreatedHereIsMadeWorldUsable) {
  const std::string file = "/dev/shm/sem." + name_.substr(1);
  sem_t* existing = sem_open(name_.c_str(), O_CREAT, 0600, 1u);
  ASSERT_NE(existing, SEM_FAILED);
  sem_close(existing);
  // The umask can clear bits when the semaphore is created; chmod sets the mode exactly.
  chmod(file.c_str(), 0600);
  {
    NamedSemaphore semaphore;
    semaphore.Open(BinaryStringView(name_));
    EXPECT_EQ(semaphore.State(), NamedSemaphore::kTaken);
  }
  struct stat info {};
  ASSERT_EQ(stat(file.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  // Frees the name, since symlink fails with EEXIST where a file exists.
  sem_unlink(name_.c_str());

  const std::string victim = ::testing::TempDir() + "semaphore_victim_" + std::to_string(getpid());
  {
    std::FILE* f = std::fopen(victim.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
  }
  chmod(victim.c_str(), 0600);
  ASSERT_EQ(symlink(victim.c_str(), file.c_str()), 0);
  {
    NamedSemaphore semaphore;
    semaphore.Open(BinaryStringView(name_));
  }
  // stat follows links, so the path of the link's target is checked directly; its mode must still
  // be 0600.
  ASSERT_EQ(stat(victim.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  unlink(file.c_str());
  unlink(victim.c_str());
}

TEST(FileDescriptorTest, OwnsClosesAndMoves) {
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  FileDescriptor write_end(ends[1]);
  {
    FileDescriptor read_end(ends[0]);
    FileDescriptor moved(std::move(read_end));
    EXPECT_FALSE(read_end.IsValid());
    EXPECT_EQ(read_end.Get(), -1);
    EXPECT_EQ(moved.Get(), ends[0]);
  }
  // F_GETFD fails on a closed descriptor. Nothing is opened in between, so the number cannot have
  // been reused.
  EXPECT_EQ(fcntl(ends[0], F_GETFD), -1);  // closed by the moved-to owner
  EXPECT_TRUE(write_end.IsValid());
  write_end.Close();
  EXPECT_FALSE(write_end.IsValid());
  write_end.Close();  // twice is harmless
  EXPECT_FALSE(FileDescriptor(-1).IsValid());
}

}  // namespace
}  // namespace quor
