// The error page of the built installer under UI testing (--ui_testing --page=7) on a screen of its
// own: the captured frame in each language and mode against the pages' references, the elements'
// places in elements.json, a real click on "Попробовать снова" (xdotool) reaching the logic thread
// as one RetryInstallClicked, and the top bar's glyphs taking their hover colour under the pointer.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "appcore/graphics/tests/support/reference_image.h"
#include "appcore/graphics/theme.h"
#include "core/text/tests/support/eventually.h"
#include "core/text/tests/support/temp_dir.h"
#include "installer/app/tests/installer_window_run.h"
#include "installer/app/tests/page_references.h"
#include "installer/app/tests/window_checks.h"
#include "installer/pages/installer_themes.h"

namespace {

namespace fs = std::filesystem;
using quor::appcore::test::MatchesReference;
using quor::appcore::test::PictureTolerance;
using quor::appcore::test::ReadPngPicture;
using quor::appcore::test::RgbaPicture;
using quor::appcore::test::ToolResult;
using quor::testing::InstallerWindowRun;
using quor::testing::kPageReferences;
using quor::testing::ShowsColour;

constexpr std::string_view kRetryEvent =
    "RECEIVED EVENT: quor::shared::setup::web::installer::WindowViewEvents::Signal::"
    "RetryInstallClicked";

// Two numbers of a field ("size", "local_position", "global_position") of the element whose path
// ends in "/name", from the probe's elements.json; none when the element or field is missing.
std::optional<std::pair<float, float>> ErrorPageField(const std::string& json,
                                                      const std::string& name,
                                                      const std::string& field) {
  const std::size_t at = json.find("/" + name + "\"");
  if (at == std::string::npos) return std::nullopt;
  const std::size_t end = json.find('}', at);
  const std::size_t key = json.find("\"" + field + "\": [", at);
  if (key == std::string::npos || key > end) return std::nullopt;
  const char* start = json.c_str() + key + field.size() + 5;
  char* next = nullptr;
  const float x = std::strtof(start, &next);
  const float y = std::strtof(next + 1, nullptr);
  return std::pair<float, float>{x, y};
}

std::size_t CountOf(const std::string& text, std::string_view what) {
  std::size_t count = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
    ++count;
  }
  return count;
}

// A copy of the default configuration with another value of "FirmwareType" (1: an update),
// needing no administrator rights.
std::string ConfigWithFirmwareType(const fs::path& folder, int firmware_type) {
  std::ifstream in(QUOR_DEFAULT_CONFIG);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::string key = "\"FirmwareType\": 0";
  const std::size_t at = text.find(key);
  if (at != std::string::npos) {
    text.replace(at, key.size(), "\"FirmwareType\": " + std::to_string(firmware_type));
  }
  // An updater that needs administrator rights would start again through pkexec: this one runs
  // as the user.
  for (std::size_t found = text.find("\"RequireElevation\": true"); found != std::string::npos;
       found = text.find("\"RequireElevation\": true", found)) {
    text.replace(found, 24, "\"RequireElevation\": false");
  }
  const fs::path path = folder / "update_config.json";
  std::ofstream(path) << text;
  fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                            fs::perms::others_read);
  return path.string();
}

// Frames until the error page is drawn with its retry button and title.
bool WaitForErrorPage(InstallerWindowRun& run) {
  if (!run.WaitUntilViewable()) return false;
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  int settled = 0;
  while (std::chrono::steady_clock::now() < give_up) {
    if (!run.RequestFrame()) return false;
    const std::string json = run.ElementsJson();
    const bool shown = json.find("RetryButton") != std::string::npos &&
                       json.find("ErrorTitleText") != std::string::npos;
    // Two frames in a row, so that fonts and pictures are made.
    settled = shown ? settled + 1 : 0;
    if (settled >= 3) return true;
  }
  return false;
}

class ErrorPageWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The installer reads the configuration as nobody when the test runs as root.
    std::string pattern = quor::testing_support::SharedScratchRoot() + "/quor-error-page-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr) << pattern;
    folder_ = pattern;
    fs::permissions(folder_, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }
  fs::path folder_;
};

// A language and mode of the page and its reference picture.
struct ErrorPageCase {
  const char* reference;
  const char* language;
  bool update;
};

void PrintTo(const ErrorPageCase& c, std::ostream* out) { *out << c.reference; }

class ErrorPageReferenceTest : public ErrorPageWindowTest,
                               public ::testing::WithParamInterface<ErrorPageCase> {};

// One run a case: the cases run side by side.
TEST_P(ErrorPageReferenceTest, EachLanguageAndModeMatchesItsReference) {
  const ErrorPageCase& c = GetParam();
  PictureTolerance tolerance;
  tolerance.alpha = false;
  std::vector<std::string> options = {"--ui_testing", "--page=7", "--error=1", "--lang",
                                      c.language};
  if (c.update) {
    // An updater runs only for an update it was told of.
    options.push_back("--config_path=" + ConfigWithFirmwareType(folder_, 1));
    options.push_back("--usual");
  }
  InstallerWindowRun run(options);
  ASSERT_TRUE(run.Started()) << run.Failure();
  ASSERT_TRUE(WaitForErrorPage(run)) << run.Failure();
  const std::optional<RgbaPicture> frame = ReadPngPicture(run.FramePath());
  ASSERT_TRUE(frame) << run.Failure();
  EXPECT_TRUE(MatchesReference(*frame, kPageReferences + "/" + std::string(c.reference) + ".png",
                               tolerance));
  EXPECT_EQ(quor::testing::TextsCloserThan(quor::testing::DrawnTexts(run, "/Installer/"),
                                           quor::testing::kBlockTextGap),
            "")
      << c.reference;
}

INSTANTIATE_TEST_SUITE_P(Pages, ErrorPageReferenceTest,
                         ::testing::Values(ErrorPageCase{"error_page_ru_install", "ru", false},
                                           ErrorPageCase{"error_page_en_install", "en", false},
                                           ErrorPageCase{"error_page_kk_install", "kk", false},
                                           ErrorPageCase{"error_page_ru_update", "ru", true}),
                         [](const ::testing::TestParamInfo<ErrorPageCase>& info) {
                           return std::string(info.param.reference);
                         });

TEST_F(ErrorPageWindowTest, TheElementsStandWhereThePageSaysAndARealClickPostsOneRetry) {
  InstallerWindowRun run({"--ui_testing", "--page=7", "--error=1", "--lang", "ru"});
  ASSERT_TRUE(run.Started()) << run.Failure();
  ASSERT_TRUE(WaitForErrorPage(run)) << run.Failure();
  const std::string json = run.ElementsJson();

  const auto title = ErrorPageField(json, "ErrorTitleText", "local_position");
  ASSERT_TRUE(title) << json;
  EXPECT_EQ(title->second, 94);
  EXPECT_EQ(title->first, 0);
  const auto retry = ErrorPageField(json, "RetryButton", "local_position");
  const auto retry_size = ErrorPageField(json, "RetryButton", "size");
  ASSERT_TRUE(retry && retry_size) << json;
  EXPECT_EQ(retry->first, 0);
  EXPECT_EQ(retry->second + retry_size->second, 480) << "bottom-left in the 560 × 480 content";
  const auto logo = ErrorPageField(json, "spaceman_logo", "local_position");
  const auto logo_size = ErrorPageField(json, "spaceman_logo", "size");
  ASSERT_TRUE(logo && logo_size) << json;
  EXPECT_EQ(logo_size->first, 190);
  EXPECT_EQ(logo_size->second, 190);
  EXPECT_EQ(logo->first + 190, 560);
  EXPECT_EQ(logo->second + 190, 480);

  // A press on the button released elsewhere posts nothing; a click posts one signal.
  const auto at = ErrorPageField(json, "RetryButton", "global_position");
  ASSERT_TRUE(at);
  const std::string x = std::to_string(static_cast<int>(at->first + retry_size->first / 2));
  const std::string y = std::to_string(static_cast<int>(at->second + retry_size->second / 2));
  const std::string window = run.WindowId();
  ToolResult tool = run.Screen().RunTool(
      {"xdotool", "mousemove", "--sync", "--window", window, x, y, "mousedown", "1"});
  ASSERT_EQ(tool.exit_code, 0) << tool.error;
  ASSERT_TRUE(run.RequestFrame()) << run.Failure();
  tool = run.Screen().RunTool(
      {"xdotool", "mousemove", "--sync", "--window", window, "300", "120", "mouseup", "1"});
  ASSERT_EQ(tool.exit_code, 0) << tool.error;
  ASSERT_TRUE(run.RequestFrame()) << run.Failure();
  ASSERT_TRUE(run.RequestFrame()) << run.Failure();
  EXPECT_EQ(CountOf(run.Logs(), kRetryEvent), 0u);

  tool = run.Screen().RunTool(
      {"xdotool", "mousemove", "--sync", "--window", window, x, y, "click", "1"});
  ASSERT_EQ(tool.exit_code, 0) << tool.error;
  const auto give_up = std::chrono::steady_clock::now() + quor::testing_support::kHangLimit;
  while (CountOf(run.Logs(), kRetryEvent) == 0 && std::chrono::steady_clock::now() < give_up) {
    ASSERT_TRUE(run.RequestFrame()) << run.Failure();
  }
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(run.RequestFrame()) << run.Failure();
  EXPECT_EQ(CountOf(run.Logs(), kRetryEvent), 1u) << run.Failure();
}

TEST_F(ErrorPageWindowTest, TheCollapseAndCloseGlyphsTakeTheirHoverColourUnderThePointer) {
  InstallerWindowRun run({"--ui_testing", "--page=7", "--error=1", "--lang", "ru"});
  ASSERT_TRUE(run.Started()) << run.Failure();
  ASSERT_TRUE(WaitForErrorPage(run)) << run.Failure();
  const quor::appcore::ui::ThemeRef theme(quor::shared::setup::web::installer::InstallerTheme(
                                              quor::shared::setup::web::installer::kLightTheme),
                                          1.0f);
  const std::uint32_t normal = theme.GetIconColor("label_icon-color");
  const std::uint32_t hover = theme.GetIconColor("label_hover_icon-color");
  ASSERT_NE(normal, hover);
  for (const std::string name : {"CollapseButton/CollapseButton", "CloseButton/CloseButton"}) {
    SCOPED_TRACE(name);
    const std::string json = run.ElementsJson();
    const auto at = ErrorPageField(json, name, "global_position");
    const auto size = ErrorPageField(json, name, "size");
    ASSERT_TRUE(at && size) << json;
    std::optional<RgbaPicture> frame = ReadPngPicture(run.FramePath());
    ASSERT_TRUE(frame);
    EXPECT_TRUE(ShowsColour(*frame, *at, *size, normal));
    EXPECT_FALSE(ShowsColour(*frame, *at, *size, hover));
    const ToolResult move =
        run.Screen().RunTool({"xdotool", "mousemove", "--sync", "--window", run.WindowId(),
                              std::to_string(static_cast<int>(at->first + size->first / 2)),
                              std::to_string(static_cast<int>(at->second + size->second / 2))});
    ASSERT_EQ(move.exit_code, 0) << move.error;
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(run.RequestFrame()) << run.Failure();
    frame = ReadPngPicture(run.FramePath());
    ASSERT_TRUE(frame);
    EXPECT_TRUE(ShowsColour(*frame, *at, *size, hover));
    const ToolResult away = run.Screen().RunTool(
        {"xdotool", "mousemove", "--sync", "--window", run.WindowId(), "300", "300"});
    ASSERT_EQ(away.exit_code, 0) << away.error;
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(run.RequestFrame()) << run.Failure();
  }
}

}  // namespace
