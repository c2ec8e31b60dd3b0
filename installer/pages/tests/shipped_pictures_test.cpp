// The pictures the shipped configuration names are in the embedded resource pack under those
// names, so no page shows an empty place where a picture was meant to be.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "core/locale/resource_pack.h"
#include "installer/pages/page_text.h"
#include "installer/startup/parse_config.h"

namespace quor::shared::setup::web::installer {
namespace {

TEST(ShippedPicturesTest, EverySlidePictureOfTheShippedConfigurationIsInThePack) {
  std::ifstream in(std::string(QUOR_SOURCE_DIR) + "/resources/installer/config.json");
  ASSERT_TRUE(in);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ParseConfig config;
  ASSERT_TRUE(config.Init(WideFromUtf8(text)));
  ASSERT_FALSE(config.WebSetupSettings.PreviewInfo.empty());
  for (const PreviewInfo& slide : config.WebSetupSettings.PreviewInfo) {
    std::uint64_t size = 0;
    EXPECT_NO_THROW(size = bin_res_pack::GetBytes(slide.Resource).size)
        << Utf8FromWide(slide.Resource);
    EXPECT_GT(size, 0u) << Utf8FromWide(slide.Resource);
  }
}

}  // namespace
}  // namespace quor::shared::setup::web::installer
