// Reading whole text files by narrow path: byte-order mark, missing files, bad content, and paths
// that are not UTF-8.
#include "core/runtime/text_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "core/text/encoding.h"
#include "core/text/tests/support/fifo_guard.h"
#include "core/text/tests/support/temp_dir.h"
#include "gtest/gtest.h"

namespace {

class ReadTextFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[] = "/tmp/quor_text_file_XXXXXX";
    ASSERT_NE(::mkdtemp(name), nullptr);
    dir_ = name;
  }
  void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }

  std::string Write(const std::string& name, const std::string& bytes) {
    const std::string path = dir_ + "/" + name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }

  std::string dir_;
};

TEST_F(ReadTextFileTest, DecodesUtf8AndDropsOnlyALeadingByteOrderMark) {
  struct Case {
    std::string bytes;
    std::wstring text;
  };
  const Case cases[] = {
      {"", L""},
      {"\xEF\xBB\xBF", L""},
      {"\xEF\xBB\xBF{\"a\":1}", L"{\"a\":1}"},
      {"{\"a\":1}", L"{\"a\":1}"},
      {"\xEF\xBB\xBF\xEF\xBB\xBFx", L"\uFEFFx"},  // only the first mark is dropped
      {"x\xEF\xBB\xBF", L"x\uFEFF"},
      {"\xD0\x94\xD0\xB0\r\n\xF0\x9F\x98\x80", L"Да\r\n\U0001F600"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(quor::ReadTextFile(Write("f.json", c.bytes)), c.text) << c.bytes;
  }
}

TEST_F(ReadTextFileTest, InvalidContentThrowsAndUnreadableFilesAreEmpty) {
  EXPECT_THROW(quor::ReadTextFile(Write("bad", "ok\xC3(")), quor::EncodeException);
  EXPECT_THROW(quor::ReadTextFile(Write("bad", "\xEF\xBB")), quor::EncodeException);
  EXPECT_EQ(quor::ReadTextFile(dir_ + "/missing.json"), L"");
  EXPECT_EQ(quor::ReadTextFile(dir_), L"");  // a directory has no text
  EXPECT_EQ(quor::ReadTextFile(""), L"");
}

TEST_F(ReadTextFileTest, PathsAreUtf8) {
  EXPECT_EQ(quor::ReadTextFile(Write("конфиг.json", "1")), L"1");
  // A file whose name is not UTF-8 exists, but the path cannot name it as text.
  const std::string odd = Write("odd\xFF.json", "1");
  struct stat st {};
  ASSERT_EQ(::stat(odd.c_str(), &st), 0);
  EXPECT_THROW(quor::ReadTextFile(odd), quor::EncodeException);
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
  EXPECT_EQ(quor::ReadUtf8TextFile(L"/nonexistent/quor/file"), L"");
}

// The text is read to the file's end, not to the size it had when opened: a file of the proc file
// system says it is empty and still has text. A file over the bound has none.
TEST_F(ReadTextFileTest, ReadsToTheEndAndNotPastTheBound) {
  EXPECT_EQ(quor::ReadTextFile("/proc/self/status").substr(0, 5), L"Name:");
  const std::string path = Write("sized", std::string(100, 'x'));
  EXPECT_EQ(quor::ReadTextFile(path, 100), std::wstring(100, L'x'));
  EXPECT_EQ(quor::ReadTextFile(path, 99), L"");
}

}  // namespace
