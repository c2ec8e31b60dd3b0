// Lower-case hexadecimal of bytes against Python's bytes.hex().
#include "core/text/hex.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "core/text/tests/support/python_oracle.h"
#include "core/text/tests/support/temp_dir.h"

namespace quor {
namespace {

TEST(LowerHexTest, AgreesWithPythonBytesHex) {
  std::vector<std::string> inputs = {"", std::string(1, '\0'), "\x01\xab", "abc"};
  std::string every_byte;
  for (int b = 0; b < 256; ++b) every_byte.push_back(static_cast<char>(b));
  inputs.push_back(every_byte);
  std::mt19937 random(20261214);
  for (int i = 0; i < 20; ++i) {
    std::string bytes(random() % 64, '\0');
    for (char& b : bytes) b = static_cast<char>(random() % 256);
    inputs.push_back(bytes);
  }
  // The bytes go to Python in files: any text form of them would be the thing under test.
  const testing_support::TempDir dir("quor-hex");
  std::vector<std::string> paths;
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    paths.push_back(dir.Write("in" + std::to_string(i), inputs[i]));
  }
  const std::vector<std::string> expected = testing_support::RunPython(
      "import sys\n"
      "for line in sys.stdin:\n"
      "    print(open(line.strip(), 'rb').read().hex())\n",
      paths);
  ASSERT_EQ(expected.size(), inputs.size());
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    EXPECT_EQ(LowerHex(inputs[i]), expected[i]);
    EXPECT_EQ(LowerHex(inputs[i].data(), inputs[i].size()), expected[i]);
    // The wide writer fills exactly two characters a byte and answers the end.
    std::wstring wide(2 * inputs[i].size() + 1, L'#');
    const wchar_t* end = WriteLowerHex(inputs[i].data(), inputs[i].size(), wide.data());
    EXPECT_EQ(end, wide.data() + 2 * inputs[i].size());
    EXPECT_EQ(wide, std::wstring(expected[i].begin(), expected[i].end()) + L"#");
  }
}

}  // namespace
}  // namespace quor
