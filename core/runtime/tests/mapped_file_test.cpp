// Data chunks: owned copies and read-only mappings, offsets off the page boundary, failures.
#include "core/runtime/mapped_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <boost/filesystem.hpp>
#include <fstream>
#include <limits>
#include <string>

#include "core/text/encoding.h"
#include "core/text/exception.h"
#include "core/text/tests/support/fifo_guard.h"
#include "gtest/gtest.h"

namespace {

namespace fs = boost::filesystem;

// Checks that file contents reach memory intact through MappedFile and MappedFileChunk, and that
// failures close the descriptor and carry an exact message. The fixture gives the tests a scratch
// directory, which Write fills and TearDown removes. MappedFileChunk takes a path and is ready at
// once, while MappedFile also lets a test call Open, Map and Close as separate steps. The last
// test needs no files: it checks that StringMemoryChunk owns its bytes.
class MappedFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running at the same time out of each other's directory.
    dir_ = fs::path(::testing::TempDir()) / ("quor_map_" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string Write(const std::string& name, const std::string& bytes) {
    const std::string path = (dir_ / name).string();
    // The stream is a temporary, so it is flushed and closed at the end of this statement and the
    // file is complete before its path is returned.
    std::ofstream(path, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
    return path;
  }
  // F_GETFD fails on a closed descriptor. Descriptor numbers are reused, so the answer only means
  // something if nothing else was opened since the close.
  static bool IsOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

  fs::path dir_;
};

TEST_F(MappedFileTest, ChunkHoldsTheWholeFile) {
  std::string bytes(10000, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
  const std::string path = Write("data.bin", bytes);
  quor::MappedFileChunk chunk(quor::FromUtf8(path));
  ASSERT_EQ(chunk.Size(), bytes.size());
  EXPECT_EQ(std::string(chunk.Data(), chunk.Size()), bytes);

  // Doubled slashes name the same file.
  std::string doubled = path;
  // Inserts a second slash before the file name, giving "dir//data.bin".
  doubled.insert(doubled.rfind('/'), "/");
  quor::MappedFileChunk again(quor::FromUtf8(doubled));
  EXPECT_EQ(std::string(again.Data(), again.Size()), bytes);
}

// mmap rejects a length of zero, so an empty file can have no mapping; null data with size 0 is a
// valid result here, not a failure.
TEST_F(MappedFileTest, EmptyFileHasNullDataButKeepsItsDescriptor) {
  const std::string path = Write("empty", "");
  quor::MappedFile file(quor::FromUtf8(path));
  EXPECT_EQ(file.Data(), nullptr);
  EXPECT_EQ(file.Size(), 0u);
  // Saved before Close, because afterwards Descriptor() gives -1 and the old number could no
  // longer be checked.
  const int fd = file.Descriptor();
  EXPECT_TRUE(IsOpen(fd));
  file.Close();
  EXPECT_EQ(file.Descriptor(), -1);
  EXPECT_FALSE(IsOpen(fd));

  quor::MappedFileChunk chunk(quor::FromUtf8(path));
  EXPECT_EQ(chunk.Data(), nullptr);
  EXPECT_EQ(chunk.Size(), 0u);
}

TEST_F(MappedFileTest, OffsetsOffThePageBoundary) {
  const long page = ::sysconf(_SC_PAGESIZE);
  std::string bytes(static_cast<std::size_t>(page) * 3, '\0');
  // 251 does not divide the page size, so equal positions in different pages hold different bytes.
  // With 4096-byte pages, position 0 holds 0 and position 4096 holds 80, and a mapping that starts
  // on the wrong page is noticed.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i % 251);
  const std::string path = Write("pages.bin", bytes);
  // mmap takes only page-aligned offsets, so Map has to align the offset down and add the
  // remainder to the data pointer. For page + 17 with 4096-byte pages the first byte must be 97;
  // forgetting the remainder would give 80. The offset page - 1 makes the range cross a boundary.
  for (std::uint64_t offset : {std::uint64_t{1}, std::uint64_t(page - 1), std::uint64_t(page),
                               std::uint64_t(page + 17), std::uint64_t(2 * page + 5)}) {
    quor::MappedFile file;
    file.Open(path);
    const std::size_t length = 100;
    file.Map(offset, length, file.Descriptor());
    ASSERT_NE(file.Data(), nullptr);
    EXPECT_EQ(std::string(file.Data(), length), bytes.substr(offset, length)) << offset;
  }
}

TEST_F(MappedFileTest, MissingFileNamesThePathAndTheSystemError) {
  const std::string path = (dir_ / "missing.bin").string();
  try {
    quor::MappedFileChunk chunk(quor::FromUtf8(path));
    FAIL() << "no exception";
  } catch (const quor::Exception& e) {
    EXPECT_EQ(e.Details(),
              L"Не удалось открыть файл " + quor::FromUtf8(path) + L": No such file or directory");
  }
}

TEST_F(MappedFileTest, AFailedMappingClosesTheFile) {
  quor::MappedFile file;
  file.Open(Write("small", "bytes"));
  const int fd = file.Descriptor();
  try {
    file.Map(0, std::numeric_limits<std::size_t>::max() / 2, fd);  // more than any address space
    FAIL() << "no exception";
  } catch (const quor::Exception& e) {
    // rfind with position 0 tests for a prefix; the system's reason after it is left unchecked.
    EXPECT_EQ(e.Details().rfind(L"Не удалось создать маппинг файла из дескриптора: ", 0), 0u);
  }
  // Open had succeeded, so it is the failing Map that must close the descriptor and reset it to
  // -1.
  EXPECT_EQ(file.Descriptor(), -1);
  EXPECT_FALSE(IsOpen(fd));
}

// Only a regular file is mapped: the rest is refused by its kind at the open, and a FIFO is
// never waited on.
TEST_F(MappedFileTest, AnythingButARegularFileIsRefusedByItsKind) {
  const quor::testing_support::FifoGuard fifo((dir_ / "fifo").string());
  const std::string to_fifo = (dir_ / "to-fifo").string();
  const std::string to_zero = (dir_ / "to-zero").string();
  ASSERT_EQ(::symlink(fifo.Path().c_str(), to_fifo.c_str()), 0);
  ASSERT_EQ(::symlink("/dev/zero", to_zero.c_str()), 0);
  // The links expect the same reason as their targets, so the kind is that of the file a link
  // leads to. A folder can be opened read-only, so it takes a check of the kind to refuse it.
  const struct {
    std::string path;
    std::wstring reason;
  } cases[] = {
      {fifo.Path(), L"not a regular file (a FIFO)"},
      {to_fifo, L"not a regular file (a FIFO)"},
      {to_zero, L"not a regular file (a character device)"},
      {dir_.string(), L"not a regular file (a folder)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // Opening a FIFO for reading normally blocks until a writer appears, so the attempt runs
    // inside ReturnsAtOnce, which must report true.
    EXPECT_TRUE(fifo.ReturnsAtOnce([&] {
      try {
        quor::MappedFileChunk chunk(quor::FromUtf8(c.path));
        ADD_FAILURE() << "no exception";
      } catch (const quor::Exception& e) {
        EXPECT_EQ(e.Details(),
                  L"Не удалось открыть файл " + quor::FromUtf8(c.path) + L": " + c.reason);
      }
    }));
  }
}

TEST(StringMemoryChunk, CopiesTheBytes) {
  // The length is passed explicitly, since the NUL in the middle would otherwise end the string
  // after "a".
  std::string source("a\0b", 3);
  quor::StringMemoryChunk chunk(quor::BinaryStringView(source.data(), source.size()));
  // Changing the source after construction shows that the chunk does not point into it.
  source[0] = 'x';
  ASSERT_EQ(chunk.Size(), 3u);
  EXPECT_EQ(std::string(chunk.Data(), 3), std::string("a\0b", 3));
}

}  // namespace
