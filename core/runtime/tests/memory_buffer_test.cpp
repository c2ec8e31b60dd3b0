// Tests of the memory buffer: heap growth, the move into an unlinked mapped file (seen in
// /proc/self/maps), content kept across the move, failures, and decoding through its window.
#include "core/runtime/memory_buffer.h"

#include <unistd.h>

#include <boost/filesystem.hpp>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "core/runtime/detail/memory_buffer_window.h"
#include "core/runtime/filesystem.h"
#include "core/runtime/tests/child_test_support.h"
#include "core/text/encoding.h"
#include "core/text/exception.h"
#include "gtest/gtest.h"

namespace fs = boost::filesystem;
using quor::MemoryBuffer;

namespace {

// Checks a growable byte buffer that lives on the heap up to kHeapLimit and moves into an unlinked
// mapped file beyond it, and the decoding of text into it as wide characters. Heap cases run
// directly. Cases that spill need a temporary directory of their own, so a parent test creates one
// and starts this binary again through RunSelf, and the MemoryBufferChild tests do the work there.
// The parent then checks what was left in the directory.
constexpr std::uint64_t kMiB = 1024 * 1024;

// Mappings of this process that belong to files in the directory, as /proc/self/maps lists them.
std::vector<std::string> MappingsIn(const std::string& directory) {
  std::ifstream maps("/proc/self/maps");
  std::vector<std::string> found;
  // The path comes last on a maps line, after spaces, so the leading space in the search matches
  // only paths that begin with the directory.
  for (std::string line; std::getline(maps, line);)
    if (line.find(" " + directory) != std::string::npos) found.push_back(line);
  return found;
}

// Also true while a spilled buffer is alive, because an unlinked file keeps its data but has no
// directory entry.
bool DirectoryIsEmpty(const std::string& directory) { return fs::is_empty(directory); }

// Reads the raw bytes as wide text, which ends at the NUL the assignments write, not at Size().
// The pointer is stale after a Resize that moves the buffer.
const wchar_t* Text(const std::unique_ptr<MemoryBuffer>& buffer) {
  return reinterpret_cast<const wchar_t*>(buffer->Data());
}

TEST(MemoryBuffer, HeapGrowthAndShrinkKeepThePrefix) {
  auto buffer = MemoryBuffer::Create();
  EXPECT_EQ(buffer->Size(), 0u);
  EXPECT_EQ(buffer->Data(), nullptr);
  buffer->Resize(1000);
  for (int i = 0; i < 1000; ++i) buffer->Data()[i] = static_cast<char>(i * 7);
  buffer->Resize(5 * kMiB);
  buffer->Resize(10);
  EXPECT_EQ(buffer->Size(), 10u);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(buffer->Data()[i], static_cast<char>(i * 7));
  buffer->Resize(0);
  EXPECT_EQ(buffer->Size(), 0u);
  buffer->Resize(4);
  EXPECT_FALSE(buffer->IsFileBacked());
  // Destroy takes the pointer by reference and nulls it, so the second call below receives null
  // and must accept it.
  MemoryBuffer::Destroy(buffer);
  EXPECT_EQ(buffer, nullptr);
  MemoryBuffer::Destroy(buffer);
}

TEST(MemoryBuffer, WindowOnlyGrowsAndLeavesRoomForTheNul) {
  auto buffer = MemoryBuffer::Create();
  quor::detail::MemoryBufferWindow window(buffer);
  EXPECT_NE(window.Resize(0), nullptr);
  // Sizes are (characters + 1) * 4 bytes, so zero characters still need 4 for the NUL.
  EXPECT_EQ(buffer->Size(), 4u);
  buffer->Resize(40);
  // Nine characters need (9 + 1) * 4 = 40 bytes, exactly what the buffer has, so nothing grows.
  // Ten need 44 and do grow it.
  const wchar_t* data = window.Resize(9);
  EXPECT_EQ(buffer->Size(), 40u);
  EXPECT_EQ(data, Text(buffer));
  window.Resize(10);
  EXPECT_EQ(buffer->Size(), 44u);
  window.Resize(2);
  EXPECT_EQ(buffer->Size(), 44u);
  // Fit does not trim either: the buffer stays at 44 bytes after a request for only two
  // characters.
  window.Fit();
  EXPECT_EQ(buffer->Size(), 44u);
}

TEST(MemoryBuffer, AssignmentsDecodeAndTerminate) {
  auto buffer = MemoryBuffer::Create();
  EXPECT_EQ(MemoryBuffer::AssignConverted(buffer, "", 0), 0);
  EXPECT_EQ(buffer->Size(), 4u);
  EXPECT_STREQ(Text(buffer), L"");

  // The last four bytes are one character beyond the 16-bit range. It fills a single 4-byte
  // wchar_t, so the text has 14 characters and needs at least 60 bytes.
  const std::string utf8 = "Привет, мир! \xF0\x9F\x98\x80";
  MemoryBuffer::AssignConverted(buffer, utf8.data(), utf8.size());
  EXPECT_STREQ(Text(buffer), L"Привет, мир! \U0001F600");
  EXPECT_GE(buffer->Size(), (std::wcslen(Text(buffer)) + 1) * 4);

  // A shorter text later: the buffer is not trimmed, the NUL marks the end.
  const std::uint64_t before = buffer->Size();
  MemoryBuffer::AssignConverted(buffer, "ab", 2);
  EXPECT_STREQ(Text(buffer), L"ab");
  EXPECT_EQ(buffer->Size(), before);

  // In cp1251 each byte is one character; \xB8 and \xA8 lie outside the main run of Cyrillic
  // letters, so they are tested separately.
  const std::string cp1251 = "\xCF\xF0\xE8\xE2\xE5\xF2 \xB8\xA8";  // "Привет ёЁ"
  MemoryBuffer::AssignConverted2(buffer, cp1251.data(), cp1251.size());
  EXPECT_STREQ(Text(buffer), L"Привет ёЁ");

  auto fresh = MemoryBuffer::Create();
  MemoryBuffer::AssignConverted(fresh, "hello", 5);
  // Five characters and the NUL take 6 * 4 = 24 bytes; a larger buffer is allowed.
  EXPECT_GE(fresh->Size(), 24u);
  EXPECT_EQ(Text(fresh)[5], L'\0');

  // \xC3 opens a two-byte UTF-8 sequence, but the input ends there, so the text is incomplete and
  // decoding must throw.
  EXPECT_THROW(MemoryBuffer::AssignConverted(buffer, "ok\xC3", 3), quor::EncodeException);
}

// The temporary directory is fixed once per process, so the spilling cases run in a fresh run of
// this binary with TMPDIR set to a directory of their own.
::testing::AssertionResult RunSelf(const std::string& test, const std::string& tmpdir) {
  // QUOR_BUFFER_CHILD tells the child fixture that it may run; without it those tests skip
  // themselves.
  return quor::testing_support::RunChildTests(test, "TMPDIR='" + tmpdir + "' QUOR_BUFFER_CHILD=1");
}

TEST(MemoryBuffer, SpillsToAnUnlinkedFile) {
  // mkdtemp writes the generated suffix into this array, so it cannot be a string constant.
  char dir_template[] = "/tmp/quor_buffer_XXXXXX";
  const std::string dir = ::mkdtemp(dir_template);
  EXPECT_TRUE(RunSelf("MemoryBufferChild.Spill*", dir));
  EXPECT_TRUE(DirectoryIsEmpty(dir));
  fs::remove_all(dir);
}

TEST(MemoryBuffer, FailedSpillLeavesTheHeapBufferUsable) {
  char dir_template[] = "/tmp/quor_buffer_XXXXXX";
  const std::string dir = ::mkdtemp(dir_template);
  // A regular file as TMPDIR: it exists, but nothing can be created below it.
  std::ofstream(dir + "/file") << "x";
  EXPECT_TRUE(RunSelf("MemoryBufferChild.FailedSpill", dir + "/file"));
  // The one entry left must be the file made above, so the failed spill added nothing beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
  fs::remove_all(dir);
}

class MemoryBufferChild : public testing::Test {
 protected:
  void SetUp() override {
    // In an ordinary run of the whole binary these tests are skipped here, since they would spill
    // into the shared temporary directory.
    if (!std::getenv("QUOR_BUFFER_CHILD")) GTEST_SKIP() << "runs only in a child with TMPDIR set";
    directory_ = fs::path(quor::filesystem::GetTempDirectory()).string();
  }
  std::string directory_;
};

TEST_F(MemoryBufferChild, SpillKeepsContentAndNoName) {
  auto buffer = MemoryBuffer::Create();
  buffer->Resize(40 * kMiB);
  // Marks one byte in every 4096 with its block number modulo 256, enough to notice a lost or
  // misplaced page without filling all 40 MiB.
  for (std::uint64_t i = 0; i < 40 * kMiB; i += 4096)
    buffer->Data()[i] = static_cast<char>(i >> 12);
  // The last byte is marked as well, to catch a copy that stops short.
  buffer->Data()[40 * kMiB - 1] = 'E';
  EXPECT_TRUE(MappingsIn(directory_).empty());

  buffer->Resize(MemoryBuffer::kHeapLimit);  // the limit itself stays on the heap
  EXPECT_FALSE(buffer->IsFileBacked());
  EXPECT_TRUE(MappingsIn(directory_).empty());

  buffer->Resize(60 * kMiB);
  ASSERT_TRUE(buffer->IsFileBacked());
  const auto mappings = MappingsIn(directory_);
  ASSERT_EQ(mappings.size(), 1u);
  // Linux adds "(deleted)" to a mapping whose file has been unlinked, which shows that the file is
  // mapped and already nameless.
  EXPECT_NE(mappings[0].find("(deleted)"), std::string::npos) << mappings[0];
  EXPECT_TRUE(DirectoryIsEmpty(directory_));
  for (std::uint64_t i = 0; i < 40 * kMiB; i += 4096)
    ASSERT_EQ(buffer->Data()[i], static_cast<char>(i >> 12)) << i;
  EXPECT_EQ(buffer->Data()[40 * kMiB - 1], 'E');
  buffer->Data()[60 * kMiB - 1] = 'Z';
  // Byte 1023 is the last one to survive the shrink to 1024 below, so it tests the edge of the
  // kept range.
  buffer->Data()[1023] = 'k';

  // Shrinking keeps it in the file, with the bytes that stay.
  buffer->Resize(1024);
  EXPECT_TRUE(buffer->IsFileBacked());
  EXPECT_EQ(buffer->Size(), 1024u);
  EXPECT_EQ(buffer->Data()[1023], 'k');
  EXPECT_EQ(buffer->Data()[0], static_cast<char>(0));
  MemoryBuffer::Destroy(buffer);
  EXPECT_TRUE(MappingsIn(directory_).empty());

  auto edge = MemoryBuffer::Create();
  // One byte past the limit is enough to spill, whereas the limit itself stayed on the heap above.
  edge->Resize(MemoryBuffer::kHeapLimit + 1);
  EXPECT_TRUE(edge->IsFileBacked());
}

TEST_F(MemoryBufferChild, SpillWhileDecoding) {
  // 13.5 million characters are 54 MB of wide text: the window moves the buffer mid-decode.
  std::string text(13'500'000, 'a');
  // The text is pure ASCII, one byte per character, so index i in the source is also index i in
  // the wide result.
  for (std::size_t i = 0; i < text.size(); i += 1000) text[i] = static_cast<char>('b' + i % 20);
  text.back() = 'Q';
  auto buffer = MemoryBuffer::Create();
  MemoryBuffer::AssignConverted(buffer, text.data(), text.size());
  ASSERT_TRUE(buffer->IsFileBacked());
  const wchar_t* wide = Text(buffer);
  // Checked first: the NUL must sit right after the last character, at index 13,500,000.
  ASSERT_EQ(wide[text.size()], L'\0');
  // The step of 997 differs from the marking step of 1000, so the samples cover both marked and
  // plain characters.
  for (std::size_t i = 0; i < text.size(); i += 997) ASSERT_EQ(wide[i], wchar_t(text[i])) << i;
  EXPECT_EQ(wide[text.size() - 1], L'Q');
  EXPECT_TRUE(DirectoryIsEmpty(directory_));
}

TEST_F(MemoryBufferChild, FailedSpill) {
  auto buffer = MemoryBuffer::Create();
  buffer->Resize(1024);
  // Eight bytes are the seven letters and spaces plus the NUL, which the string comparison at the
  // end relies on.
  std::memcpy(buffer->Data(), "keep me", 8);
  try {
    // TMPDIR is a regular file in this run, so no file can be created below it and the move fails.
    buffer->Resize(60 * kMiB);
    FAIL() << "no exception";
  } catch (const quor::Exception& e) {
    EXPECT_EQ(e.Details().rfind(L"Исключение при создании MemoryBuffer: ", 0), 0u);
    EXPECT_EQ(e.ErrorCode(), -1);
  }
  // Size, contents and heap storage are all as before the call, so Resize may give up the old
  // block only once the file is ready to replace it.
  EXPECT_FALSE(buffer->IsFileBacked());
  EXPECT_EQ(buffer->Size(), 1024u);
  EXPECT_STREQ(buffer->Data(), "keep me");
  MemoryBuffer::Destroy(buffer);
}

}  // namespace
