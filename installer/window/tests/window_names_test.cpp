// The names the window shows come from the configuration: the product name after the brand word
// without the brand twice, and the welcome page of an application kind the window has no rules
// for as configured.
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "installer/pages/cancel_popup.h"
#include "installer/window/tests/window_test_support.h"
#include "installer/window/window_controller.h"
#include "installer/window/window_text.h"

namespace quor::shared::setup::web::installer {
namespace {

using window_testing::WindowConfig;
using window_testing::WindowControllerFixture;

// Each row runs the name through ShownProductName with a fresh AppSettings, so no row sees the
// state of an earlier one.
TEST(ShownProductNameTest, TheBrandWordIsLeftOutInEveryForm) {
  struct Case {
    const wchar_t* internal;
    bool hidden;
    const char* shown;
  };
  // The brand is dropped when a space or a capital letter follows it, whatever its own case, and
  // the rest starts with a capital: "kavro desktop" gives "Desktop". In "Kavrodesk" a small letter
  // follows directly, so the name stays whole. The brand alone, a hidden name and an empty name
  // all give an empty text.
  const Case cases[] = {
      {L"KavroDesktop", false, "Desktop"},
      {L"Kavro Desktop", false, "Desktop"},
      {L"kavro desktop", false, "Desktop"},
      {L"kavroDesktop", false, "Desktop"},
      {L"wexor", false, "Wexor"},
      {L"Kavrodesk", false, "Kavrodesk"},
      {L"Kavro", false, ""},
      {L"KavroDesktop", true, ""},
      {L"", false, ""},
  };
  for (const Case& c : cases) {
    AppSettings app;
    app.InternalName = c.internal;
    if (c.hidden) app.IsHideName = true;
    EXPECT_EQ(ShownProductName(app), c.shown) << Utf8FromWide(c.internal);
  }
}

// Apps[0] is indexed without a check, so WindowConfig must already supply an application. The same
// name goes into the application entry and into Primary, so the two agree.
ParseConfig ConfigNamed(const wchar_t* internal) {
  ParseConfig config = WindowConfig();
  config.Apps[0].InternalName = internal;
  config.WebSetupSettings.Primary = internal;
  return config;
}

class ShippedNameTest : public WindowControllerFixture {
 protected:
  ShippedNameTest() : WindowControllerFixture(ConfigNamed(L"KavroDesktop")) {}
};

TEST_F(ShippedNameTest, TitlesNameTheProductOnceAndTheConfiguredWelcomeTitleStays) {
  const auto controller = Make();
  const WindowModel& m = controller->Model();
  EXPECT_EQ(m.AppKind, AppKind::Other);
  EXPECT_EQ(m.BrandName + " " + m.AppName, "Kavro Desktop");
  // ConfigNamed changes the product name and not the title, so the title still says Wexor: for
  // AppKind::Other it is not rebuilt from the name.
  EXPECT_EQ(m.WelcomeTitle, "Установка Wexor");
  EXPECT_EQ(pages::CancelPopupTitle(m), "Прервать установку Kavro Desktop?");
}

class OlnetNameTest : public WindowControllerFixture {
 protected:
  OlnetNameTest() : WindowControllerFixture(ConfigNamed(L"olnet")) {}
};

TEST_F(OlnetNameTest, AKnownKindKeepsItsOwnWelcomeRules) {
  const auto controller = Make();
  const WindowModel& m = controller->Model();
  EXPECT_EQ(m.AppKind, AppKind::Olnet);
  EXPECT_EQ(m.AppName, "Olnet");
  // This configuration differs from ShippedNameTest's in the name alone, yet the title is another
  // one: the kind's own rule replaces the configured text.
  EXPECT_EQ(m.WelcomeTitle, "Доступ к дополнительным инструментам и сервисам Zemo");
  EXPECT_FALSE(m.LeftVersionInfo);
  EXPECT_FALSE(m.DrawCreateShortcut);
}

}  // namespace
}  // namespace quor::shared::setup::web::installer
