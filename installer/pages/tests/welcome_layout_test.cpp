// The welcome page's layout kept across frames: worked out afresh it gives what the search a step
// at a time gave, the kept one equals a fresh one, and a change of any input works it out again
// while frames that change nothing reuse it.
#include "installer/pages/welcome_layout.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "appcore/graphics/controls_state.h"
#include "appcore/graphics/element.h"
#include "appcore/graphics/scoped_font.h"
#include "appcore/graphics/shaped_text.h"
#include "core/text/translate.h"
#include "installer/pages/install_options.h"
#include "installer/pages/page_text.h"
#include "installer/pages/tests/support/page_harness.h"
#include "installer/pages/welcome_page.h"
#include "installer/startup/locale_setup.h"

namespace quor::shared::setup::web::installer::pages {
namespace {

namespace ui = appcore::ui;

// The spacing as the page worked it out before, giving a pixel at a time and measuring the blocks
// anew after each step: what the direct search must give to the pixel.
WelcomeSpacing SpacingByPixelSteps(const WindowModel& model, float room) {
  const std::string title = TranslatedUtf8(model.WelcomeTitle);
  const float title_moves = title.empty() ? 1.0f : 2.0f;
  const float title_height =
      title.empty()
          ? 0.0f
          : ui::CalcTextSizeWithFontScaled(title, {"Inter", 24, 400, 1.0f}, -0.0141f, 560.0f).y;
  WelcomeSpacing spacing = kWelcomeSpacing;
  float blocks = WelcomeBlocksHeight(model, spacing);
  const auto over = [&] {
    return title_moves * spacing.titleShift + title_height + spacing.afterTitle + blocks - room;
  };
  const auto lift_title = [&](float least) {
    const float needed = std::ceil(over() / title_moves);
    if (needed > 0.0f) spacing.titleShift = std::max(least, spacing.titleShift - needed);
  };
  lift_title(22.0f);
  struct Give {
    float WelcomeSpacing::*field;
    float step;
  };
  constexpr Give kGaps[] = {{&WelcomeSpacing::blockGap, 1.0f},
                            {&WelcomeSpacing::optionsShift, 1.0f},
                            {&WelcomeSpacing::optionGap, 1.0f},
                            {&WelcomeSpacing::featureHeight, 2.0f}};
  const float title_gap = kWelcomeSpacing.afterTitle - kCompactWelcomeSpacing.afterTitle;
  for (std::size_t turn = 0, idle = 0; idle < std::size(kGaps); ++turn) {
    spacing.afterTitle = kWelcomeSpacing.afterTitle;
    if (const float needed = std::ceil(over()); needed <= title_gap) {
      spacing.afterTitle -= std::max(needed, 0.0f);
      break;
    }
    spacing.afterTitle = kCompactWelcomeSpacing.afterTitle;
    const Give& give = kGaps[turn % std::size(kGaps)];
    float& value = spacing.*give.field;
    if (value - give.step < kCompactWelcomeSpacing.*give.field) {
      ++idle;
      continue;
    }
    idle = 0;
    value -= give.step;
    blocks = WelcomeBlocksHeight(model, spacing);
  }
  lift_title(kCompactWelcomeSpacing.titleShift);
  return spacing;
}

std::string SpacingText(const WelcomeSpacing& s) {
  return std::to_string(s.titleShift) + " " + std::to_string(s.afterTitle) + " " +
         std::to_string(s.featureHeight) + " " + std::to_string(s.blockGap) + " " +
         std::to_string(s.optionsShift) + " " + std::to_string(s.optionGap);
}

// Texts the dictionaries translate, so that the window's language changes what is measured; one
// long enough for two lines in a card.
constexpr const char* kLayoutFeatureTexts[] = {
    "Синхронизация входа", "Стабильная работа",
    "Создавайте скриншоты, даже если контент не умещается в размер экрана",
    "Расширенное редактирование скриншота", "Решение проблем любой сложности"};

class WelcomeLayoutTest : public testing::PageHarness {
 protected:
  void SetUp() override {
    PageHarness::SetUp();
    language_before_ = CurrentLanguage();
    InitLocale(L"", L"ru");
    model_.WelcomeTitle = "Функционал приложения";
    model_.InstallDirectory = "/opt/kavro";
    model_.DrawAutoStart = true;
  }
  void TearDown() override {
    SetLang(language_before_);
    lang::SetTranslator(std::unique_ptr<lang::ITranslator>());
    ui::SetUnbrokenNames({});
    PageHarness::TearDown();
  }
  void Page() { DrawWelcomePage(Context()); }
  void Settle() {
    RunFrames([&] { Page(); }, 4);
  }
  void WithFeatures(std::size_t count) {
    model_.FeaturesInfo.clear();
    for (std::size_t i = 0; i < count; ++i) {
      model_.FeaturesInfo.push_back(
          {"\xEE\x8C\x97", kLayoutFeatureTexts[i % std::size(kLayoutFeatureTexts)]});
    }
  }
  void WithCards(bool cards) {
    model_.LeftVersionInfo.reset();
    model_.RightVersionInfo.reset();
    if (!cards) return;
    model_.LeftVersionInfo =
        VersionInfo{"\xEE\x8C\x97", "Рекомендуемый", "Содержит ключевые модули Kavro"};
    model_.RightVersionInfo =
        VersionInfo{"\xEE\x8C\x97", "Функционал приложения", "Решение проблем любой сложности"};
  }
  // Where the last frame drew the blocks of the column.
  std::map<std::string, std::pair<ImVec2, ImVec2>> ColumnBoxes() const {
    std::map<std::string, std::pair<ImVec2, ImVec2>> boxes;
    const std::vector<std::string> names = {"WelcomeText",           "FeatureCard_0",
                                            "FeatureCard_2",         "FeatureCard_4",
                                            "WelcomeFlow",           "ChooseVersionButtonsChild",
                                            "CheckBoxAutoStart",     "CheckBoxCreateShortcut",
                                            "TextBlockCenterChild2", "InstallPath"};
    for (const std::string& name : names) {
      const appcore::Element* element = Find(name);
      const ui::ElementState* state = element != nullptr ? ui::FindElementState(*element) : nullptr;
      if (state == nullptr || !state->globalPosition || !state->size) continue;
      const ImVec2 min = *state->globalPosition;
      boxes[name] = {min, ImVec2(min.x + state->size->x, min.y + state->size->y)};
    }
    return boxes;
  }

  std::wstring language_before_;
};

std::string BoxesText(const std::map<std::string, std::pair<ImVec2, ImVec2>>& boxes) {
  std::string text;
  for (const auto& [name, box] : boxes) {
    text += name + " " + std::to_string(box.first.x) + "," + std::to_string(box.first.y) + " " +
            std::to_string(box.second.x) + "," + std::to_string(box.second.y) + "\n";
  }
  return text;
}

// Across titles, feature grids, install types, options and languages, and every room from more
// than the roomy spacing needs to less than the compact one has, the spacing worked out directly
// is the one the search a pixel at a time gave, and the kept layout's heights are its own.
TEST_F(WelcomeLayoutTest, TheDirectSearchGivesWhatThePixelStepsGave) {
  const char* const titles[] = {"", "Функционал приложения",
                                "Создавайте скриншоты, даже если контент не умещается в размер "
                                "экрана, и решайте задачи быстрее с помощью видеопрезентаций"};
  struct Shown {
    std::size_t features;
    bool cards;
    bool shortcut, defender, replace;
  };
  const Shown shown[] = {{0, false, false, false, false}, {3, false, true, false, true},
                         {2, true, false, false, true},   {3, true, true, false, true},
                         {5, true, true, true, true},     {4, false, false, true, false}};
  int compared = 0;
  int given = 0;
  for (const wchar_t* language : {L"ru", L"en", L"kk"}) {
    SetLang(language);
    for (const char* title : titles) {
      for (const Shown& s : shown) {
        model_.WelcomeTitle = title;
        WithFeatures(s.features);
        WithCards(s.cards);
        model_.DrawCreateShortcut = s.shortcut;
        model_.DrawSetupDefender = s.defender;
        model_.DrawReplaceUserInit = s.replace;
        // Twice: the first frame may measure with fonts the atlas builds after it.
        for (int frame = 0; frame < 2; ++frame) {
          RunFrame([&] {
            if (frame == 0) {
              (void)FitWelcomeSpacing(model_, 0.0f);
              (void)SpacingByPixelSteps(model_, 0.0f);
              return;
            }
            const float column = 2.0f * kWelcomeSpacing.titleShift + 200.0f +
                                 WelcomeBlocksHeight(model_, kWelcomeSpacing);
            // Below the compact column without its title every room gives the compact spacing.
            const float least = kCompactWelcomeSpacing.titleShift +
                                kCompactWelcomeSpacing.afterTitle +
                                WelcomeBlocksHeight(model_, kCompactWelcomeSpacing) - 8.0f;
            for (float room = least; room <= column; room += 1.0f) {
              SCOPED_TRACE(::testing::Message()
                           << std::string(title).size() << " title bytes, " << s.features
                           << " features, cards " << s.cards << ", room " << room);
              const WelcomeSpacing expected = SpacingByPixelSteps(model_, room);
              const WelcomeLayout layout =
                  ComputeWelcomeLayout(WelcomeLayoutInputsOf(model_, room));
              ASSERT_EQ(SpacingText(layout.spacing), SpacingText(expected));
              ASSERT_TRUE(layout.spacing == expected);
              ASSERT_EQ(layout.blocks, WelcomeBlocksHeight(model_, expected));
              ASSERT_EQ(layout.featureRows, FeatureRowHeights(model_, expected.featureHeight));
              ++compared;
              if (!(expected == kWelcomeSpacing) && !(expected == kCompactWelcomeSpacing)) ++given;
            }
          });
        }
      }
    }
  }
  EXPECT_GT(compared, 1000);
  EXPECT_GT(given, 100) << "the table reaches spacings between the roomy and the compact one";
}

// The cache hands out what a fresh computation gives for the same inputs, works the layout out
// again on a change of any one of them (each field in turn), and not for equal ones.
TEST_F(WelcomeLayoutTest, EachInputChangedWorksTheLayoutOutAgain) {
  WithFeatures(3);
  WithCards(true);
  model_.DrawCreateShortcut = true;
  model_.DrawReplaceUserInit = true;
  Settle();
  RunFrame([&] {
    const WelcomeLayoutInputs base = WelcomeLayoutInputsOf(model_, 330.0f);
    const std::vector<std::pair<const char*, std::function<void(WelcomeLayoutInputs&)>>> changes = {
        {"room", [](WelcomeLayoutInputs& in) { in.room -= 40.0f; }},
        {"title", [](WelcomeLayoutInputs& in) { in.title += " и ещё"; }},
        {"feature", [](WelcomeLayoutInputs& in) { in.features[1] = kLayoutFeatureTexts[2]; }},
        {"features", [](WelcomeLayoutInputs& in) { in.features.push_back("Ещё"); }},
        {"install type", [](WelcomeLayoutInputs& in) { in.installTypes[5] += " и ещё"; }},
        {"no install types", [](WelcomeLayoutInputs& in) { in.installTypes.clear(); }},
        {"options", [](WelcomeLayoutInputs& in) { ++in.options; }},
        {"font family", [](WelcomeLayoutInputs& in) { in.featureFamily = "Maison Neue"; }},
        {"font size", [](WelcomeLayoutInputs& in) { ++in.featureSize; }},
        {"font weight", [](WelcomeLayoutInputs& in) { in.featureWeight = 600; }},
        {"scale", [](WelcomeLayoutInputs& in) { in.featureScaling *= 2.0f; }},
        {"font cache", [](WelcomeLayoutInputs& in) { in.fonts = &in; }},
        {"measures", [](WelcomeLayoutInputs& in) { ++in.measures; }},
    };
    WelcomeLayoutCache cache;
    EXPECT_TRUE(cache.Get(base) == ComputeWelcomeLayout(base));
    EXPECT_EQ(cache.Computations(), 1u);
    for (const auto& [name, change] : changes) {
      SCOPED_TRACE(name);
      WelcomeLayoutInputs changed = base;
      change(changed);
      ASSERT_FALSE(changed == base);
      const WelcomeLayout fresh = ComputeWelcomeLayout(changed);
      const std::uint64_t before = cache.Computations();
      EXPECT_TRUE(cache.Get(changed) == fresh);
      EXPECT_EQ(cache.Computations(), before + 1);
      EXPECT_TRUE(cache.Get(changed) == fresh);
      EXPECT_EQ(cache.Computations(), before + 1) << "equal inputs worked out again";
      EXPECT_TRUE(cache.Get(base) == ComputeWelcomeLayout(base));
      EXPECT_EQ(cache.Computations(), before + 2);
    }
  });
}

// On the page: frames that change nothing reuse the layout; a change of the model's texts or
// options, the window's size, the language, the fonts or the display's scale works it out again,
// and the page then stands exactly where a page without a kept layout stands.
TEST_F(WelcomeLayoutTest, ThePageWorksItsLayoutOutOnlyWhenWhatItDependsOnChanges) {
  WithFeatures(3);
  WithCards(true);
  model_.DrawCreateShortcut = true;
  model_.DrawReplaceUserInit = true;
  SetLang(L"ru");
  Settle();
  const std::vector<std::pair<const char*, std::function<void()>>> changes = {
      {"nothing", [] {}},
      {"the title", [&] { model_.WelcomeTitle = kLayoutFeatureTexts[2]; }},
      {"a feature's text", [&] { model_.FeaturesInfo[0].Text = kLayoutFeatureTexts[3]; }},
      {"one feature more", [&] { WithFeatures(4); }},
      {"an install type's text", [&] { model_.RightVersionInfo->SecondaryText += " и ещё"; }},
      {"no install types", [&] { WithCards(false); }},
      {"an option", [&] { model_.DrawSetupDefender = true; }},
      {"the window's height", [&] { content_size_.y -= 90.0f; }},
      {"the language", [&] { SetLang(L"en"); }},
      {"a font build",
       [&] {
         gui_->Interface().GetFontCache().Request({"Inter", 31, 400, 1.0f});
         RunFrame([] {});
       }},
      {"the unbroken names", [&] { ui::SetUnbrokenNames({"Kavro Desktop"}); }},
      {"the display's scale", [&] { ImGui::GetIO().DisplayFramebufferScale = ImVec2(2.0f, 2.0f); }},
      {"the language back", [&] { SetLang(L"ru"); }},
  };
  for (const auto& [name, change] : changes) {
    SCOPED_TRACE(name);
    const std::uint64_t before = fields_.WelcomeCache.Computations();
    change();
    RunFrame([&] { Page(); });
    const std::uint64_t after = fields_.WelcomeCache.Computations();
    if (std::string(name) == "nothing") {
      EXPECT_EQ(after, before);
    } else {
      EXPECT_GT(after, before);
    }
    // A few frames more change nothing (fonts the change asked for are built by then).
    RunFrames([&] { Page(); }, 3);
    const std::uint64_t settled = fields_.WelcomeCache.Computations();
    RunFrames([&] { Page(); }, 3);
    EXPECT_EQ(fields_.WelcomeCache.Computations(), settled) << "idle frames worked it out";
    const auto kept = ColumnBoxes();
    ASSERT_FALSE(kept.empty());
    fields_.WelcomeCache = WelcomeLayoutCache();
    RunFrame([&] { Page(); });
    EXPECT_EQ(BoxesText(ColumnBoxes()), BoxesText(kept));
  }
  ImGui::GetIO().DisplayFramebufferScale = ImVec2(1.0f, 1.0f);
}

}  // namespace
}  // namespace quor::shared::setup::web::installer::pages
