// The proxy menu of the built installer on a screen of its own: the error page's "прокси-сервер"
// link (the shipped configuration's error text) opens the menu whole inside the window, 350 × 318;
// in each language the frame matches the pages' reference with the system settings chosen. Driven
// with xdotool, the proxy server's fields take a server, a port out of range and credentials: the
// password shows as bullets, the bad port is underlined with its tooltip, and going back to the
// system settings greys the typed texts out. A refused server's cloud lies whole inside the
// menu, over the rows under the field, and reads whole in every language.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "appcore/graphics/tests/support/reference_image.h"
#include "installer/app/tests/installer_window_run.h"
#include "installer/app/tests/page_references.h"
#include "installer/app/tests/window_checks.h"

namespace {

using quor::appcore::test::MatchesReference;
using quor::appcore::test::ReadPngPicture;
using quor::appcore::test::RgbaPicture;
using quor::testing::DrawnTexts;
using quor::testing::IsPlain;
using quor::testing::TextsWithInkOutside;
using quor::testing::ExpectProxyMenuWholeInside;
using quor::testing::InstallerWindowRun;
using quor::testing::kPageReferences;
using quor::testing::WaitUntilSettled;

constexpr char kProxyLink[] = "ErrorText/link_0";
constexpr char kProxyMenuFrame[] = "popup#ProxyMenu";
constexpr char kProxyMenuHeader[] = "popup#ProxyMenu/HeaderChild";
constexpr char kProxyServerRow[] = "ProxyServer/RadioButton";
constexpr char kSystemProxyRow[] = "SystemProxy/RadioButton";
constexpr char kTypedPassword[] = "s3cr3t";

bool WaitForProxyMenuElement(InstallerWindowRun& run, const std::string& suffix) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < give_up) {
    if (!run.RequestFrame()) return false;
    if (run.FindElement(suffix)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// Frames until the row's mark shows it chosen.
bool WaitUntilChosen(InstallerWindowRun& run, const std::string& row) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < give_up) {
    if (!run.RequestFrame()) return false;
    const auto found = run.FindElement(row);
    if (found && found->checked == true) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// Opens the menu from the error page's link, waits until it stands still and gives its place;
// none when a step failed (the run's Failure says which).
std::optional<InstallerWindowRun::ElementRect> OpenProxyMenu(InstallerWindowRun& run) {
  if (!run.Started() || !run.WaitUntilViewable() || !WaitForProxyMenuElement(run, kProxyLink) ||
      !run.ClickElement(kProxyLink) || !WaitForProxyMenuElement(run, kProxyMenuHeader) ||
      !WaitUntilSettled(run, kProxyMenuFrame)) {
    return std::nullopt;
  }
  return run.FindElement(kProxyMenuFrame);
}

// In each language: the languages' runs go side by side.
class ProxyMenuWindowTest : public ::testing::TestWithParam<const char*> {
 protected:
  // The error page whose text offers the proxy link: the shipped configuration's download error
  // (1001), in the language.
  std::vector<std::string> ErrorPageOptions(const std::string& language) const {
    return {"--ui_testing", "--page=7", "--error=1001", "--lang=" + language};
  }
};

TEST_P(ProxyMenuWindowTest, TheLinkOpensTheMenuWholeInsideAndItMatchesTheReferences) {
  const std::string language = GetParam();
  InstallerWindowRun run(ErrorPageOptions(language));
  const auto menu = OpenProxyMenu(run);
  ASSERT_TRUE(menu) << run.Failure();
  ExpectProxyMenuWholeInside(run, *menu);
  EXPECT_TRUE(
      MatchesReference(run.FramePath(), kPageReferences + "/proxy_menu_" + language + ".png"));
}

TEST_P(ProxyMenuWindowTest, TypedServerBadPortAndMaskedPasswordThenTheSystemSettings) {
  const std::string language = GetParam();
  InstallerWindowRun run(ErrorPageOptions(language));
  const auto menu = OpenProxyMenu(run);
  ASSERT_TRUE(menu) << run.Failure();
  // The header between its title and the close button: a click there leaves a field.
  const float aside_x = menu->x + 240;
  const float aside_y = menu->y + 22;

  // The proxy server row gives the empty server field the keyboard focus.
  ASSERT_TRUE(run.ClickElement(kProxyServerRow)) << run.Failure();
  ASSERT_TRUE(WaitUntilChosen(run, kProxyServerRow)) << run.ElementsJson();
  ASSERT_TRUE(run.RequestFrame()) << run.Failure();
  ASSERT_TRUE(run.TypeText("proxy.example")) << run.Failure();
  ASSERT_TRUE(run.ClickElement("UserNameChild")) << run.Failure();
  ASSERT_TRUE(run.RequestFrame()) << run.Failure();
  ASSERT_TRUE(run.TypeText("kavro")) << run.Failure();
  ASSERT_TRUE(run.ClickElement("PasswordChild")) << run.Failure();
  ASSERT_TRUE(run.RequestFrame()) << run.Failure();
  ASSERT_TRUE(run.TypeText(kTypedPassword)) << run.Failure();
  ASSERT_TRUE(run.ClickElement("InputPortChild")) << run.Failure();
  ASSERT_TRUE(run.RequestFrame()) << run.Failure();
  ASSERT_TRUE(run.TypeText("99999")) << run.Failure();
  // Leaving the port applies it: out of range, it is underlined; hovered, it says why.
  ASSERT_TRUE(run.ClickAt(aside_x, aside_y)) << run.Failure();
  ASSERT_TRUE(run.HoverElement("InputPortChild")) << run.Failure();
  for (int frame = 0; frame < 3; ++frame) ASSERT_TRUE(run.RequestFrame()) << run.Failure();
  EXPECT_TRUE(MatchesReference(run.FramePath(),
                               kPageReferences + "/proxy_menu_bad_port_" + language + ".png"));

  // Back to the system settings: the fields keep their texts, greyed out, without a tooltip.
  ASSERT_TRUE(run.ClickElement(kSystemProxyRow)) << run.Failure();
  ASSERT_TRUE(WaitUntilChosen(run, kSystemProxyRow)) << run.ElementsJson();
  ASSERT_TRUE(run.MoveTo(aside_x, aside_y)) << run.Failure();
  for (int frame = 0; frame < 3; ++frame) ASSERT_TRUE(run.RequestFrame()) << run.Failure();
  EXPECT_TRUE(MatchesReference(
      run.FramePath(), kPageReferences + "/proxy_menu_system_after_typing_" + language + ".png"));

  // The password reached neither the element tree nor a log.
  EXPECT_EQ(run.ElementsJson().find(kTypedPassword), std::string::npos);
  EXPECT_EQ(run.Logs().find(kTypedPassword), std::string::npos);
}

// A server the menu refuses, typed into the focused field: the cloud that says why lies whole
// inside the menu with its text whole in its box, and it is drawn over the rows under the field
// (HTTP and SOCKS5, whose dots and words it covers): around its text, each of its rows has one
// colour, as its vertical gradient paints it.
class RefusedCloudWindowTest : public ::testing::TestWithParam<const char*> {};

TEST_P(RefusedCloudWindowTest, TheRefusedServersCloudLiesInsideTheMenuOverTheRowsBelow) {
  InstallerWindowRun run({"--ui_testing", "--page=7", "--error=1001",
                          "--lang=" + std::string(GetParam())});
  const auto menu = OpenProxyMenu(run);
  ASSERT_TRUE(menu) << run.Failure();
  ASSERT_TRUE(run.ClickElement(kProxyServerRow)) << run.Failure();
  ASSERT_TRUE(WaitUntilChosen(run, kProxyServerRow)) << run.ElementsJson();
  ASSERT_TRUE(run.RequestFrame()) << run.Failure();
  ASSERT_TRUE(run.TypeText("bad..proxy")) << run.Failure();
  // The pointer rests on the header, away from the rows.
  ASSERT_TRUE(run.MoveTo(menu->x + 240, menu->y + 22)) << run.Failure();
  ASSERT_TRUE(WaitForProxyMenuElement(run, "RefusedCloud")) << run.ElementsJson();
  ASSERT_TRUE(WaitUntilSettled(run, "RefusedCloud")) << run.Failure();
  const auto cloud = run.FindElement("RefusedCloud", kProxyMenuFrame);
  ASSERT_TRUE(cloud && cloud->placed) << run.ElementsJson();

  EXPECT_GE(cloud->x, menu->x);
  EXPECT_GE(cloud->y, menu->y);
  EXPECT_LE(cloud->x + cloud->width, menu->x + menu->width);
  EXPECT_LE(cloud->y + cloud->height, menu->y + menu->height);
  // It points at the field from below, over the proxy type's rows.
  const auto field = run.FindElement("InputServerChild", kProxyMenuFrame);
  const auto types = run.FindElement("ProxyTypeChild", kProxyMenuFrame);
  ASSERT_TRUE(field && types) << run.ElementsJson();
  EXPECT_GE(cloud->y, field->y + field->height);
  EXPECT_TRUE(quor::testing::Overlap(*cloud, *types));

  const std::vector<quor::testing::DrawnText> texts = DrawnTexts(run, "RefusedCloud");
  ASSERT_EQ(texts.size(), 1u) << run.ElementsJson();
  EXPECT_EQ(TextsWithInkOutside(texts), "");
  const quor::testing::DrawnText& text = texts.front();
  ASSERT_TRUE(text.ink.has_value());
  EXPECT_GE(text.rect.x, cloud->x);
  EXPECT_LE(text.rect.x + text.rect.width, cloud->x + cloud->width);
  EXPECT_LE(text.rect.y + text.rect.height, cloud->y + cloud->height);

  const std::optional<RgbaPicture> frame = ReadPngPicture(run.FramePath());
  ASSERT_TRUE(frame);
  // Clear of its rounded corners (8 px) and of its text's glyphs (a pixel of slack).
  const float left = cloud->x + 8;
  const float right = cloud->x + cloud->width - 8;
  const float top = cloud->y + 1;
  const float bottom = cloud->y + cloud->height - 1;
  const auto [ink_left, ink_top, ink_right, ink_bottom] = *text.ink;
  const std::pair<float, float> bands[][2] = {
      {{left, top}, {right - left, ink_top - 1 - top}},
      {{left, ink_bottom + 1}, {right - left, bottom - ink_bottom - 1}},
      {{left, top}, {ink_left - 1 - left, bottom - top}},
      {{ink_right + 1, top}, {right - ink_right - 1, bottom - top}},
  };
  for (const auto& band : bands) {
    EXPECT_TRUE(IsPlain(*frame, band[0], band[1]))
        << "something is drawn over the cloud in " << band[0].first << "," << band[0].second
        << " " << band[1].first << "x" << band[1].second << ": " << run.FramePath();
  }
}

INSTANTIATE_TEST_SUITE_P(Languages, RefusedCloudWindowTest,
                         ::testing::Values("ru", "en", "kk", "tk", "uz"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           return std::string(info.param);
                         });

// Out of the box: the shipped configuration's page for an unreachable update server offers the
// proxy link first, and it opens the menu.
TEST_P(ProxyMenuWindowTest, TheShippedConfigurationsUnreachableServerPageOpensTheMenu) {
  InstallerWindowRun run(
      {"--ui_testing", "--page=7", "--error=21", "--lang=" + std::string(GetParam())});
  const auto menu = OpenProxyMenu(run);
  ASSERT_TRUE(menu) << run.Failure() << run.ElementsJson();
  ExpectProxyMenuWholeInside(run, *menu);
}

INSTANTIATE_TEST_SUITE_P(Languages, ProxyMenuWindowTest, ::testing::Values("ru", "en", "kk"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           return std::string(info.param);
                         });

}  // namespace
