// Reading whole text files by narrow path: byte-order mark, missing files, bad content, and paths
// that are not UTF-8.
#include "core/runtime/text_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "core/text/encoding.h"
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

}  // namespace
