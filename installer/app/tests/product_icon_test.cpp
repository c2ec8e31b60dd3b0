// The application start's product icon: the default configuration's product_icon.png reaches
// the window settings as RGBA pixels (read back by Python's zlib), and a missing or broken icon
// leaves the window without one while the rest of the settings are made as usual.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "appcore/framework/tests/framework_test_support.h"
#include "appcore/graphics/tests/image_test_support.h"
#include "core/text/encoding.h"
#include "installer/app/gui_settings.h"
#include "installer/startup/config_sources.h"
#include "installer/startup/parse_config.h"
#include "installer/startup/program_options.h"

namespace quor::shared::setup::web {
namespace {

namespace graphics_testing = appcore::testing;
using resources::ResourceManager;

// Reads the file named by QUOR_DEFAULT_CONFIG byte for byte and parses it. Both tests take their
// good PNG from the result.
ParseConfig DefaultConfiguration() {
  std::ifstream in(QUOR_DEFAULT_CONFIG, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ParseConfig config;
  // EXPECT, not ASSERT: the fatal macros return without a value, which a function returning a
  // ParseConfig cannot do. After a failure here the caller still goes on, and its
  // `at(L"product_icon.png")` throws if the icon was not parsed.
  EXPECT_TRUE(config.Init(FromUtf8(text)));
  return config;
}

// The start-up's two sources: a resource pack without the icon, then the configuration.
ResourceManager Sources(const std::unordered_map<std::wstring, ConfigResource>& configuration) {
  std::vector<ResourceManager::Lookup> lookups;
  // Throws for every name, so an icon can reach the settings only if the manager goes on to the
  // second lookup after an exception from the first.
  lookups.emplace_back([](const std::wstring&) -> ByteSpan { throw std::out_of_range("pack"); });
  // The map is captured by reference, so it must outlive the returned manager; both tests keep it
  // in a local declared earlier.
  lookups.emplace_back([&configuration](const std::wstring& name) -> ByteSpan {
    const auto found = configuration.find(name);
    // An absent name gives an empty span, not an exception, so the two lookups report a missing
    // resource in different ways.
    if (found == configuration.end()) return {};
    return ByteSpan(found->second.Data);
  });
  return ResourceManager(std::move(lookups));
}

class ProductIconTest : public appcore::testing::LogCaptureTest {};

TEST_F(ProductIconTest, TheConfigurationsIconReachesTheSettingsAsRgba) {
  const ParseConfig config = DefaultConfiguration();
  const std::vector<unsigned char>& png =
      config.WebSetupSettings.Resources.at(L"product_icon.png").Data;
  ResourceManager resources = Sources(config.WebSetupSettings.Resources);
  ProgramOptions options;
  const appcore::GuiApplicationSettings settings =
      ::web::MakeGuiSettings("Installer", options, resources);

  // The expected pixels come from a separate reader, a Python script run on the same PNG bytes, so
  // the installer's decoder is not compared with itself.
  graphics_testing::ScratchFolder folder;
  graphics_testing::WriteBytes(folder / "icon.png",
                               graphics_testing::Bytes(png.begin(), png.end()));
  std::ofstream(folder / "read.py") << graphics_testing::kPngReaderScript;
  // A failed script must end the test here, because the lines below take the first 8 bytes of its
  // output.
  ASSERT_EQ(graphics_testing::RunShell(graphics_testing::Python() + " " + (folder / "read.py") +
                                       " " + (folder / "icon.png") + " > " + (folder / "icon.raw")),
            0);
  const graphics_testing::Bytes raw = graphics_testing::ReadBytes(folder / "icon.raw");
  // Width, height and channels: "16 16 4" and the newline make 8 bytes, so the pixels start at
  // offset 8.
  const std::string header = "16 16 4\n";
  ASSERT_EQ(std::string(raw.begin(), raw.begin() + 8), header) << "a 16x16 RGBA icon";

  EXPECT_EQ(settings.context.icon.width, 16);
  EXPECT_EQ(settings.context.icon.height, 16);
  // Comparing whole vectors checks the length too: 16 * 16 * 4 = 1024 bytes.
  EXPECT_EQ(settings.context.icon.pixels, std::vector<unsigned char>(raw.begin() + 8, raw.end()));
  EXPECT_EQ(settings.context.title, "Installer");
  EXPECT_TRUE(Log().Matching(L"WARNING").empty());
}

TEST_F(ProductIconTest, AMissingOrBrokenIconLeavesNoIcon) {
  const ParseConfig config = DefaultConfiguration();
  const std::vector<unsigned char>& png =
      config.WebSetupSettings.Resources.at(L"product_icon.png").Data;
  struct Case {
    const char* name;
    // nullopt leaves the resource out of the configuration; an empty vector keeps the entry but
    // gives it no bytes.
    std::optional<std::vector<unsigned char>> bytes;
    // The one warning expected in the log, or null when nothing may be logged.
    const wchar_t* warning;
  };
  // The truncated case keeps the first half of the real icon, so its PNG signature is intact and
  // the failure comes from decoding. The HEIC case is only the start of an `ftyp` box with the
  // brand `heic`.
  const Case cases[] = {
      {"missing", std::nullopt, nullptr},
      {"empty", std::vector<unsigned char>{}, nullptr},
      {"truncated", std::vector<unsigned char>(png.begin(), png.begin() + png.size() / 2),
       L"WARNING <ImageDecoder::DecodePNG> Unable to decode PNG image!"},
      {"not a picture", std::vector<unsigned char>(64, 'x'), nullptr},
      {"HEIC",
       std::vector<unsigned char>{0, 0, 0, 0x18, 'f', 't', 'y', 'p', 'h', 'e', 'i', 'c', 0, 0},
       L"WARNING <ImageDecoder::DecodeImage2> libheif disabled, add set(ENABLE_HEIC ON) in cmake"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Drops what earlier cases logged; otherwise the truncated icon's warning would fail the "not
    // a picture" case, which expects none.
    Log().Clear();
    std::unordered_map<std::wstring, ConfigResource> configuration;
    if (c.bytes) configuration[L"product_icon.png"].Data = *c.bytes;
    ResourceManager resources = Sources(configuration);
    ProgramOptions options;
    options.gui_test.value = true;
    const appcore::GuiApplicationSettings settings =
        ::web::MakeGuiSettings("Updater", options, resources);
    EXPECT_EQ(settings.context.icon.width, 0);
    EXPECT_EQ(settings.context.icon.height, 0);
    EXPECT_TRUE(settings.context.icon.pixels.empty());
    // The rest of the settings are made as usual.
    EXPECT_EQ(settings.context.application_name, "Updater");
    EXPECT_EQ(settings.context.gpu_count, 1);
    EXPECT_EQ(settings.event_handling_mode, appcore::EventHandlingMode::kPolling);
    const std::vector<std::wstring> warnings = Log().Matching(L"WARNING");
    if (c.warning) {
      // Compares the whole list, so a repeated or additional warning fails as well as a missing
      // one.
      EXPECT_EQ(warnings, std::vector<std::wstring>{c.warning});
    } else {
      EXPECT_TRUE(warnings.empty());
    }
  }
}

}  // namespace
}  // namespace quor::shared::setup::web
