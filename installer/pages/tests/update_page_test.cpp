// The update page in the page harness: title and branch by the state and the changelog, the link
// to the full changelog, the required update's days, the versions block with its tooltip and the
// button row by the state.
#include "installer/pages/update_page.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include <cmath>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "appcore/graphics/scoped_font.h"
#include "installer/pages/tests/support/page_harness.h"

namespace quor::shared::setup::web::installer::pages {
namespace {

namespace ui = appcore::ui;

constexpr char kUpdateThreeItems[] = "• Первое\n• Второе\n• Третье";

class UpdatePageTest : public testing::PageHarness {
 protected:
  void SetUp() override {
    PageHarness::SetUp();
    model_.PageState = PageState::UsualUpdate;
    model_.BrandName = "Kavro";
    model_.AppName = "Wexor";
  }
  void Page() { DrawNewVersionPage(Context()); }
  void Draw() {
    RunFrame([&] { Page(); });
  }
  void Settle() {
    Draw();
    Draw();
  }
  // Measured in a frame of its own (fonts exist only inside one): before the page is drawn.
  float Width(std::string_view text, std::uint8_t size) {
    float width = 0;
    RunFrame([&] {
      width = ui::CalcTextSizeWithFontScaled(text, {"Inter", size, 400, 1.0f}, -0.0141f, 0, true).x;
    });
    return width;
  }
};

TEST_F(UpdatePageTest, TitleAndBranchFollowTheStateAndTheChangelog) {
  struct Changelog {
    const char* name;
    std::optional<std::string> text;
  };
  const Changelog changelogs[] = {
      {"absent", std::nullopt}, {"empty", std::string()}, {"three items", kUpdateThreeItems}};
  const std::pair<PageState, const char*> states[] = {
      {PageState::UsualUpdate, "Доступно обновление"},
      {PageState::ImportantUpdate, "Важное обновление"},
      {PageState::ObsoleteUpdate, "Необходимо обновление"}};
  std::map<PageState, float> title_widths;
  for (const auto& [state, title] : states) title_widths[state] = Width(title, 24);
  for (const auto& [state, title] : states) {
    for (const Changelog& changelog : changelogs) {
      for (const wchar_t* url : {L"", L"https://example.org/changes"}) {
        SCOPED_TRACE(std::string(title) + ", changelog " + changelog.name + ", url " +
                     (*url != 0 ? "set" : "empty"));
        model_.PageState = state;
        model_.Changelog = changelog.text;
        model_.ChangelogDetailsUrl = url;
        Settle();
        EXPECT_EQ(UpdateTitle(state), title);
        // The title item is as wide as the state's title.
        EXPECT_FLOAT_EQ(Max("TittleText").x - Min("TittleText").x, title_widths[state]);
        ASSERT_NE(Find("WhatNewIntro"), nullptr);
        // The intro under the title, the items under the intro.
        EXPECT_GE(Min("WhatNewIntro").y, Max("TittleText").y + 4);
        if (changelog.text) {
          EXPECT_GE(Min("NewVersionMessage").y, Max("WhatNewIntro").y + 3);
        }
        if (!changelog.text) {
          // The picture centred in its region, which is as wide as the block.
          EXPECT_FLOAT_EQ(Max("NotificationLogoChild").x - Min("NotificationLogoChild").x,
                          kContentWidth);
          EXPECT_FLOAT_EQ(Min("notification2_logo").x - Min("NotificationLogoChild").x,
                          (kContentWidth - 190) / 2);
          EXPECT_FLOAT_EQ(Min("notification2_logo").y - Min("NotificationLogoChild").y, 0);
        }
        const bool listed = changelog.text.has_value();
        EXPECT_EQ(Find("NewVersionMessage") != nullptr, listed);
        EXPECT_EQ(Find("NotificationLogoChild") != nullptr, !listed);
        EXPECT_EQ(Find("notification2_logo") != nullptr, !listed);
        EXPECT_EQ(Find("MoreInfo") != nullptr, listed && *url != 0);
        if (listed && !changelog.text->empty()) {
          // Three lines, under the two of the intro.
          EXPECT_GT(Max("NewVersionMessage").y - Min("NewVersionMessage").y, 40.0f);
        }
      }
    }
  }
  EXPECT_EQ(UpdateTitle(PageState::Welcome), "");
}

// A window's first frame can leave the block measured wider than the window (its unmeasured
// child takes whatever room it is given); the picture still settles on the column's centre.
TEST_F(UpdatePageTest, APictureBlockMeasuredTooWideSettlesOnTheColumnsCentre) {
  for (const PageState state : {PageState::UsualUpdate, PageState::ImportantUpdate}) {
    model_.PageState = state;
    fields_.MeasuredSizes.insert_or_assign(std::string(kNewVersionTextName), ImVec2(898, 300));
    Settle();
    Draw();
    EXPECT_FLOAT_EQ(Max("NotificationLogoChild").x - Min("NotificationLogoChild").x, kContentWidth);
    EXPECT_FLOAT_EQ(Min("notification2_logo").x - Min("NotificationLogoChild").x,
                    (kContentWidth - 190) / 2);
    EXPECT_LE(fields_.MeasuredSize(kNewVersionTextName).x, kContentWidth);
  }
}

TEST_F(UpdatePageTest, TheFallbackSentenceNamesTheProductOrTheDays) {
  model_.PageState = PageState::ImportantUpdate;
  EXPECT_EQ(UpdateFallbackSentence(model_),
            "Мы исправили ошибки и улучшили работу приложения.\nТеперь Kavro Wexor работает ещё "
            "быстрее и стабильнее");
  model_.PageState = PageState::ObsoleteUpdate;
  for (const auto& [days, shown] : {std::pair<std::uint16_t, const char*>{0, "более 0 дней"},
                                    {120, "более 120 дней"},
                                    {65535, "более 65535 дней"}}) {
    model_.DaysWithoutUpdate = days;
    const std::string sentence = UpdateFallbackSentence(model_);
    EXPECT_NE(sentence.find(shown), std::string::npos) << sentence;
    Settle();
    EXPECT_NE(Find("WhatNewIntro"), nullptr);
  }
  // A model that was never told the days shows 120.
  EXPECT_EQ(WindowModel(&bus_).DaysWithoutUpdate, 120);
  model_.PageState = PageState::Finish;
  EXPECT_EQ(UpdateFallbackSentence(model_), "");
}

TEST_F(UpdatePageTest, MoreInfoStandsUnderTheItemsAndIsUnderlinedOnlyWhileActive) {
  model_.Changelog = kUpdateThreeItems;
  model_.ChangelogDetailsUrl = L"https://example.org/changes";
  Settle();
  EXPECT_FLOAT_EQ(Min("MoreInfo").y - Max("NewVersionMessage").y, 8);
  const ImVec2 min = Min("MoreInfo");
  const ImVec2 max = Max("MoreInfo");
  // The underline is a line as wide as the label, 2 px above the box's bottom (which holds the
  // descenders: only those of "д" and "р" cross that row).
  const auto underline_width = [&](ImU32 color) {
    const ImVec4 box = BoxOfColor(color, ImVec2(min.x, max.y - 2.5f), ImVec2(max.x, max.y - 1.5f));
    return box.z - box.x;
  };
  const ImU32 idle = testing::TextColor("link_text-color");
  const ImU32 active = testing::TextColor("link_hover_text-color");
  const float label = max.x - min.x;
  EXPECT_LT(underline_width(idle), label * 0.5f);
  EXPECT_FALSE(ColorsOf("MoreInfo").contains(active));

  MouseAt(Center("MoreInfo"));
  Draw();
  Draw();
  EXPECT_GE(underline_width(active), label - 1);
  EXPECT_EQ(Cursor(), ImGuiMouseCursor_Hand);
  MouseDown(true);
  Draw();
  EXPECT_GE(underline_width(active), label - 1);
  EXPECT_EQ(Cursor(), ImGuiMouseCursor_Hand);
  MouseDown(false);
  Draw();
  RunLogic();
  EXPECT_EQ(recorder_.Names(), (std::vector<std::string>{"WhatNewClicked"}));
}

TEST_F(UpdatePageTest, TheVersionsBlockHoldsTheLineTheIconAndTheTooltip) {
  model_.Changelog = kUpdateThreeItems;
  Settle();
  EXPECT_EQ(Find("NewVersionNumberText"), nullptr);

  const std::string line = "Доступна версия 2.0.0.1";
  const float w = Width(line, 16);
  model_.Versions.emplace(L"1.0.0.0", L"2.0.0.1");
  Settle();
  EXPECT_FLOAT_EQ(Max("AvailableVersionText").x - Min("AvailableVersionText").x, w);
  EXPECT_FLOAT_EQ(Max("NewVersionNumberText").x - Min("NewVersionNumberText").x, std::ceil(w + 23));
  EXPECT_FLOAT_EQ(Max("NewVersionNumberText").y - Min("NewVersionNumberText").y, 24);
  EXPECT_FLOAT_EQ(Min("NewVersionNumberText").x, Min("NewVersionFooter").x);
  EXPECT_FLOAT_EQ(Min("InfoIcon").x - Min("NewVersionNumberText").x, std::ceil(w + 23) - 17);
  EXPECT_FLOAT_EQ(Max("InfoIcon").x - Min("InfoIcon").x, 17);

  constexpr const char* kTooltip = "Установлена версия 1.0.0.0";
  MouseAt(Center("InfoIcon"));
  Draw();
  Draw();
  EXPECT_NE(Find(kTooltip), nullptr);
  // The icon only explains: the arrow stays, and a click posts nothing.
  EXPECT_EQ(Cursor(), ImGuiMouseCursor_Arrow);
  MouseDown(true);
  Draw();
  EXPECT_EQ(Find(kTooltip), nullptr);
  MouseDown(false);
  Draw();
  RunLogic();
  EXPECT_TRUE(recorder_.Names().empty());
}

// A line that would come closer to the buttons than their own gap puts the version under its
// caption: the icon keeps 12 px from the postpone button.
TEST_F(UpdatePageTest, AVersionLineTooLongForTheRowTakesTwoLinesAndKeepsTheGap) {
  model_.Changelog = kUpdateThreeItems;
  model_.Versions.emplace(L"1.0.0.0", L"2.0.0.1");
  Settle();
  ASSERT_NE(Find("HoldOverButton"), nullptr);
  EXPECT_FLOAT_EQ(Max("NewVersionNumberText").y - Min("NewVersionNumberText").y, 24);
  model_.Versions.emplace(L"1.0.0.0", L"12345.67890.12345.67890");
  Settle();
  EXPECT_GT(Max("NewVersionNumberText").y - Min("NewVersionNumberText").y, 24);
  EXPECT_LE(Max("NewVersionNumberText").y, Max("NewVersionFooter").y);
  EXPECT_LE(Max("InfoIcon").x + 12, Min("HoldOverButton").x);
}

// A version too wide even for a line of its own is cut with an ellipsis before the buttons' gap:
// no text and not the icon lie over a button, a click on the icon posts nothing, and its tooltip
// shows the whole version.
TEST_F(UpdatePageTest, AVersionWiderThanTheRoomIsCutBeforeTheButtons) {
  const std::wstring version = L"2147483647.2147483647.2147483647.2147483647";
  for (const PageState state : {PageState::UsualUpdate, PageState::ImportantUpdate}) {
    SCOPED_TRACE(static_cast<int>(state));
    model_.PageState = state;
    model_.Versions.emplace(L"1.0.0.0", version);
    Settle();
    const char* first = state == PageState::UsualUpdate ? "HoldOverButton" : "UpdateButton";
    ASSERT_NE(Find(first), nullptr);
    EXPECT_LE(Max("AvailableVersionText").x + 6, Min("InfoIcon").x);
    EXPECT_LE(Max("NewVersionNumberText").x + 12, Min(first).x);
    EXPECT_LE(Max("InfoIcon").x + 12, Min(first).x);
    EXPECT_GE(Min("NewVersionNumberText").y, Min("NewVersionFooter").y);
    EXPECT_LE(Max("NewVersionNumberText").y, Max("NewVersionFooter").y);

    const std::string whole = "Доступна версия 2147483647.2147483647.2147483647.2147483647";
    MouseAt(Center("InfoIcon"));
    Draw();
    Draw();
    // Beside two buttons the version is cut; beside one it may fit.
    if (state == PageState::UsualUpdate) {
      EXPECT_NE(Find(whole + "\nУстановлена версия 1.0.0.0"), nullptr);
    }
    ClickAt(Center("InfoIcon"), [&] { Page(); });
    RunLogic();
    EXPECT_TRUE(recorder_.Names().empty());
    MouseAt(ImVec2(0, 0));
    Draw();
  }
}

TEST_F(UpdatePageTest, TheButtonRowFollowsTheState) {
  const float update = Width("Обновить", 18);
  const float postpone = Width("Отложить", 18);
  for (PageState state :
       {PageState::UsualUpdate, PageState::ImportantUpdate, PageState::ObsoleteUpdate}) {
    SCOPED_TRACE(static_cast<int>(state));
    model_.PageState = state;
    Settle();
    const bool both = state == PageState::UsualUpdate;
    EXPECT_EQ(Find("HoldOverButton") != nullptr, both);
    EXPECT_FLOAT_EQ(Max("Buttons").x, Max("NewVersionFooter").x);
    EXPECT_FLOAT_EQ(Max("UpdateButton").x, Max("Buttons").x);
    EXPECT_FLOAT_EQ(Max("UpdateButton").x - Min("UpdateButton").x, update + 48);
    EXPECT_FLOAT_EQ(Max("UpdateButton").y - Min("UpdateButton").y, 48);
    if (both) {
      EXPECT_FLOAT_EQ(Min("UpdateButton").x - Max("HoldOverButton").x, 12);
      EXPECT_FLOAT_EQ(Max("HoldOverButton").x - Min("HoldOverButton").x, postpone + 48);
      EXPECT_FLOAT_EQ(Min("HoldOverButton").x, Min("Buttons").x);
    } else {
      EXPECT_FLOAT_EQ(Min("UpdateButton").x, Min("Buttons").x);
    }
  }
  model_.PageState = PageState::UsualUpdate;
  Settle();
  ClickAt(Center("HoldOverButton"), [&] { Page(); });
  ClickAt(Center("UpdateButton"), [&] { Page(); });
  RunLogic();
  EXPECT_EQ(recorder_.Names(), (std::vector<std::string>{"HoldOverClicked", "UpdateClicked"}));
}

TEST_F(UpdatePageTest, ALongChangelogStaysAboveTheFooter) {
  std::string items;
  for (int i = 0; i < 40; ++i) items += "• Изменение номер " + std::to_string(i) + "\n";
  model_.Changelog = items;
  model_.ChangelogDetailsUrl = L"https://example.org/changes";
  Settle();
  EXPECT_LE(Max("NewVersionTextChild").y, Min("NewVersionFooter").y);
  // And it settles like any other block.
  gui_->TakeRedrawRequest();
  Draw();
  EXPECT_FALSE(gui_->TakeRedrawRequest());
}

}  // namespace
}  // namespace quor::shared::setup::web::installer::pages
