// The built installer's popups on a screen of its own, driven with xdotool: the top bar's close
// (and the window manager's, through wmctrl) asks before a run is abandoned, "Нет" takes the
// question away and "Да" ends the run with 1; the error and finish pages end at once with their
// codes; the language button opens the language list beside itself, a row switches every text
// at once, and a click outside or another X client taking the focus closes it. The frames are
// compared with the references of installer/pages/tests/reference and the elements' places read
// from elements.json.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "appcore/graphics/tests/support/reference_image.h"
#include "installer/app/tests/installer_window_run.h"
#include "installer/app/tests/page_references.h"
#include "installer/app/tests/window_checks.h"
#include "installer/app/tests/x_client.h"

namespace {

using quor::appcore::test::MatchesReference;
using quor::appcore::test::ToolResult;
using quor::testing::InstallerWindowRun;
using quor::testing::kPageReferences;
using quor::testing::WaitUntilSettled;

constexpr char kTopClose[] = "FormTopControlsButtons/CloseButton";
constexpr char kTopLanguage[] = "FormTopControlsButtons/LanguageButton";
constexpr char kPopupFrame[] = "Close popup/Close popup";
// On a transparent window the content stands in the shadow's zone: the buttons by their row.
constexpr char kPopupNo[] = "PopupButtonsChild/MainButton";
constexpr char kPopupYes[] = "PopupButtonsChild/CloseButton";
constexpr char kLanguagePopup[] = "popup#Lang/popup#Lang/popup#Lang/popup#Lang";
// The popup's element stands on every frame; its content only while it is open.
constexpr char kLanguageOpen[] = "popup#Lang/popup#Lang/popup#Lang/popup#Lang/CloseButtonChild";

// Asks for frames until the element is drawn (or, with present false, no longer drawn).
bool WaitForElement(InstallerWindowRun& run, const std::string& suffix, bool present = true) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < give_up) {
    if (!run.RequestFrame()) return false;
    if (run.FindElement(suffix).has_value() == present) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// A UI-testing run of the page, its window shown.
std::vector<std::string> PageOptions(int page, const std::string& language = "ru") {
  return {"--ui_testing", "--page=" + std::to_string(page), "--lang=" + language};
}

TEST(InstallerPopupsTest, CloseAsksFirstNoTakesTheQuestionAwayAndYesEndsTheRunWithOne) {
  InstallerWindowRun run(PageOptions(3));
  ASSERT_TRUE(run.Started()) << run.Failure();
  ASSERT_TRUE(run.WaitUntilViewable()) << run.Failure();
  ASSERT_TRUE(WaitForElement(run, kTopClose)) << run.Failure();

  ASSERT_TRUE(run.ClickElement(kTopClose)) << run.Failure();
  ASSERT_TRUE(WaitForElement(run, kPopupNo)) << run.Failure();
  // Centred in the window, the content 350 wide; the button row settled at (85, 0) of the footer.
  const std::optional<InstallerWindowRun::ElementRect> popup = run.FindElement(kPopupFrame);
  ASSERT_TRUE(popup);
  EXPECT_FLOAT_EQ(popup->width, 350);
  EXPECT_NEAR(popup->x + popup->width / 2, 320, 1);
  const auto row = run.FindElement(kPopupFrame + std::string("/FooterChild/PopupButtonsChild"));
  const auto footer = run.FindElement(kPopupFrame + std::string("/FooterChild"));
  ASSERT_TRUE(row && footer);
  EXPECT_FLOAT_EQ(row->width, 180);
  EXPECT_FLOAT_EQ(row->height, 24);
  EXPECT_FLOAT_EQ(row->x - footer->x, 85);
  EXPECT_FLOAT_EQ(row->y - footer->y, 0);

  ASSERT_TRUE(run.ClickElement(kPopupNo)) << run.Failure();
  ASSERT_TRUE(WaitForElement(run, kPopupFrame, false)) << run.Failure();
  EXPECT_TRUE(run.Running());

  // The window manager's close asks the same question.
  const ToolResult close = run.Screen().RunTool({"wmctrl", "-i", "-c", run.WindowId()});
  ASSERT_EQ(close.exit_code, 0) << close.error;
  ASSERT_TRUE(WaitForElement(run, kPopupYes)) << run.Failure();
  ASSERT_TRUE(run.ClickElement(kPopupYes)) << run.Failure();
  EXPECT_EQ(run.WaitForExit(), 1) << run.Failure();
}

TEST(InstallerPopupsTest, TheErrorAndFinishPagesEndAtOnceWithTheirCodes) {
  struct Case {
    int page;
    int code;
  };
  for (const Case c : {Case{7, 2}, Case{8, 1}}) {
    SCOPED_TRACE(c.page);
    InstallerWindowRun run(PageOptions(c.page));
    ASSERT_TRUE(run.Started()) << run.Failure();
    ASSERT_TRUE(run.WaitUntilViewable()) << run.Failure();
    ASSERT_TRUE(WaitForElement(run, kTopClose)) << run.Failure();
    ASSERT_TRUE(run.ClickElement(kTopClose)) << run.Failure();
    EXPECT_EQ(run.WaitForExit(), c.code) << run.Failure();
    EXPECT_EQ(run.ElementsJson().find("Close popup"), std::string::npos);
  }
}

TEST(InstallerPopupsTest, TheLanguageListSwitchesEveryTextAndClosesOnAClickOrFocusLoss) {
  InstallerWindowRun run(PageOptions(3));
  ASSERT_TRUE(run.Started()) << run.Failure();
  ASSERT_TRUE(run.WaitUntilViewable()) << run.Failure();
  ASSERT_TRUE(WaitForElement(run, kTopLanguage)) << run.Failure();

  ASSERT_TRUE(run.ClickElement(kTopLanguage)) << run.Failure();
  ASSERT_TRUE(WaitForElement(run, kLanguagePopup + std::string("/KK/menu_itemKK")))
      << run.Failure();
  ASSERT_TRUE(WaitUntilSettled(run, kLanguagePopup)) << run.Failure();
  // Beside the button: its background 140 to the left of where the button was clicked.
  const auto button = run.FindElement(kTopLanguage);
  const auto list = run.FindElement(kLanguagePopup);
  ASSERT_TRUE(button && list);
  EXPECT_LT(list->x, button->x);
  EXPECT_GT(list->x + list->width, button->x - 140);
  // Each language under its own name (the reference shows them).
  EXPECT_TRUE(MatchesReference(run.FramePath(), kPageReferences + "/language_popup_ru.png"));

  ASSERT_TRUE(run.ClickElement(kLanguagePopup + std::string("/KK/menu_itemKK"))) << run.Failure();
  ASSERT_TRUE(WaitForElement(run, kLanguageOpen, false)) << run.Failure();
  ASSERT_TRUE(run.RequestFrame()) << run.Failure();
  // The switch checks the install path again; a UI-testing run has none, so the page shows why.
  EXPECT_TRUE(MatchesReference(run.FramePath(), kPageReferences + "/language_switched_kk.png"));

  ASSERT_TRUE(run.ClickElement(kTopLanguage)) << run.Failure();
  ASSERT_TRUE(WaitForElement(run, kLanguagePopup + std::string("/EN/menu_itemEN")))
      << run.Failure();
  // A row is clicked where it settles: the popup fits itself to its rows over its first frames.
  ASSERT_TRUE(WaitUntilSettled(run, kLanguagePopup)) << run.Failure();
  ASSERT_TRUE(run.ClickElement(kLanguagePopup + std::string("/EN/menu_itemEN"))) << run.Failure();
  ASSERT_TRUE(WaitForElement(run, kLanguageOpen, false)) << run.Failure();
  ASSERT_TRUE(run.RequestFrame()) << run.Failure();
  EXPECT_TRUE(MatchesReference(run.FramePath(), kPageReferences + "/language_switched_en.png"));

  // A click outside it closes it.
  ASSERT_TRUE(run.ClickElement(kTopLanguage)) << run.Failure();
  ASSERT_TRUE(WaitForElement(run, kLanguageOpen)) << run.Failure();
  ASSERT_TRUE(run.ClickAt(320, 300)) << run.Failure();
  ASSERT_TRUE(WaitForElement(run, kLanguageOpen, false)) << run.Failure();

  // So does another X client taking the focus.
  ASSERT_TRUE(run.ClickElement(kTopLanguage)) << run.Failure();
  ASSERT_TRUE(WaitForElement(run, kLanguageOpen)) << run.Failure();
  quor::testing::XClient x(run.Screen().Display());
  ASSERT_TRUE(x.Connected());
  const unsigned long other = x.MapPlainWindow(120, 80);
  const ToolResult activate =
      run.Screen().RunTool({"xdotool", "windowactivate", "--sync", std::to_string(other)});
  EXPECT_EQ(activate.exit_code, 0) << activate.error;
  EXPECT_TRUE(WaitForElement(run, kLanguageOpen, false)) << run.Failure();
}

// A language and whether a compositing manager makes the window transparent: each case is a run
// of its own, so the runs go side by side.
struct PopupReferenceCase {
  const char* language;
  bool transparent;
};

void PrintTo(const PopupReferenceCase& c, std::ostream* out) {
  *out << c.language << (c.transparent ? " transparent" : "");
}

class InstallerPopupReferencesTest : public ::testing::TestWithParam<PopupReferenceCase> {};

// The popups over the welcome page in each language, on an opaque window and, under a
// compositing manager, on a transparent one.
TEST_P(InstallerPopupReferencesTest, ThePopupsMatchTheirReferencesInEachLanguage) {
  const PopupReferenceCase& c = GetParam();
  const std::string name = c.language + std::string(c.transparent ? "_transparent" : "");
  InstallerWindowRun::BeforeStart compositor;
  if (c.transparent) {
    compositor = [](const quor::appcore::test::XTestScreen& screen) {
      return screen.StartCompositor();
    };
  }
  InstallerWindowRun run(PageOptions(3, c.language), compositor);
  ASSERT_TRUE(run.Started()) << run.Failure();
  ASSERT_TRUE(run.WaitUntilViewable()) << run.Failure();
  ASSERT_TRUE(WaitForElement(run, kTopClose)) << run.Failure();

  ASSERT_TRUE(run.ClickElement(kTopClose)) << run.Failure();
  ASSERT_TRUE(WaitForElement(run, kPopupNo)) << run.Failure();
  ASSERT_TRUE(WaitUntilSettled(run, kPopupFrame)) << run.Failure();
  EXPECT_TRUE(
      MatchesReference(run.FramePath(), kPageReferences + "/cancel_popup_" + name + ".png"));
  EXPECT_EQ(quor::testing::TextsCloserThan(quor::testing::DrawnTexts(run, kPopupFrame),
                                           quor::testing::kBlockTextGap),
            "");
  // The question wraps before the product's name, never inside it.
  const std::string first = quor::testing::ElementText(run, "Line0");
  const std::string second = quor::testing::ElementText(run, "Line1");
  EXPECT_FALSE(second.empty()) << first;
  EXPECT_TRUE(first.find("Kavro Desktop") != std::string::npos ||
              second.find("Kavro Desktop") != std::string::npos)
      << "[" << first << "][" << second << "]";
  // The content's blocks: the header at the popup's content origin, the button row centred in
  // the footer. The content is the region the popup's frame (of the same name) stands in.
  const auto content = run.FindElement("Content/Close popup");
  const auto header = run.FindElement("HeaderChild");
  const auto row = run.FindElement("PopupButtonsChild");
  ASSERT_TRUE(content && header && row);
  EXPECT_FLOAT_EQ(content->width, 350);
  EXPECT_FLOAT_EQ(header->x, content->x);
  EXPECT_FLOAT_EQ(header->y, content->y);
  EXPECT_FLOAT_EQ(header->width, 350);
  EXPECT_FLOAT_EQ(header->height, 43);
  EXPECT_FLOAT_EQ(row->x, content->x + 85);
  EXPECT_FLOAT_EQ(row->width, 180);
  EXPECT_FLOAT_EQ(row->height, 24);
  ASSERT_TRUE(run.ClickElement(kPopupNo)) << run.Failure();
  ASSERT_TRUE(WaitForElement(run, kPopupFrame, false)) << run.Failure();
  if (c.transparent) return;

  ASSERT_TRUE(run.ClickElement(kTopLanguage)) << run.Failure();
  ASSERT_TRUE(WaitForElement(run, kLanguageOpen)) << run.Failure();
  ASSERT_TRUE(WaitUntilSettled(run, kLanguagePopup)) << run.Failure();
  EXPECT_TRUE(
      MatchesReference(run.FramePath(), kPageReferences + "/language_popup_" + name + ".png"));
}

INSTANTIATE_TEST_SUITE_P(
    Popups, InstallerPopupReferencesTest,
    ::testing::Values(PopupReferenceCase{"ru", false}, PopupReferenceCase{"en", false},
                      PopupReferenceCase{"kk", false}, PopupReferenceCase{"ru", true}),
    [](const ::testing::TestParamInfo<PopupReferenceCase>& info) {
      return info.param.language + std::string(info.param.transparent ? "_transparent" : "");
    });

}  // namespace
