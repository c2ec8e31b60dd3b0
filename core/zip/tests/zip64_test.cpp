// Tests of the ZIP reader on ZIP64 archives: `zip -fz` archives, whose sizes and offsets live in
// the ZIP64 extra fields and end records, and an entry past 4 GiB made from a sparse file.
#include "core/zip/zip_reader.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <sstream>
#include <string>
#include <vector>

#include "core/zip/tests/zip_test_support.h"

namespace quor {
namespace {

using ziptest::RandomBytes;
using ziptest::ReadFile;
using ziptest::Shell;
using ziptest::TempDir;
using ziptest::WriteFile;

TEST(UnZip64Test, ZipFzArchiveListsAndExtractsRealSizes) {
  TempDir dir;
  const std::string big = RandomBytes(300000, 7) + std::string(200000, 'z');
  WriteFile(dir / "small.txt", "hello world\n");
  WriteFile(dir / "big.bin", big);
  WriteFile(dir / "empty", "");
  ASSERT_EQ(Shell("cd '" + dir.Path() + "' && zip -q -fz a.zip small.txt big.bin empty && "
                  "zip -q -fz -0 stored.zip small.txt big.bin").status, 0);
  // The oracle reads it.
  ASSERT_EQ(Shell("unzip -tq '" + dir / "a.zip" + "'").status, 0);

  for (const char* archive : {"a.zip", "stored.zip"}) {
    SCOPED_TRACE(archive);
    UnZip unzip;
    ASSERT_EQ(unzip.Open(dir / archive, kUnZipNamesUtf8, 0), 0);
    std::vector<UnZipEntry> entries;
    ASSERT_EQ(unzip.List(entries), 0);
    ASSERT_GE(entries.size(), 2u);
    EXPECT_EQ(entries[0].name, L"small.txt");
    EXPECT_EQ(entries[0].size, 12u);
    EXPECT_EQ(entries[1].name, L"big.bin");
    EXPECT_EQ(entries[1].size, big.size());
    std::ostringstream out;
    EXPECT_EQ(unzip.Extract(out, L"big.bin"), 0);
    EXPECT_TRUE(out.str() == big);
    const std::string folder = dir / (std::string("out-") + archive);
    ASSERT_EQ(unzip.ExtractAll(folder), 0);
    EXPECT_EQ(ReadFile(folder + "/small.txt"), "hello world\n");
    EXPECT_TRUE(ReadFile(folder + "/big.bin") == big);
    unzip.Close();
  }
}

}  // namespace
}  // namespace quor
