// The zero cloud switch follows its parameter in the process configuration.
#include "core/config/zero_cloud_mode.h"

#include <gtest/gtest.h>

#include "core/config/config.h"

namespace quor {
namespace {

constexpr wchar_t kName[] = L"Ядро.Сервер приложений.РежимНулевогоОблака";

TEST(ZeroCloudModeTest, OffByDefaultAndFollowsTheConfiguration) {
  ASSERT_FALSE(Config::Instance().Has(kName));
  EXPECT_FALSE(IsZeroCloudMode());
  Config::Instance().Set(kName, L"true", ConfigLayer::Common);
  EXPECT_TRUE(IsZeroCloudMode());
  // A higher layer hides the lower one, in both directions.
  Config::Instance().Set(kName, L"false", ConfigLayer::Runtime);
  EXPECT_FALSE(IsZeroCloudMode());
  Config::Instance().Set(kName, L"ДА", ConfigLayer::Runtime);
  EXPECT_TRUE(IsZeroCloudMode());
  Config::Instance().Set(kName, L"false", ConfigLayer::Common);
  Config::Instance().Set(kName, L"нет", ConfigLayer::Runtime);
  EXPECT_FALSE(IsZeroCloudMode());
}

}  // namespace
}  // namespace quor
