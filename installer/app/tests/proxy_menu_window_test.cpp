// The proxy menu of the built installer on a screen of its own: the error page's "прокси-сервер"
// link (a configured error text) opens the menu whole inside the window, 350 × 318; in each
// language the frame matches the pages' reference with the system settings chosen.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "appcore/graphics/tests/support/reference_image.h"
#include "installer/app/tests/installer_window_run.h"

namespace {

namespace fs = std::filesystem;
using quor::appcore::test::MatchesReference;
using quor::testing::InstallerWindowRun;

const std::string kProxyMenuReferences = QUOR_PAGES_REFERENCES;
constexpr char kProxyLink[] = "ErrorText/link_0";
constexpr char kProxyMenuFrame[] = "popup#ProxyMenu";
constexpr char kProxyMenuHeader[] = "popup#ProxyMenu/HeaderChild";

// The default configuration whose download error (1001) offers the proxy link.
std::string ProxyLinkConfig(const fs::path& folder) {
  std::ifstream in(QUOR_DEFAULT_CONFIG);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::string info = "Проверьте подключение к интернету и повторите попытку.";
  const std::size_t at = text.find(info);
  if (at != std::string::npos) {
    text.replace(at, info.size(), "Настройте [прокси-сервер](proxy) и повторите попытку.");
  }
  const fs::path path = folder / "proxy_link_config.json";
  std::ofstream(path) << text;
  fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                            fs::perms::others_read);
  return path.string();
}

bool WaitForProxyMenuElement(InstallerWindowRun& run, const std::string& suffix) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < give_up) {
    if (!run.RequestFrame()) return false;
    if (run.FindElement(suffix)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// Frames until the menu stands still over three answers.
bool WaitUntilProxyMenuSettled(InstallerWindowRun& run) {
  std::optional<InstallerWindowRun::ElementRect> last;
  int still = 0;
  for (int frame = 0; frame < 60 && still < 3; ++frame) {
    if (!run.RequestFrame()) return false;
    const auto rect = run.FindElement(kProxyMenuFrame);
    if (!rect) return false;
    const bool same = last && last->x == rect->x && last->y == rect->y &&
                      last->width == rect->width && last->height == rect->height;
    still = same ? still + 1 : 0;
    last = rect;
  }
  return still >= 3;
}

class ProxyMenuWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() / ("proxy_menu_window_" + std::to_string(::getpid()));
    fs::create_directories(folder_);
    fs::permissions(folder_, fs::perms::owner_all | fs::perms::group_exec |
                                 fs::perms::others_exec);
    config_ = ProxyLinkConfig(folder_);
  }
  void TearDown() override { fs::remove_all(folder_); }

  fs::path folder_;
  std::string config_;
};

TEST_F(ProxyMenuWindowTest, TheLinkOpensTheMenuWholeInsideAndItMatchesTheReferences) {
  for (const std::string language : {"ru", "en", "kk"}) {
    SCOPED_TRACE(language);
    InstallerWindowRun run({"--ui_testing", "--page=7", "--error=1001", "--lang", language,
                            "--config_path=" + config_});
    ASSERT_TRUE(run.Started()) << run.Failure();
    ASSERT_TRUE(run.WaitUntilViewable()) << run.Failure();
    ASSERT_TRUE(WaitForProxyMenuElement(run, kProxyLink)) << run.Failure();
    ASSERT_TRUE(run.ClickElement(kProxyLink)) << run.Failure();
    ASSERT_TRUE(WaitForProxyMenuElement(run, kProxyMenuHeader)) << run.Failure();
    ASSERT_TRUE(WaitUntilProxyMenuSettled(run)) << run.Failure();
    const auto menu = run.FindElement(kProxyMenuFrame);
    ASSERT_TRUE(menu);
    EXPECT_FLOAT_EQ(menu->width, 350);
    EXPECT_FLOAT_EQ(menu->height, 318);
    EXPECT_GE(menu->x, 0);
    EXPECT_GE(menu->y, 0);
    EXPECT_LE(menu->x + menu->width, run.WindowFact("width"));
    EXPECT_LE(menu->y + menu->height, run.WindowFact("height"));
    EXPECT_TRUE(MatchesReference(run.FramePath(),
                                 kProxyMenuReferences + "/proxy_menu_" + language + ".png"));
  }
}

}  // namespace
