// Opening for reading never blocks and refuses every kind but the one asked for, by its name.
#include "core/runtime/checked_file.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <boost/filesystem.hpp>
#include <cstring>
#include <fstream>
#include <string>

#include "gtest/gtest.h"

namespace {

namespace fs = boost::filesystem;
using quor::LastLink;
using quor::OpenForReading;
using quor::OpenStatus;
using quor::WantedKind;

class CheckedFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::path(::testing::TempDir()) / ("quor_checked_" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string Path(const std::string& name) const { return (dir_ / name).string(); }

  fs::path dir_;
};

TEST_F(CheckedFileTest, ARegularFileOpensWithItsSizeForBlockingReads) {
  std::ofstream(Path("file"), std::ios::binary) << "twelve bytes";
  ::symlink(Path("file").c_str(), Path("link").c_str());
  for (const char* name : {"file", "link"}) {
    SCOPED_TRACE(name);
    auto opened = OpenForReading(Path(name));
    ASSERT_EQ(opened.status, OpenStatus::Opened)
        << std::string(opened.reason.begin(), opened.reason.end());
    EXPECT_EQ(opened.size, 12u);
    EXPECT_EQ(::fcntl(opened.descriptor.Get(), F_GETFL) & O_NONBLOCK, 0);
    EXPECT_NE(::fcntl(opened.descriptor.Get(), F_GETFD) & FD_CLOEXEC, 0);
    char bytes[32];
    EXPECT_EQ(::read(opened.descriptor.Get(), bytes, sizeof bytes), 12);
  }
}

// Each of these would block a read for ever, return endless bytes, or is no file at all.
TEST_F(CheckedFileTest, EveryOtherKindIsRefusedByNameWithoutBlocking) {
  ASSERT_EQ(::mkfifo(Path("fifo").c_str(), 0600), 0);
  ::symlink(Path("fifo").c_str(), Path("to-fifo").c_str());
  ::symlink("/dev/zero", Path("to-zero").c_str());
  fs::create_directory(Path("folder"));
  const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, Path("sock").c_str(), sizeof address.sun_path - 1);
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

  const struct {
    std::string path;
    const wchar_t* reason;
  } cases[] = {
      {Path("fifo"), L"not a regular file (a FIFO)"},
      {Path("to-fifo"), L"not a regular file (a FIFO)"},
      {Path("to-zero"), L"not a regular file (a character device)"},
      {"/dev/zero", L"not a regular file (a character device)"},
      {Path("folder"), L"not a regular file (a folder)"},
      {Path("sock"), L"not a regular file (a socket)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const auto opened = OpenForReading(c.path);
    EXPECT_EQ(opened.status, OpenStatus::WrongKind);
    EXPECT_EQ(opened.reason, c.reason);
    EXPECT_FALSE(opened.descriptor.IsValid());
  }
  ::close(sock);
}

TEST_F(CheckedFileTest, ALastLinkIsRefusedWhereNoneIsExpectedAndMissingIsItsOwnAnswer) {
  std::ofstream(Path("file")) << "x";
  ::symlink(Path("file").c_str(), Path("link").c_str());
  EXPECT_EQ(OpenForReading(Path("link"), LastLink::Refuse).status, OpenStatus::WrongKind);
  EXPECT_EQ(OpenForReading(Path("file"), LastLink::Refuse).status, OpenStatus::Opened);
  EXPECT_EQ(OpenForReading(Path("absent")).status, OpenStatus::Missing);
  ::symlink(Path("absent").c_str(), Path("dangling").c_str());
  EXPECT_EQ(OpenForReading(Path("dangling")).status, OpenStatus::Missing);
  // A file where a folder on the way should be: nothing is there either.
  const auto below = OpenForReading(Path("file/below"));
  EXPECT_EQ(below.status, OpenStatus::Missing);
  EXPECT_EQ(below.reason, L"Not a directory");
}

// The stream reads a regular file from its start, seeks in it, and has failed from the start for
// anything else, the open's reason kept.
TEST_F(CheckedFileTest, AStreamReadsARegularFileAndFailsAtOnceForAnyOtherKind) {
  std::ofstream(Path("file"), std::ios::binary) << "first\nsecond\n";
  quor::CheckedInputStream file(Path("file"));
  std::string line;
  ASSERT_TRUE(std::getline(file, line));
  EXPECT_EQ(line, "first");
  file.seekg(1);
  ASSERT_TRUE(std::getline(file, line));
  EXPECT_EQ(line, "irst");
  EXPECT_EQ(file.Opened().size, 13u);

  ASSERT_EQ(::mkfifo(Path("fifo").c_str(), 0600), 0);
  ::symlink(Path("file").c_str(), Path("link").c_str());
  const struct {
    std::string path;
    LastLink last;
    OpenStatus status;
    const wchar_t* reason;
  } cases[] = {
      {Path("fifo"), LastLink::Follow, OpenStatus::WrongKind, L"not a regular file (a FIFO)"},
      {"/dev/zero", LastLink::Follow, OpenStatus::WrongKind,
       L"not a regular file (a character device)"},
      {Path("link"), LastLink::Refuse, OpenStatus::WrongKind,
       L"a symbolic link, which is not followed here"},
      {Path("absent"), LastLink::Follow, OpenStatus::Missing, L"No such file or directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    quor::CheckedInputStream other(c.path, c.last);
    EXPECT_TRUE(other.fail());
    EXPECT_FALSE(std::getline(other, line));
    EXPECT_EQ(other.Opened().status, c.status);
    EXPECT_EQ(other.Opened().reason, c.reason);
  }
}

TEST_F(CheckedFileTest, AFolderIsOpenedWhereOneIsAskedFor) {
  fs::create_directory(Path("folder"));
  std::ofstream(Path("file")) << "x";
  EXPECT_EQ(OpenForReading(Path("folder"), LastLink::Follow, WantedKind::Folder).status,
            OpenStatus::Opened);
  const auto file = OpenForReading(Path("file"), LastLink::Follow, WantedKind::Folder);
  EXPECT_EQ(file.status, OpenStatus::WrongKind);
  EXPECT_EQ(file.reason, L"not a folder (a regular file)");
  EXPECT_EQ(OpenForReading(Path("file/below"), LastLink::Follow, WantedKind::Folder).status,
            OpenStatus::Missing);
}

// Relative to a folder's descriptor: the folder is looked up once, a last link is refused on
// request, and what is there is named by its kind as with a path.
TEST_F(CheckedFileTest, OpensRelativeToAFolderDescriptor) {
  std::ofstream(Path("file")) << "abc";
  ::symlink("file", Path("link").c_str());
  ASSERT_EQ(::mkfifo(Path("fifo").c_str(), 0600), 0);
  auto folder = OpenForReading(dir_.string(), LastLink::Follow, WantedKind::Folder);
  ASSERT_EQ(folder.status, OpenStatus::Opened);
  // The folder's name may go: its descriptor still finds the file.
  fs::rename(dir_, dir_.string() + "-moved");
  dir_ = dir_.string() + "-moved";
  const int at = folder.descriptor.Get();
  const struct {
    const char* name;
    LastLink last;
    OpenStatus status;
    const wchar_t* reason;
  } cases[] = {
      {"file", LastLink::Refuse, OpenStatus::Opened, L""},
      {"link", LastLink::Follow, OpenStatus::Opened, L""},
      {"link", LastLink::Refuse, OpenStatus::WrongKind,
       L"a symbolic link, which is not followed here"},
      {"fifo", LastLink::Refuse, OpenStatus::WrongKind, L"not a regular file (a FIFO)"},
      {"absent", LastLink::Refuse, OpenStatus::Missing, L"No such file or directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto opened = quor::OpenForReadingAt(at, c.name, c.last);
    EXPECT_EQ(opened.status, c.status);
    EXPECT_EQ(opened.reason, c.reason);
    if (c.status == OpenStatus::Opened) {
      EXPECT_EQ(opened.size, 3u);
    }
  }
}

// A whole-file read takes the file from its start to its end, and refuses a file larger than its
// bound on the size the descriptor states: a sparse terabyte is refused without a byte read.
TEST_F(CheckedFileTest, AWholeFileReadIsBoundedBeforeItReads) {
  std::ofstream(Path("ten"), std::ios::binary) << "0123456789";
  std::ofstream(Path("empty"), std::ios::binary);
  std::ofstream(Path("huge"), std::ios::binary);
  ASSERT_EQ(::truncate(Path("huge").c_str(), 1LL << 40), 0);
  ASSERT_EQ(::mkfifo(Path("fifo").c_str(), 0600), 0);
  const struct {
    std::string path;
    std::uint64_t bound;
    OpenStatus status;
    bool too_large;
    std::string bytes;
    const wchar_t* reason;
  } cases[] = {
      {Path("ten"), 10, OpenStatus::Opened, false, "0123456789", L""},
      {Path("ten"), 9, OpenStatus::Failed, true, "", L"larger than 9 bytes (10 bytes)"},
      {Path("empty"), 0, OpenStatus::Opened, false, "", L""},
      {Path("huge"), 16 << 20, OpenStatus::Failed, true, "",
       L"larger than 16777216 bytes (1099511627776 bytes)"},
      {Path("fifo"), 10, OpenStatus::WrongKind, false, "", L"not a regular file (a FIFO)"},
      {Path("absent"), 10, OpenStatus::Missing, false, "", L"No such file or directory"},
      // The proc file system states no size: its files are read to their end all the same.
      {"/proc/self/mounts", 0, OpenStatus::Failed, true, "", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const auto file = quor::ReadRegularFile(AT_FDCWD, c.path, c.bound);
    EXPECT_EQ(file.status, c.status);
    EXPECT_EQ(file.too_large, c.too_large);
    const int error = c.too_large                         ? EFBIG
                      : c.status == OpenStatus::Missing   ? ENOENT
                      : c.status == OpenStatus::WrongKind ? EINVAL
                                                          : 0;
    EXPECT_EQ(file.error, error);
    EXPECT_EQ(file.bytes, c.bytes);
    if (c.reason != nullptr) {
      EXPECT_EQ(file.reason, c.reason);
    }
  }
  const auto status = quor::ReadRegularFile(AT_FDCWD, "/proc/self/status", 1 << 20);
  ASSERT_EQ(status.status, OpenStatus::Opened);
  EXPECT_EQ(status.size, 0u);
  EXPECT_EQ(status.bytes.substr(0, 5), "Name:");
}

}  // namespace
