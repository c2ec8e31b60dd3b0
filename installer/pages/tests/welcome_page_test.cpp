// The welcome page drawn through its page context: the layout of its blocks, the feature grid,
// the install-type row, the footer's licence links and install button, and what the page hands to
// the install directory block and its warning cloud.
#include "installer/pages/welcome_page.h"

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <string>
#include <vector>

#include "installer/pages/tests/support/page_harness.h"

namespace quor::shared::setup::web::installer::pages {
namespace {

class WelcomePageTest : public testing::PageHarness {
 protected:
  void SetUp() override {
    PageHarness::SetUp();
    model_.WelcomeTitle = "Установка Kavro Desktop";
    model_.InstallDirectory = "/opt/kavro";
    model_.DrawAutoStart = true;
  }
  void Page() { DrawWelcomePage(Context()); }
  void Draw() {
    RunFrame([&] { Page(); });
  }
  // Frames until the cards have measured themselves.
  void Settle() {
    RunFrames([&] { Page(); }, 3);
  }
  void WithCards() {
    model_.LeftVersionInfo = VersionInfo{"\xEE\x8C\x97", "Простая", "Основные функции"};
    model_.RightVersionInfo = VersionInfo{"\xEE\x8C\x97", "Полная", "Все функции"};
  }
  void WithFeatures(int count) {
    model_.FeaturesInfo.clear();
    for (int i = 0; i < count; ++i) {
      model_.FeaturesInfo.push_back({"\xEE\x8C\x97", "Возможность " + std::to_string(i)});
    }
  }
};

TEST_F(WelcomePageTest, TheBlocksStandWhereTheLayoutPutsThem) {
  WithCards();
  Settle();
  EXPECT_EQ(Local("WelcomeText").y, 94.0f);
  EXPECT_EQ(Local("WelcomeText").x, 0.0f);
  EXPECT_EQ(State("ChooseVersionButtonsChild").size->x, 560.0f);
  EXPECT_EQ(State("ChooseVersionButtonsChild").size->y, 102.0f);
  // The footer on the bottom edge, the install button at its right, the licence at its left.
  EXPECT_EQ(Local("FooterChild").x, 0.0f);
  EXPECT_EQ(Local("FooterChild").y, 480.0f - 48.0f);
  EXPECT_EQ(State("FooterChild").size->x, 560.0f);
  EXPECT_EQ(State("FooterChild").size->y, 48.0f);
  EXPECT_EQ(Max("InstallButton").x, 560.0f);
  EXPECT_EQ(Local("License").x, 0.0f);
  EXPECT_EQ(Max("License").y, 480.0f);
  EXPECT_EQ(State("License").size->x, 406.0f);
  // The cards 23 px below the title block, the options 12 px below the cards, shifted (4, 15).
  EXPECT_EQ(Local("CheckBoxAutoStart").y, Max("ChooseVersionButtonsChild").y + 12.0f + 15.0f);
  EXPECT_EQ(Local("CheckBoxAutoStart").x, 4.0f);
  EXPECT_EQ(Min("LeftButton").x, 0.0f);
  EXPECT_EQ(Min("RightButton").x, 284.0f);
  EXPECT_EQ(State("LeftButton").size->x, 276.0f);
  EXPECT_FALSE(RedrawAsked());
}

TEST_F(WelcomePageTest, OneVersionInfoAloneShowsNoCard) {
  for (const int which : {0, 1, 2}) {
    model_.LeftVersionInfo.reset();
    model_.RightVersionInfo.reset();
    if (which != 1) model_.LeftVersionInfo = VersionInfo{"i", "Простая", "Быстро"};
    if (which != 0) model_.RightVersionInfo = VersionInfo{"i", "Полная", "Всё"};
    Settle();
    EXPECT_EQ(Find("ChooseVersionButtonsChild") != nullptr, which == 2) << which;
    EXPECT_EQ(Find("LeftButton") != nullptr, which == 2) << which;
  }
  // Without cards the options follow the title block directly.
  model_.LeftVersionInfo.reset();
  Settle();
  EXPECT_EQ(Local("CheckBoxAutoStart").x, 4.0f);
}

TEST_F(WelcomePageTest, AClickOnACardPostsItsInstallTypeEvenWhenItIsTheChosenOne) {
  WithCards();
  model_.IsLeftVersionChoosen = true;
  Settle();
  EXPECT_EQ(State("Left").checked, true);
  EXPECT_EQ(State("Right").checked, false);
  ClickAt(Center("LeftButton"), [&] { Page(); });
  ClickAt(Center("RightButton"), [&] { Page(); });
  RunLogic();
  EXPECT_EQ(recorder_.Names(),
            (std::vector<std::string>{"SetInstallType:true", "SetInstallType:false"}));
  // The controller's answer marks the other card on the next frame.
  model_.IsLeftVersionChoosen = false;
  Draw();
  EXPECT_EQ(State("Left").checked, false);
  EXPECT_EQ(State("Right").checked, true);
}

TEST_F(WelcomePageTest, TheFeatureGridIsTwoColumnsAndReservesItsHeight) {
  WithFeatures(3);
  Settle();
  EXPECT_EQ(Local("FeatureCard_0").x, 0.0f);
  EXPECT_EQ(Local("FeatureCard_1").x, 284.0f);
  EXPECT_EQ(Local("FeatureCard_1").y, Local("FeatureCard_0").y);
  EXPECT_EQ(Local("FeatureCard_2").x, 0.0f);
  EXPECT_EQ(Local("FeatureCard_2").y, Local("FeatureCard_0").y + 62.0f);
  EXPECT_EQ(State("FeatureCard_0").size->x, 276.0f);
  EXPECT_EQ(State("FeatureCard_0").size->y, 54.0f);
  // The grid is 116 high; the options start below it.
  const float grid_top = Local("FeatureCard_0").y;
  EXPECT_EQ(Local("CheckBoxAutoStart").y, grid_top + 116.0f + 12.0f + 15.0f);
  // With the cards too, the row follows the grid: the room above the title gave what the three
  // blocks need, the gaps stay.
  WithCards();
  Settle();
  EXPECT_LT(Local("WelcomeText").y, 94.0f);
  EXPECT_EQ(Local("ChooseVersionButtonsChild").y, Local("FeatureCard_0").y + 116.0f + 12.0f);

  // Too many to fit: they scroll, in the compact spacing's lower cards.
  WithFeatures(11);
  Settle();
  EXPECT_NE(Find("FeatureCard_10"), nullptr);
  EXPECT_EQ(Find("FeatureCard_11"), nullptr);
  EXPECT_EQ(Local("FeatureCard_10").y - Local("FeatureCard_0").y, 5 * 56.0f);
  EXPECT_EQ(State("FeatureCard_10").size->y, 48.0f);
}

// A text longer than two lines makes its card, and the other card of its row, taller, with room
// above and below it; every text stays inside its card and the next row starts below the taller
// card, in both spacings.
TEST_F(WelcomePageTest, AFeatureCardGrowsWithItsText) {
  const std::string longer =
      "Работает на любом компьютере и ноутбуке, даже самом старом и медленном, без настройки и "
      "без лишних вопросов к пользователю";
  const std::string texts[] = {longer + ", первая", "Коротко", "Ещё короче", longer + ", вторая"};
  model_.FeaturesInfo.clear();
  for (const std::string& text : texts) model_.FeaturesInfo.push_back({"\xEE\x8C\x97", text});
  for (const bool cards : {false, true}) {
    SCOPED_TRACE(cards ? "with the install types" : "features only");
    if (cards) WithCards();
    Settle();
    for (int i = 0; i < 4; ++i) {
      const std::string card = "FeatureCard_" + std::to_string(i);
      const std::string& text = texts[i];
      ASSERT_NE(Find(text), nullptr) << text;
      EXPECT_GE(Min(text).y, Min(card).y + 8.0f) << text;
      EXPECT_LE(Max(text).y, Max(card).y - 8.0f) << text;
      EXPECT_LE(Max(text).x, Max(card).x) << text;
    }
    EXPECT_GT(State("FeatureCard_0").size->y, 64.0f);
    EXPECT_EQ(State("FeatureCard_1").size->y, State("FeatureCard_0").size->y);
    EXPECT_EQ(Min("FeatureCard_2").y, Max("FeatureCard_0").y + 8.0f);
    const char* below = cards ? "ChooseVersionButtonsChild" : "CheckBoxAutoStart";
    EXPECT_GE(Min(below).y, Max("FeatureCard_3").y + 8.0f) << below;
  }
}

// Install-type texts longer than the card's lines wrap and make both cards of the row taller: the
// texts stay inside their cards and the options start below the row.
TEST_F(WelcomePageTest, AnInstallTypeCardGrowsWithItsTexts) {
  model_.LeftVersionInfo = VersionInfo{"\xEE\x8C\x97", "Простая", "Основные функции"};
  model_.RightVersionInfo = VersionInfo{
      "\xEE\x8C\x97", "Полная установка со всеми дополнительными компонентами",
      "Все возможности и сервисы, синхронизация, шифрование и резервные копии на всех "
      "устройствах"};
  Settle();
  ASSERT_NE(Find("Right"), nullptr);
  const float row = Max("ChooseVersionButtonsChild").y - Min("ChooseVersionButtonsChild").y;
  EXPECT_GT(row, 102.0f);
  for (const char* card : {"LeftBlock", "RightBlock"}) {
    EXPECT_EQ(Max(card).y - Min(card).y, row) << card;
  }
  // The right card's text block: both texts whole inside the card, 18 px above its bottom.
  const appcore::Element* right = Find("RightBlock");
  ASSERT_NE(right, nullptr);
  const appcore::Element* block = right->FindChild("TextBlockSize");
  ASSERT_NE(block, nullptr);
  const appcore::ui::ElementState* state = appcore::ui::FindElementState(*block);
  ASSERT_TRUE(state != nullptr && state->globalPosition && state->size);
  EXPECT_GT(state->size->y, 66.0f);
  EXPECT_LE(state->globalPosition->y + state->size->y, Max("RightBlock").y - 18.0f);
  EXPECT_GE(Min("CheckBoxAutoStart").y, Max("ChooseVersionButtonsChild").y);
}

// Feature cards, install-type cards and the options stand on the page while they fit 8 px above
// the install path's row, measured to the lowest block's bottom (not to the spacing after it);
// only blocks taller than the room go into the region that scrolls, which ends 8 px above the
// row, and they come out again once they fit.
TEST_F(WelcomePageTest, BlocksThatFitStandOnThePageAndOnlyTallerOnesScroll) {
  WithFeatures(2);
  WithCards();
  model_.DrawReplaceUserInit = true;
  Settle();
  EXPECT_EQ(Find("WelcomeFlow"), nullptr) << "a scrolling region for blocks that fit";
  ASSERT_NE(Find("TextBlockCenterChild2"), nullptr);
  EXPECT_LE(Max("TextBlockCenterChild2").y, Min("InstallPath").y - 8.0f);
  // Its information glyph answers the pointer on the page as it did in the region.
  const std::string glyph = "\xEE\x8C\xA6";
  MouseAt(Center(glyph));
  Draw();
  Draw();
  EXPECT_NE(Find("Tooltip"), nullptr);
  MouseAt(ImVec2(-10, -10));

  WithFeatures(8);
  Settle();
  ASSERT_NE(Find("WelcomeFlow"), nullptr) << "blocks taller than the room";
  EXPECT_EQ(Max("WelcomeFlow").y, Min("InstallPath").y - 8.0f);
  WithFeatures(2);
  Settle();
  EXPECT_EQ(Find("WelcomeFlow"), nullptr);
}

// Blocks that do not fit the roomy spacing 8 px above the path's row take the room they lack from
// above the title first: the title moves up by as much, the gaps stay. As many blocks as the page
// offers (three features, both install types, three options) stand too, the gaps between them
// given down to the compact spacing at most; one option more scrolls, the region ending 8 px above
// the path's row.
TEST_F(WelcomePageTest, TheColumnGivesFromAboveTheTitleFirstAndAFullPageStillStands) {
  WithFeatures(2);
  model_.DrawReplaceUserInit = true;
  Settle();
  EXPECT_EQ(Local("WelcomeText").y, 94.0f) << "the roomy spacing while it fits";
  EXPECT_LE(Max("TextBlockCenterChild2").y, Min("InstallPath").y - 8.0f);
  WithCards();
  Settle();
  EXPECT_EQ(Find("WelcomeFlow"), nullptr);
  EXPECT_LT(Local("WelcomeText").y, 94.0f);
  EXPECT_GT(Local("WelcomeText").y, 44.0f) << "more room above the title than the compact spacing";
  EXPECT_EQ(State("FeatureCard_0").size->y, 54.0f);
  EXPECT_EQ(Min("FeatureCard_0").y, Max("WelcomeText").y + 23.0f);
  EXPECT_EQ(Min("ChooseVersionButtonsChild").y, Max("FeatureCard_1").y + 12.0f);
  EXPECT_EQ(Min("CheckBoxAutoStart").y, Max("ChooseVersionButtonsChild").y + 12.0f + 15.0f);
  EXPECT_EQ(Min("TextBlockCenterChild2").y, Max("CheckBoxAutoStart").y + 14.0f);
  EXPECT_LE(Max("TextBlockCenterChild2").y, Min("InstallPath").y - 8.0f);
  EXPECT_GT(Max("TextBlockCenterChild2").y, Min("InstallPath").y - 10.0f) << "gave too much";

  WithFeatures(3);
  model_.DrawCreateShortcut = true;
  Settle();
  EXPECT_EQ(Find("WelcomeFlow"), nullptr) << "a full page that fits the compact spacing";
  EXPECT_GE(Local("WelcomeText").y, 30.0f);
  EXPECT_GE(State("FeatureCard_0").size->y, 48.0f);
  EXPECT_GE(Min("FeatureCard_0").y, Max("WelcomeText").y + 16.0f);
  EXPECT_GE(Min("ChooseVersionButtonsChild").y, Max("FeatureCard_2").y + 8.0f);
  float above = Max("ChooseVersionButtonsChild").y;
  for (const char* option :
       {"CheckBoxAutoStart", "CheckBoxCreateShortcut", "TextBlockCenterChild2"}) {
    ASSERT_NE(Find(option), nullptr) << option;
    EXPECT_GE(Min(option).y, above + 8.0f) << option;
    above = Max(option).y;
  }
  EXPECT_LE(above, Min("InstallPath").y - 8.0f);

  model_.DrawSetupDefender = true;
  Settle();
  ASSERT_NE(Find("WelcomeFlow"), nullptr);
  EXPECT_EQ(Local("WelcomeText").y, 30.0f);
  EXPECT_EQ(State("FeatureCard_0").size->y, 48.0f);
  EXPECT_EQ(Max("WelcomeFlow").y, Min("InstallPath").y - 8.0f);
}

// The column is a flow: in every configuration of blocks the page offers, the roomy spacing
// stands while it fits 8 px above the path's row; otherwise the spacing gives what the blocks need
// to end there, to the title shift's step (which moves the title twice); only blocks that do not
// fit even the compact spacing scroll.
TEST_F(WelcomePageTest, TheColumnGivesTheRoomItsBlocksNeedAndNoMore) {
  struct Options {
    bool shortcut;
    bool defender;
    bool replace;
  };
  const Options option_sets[] = {
      {false, false, false}, {false, false, true}, {true, false, true}, {true, true, true}};
  int roomy = 0;
  int given = 0;
  int scrolled = 0;
  for (int features = 0; features <= 4; ++features) {
    for (const bool cards : {false, true}) {
      for (const Options& options : option_sets) {
        SCOPED_TRACE(::testing::Message() << features << " features, cards " << cards
                                          << ", options " << options.shortcut << options.defender
                                          << options.replace);
        WithFeatures(features);
        model_.LeftVersionInfo.reset();
        model_.RightVersionInfo.reset();
        if (cards) WithCards();
        model_.DrawCreateShortcut = options.shortcut;
        model_.DrawSetupDefender = options.defender;
        model_.DrawReplaceUserInit = options.replace;
        Settle();
        const float title = Local("WelcomeText").y;
        const float path = Min("InstallPath").y;
        EXPECT_GE(title, 30.0f) << "the compact spacing's room above the title";
        if (Find("WelcomeFlow") != nullptr) {
          ++scrolled;
          EXPECT_EQ(title, 30.0f) << "a region in less than the compact spacing";
          EXPECT_EQ(Max("WelcomeFlow").y, path - 8.0f);
          continue;
        }
        const char* last = options.replace ? "TextBlockCenterChild2" : "CheckBoxAutoStart";
        ASSERT_NE(Find(last), nullptr);
        EXPECT_LE(Max(last).y, path - 8.0f);
        if (title == 94.0f) {
          ++roomy;
        } else {
          ++given;
          EXPECT_GT(Max(last).y, path - 8.0f - 2.0f) << "gave more than the blocks needed";
        }
      }
    }
  }
  // The table reaches each of the three.
  EXPECT_GT(roomy, 0);
  EXPECT_GT(given, 0);
  EXPECT_GT(scrolled, 0);
}

// The spacing gives in order: the room above the title down to 22 px, then the gaps and the
// feature cards together, then the rest above the title; each part only shrinks as the room does
// (but the title's gap, which takes back what a step gave too many), never below the compact
// spacing, and the column takes the room it is given to the pixel.
TEST_F(WelcomePageTest, TheSpacingGivesTheTitleRoomFirstThenTheGapsTogether) {
  WithFeatures(3);
  WithCards();
  model_.DrawCreateShortcut = true;
  model_.DrawReplaceUserInit = true;
  model_.WelcomeTitle.clear();  // an empty title is its shift alone: the column's height is exact
  using S = WelcomeSpacing;
  const float S::*const gaps[] = {&S::afterTitle, &S::featureHeight, &S::blockGap, &S::optionsShift,
                                  &S::optionGap};
  RunFrame([&] {
    const auto column = [&](const S& s) {
      return s.titleShift + s.afterTitle + WelcomeBlocksHeight(model_, s);
    };
    const float roomy = column(kWelcomeSpacing);
    const float compact = column(kCompactWelcomeSpacing);
    S before = kWelcomeSpacing;
    for (float room = roomy + 4.0f; room >= compact - 4.0f; room -= 1.0f) {
      SCOPED_TRACE(room);
      const S s = FitWelcomeSpacing(model_, room);
      const float height = column(s);
      if (room >= compact) {
        EXPECT_LE(height, room);
        EXPECT_GT(height, std::min(room, roomy) - 1.0f);
      } else {
        EXPECT_EQ(height, compact);
      }
      bool gaps_roomy = true;
      bool gaps_compact = true;
      for (const float S::*gap : gaps) {
        // The title's gap takes back what the last step gave too many.
        if (gap != &S::afterTitle) {
          EXPECT_LE(s.*gap, before.*gap);
        }
        EXPECT_LE(s.*gap, kWelcomeSpacing.*gap);
        EXPECT_GE(s.*gap, kCompactWelcomeSpacing.*gap);
        gaps_roomy = gaps_roomy && s.*gap == kWelcomeSpacing.*gap;
        gaps_compact = gaps_compact && s.*gap == kCompactWelcomeSpacing.*gap;
      }
      EXPECT_LE(s.titleShift, before.titleShift);
      EXPECT_GE(s.titleShift, kCompactWelcomeSpacing.titleShift);
      if (s.titleShift > 22.0f) {
        EXPECT_TRUE(gaps_roomy) << "a gap gave before the title's room";
      }
      if (s.titleShift < 22.0f) {
        EXPECT_TRUE(gaps_compact) << "the title's last room before a gap";
      }
      EXPECT_EQ(static_cast<int>(s.featureHeight) % 2, 0) << "a card centred on half a pixel";
      before = s;
    }
  });
}

// When not even the compact spacing fits, everything between the title and the path's row scrolls
// as one: the region starts with the first feature card's top, ends 8 px above the path's row, has
// a scroll bar 12 px wide in the window's margin, right of the blocks. Scrolled to its end, the
// last option stands inside it and the cards have moved with it.
TEST_F(WelcomePageTest, BlocksThatDoNotFitEvenCompactScrollAsOne) {
  WithFeatures(3);
  WithCards();
  model_.DrawCreateShortcut = true;
  model_.DrawSetupDefender = true;
  model_.DrawReplaceUserInit = true;
  Settle();
  ASSERT_NE(Find("WelcomeFlow"), nullptr);
  EXPECT_EQ(Min("WelcomeFlow").y, Min("FeatureCard_0").y) << "the first line whole";
  EXPECT_EQ(Min("WelcomeFlow").y, Max("WelcomeText").y + 16.0f);
  EXPECT_EQ(Max("WelcomeFlow").y, Min("InstallPath").y - 8.0f) << "8 px over the path's row";
  // The child window that the region's element stands for: the one at its place.
  ImGuiWindow* region = nullptr;
  for (ImGuiWindow* window : ImGui::GetCurrentContext()->Windows) {
    if ((window->Flags & ImGuiWindowFlags_ChildWindow) != 0 &&
        window->Pos.x == Min("WelcomeFlow").x && window->Pos.y == Min("WelcomeFlow").y) {
      region = window;
    }
  }
  ASSERT_NE(region, nullptr);
  EXPECT_TRUE(region->ScrollbarY);
  // The library draws the bar 3 px inside its room on either side: 12 px wide.
  EXPECT_EQ(region->ScrollbarSizes.x, 18.0f);
  const ImRect bar = ImGui::GetWindowScrollbarRect(region, ImGuiAxis_Y);
  EXPECT_GE(bar.Min.x, Max("FeatureCard_1").x) << "over the cards";
  EXPECT_LE(bar.Max.x, region->ParentWindow->ClipRect.Max.x) << "clipped";
  ASSERT_GT(region->ScrollMax.y, 0.0f);

  const ImVec2 card = Min("FeatureCard_2");
  ImGui::SetScrollY(region, region->ScrollMax.y);
  Settle();
  EXPECT_EQ(Min("FeatureCard_2").y, card.y - region->ScrollMax.y);
  EXPECT_EQ(region->Scroll.y, region->ScrollMax.y);
  EXPECT_GE(Min("TextBlockCenterChild2").y, Min("WelcomeFlow").y);
  EXPECT_LE(Max("TextBlockCenterChild2").y, Max("WelcomeFlow").y + 1.0f);
}

// A button label wider than the default leaves the licence less width: the licence's region ends
// 8 px before the button, whatever the translation.
TEST_F(WelcomePageTest, ALongButtonLabelNarrowsTheLicenceBeforeTheButton) {
  const std::string label = "Установить приложение сейчас";
  RunFrames([&] { DrawWelcomeFooter(Context(), LicenceText(label), label); }, 2);
  ASSERT_NE(Find("InstallButton"), nullptr);
  EXPECT_LT(State("License").size->x, 406.0f);
  EXPECT_EQ(Max("License").x + 8.0f, Min("InstallButton").x);
}

TEST_F(WelcomePageTest, TheLicenceLinksPostTheirSignalsAndThePlainTextNothing) {
  Settle();
  const ImVec2 licence = Center("FooterChild/License/Text/link_0");
  const ImVec2 personal = Center("FooterChild/License/Text/link_1");
  ClickAt(licence, [&] { Page(); });
  ClickAt(personal, [&] { Page(); });
  // The first word of the line is plain text.
  ClickAt(ImVec2(Min("FooterChild/License/Text/link_0").x - 40.0f, licence.y), [&] { Page(); });
  RunLogic();
  EXPECT_EQ(recorder_.Names(),
            (std::vector<std::string>{"LicenseAgreementClickedEvent", "PersonalDataClickedEvent"}));
  EXPECT_EQ(State("FooterChild/License/Text/link_0").text, "лицензионным соглашением");
}

TEST_F(WelcomePageTest, TheInstallButtonIsDisabledByAnInvalidOrEmptyPathOnly) {
  struct Case {
    bool update;
    bool valid;
    const char* path;
    bool posts;
  };
  const Case cases[] = {{false, true, "/opt/kavro", true},
                        {false, true, "", false},
                        {false, false, "/opt/kavro", false},
                        {true, true, "/opt/kavro", true}};
  for (const Case& c : cases) {
    model_.Reinstall = c.update;
    model_.InstallPathValid = c.valid;
    model_.InstallDirectory = c.path;
    Settle();
    ClickAt(Center("InstallButton"), [&] { Page(); });
    RunLogic();
    EXPECT_EQ(recorder_.Names(), c.posts ? std::vector<std::string>{"StartInstallClicked"}
                                         : std::vector<std::string>{})
        << c.update << c.valid << " '" << c.path << "'";
    EXPECT_EQ(State("InstallButton").state,
              c.posts ? appcore::ui::kControlNormal : appcore::ui::kControlDisabled);
    recorder_.Clear();
  }
}

TEST_F(WelcomePageTest, AnUpdateNamesTheButtonAndTheLicenceLineAfterIt) {
  model_.Reinstall = true;
  Settle();
  EXPECT_EQ(State("InstallButton").text, "Обновить");
  EXPECT_EQ(State("FooterChild/License/Text").text.value_or("").find("Нажимая «Обновить»"), 0u);
  model_.Reinstall = false;
  Draw();
  EXPECT_EQ(State("InstallButton").text, "Установить");
}

TEST_F(WelcomePageTest, ThePathBlockGetsThePageValuesAndItsActions) {
  const PageContext context = Context();
  const InstallPathActions actions(context);
  model_.CanSelectInstallPath = false;
  fields_.PathFocusRequest = true;
  InstallPathBlockDesc block = actions.Describe();
  EXPECT_EQ(block.name, "InstallPath");
  EXPECT_EQ(block.alignment.x, 0.5f);
  EXPECT_EQ(block.alignment.y, 1.0f);
  EXPECT_EQ(block.offset.y, 56.0f);
  EXPECT_EQ(block.width, 530.0f);
  EXPECT_EQ(block.pathState, kPathFixed);
  EXPECT_EQ(block.capacity, 4096u);
  EXPECT_EQ(block.buffer, fields_.PathEditBuffer.data());
  EXPECT_TRUE(block.focusRequest);
  EXPECT_FALSE(block.editMode);

  block.clearFocusRequest();
  EXPECT_FALSE(fields_.PathFocusRequest);
  block.beginEdit();
  EXPECT_TRUE(fields_.PathEditMode);
  EXPECT_TRUE(fields_.PathFocusRequest);
  fields_.SetPathText("/home/user/apps");
  block.commitOnEnter();
  EXPECT_FALSE(fields_.PathEditMode);
  block.commitOnDeactivate();
  model_.DangerCloudShown = true;
  block.toggleDangerCloud();
  block.selectFolder();
  block.requestRedraw();
  const DangerCloudDesc cloud =
      actions.DescribeDangerCloud(ImVec2(0.0f, 480.0f), ImVec2(560.0f, 480.0f), "warning");
  EXPECT_EQ(cloud.name, "DangerCloudInfo");
  EXPECT_EQ(cloud.anchor.x, 564.0f);
  EXPECT_EQ(cloud.anchor.y, 387.0f);
  EXPECT_EQ(cloud.placement, 4);
  EXPECT_EQ(cloud.maxWidth, 500.0f);
  cloud.onClose();
  RunLogic();
  EXPECT_EQ(recorder_.Names(),
            (std::vector<std::string>{
                "SetInstallPath:/home/user/apps", "SetInstallPath:/home/user/apps",
                "ShowDangerCloud:false", "SelectFolderClickedEvent",
                "quor::appcore::Events::System::RedrawUiEvent", "ShowDangerCloud:false"}));
}

TEST_F(WelcomePageTest, IdleThePagePostsNothingAndAsksForNoFrame) {
  WithCards();
  WithFeatures(3);
  Settle();
  recorder_.Clear();
  for (int i = 0; i < 10; ++i) {
    Draw();
    EXPECT_FALSE(RedrawAsked());
  }
  RunLogic();
  EXPECT_TRUE(recorder_.Emissions().empty());
  // An empty title keeps the layout and draws no text.
  model_.WelcomeTitle.clear();
  Draw();
  EXPECT_EQ(Find("WelcomeText"), nullptr);
}

}  // namespace
}  // namespace quor::shared::setup::web::installer::pages
