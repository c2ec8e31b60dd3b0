// The package-tool error table: its two rows, byte-wise key order, and no other keys.
#include "appcore/deploy/package_tool_errors.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using quor::remotehelper::deployers::PackageToolErrorMarkers;

TEST(PackageToolErrorsTest, LooksUpExactTextsOnly) {
  struct Case {
    const char* text;
    int code;  // 0: absent
  };
  const Case cases[] = {
      {"dpkg-deb: ошибка:", 5002},
      {"Ошибка", 5003},
      {"ошибка", 0},              // letter case matters
      {"dpkg-deb: ошибка", 0},    // no colon
      {"dpkg-deb: ошибка: ", 0},  // trailing blank
      {"", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto it = PackageToolErrorMarkers().find(std::string(c.text));
    if (c.code == 0) {
      EXPECT_EQ(it, PackageToolErrorMarkers().end());
    } else {
      ASSERT_NE(it, PackageToolErrorMarkers().end());
      EXPECT_EQ(it->second, c.code);
    }
  }
}

TEST(PackageToolErrorsTest, KeysAreInByteOrder) {
  std::vector<std::string> keys;
  for (const auto& [key, code] : PackageToolErrorMarkers()) keys.push_back(key);
  // 'd' (0x64) sorts before the first byte of "О" (0xD0): bytes compare unsigned.
  EXPECT_EQ(keys, (std::vector<std::string>{"dpkg-deb: ошибка:", "Ошибка"}));
  EXPECT_EQ(&PackageToolErrorMarkers(), &PackageToolErrorMarkers());
}

}  // namespace
