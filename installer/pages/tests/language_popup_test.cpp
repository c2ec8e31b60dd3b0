// The language popup in the page harness: it opens on the view's request beside the anchor, every
// row as wide as the widest name plus 71 with 2 pixels between rows, the mark on the current
// language only; a row's click posts LanguageSelected with its key, switches the process's language
// at once and closes the popup on the next frame; the round close button closes it without a
// choice; an empty list shows the background and the close button; on a transparent window the
// popup reaches the shadow's 18 pixels around the background.
#include "installer/pages/language_popup.h"

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "appcore/graphics/scoped_font.h"
#include "appcore/graphics/viewport_window.h"
#include "installer/pages/tests/support/page_harness.h"
#include "installer/startup/locale_setup.h"

namespace quor::shared::setup::web::installer::pages {
namespace {

constexpr char kLanguagePopupPath[] = "popup#Lang/popup#Lang/popup#Lang/popup#Lang";
const ImVec2 kLanguageAnchor{400, 40};

void SetLanguageWindowTransparent(bool transparent) {
  appcore::GetOrCreateViewportRecord(ImGui::GetMainViewport()).Transparent = transparent;
}

class LanguagePopupTest : public testing::PageHarness {
 protected:
  void SetUp() override {
    PageHarness::SetUp();
    SetLanguageWindowTransparent(false);
    language_before_ = CurrentLanguage();
    model_.Languages = {{"RU", "Русский"}, {"EN", "English"}, {"KK", "Қазақ"}};
    model_.LanguageCode = "RU";
  }
  void TearDown() override {
    SetLang(language_before_);
    SetLanguageWindowTransparent(true);
    PageHarness::TearDown();
  }

  std::function<void()> Popup() {
    return [this] { DrawLanguagePopup(Context()); };
  }
  // The language button's click, as the view handles it.
  void RequestPopup() {
    fields_.LanguagePopup.Anchor = kLanguageAnchor;
    fields_.LanguagePopup.OpenRequested = true;
    fields_.LanguagePopup.CloseRequested = false;
  }
  void OpenAndSettle() {
    RequestPopup();
    RunFrames(Popup(), 6);
    ASSERT_TRUE(Open());
    RunLogic();
    recorder_.Clear();
  }
  bool Drawn(const std::string& path) const { return Find(path) != nullptr; }
  // The popup's element is drawn on every frame; its content only while it is open.
  bool Open() const { return Drawn(std::string(kLanguagePopupPath) + "/CloseButtonChild"); }
  std::string Row(std::string_view key) const {
    return std::string(kLanguagePopupPath) + "/" + std::string(key) + "/menu_item" +
           std::string(key);
  }

  std::wstring language_before_;
};

TEST_F(LanguagePopupTest, RowsAreAsWideAsTheWidestNamePlus71AndTwoPixelsApart) {
  OpenAndSettle();
  float widest = 0;
  RunFrame([&] {
    for (const auto& [key, name] : model_.Languages) {
      widest = std::max(widest, appcore::ui::CalcTextSizeWithFontScaled(
                                    name, {"Inter", 16, 400, 1.0f}, -0.0141f, 0.0f)
                                    .x);
    }
    DrawLanguagePopup(Context());
  });
  ASSERT_GT(widest, 0);
  for (const auto& [key, name] : model_.Languages) {
    SCOPED_TRACE(key);
    EXPECT_FLOAT_EQ(Max(Row(key)).x - Min(Row(key)).x, widest + 71);
    EXPECT_FLOAT_EQ(Max(Row(key)).y - Min(Row(key)).y, 32);
    EXPECT_FLOAT_EQ(Min(Row(key)).x, Min(Row("RU")).x);
  }
  EXPECT_FLOAT_EQ(Min(Row("EN")).y - Max(Row("RU")).y, 2);
  EXPECT_FLOAT_EQ(Min(Row("KK")).y - Max(Row("EN")).y, 2);
  // The rows start at the content padding inside the background, which stands at the anchor
  // moved by (-140, 6).
  EXPECT_FLOAT_EQ(Min(Row("RU")).x, kLanguageAnchor.x - 140 + 8);
  EXPECT_FLOAT_EQ(Min(Row("RU")).y, kLanguageAnchor.y + 6 + 8);
}

TEST_F(LanguagePopupTest, TheDotMarksTheCurrentLanguageOnly) {
  const ImU32 marker = testing::TestColor(testing::ColorTable::kOther, "marker-color");
  // Keys compare byte for byte: another case, a prefix or a longer key marks no row.
  for (const char* current : {"RU", "EN", "KK", "ru", "K", "KKZ", ""}) {
    SCOPED_TRACE(current);
    model_.LanguageCode = current;
    OpenAndSettle();
    RunFrame(Popup());
    int marked = 0;
    for (const auto& [key, name] : model_.Languages) {
      SCOPED_TRACE(key);
      const bool is_current = key == current;
      marked += is_current ? 1 : 0;
      EXPECT_EQ(State(std::string(kLanguagePopupPath) + "/" + key).checked, is_current);
      const ImVec4 dot = BoxOfColor(marker, Min(Row(key)), Max(Row(key)));
      if (is_current) {
        // A dot of radius 3 centred at (14, 16) of the row.
        EXPECT_NEAR((dot.x + dot.z) / 2, Min(Row(key)).x + 14, 1.0f);
        EXPECT_NEAR((dot.y + dot.w) / 2, Min(Row(key)).y + 16, 1.0f);
        EXPECT_NEAR(dot.z - dot.x, 6, 1.5f);
      } else {
        EXPECT_EQ(dot.z, 0);
      }
    }
    // Nothing else in the popup takes the marker's colour.
    const ImVec4 anywhere = BoxOfColor(marker);
    EXPECT_EQ(anywhere.z != 0, marked == 1);
    fields_.LanguagePopup.CloseRequested = true;
    RunFrames(Popup(), 2);
  }
}

TEST_F(LanguagePopupTest, ARowPostsItsKeySwitchesTheLanguageAtOnceAndClosesOnTheNextFrame) {
  OpenAndSettle();
  ClickAt(Center(Row("KK")), Popup());
  EXPECT_EQ(CurrentLanguage(), L"kk") << "switched on the window thread, before the controller";
  EXPECT_TRUE(fields_.LanguagePopup.CloseRequested);
  RunFrame(Popup());
  RunFrame(Popup());
  EXPECT_FALSE(Open());
  RunLogic();
  const std::vector<std::string> names = recorder_.Names();
  EXPECT_EQ(std::count(names.begin(), names.end(), "LanguageSelected:KK"), 1);
  EXPECT_NE(std::find(names.begin(), names.end(), "quor::appcore::Events::System::RedrawUiEvent"),
            names.end());
  for (const testing::Emission& emission : recorder_.Emissions()) {
    EXPECT_EQ(emission.Thread, LogicThread()) << emission.Name;
  }

  // The current language's row chooses it again all the same.
  OpenAndSettle();
  ClickAt(Center(Row("RU")), Popup());
  RunLogic();
  EXPECT_EQ(recorder_.Names().front(), "LanguageSelected:RU");
  EXPECT_EQ(CurrentLanguage(), L"ru");
}

TEST_F(LanguagePopupTest, TheRoundCloseButtonClosesItWithoutAChoice) {
  OpenAndSettle();
  const std::string button = std::string(kLanguagePopupPath) + "/CloseButtonChild";
  ASSERT_TRUE(Drawn(button));
  // Centred on the background's right edge, 7 below its top; the rows end 10 before the padding,
  // clear of the button.
  const float background_right = Max(Row("RU")).x + 10 + 8;
  EXPECT_FLOAT_EQ((Min(button).x + Max(button).x) / 2, background_right);
  EXPECT_FLOAT_EQ(Min(button).y, kLanguageAnchor.y + 6 + 7);
  EXPECT_LE(Max(Row("RU")).x, Min(button).x);
  ClickAt(Center(button), Popup());
  RunFrames(Popup(), 2);
  EXPECT_FALSE(Open());
  RunLogic();
  for (const std::string& name : recorder_.Names()) {
    EXPECT_EQ(name.rfind("LanguageSelected", 0), std::string::npos) << name;
  }
  EXPECT_EQ(CurrentLanguage(), language_before_);
}

TEST_F(LanguagePopupTest, AnEmptyListShowsTheBackgroundAndTheCloseButtonOnly) {
  model_.Languages.clear();
  OpenAndSettle();
  EXPECT_TRUE(Drawn(std::string(kLanguagePopupPath) + "/CloseButtonChild"));
  const ImVec4 background = BoxOfColor(testing::BackgroundColor("background-color_sticky"));
  // The padding around nothing.
  EXPECT_FLOAT_EQ(background.x, kLanguageAnchor.x - 140);
  EXPECT_FLOAT_EQ(background.y, kLanguageAnchor.y + 6);
  EXPECT_FLOAT_EQ(background.z - background.x, 16);
  EXPECT_FLOAT_EQ(background.w - background.y, 16);
}

TEST_F(LanguagePopupTest, OnATransparentWindowThePopupReachesEighteenPixelsAroundTheBackground) {
  SetLanguageWindowTransparent(true);
  OpenAndSettle();
  const ImVec4 background = BoxOfColor(testing::BackgroundColor("background-color_sticky"));
  // The background still starts at the anchor moved by (-140, 6).
  EXPECT_FLOAT_EQ(background.x, kLanguageAnchor.x - 140);
  EXPECT_FLOAT_EQ(background.y, kLanguageAnchor.y + 6);
  const appcore::ui::ElementState& popup = State(kLanguagePopupPath);
  ASSERT_TRUE(popup.size);
  EXPECT_FLOAT_EQ(popup.size->x, background.z - background.x + 36);
  EXPECT_FLOAT_EQ(popup.size->y, background.w - background.y + 36);
  ImGuiWindow* window = ImGui::FindWindowByID(*popup.itemId);
  ASSERT_NE(window, nullptr);
  EXPECT_FLOAT_EQ(window->Pos.x, background.x - 18);
  EXPECT_FLOAT_EQ(window->Pos.y, background.y - 18);
}

}  // namespace
}  // namespace quor::shared::setup::web::installer::pages
