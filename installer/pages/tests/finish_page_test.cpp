// The finish page in the page harness: its title by the restart offer and the mode, the restart
// box and what a click on it posts, the space kept before the picture, the button's width and
// arrow, and the footer's actions.
#include "installer/pages/finish_page.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include <memory>
#include <string>
#include <vector>

#include "appcore/graphics/scoped_font.h"
#include "core/text/translate.h"
#include "installer/pages/tests/support/page_harness.h"

namespace quor::shared::setup::web::installer::pages {
namespace {

namespace ui = appcore::ui;

// Gives "Начать работу" a translation longer than the footer.
class FinishLongLabelTranslator final : public lang::ITranslator {
 public:
  std::wstring Translate(StringView text, StringView) override {
    const std::wstring source(text.data(), text.size());
    if (source == L"Начать работу") return std::wstring(80, L'W');
    return source;
  }
  std::wstring TranslateTo(StringView text, StringView context, StringView) override {
    return Translate(text, context);
  }
};

class FinishPageTest : public testing::PageHarness {
 protected:
  void TearDown() override {
    lang::SetTranslator(std::unique_ptr<lang::ITranslator>());
    PageHarness::TearDown();
  }
  void Page() { DrawFinishPage(Context()); }
  void Draw() {
    RunFrame([&] { Page(); });
  }
  // Two frames: the learn-more link takes its measured size in the second.
  void Settle() {
    Draw();
    Draw();
  }
};

TEST_F(FinishPageTest, TheTitleFollowsTheRestartOfferAndTheMode) {
  struct Case {
    bool offered;
    int mode;
    const char* title;
  };
  const Case cases[] = {
      {true, 0, "Почти готово"},          {true, 1, "Почти готово"},
      {true, 2, "Почти готово"},          {false, 0, "Установка завершена"},
      {false, 1, "Обновление завершено"}, {false, 2, ""},
  };
  for (const Case& c : cases) {
    model_.DrawRestartOS = c.offered;
    model_.Mode = c.mode;
    EXPECT_EQ(FinishTitle(model_), c.title) << c.offered << " " << c.mode;
    Settle();
    ASSERT_NE(Find("ContentChildEnd"), nullptr);
    if (*c.title != '\0') { EXPECT_NE(Find(c.title), nullptr) << c.title; }
  }
}

TEST_F(FinishPageTest, TheRestartBoxShowsOnlyWhenOfferedAndPostsTheNegation) {
  struct Case {
    bool offered;
    bool chosen;
  };
  for (const Case c :
       {Case{false, false}, Case{false, true}, Case{true, false}, Case{true, true}}) {
    model_.DrawRestartOS = c.offered;
    model_.IsRestartOS = c.chosen;
    Settle();
    ASSERT_EQ(Find("CheckBoxRestartOS") != nullptr, c.offered);
    if (!c.offered) continue;
    recorder_.Clear();
    ClickAt(Center("CheckBoxRestartOS"), [&] { Page(); });
    // Two clicks before the controller stored the first: the same value twice.
    ClickAt(Center("CheckBoxRestartOS"), [&] { Page(); });
    RunLogic();
    const std::string expected = c.chosen ? "RestartOS:false" : "RestartOS:true";
    EXPECT_EQ(recorder_.Names(), (std::vector<std::string>{expected, expected}));
  }
}

TEST_F(FinishPageTest, TheSpaceBeforeThePictureIsKeptWithoutTheBox) {
  model_.DrawRestartOS = false;
  Settle();
  const ImVec2 without = Local("end");
  model_.DrawRestartOS = true;
  Settle();
  const ImVec2 with = Local("end");
  const float box = Max("CheckBoxRestartOS").y - Min("CheckBoxRestartOS").y;
  // The box 8 + 15 px under the title, 4 px in.
  EXPECT_FLOAT_EQ(Min("CheckBoxRestartOS").y - Max("Почти готово").y, 23);
  EXPECT_FLOAT_EQ(Min("CheckBoxRestartOS").x - Min("ContentChildEnd").x, 4);
  // The box and its 14 px below it come on top of the 450 × 70 space.
  EXPECT_FLOAT_EQ(with.y - without.y, box + 14);
  EXPECT_FLOAT_EQ(with.x, without.x);
  // The block stays at (0, 70); the picture is 190 × 190, centred, 50 px above the cursor.
  EXPECT_EQ(Local("ContentChildEnd").x, 0.0f);
  EXPECT_EQ(Local("ContentChildEnd").y, 70.0f);
  EXPECT_EQ(Max("end").x - Min("end").x, 190.0f);
  EXPECT_EQ(Max("end").y - Min("end").y, 190.0f);
}

TEST_F(FinishPageTest, TheFinishButtonHoldsTheLabelAndTheArrow) {
  ImVec2 label;
  RunFrame([&] {
    label = ui::CalcTextSizeWithFontScaled("Начать работу", {"Inter", 18, 400, 1.0f}, -0.0141f, 0,
                                           true);
  });
  Settle();
  EXPECT_FLOAT_EQ(Max("FinishButton").x - Min("FinishButton").x, label.x + 81);
  EXPECT_FLOAT_EQ(Max("FinishButton").y - Min("FinishButton").y, 48);
  EXPECT_FLOAT_EQ(Min("ArrowRightIcon").x - Min("FinishButton").x, label.x + 37);
  EXPECT_FLOAT_EQ(Min("ArrowRightIcon").y - Min("FinishButton").y, 14);
  EXPECT_FLOAT_EQ(Max("ArrowRightIcon").x - Min("ArrowRightIcon").x, 20);
  EXPECT_FLOAT_EQ(Max("ArrowRightIcon").y - Min("ArrowRightIcon").y, 21);
  // The arrow in the label's colour; the button at the footer's right edge, the link at its left.
  const ImU32 contrast = testing::TextColor("contrast_text-color");
  EXPECT_TRUE(ColorsOf("ArrowRightIcon").contains(contrast))
      << testing::DescribeColor(*ColorsOf("ArrowRightIcon").begin());
  EXPECT_FLOAT_EQ(Max("FinishButton").x, Max("FinishedChild").x);
  EXPECT_FLOAT_EQ(Min("WhatToReadButton").x, Min("FinishedChild").x);
  EXPECT_FLOAT_EQ(Max("FinishedChild").y, kContentHeight);
  EXPECT_FLOAT_EQ(Max("FinishedChild").x - Min("FinishedChild").x, 560);
}

TEST_F(FinishPageTest, ALabelLongerThanTheStripMakesTheButtonTheStripsWidth) {
  lang::SetTranslator(std::make_unique<FinishLongLabelTranslator>());
  Settle();
  EXPECT_FLOAT_EQ(Max("FinishButton").x - Min("FinishButton").x, 560);
}

TEST_F(FinishPageTest, TheFooterPostsTheLinkAndTheFinish) {
  Settle();
  EXPECT_FALSE(RedrawAsked());
  ClickAt(Center("WhatToReadButton"), [&] { Page(); });
  ClickAt(Center("FinishButton"), [&] { Page(); });
  RunLogic();
  EXPECT_EQ(recorder_.Names(),
            (std::vector<std::string>{"WhatReadClickedEvent", "FinishInstallClicked"}));
  for (const testing::Emission& emission : recorder_.Emissions()) {
    EXPECT_EQ(emission.Thread, LogicThread());
  }
}

TEST_F(FinishPageTest, TheLinkTakesItsSizeOnceAndIdleFramesPostNothing) {
  Draw();
  EXPECT_TRUE(RedrawAsked());
  Draw();
  EXPECT_FALSE(RedrawAsked());
  const ImVec2 link = Max("WhatToReadButton");
  EXPECT_GT(link.x - Min("WhatToReadButton").x, 150.0f);
  // Centred on the strip's height.
  EXPECT_NEAR((Min("WhatToReadButton").y + link.y) / 2,
              (Min("FinishedChild").y + Max("FinishedChild").y) / 2, 0.5f);
  for (int i = 0; i < 10; ++i) {
    Draw();
    EXPECT_FALSE(RedrawAsked());
  }
  RunLogic();
  EXPECT_TRUE(recorder_.Names().empty());
  // Hovered, the link takes its hover colour and the hand.
  MouseAt(Center("WhatToReadButton"));
  Draw();
  Draw();
  EXPECT_EQ(Cursor(), ImGuiMouseCursor_Hand);
  EXPECT_TRUE(ColorsOf("WhatToReadButton").contains(testing::TextColor("link_hover_text-color")));
}

}  // namespace
}  // namespace quor::shared::setup::web::installer::pages
