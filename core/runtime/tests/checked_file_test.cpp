// Opening for reading never blocks and refuses every kind but the one asked for, by its name.
#include "core/runtime/checked_file.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <boost/filesystem.hpp>
#include <chrono>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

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
  // Bound through the folder's descriptor: a socket's address holds at most 107 bytes, whatever
  // the length of the machine's temporary folder.
  const int folder = ::open(dir_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(folder, 0);
  const std::string bound = "/proc/self/fd/" + std::to_string(folder) + "/sock";
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  ASSERT_LT(bound.size(), sizeof address.sun_path);
  std::memcpy(address.sun_path, bound.c_str(), bound.size() + 1);
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ::close(folder);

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

// A line-by-line read hands on every line within its bounds and refuses, with the cause, an
// endless line, a file larger than its bound, a file that grows while it is read and every kind
// but a regular file, without a wait; /proc's files, which state no size, are read to the bound.
TEST_F(CheckedFileTest, ALineByLineReadKeepsToTheBoundsItsCallerStates) {
  const std::string exact = std::string(16, 'a') + "\n" + std::string(16, 'b');  // 33 bytes
  std::ofstream(Path("exact"), std::ios::binary) << exact;
  std::ofstream(Path("endless"), std::ios::binary) << std::string(1 << 20, '\0');
  std::ofstream(Path("empty"), std::ios::binary);
  std::ofstream(Path("sparse"), std::ios::binary);
  ASSERT_EQ(::truncate(Path("sparse").c_str(), 100LL << 30), 0);  // 100 GB of one line
  ASSERT_EQ(::mkfifo(Path("fifo").c_str(), 0600), 0);
  const struct {
    std::string path;
    quor::LineBounds bounds;
    OpenStatus status;
    std::size_t lines;  // handed on
    const wchar_t* reason;
  } cases[] = {
      {Path("exact"), {16, 33}, OpenStatus::Opened, 2, L""},
      {Path("exact"), {15, 33}, OpenStatus::Failed, 0, L"a line longer than 15 bytes"},
      {Path("exact"), {16, 32}, OpenStatus::Failed, 0, L"larger than 32 bytes (33 bytes)"},
      {Path("empty"), {1, 0}, OpenStatus::Opened, 0, L""},
      {Path("endless"), {4096, 4 << 20}, OpenStatus::Failed, 0, L"a line longer than 4096 bytes"},
      {Path("sparse"),
       {4096, 64 << 10},
       OpenStatus::Failed,
       0,
       L"larger than 65536 bytes (107374182400 bytes)"},
      {Path("fifo"), {4096, 64 << 10}, OpenStatus::WrongKind, 0, L"not a regular file (a FIFO)"},
      {"/dev/zero",
       {4096, 64 << 10},
       OpenStatus::WrongKind,
       0,
       L"not a regular file (a character device)"},
      {Path("absent"), {4096, 64 << 10}, OpenStatus::Missing, 0, L"No such file or directory"},
      {"/proc/self/status", {4096, 1 << 20}, OpenStatus::Opened, 0, nullptr},
      {"/proc/self/status", {4096, 100}, OpenStatus::Failed, 0, L"larger than 100 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path + " " + std::to_string(c.bounds.line) + "/" +
                 std::to_string(c.bounds.whole));
    std::vector<std::string> lines;
    const quor::LinesRead read = quor::ReadLines(c.path, c.bounds, [&](std::string_view line) {
      lines.emplace_back(line);
      return true;
    });
    EXPECT_EQ(read.status, c.status);
    EXPECT_LE(read.read, std::max<std::uint64_t>(c.bounds.whole, 65536));
    if (c.reason == nullptr) {
      ASSERT_FALSE(lines.empty());
      EXPECT_EQ(lines.front().substr(0, 5), "Name:");
      continue;
    }
    EXPECT_EQ(read.reason, c.reason);
    EXPECT_EQ(read.too_large, c.status == OpenStatus::Failed);
    if (c.status == OpenStatus::Opened) {
      EXPECT_EQ(lines.size(), c.lines);
    }
  }
  std::vector<std::string> lines;
  quor::ReadLines(Path("exact"), {16, 33}, [&](std::string_view line) {
    lines.emplace_back(line);
    return true;
  });
  EXPECT_EQ(lines, (std::vector<std::string>{std::string(16, 'a'), std::string(16, 'b')}));
}

// A file that another writer extends while it is read is refused with that cause, whatever its
// bound would still allow, line by line or whole; a visit that stops early ends the read there.
TEST_F(CheckedFileTest, ALineByLineReadRefusesAFileThatGrowsWhileItIsRead) {
  std::string text;
  for (int i = 0; i < 20000; ++i) text += "line " + std::to_string(i) + "\n";  // > 64 KiB
  std::ofstream(Path("growing"), std::ios::binary) << text;
  std::ofstream writer(Path("growing"), std::ios::binary | std::ios::app);
  int seen = 0;
  const quor::LinesRead read =
      quor::ReadLines(Path("growing"), {4096, 64 << 20}, [&](std::string_view) {
        if (++seen == 1) writer << "more\n" << std::flush;  // after the first read, before the next
        return true;
      });
  EXPECT_EQ(read.status, OpenStatus::Failed);
  EXPECT_TRUE(read.grew);
  EXPECT_FALSE(read.too_large);
  EXPECT_EQ(read.reason,
            L"it grew while it was read (from " + std::to_wstring(text.size()) + L" bytes)");
  // Whole, the same, against a writer that keeps appending: every read either holds exactly the
  // size it found, or is refused as one that grew (which the writer makes happen sooner or later;
  // the limit only ends a hang).
  std::atomic<bool> writing{true};
  std::thread appender([&] {
    std::ofstream out(Path("growing"), std::ios::binary | std::ios::app);
    while (writing) out << "x\n" << std::flush;
  });
  bool refused = false;
  const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  while (!refused && std::chrono::steady_clock::now() < limit) {
    const quor::WholeFile whole = quor::ReadRegularFile(AT_FDCWD, Path("growing"), 64 << 20);
    if (whole.status == OpenStatus::Opened) {
      ASSERT_EQ(whole.bytes.size(), whole.size);
      continue;
    }
    ASSERT_TRUE(whole.grew) << std::string(whole.reason.begin(), whole.reason.end());
    EXPECT_TRUE(whole.bytes.empty());
    EXPECT_EQ(whole.error, EAGAIN);
    EXPECT_EQ(whole.reason,
              L"it grew while it was read (from " + std::to_wstring(whole.size) + L" bytes)");
    refused = true;
  }
  writing = false;
  appender.join();
  EXPECT_TRUE(refused);
  int taken = 0;
  const quor::LinesRead stopped = quor::ReadLines(Path("growing"), {4096, 64 << 20},
                                                  [&](std::string_view) { return ++taken < 3; });
  EXPECT_EQ(stopped.status, OpenStatus::Opened);
  EXPECT_EQ(taken, 3);
}

// The stream reads the file as it was at open: what is appended later is not read, a seek from
// the end lands at the size it had, and Changed() names what happened.
TEST_F(CheckedFileTest, AStreamReadsTheBytesTheFileHeldAtOpenAndSaysItChanged) {
  std::ofstream(Path("file"), std::ios::binary) << "0123456789";
  quor::CheckedInputStream in(Path("file"));
  EXPECT_FALSE(in.Changed());
  std::ofstream(Path("file"), std::ios::binary | std::ios::app) << "appended";
  in.seekg(0, std::ios::end);
  EXPECT_EQ(in.tellg(), 10);
  in.seekg(-4, std::ios::cur);
  std::string tail;
  in >> tail;
  EXPECT_EQ(tail, "6789");
  in.clear();
  in.seekg(0);
  const std::string all{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  EXPECT_EQ(all, "0123456789");
  EXPECT_EQ(in.Changed(), L"it grew while it was read (from 10 to 18 bytes)");
  ASSERT_EQ(::truncate(Path("file").c_str(), 4), 0);
  EXPECT_EQ(in.Changed(), L"it shrank while it was read (from 10 to 4 bytes)");
}

// The read calls this process made so far (/proc/self/io's syscr), as the kernel counts them.
std::uint64_t CheckedStreamReadCalls() {
  std::ifstream io("/proc/self/io");
  for (std::string key; io >> key;) {
    std::uint64_t value = 0;
    io >> value;
    if (key == "syscr:") return value;
  }
  return 0;
}

// A reader that seeks before every read (a ZIP directory's records, an entry's chunks) reads
// what the buffer holds from it: only bytes past it cost a read of the file. A read of a buffer's
// size or more goes to the file in one call, whatever the buffer held.
TEST_F(CheckedFileTest, AStreamKeepsItsBufferAcrossSeeksWithinIt) {
  std::string bytes(300000, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 % 251);
  std::ofstream(Path("file"), std::ios::binary) << bytes;
  quor::CheckedInputStream in(Path("file"));
  // The calls since the last count, less those of the counting itself: a count's own reads
  // show in the next one.
  std::uint64_t mark = CheckedStreamReadCalls();
  std::uint64_t own = CheckedStreamReadCalls() - mark;
  mark += own;
  own = CheckedStreamReadCalls() - mark;
  mark += own;
  const auto calls = [&] {
    const std::uint64_t now = CheckedStreamReadCalls();
    const std::uint64_t made = now - mark - own;
    mark = CheckedStreamReadCalls();
    own = mark - now;
    return made;
  };
  // 1,000 records of 46 bytes, each read after a seek to it, and then back to the first.
  std::string record(46, '\0');
  for (std::size_t at = 0; at < 46000; at += 46) {
    in.seekg(static_cast<std::streamoff>(at));
    ASSERT_TRUE(in.read(record.data(), static_cast<std::streamsize>(record.size())));
    ASSERT_EQ(record, bytes.substr(at, 46));
  }
  in.seekg(0);
  ASSERT_TRUE(in.read(record.data(), 46));
  EXPECT_EQ(calls(), 1u);
  // 16 KiB chunks, each after a seek to where the last one ended: one read of 64 KiB in four.
  std::string chunk(16384, '\0');
  for (std::size_t at = 65536; at < 65536 + 8 * 16384; at += 16384) {
    in.seekg(static_cast<std::streamoff>(at));
    ASSERT_TRUE(in.read(chunk.data(), static_cast<std::streamsize>(chunk.size())));
    ASSERT_EQ(chunk, bytes.substr(at, chunk.size()));
  }
  EXPECT_EQ(calls(), 2u);
  // A read larger than the buffer, then the last bytes, and one past the end.
  std::string large(70000, '\0');
  in.seekg(200000);
  ASSERT_TRUE(in.read(large.data(), static_cast<std::streamsize>(large.size())));
  EXPECT_EQ(large, bytes.substr(200000, large.size()));
  EXPECT_EQ(calls(), 1u);
  std::string rest(40000, '\0');
  in.read(rest.data(), static_cast<std::streamsize>(rest.size()));
  EXPECT_EQ(in.gcount(), 30000);
  EXPECT_EQ(rest.substr(0, 30000), bytes.substr(270000));
  EXPECT_TRUE(in.eof());
}

}  // namespace
