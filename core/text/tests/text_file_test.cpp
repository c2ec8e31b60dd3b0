// Reading UTF-8 text files and keeping the numbered name list.
#include "core/text/text_file.h"

#include <unistd.h>

#include <cstdio>
#include <fstream>

#include "core/text/encoding.h"
#include "core/text/numbered_names.h"
#include "core/text/tests/support/fifo_guard.h"
#include "core/text/tests/support/temp_dir.h"
#include "gtest/gtest.h"

namespace {

std::wstring ReadBytes(const std::string& bytes) {
  const std::string path = ::testing::TempDir() + "quor_text_" + std::to_string(::getpid());
  std::ofstream(path, std::ios::binary) << bytes;
  struct Remove {
    const std::string& path;
    ~Remove() { std::remove(path.c_str()); }
  } remove{path};
  return quor::ReadUtf8TextFile(quor::FromUtf8(path));
}

TEST(ReadUtf8TextFile, ByteOrderMarkAndMissingFiles) {
  EXPECT_EQ(ReadBytes("\xEF\xBB\xBF\xD0\x94\xD0\xB0\n"), L"Да\n");
  EXPECT_EQ(ReadBytes("\xEF\xBB\xBF"), L"");
  EXPECT_THROW(ReadBytes("\xEF\xBB"), quor::EncodeException);  // too short for a mark: bad text
  EXPECT_EQ(ReadBytes("plain"), L"plain");
  EXPECT_EQ(ReadBytes(""), L"");
  EXPECT_EQ(quor::ReadUtf8TextFile(L"/nonexistent/quor/file"), L"");
}

// Only a regular file has text: a FIFO (also through a link) is refused at once rather than
// waited on, a device is not read without end, a folder has no text.
TEST(ReadUtf8TextFile, AnythingButARegularFileHasNoTextAndNeverBlocks) {
  const quor::testing_support::TempDir dir("quor-text-file");
  const quor::testing_support::FifoGuard fifo(dir / "fifo");
  ASSERT_EQ(::symlink(fifo.Path().c_str(), (dir / "to-fifo").c_str()), 0);
  ASSERT_EQ(::symlink("/dev/zero", (dir / "to-zero").c_str()), 0);
  for (const std::string& path :
       {fifo.Path(), dir / "to-fifo", dir / "to-zero", std::string("/dev/zero"), dir.Path()}) {
    SCOPED_TRACE(path);
    EXPECT_TRUE(
        fifo.ReturnsAtOnce([&] { EXPECT_EQ(quor::ReadUtf8TextFile(quor::FromUtf8(path)), L""); }));
  }
}

TEST(FindEntry, KeepsNumberOrderAndUniqueness) {
  quor::NumberedNames names = {{1, L"a"}, {3, L"c"}};
  quor::FindEntry(names, 2, L"b");
  EXPECT_EQ(names, (quor::NumberedNames{{1, L"a"}, {2, L"b"}, {3, L"c"}}));
  quor::FindEntry(names, 4, L"a");  // name taken
  quor::FindEntry(names, 3, L"x");  // number taken
  EXPECT_EQ(names.size(), 3u);
  quor::FindEntry(names, 0, L"z");
  quor::FindEntry(names, 9, L"");
  quor::FindEntry(names, 8, L"");  // the empty name is taken now
  EXPECT_EQ(names, (quor::NumberedNames{{0, L"z"}, {1, L"a"}, {2, L"b"}, {3, L"c"}, {9, L""}}));
}

}  // namespace
