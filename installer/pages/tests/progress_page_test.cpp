// The progress page drawn through its page context: the status and size lines by state and bytes,
// the bar's fill, the low-speed glyph and cloud, the workplace check's content and the slides with
// their dots, their cut description and a picture asked for once.
#include "installer/pages/progress_page.h"

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "appcore/graphics/scoped_font.h"
#include "installer/pages/page_style.h"
#include "installer/pages/tests/support/page_harness.h"

namespace quor::shared::setup::web::installer::pages {
namespace {

// A resource manager that counts how often each resource is asked for and has none.
class ProgressCountingResources final : public appcore::IResourceManager {
 public:
  std::span<const unsigned char> GetData(std::wstring_view name) override {
    ++asked[std::wstring(name)];
    return {};
  }
  std::map<std::wstring, int> asked;
};

class ProgressPageTest : public testing::PageHarness {
 protected:
  void SetUp() override {
    PageHarness::SetUp();
    model_.PageState = PageState::Download;
  }
  void Draw() {
    RunFrame([&] { DrawProgressPage(Context()); });
  }
  std::function<void()> Page() {
    return [&] { DrawProgressPage(Context()); };
  }
  void AddSlides(std::size_t count, std::size_t current) {
    model_.Slides.clear();
    for (std::size_t i = 0; i < count; ++i) {
      model_.Slides.emplace_back(L"slide" + std::to_wstring(i) + L".png",
                                 "Заголовок " + std::to_string(i), "Описание");
    }
    model_.CurrentSlide = model_.Slides.begin() + static_cast<std::ptrdiff_t>(current);
  }
  // The box of the bar's fill colour inside the progress block.
  ImVec4 FillBox() const {
    return BoxOfColor(testing::BackgroundColor("contrast_primary_background-color"),
                      Min("ProgressBar"), Max("ProgressBar"));
  }
};

TEST_F(ProgressPageTest, TheStatusAndSizeLinesFollowTheStateAndTheBytes) {
  struct Case {
    PageState state;
    std::int32_t percent;
    std::uint64_t done;
    std::uint64_t total;
    std::string status;
    std::string size;
  };
  const Case cases[] = {
      {PageState::Download, 5, 5'767'168, 104'857'600, "Скачиваем...  5%", "5 из 100 МБ"},
      // Whole MiB are cut, not rounded.
      {PageState::Download, 37, 2'097'151, 3'145'727, "Скачиваем...  37%", "1 из 2 МБ"},
      {PageState::Download, 0, 0, 1'048'575, "Скачиваем...  0%", ""},
      {PageState::Download, 1, 0, 1'048'576, "Скачиваем...  1%", "0 из 1 МБ"},
      {PageState::Setup, 60, 5'767'168, 104'857'600, "Устанавливаем...  60%", ""},
      {PageState::CheckEnvironment, -1, 0, 0, "Идет проверка рабочего места...", ""},
      {PageState::CheckEnvironment, 100, 0, 0, "Идет проверка рабочего места...  100%", ""},
      {PageState::Analyze, -1, 0, 0, "Проверка лога установки...", ""},
      // Before the first report: no percentage at all, never "-1%".
      {PageState::Download, -1, 0, 104'857'600, "Скачиваем...", "0 из 100 МБ"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    model_.PageState = c.state;
    model_.Progress = c.percent;
    model_.DownloadedBytes = c.done;
    model_.TotalBytes = c.total;
    Draw();
    ASSERT_NE(Find("StatusText"), nullptr);
    EXPECT_TRUE(Drew(c.status));
    EXPECT_FALSE(Drew("-1%"));
    EXPECT_EQ(Find("SizeText") != nullptr, !c.size.empty());
    if (!c.size.empty()) {
      EXPECT_TRUE(Drew(c.size));
      // The size line ends at the block's right edge.
      EXPECT_NEAR(Max("SizeText").x, Max("ProgressBar").x, 1.0f);
    }
    EXPECT_EQ(ProgressSizeLine(c.state, c.done, c.total), c.size);
  }
}

TEST_F(ProgressPageTest, TheBlockSitsAtTheBottomCentreAndTheBarFillsByPercent) {
  for (std::int32_t percent : {-1, 0, 5, 37, 100, 140}) {
    SCOPED_TRACE(percent);
    model_.Progress = percent;
    Draw();
    EXPECT_EQ(Local("ProgressBar").x, 0);
    EXPECT_EQ(Local("ProgressBar").y, kContentHeight - 31);
    const ImVec4 track = BoxOfColor(testing::BackgroundColor("contrast_pale_background-color"),
                                    Min("ProgressBar"), Max("ProgressBar"));
    // The rounded ends are antialiased: within a pixel.
    EXPECT_NEAR(track.y, Min("ProgressBar").y + 23, 1.0f);
    EXPECT_NEAR(track.w - track.y, 8, 1.0f);
    EXPECT_NEAR(track.z - track.x, 560, 1.0f);
    const ImVec4 fill = FillBox();
    const float expected = std::clamp(percent, 0, 100) * 5.6f;
    if (expected == 0) {
      EXPECT_EQ(fill.z - fill.x, 0) << "an empty bar has no fill";
    } else {
      EXPECT_NEAR(fill.z - fill.x, expected, 1.5f);
    }
  }
}

TEST_F(ProgressPageTest, TheLowSpeedGlyphFollowsTheStatusLineAndTogglesTheCloud) {
  model_.Progress = 5;
  Draw();
  EXPECT_EQ(Find("LowSpeed"), nullptr);
  model_.LowSpeed = true;
  Draw();
  const float status_width = State("StatusText").size->x;
  ASSERT_NE(Find("LowSpeed"), nullptr);
  EXPECT_NEAR(Local("LowSpeed").x - Local("ProgressBar").x, status_width + 6, 1.0f);
  EXPECT_EQ(Local("LowSpeed").y - Local("ProgressBar").y, 3);
  EXPECT_TRUE(Drew("\xEE\x8C\xA3"));

  // The glyph's quad may stand a little outside its 16 × 16 box.
  const ImVec4 glyph = BoxOfColor(testing::BackgroundColor("contrast_primary_background-color"),
                                  ImVec2(Min("LowSpeed").x - 3, Min("LowSpeed").y - 3),
                                  ImVec2(Max("LowSpeed").x + 3, Max("LowSpeed").y + 3));
  EXPECT_GT(glyph.z - glyph.x, 4) << "the glyph in the primary background colour";
  ClickAt(Center("LowSpeed"), Page());
  RunLogic();
  EXPECT_EQ(recorder_.Names(), (std::vector<std::string>{"ShowLowSpeedCloud:true"}));
}

TEST_F(ProgressPageTest, TheLowSpeedCloudHangsAboveTheGlyphOrTheBlockStart) {
  model_.Progress = 5;
  model_.LowSpeedCloudShown = true;
  Draw();
  Draw();
  ASSERT_NE(Find("LowSpeedCloudInfo"), nullptr);
  const ImVec2 without_glyph = Local("LowSpeedCloudInfo");
  EXPECT_LT(without_glyph.y, Local("ProgressBar").y);
  model_.LowSpeed = true;
  Draw();
  Draw();
  const ImVec2 with_glyph = Local("LowSpeedCloudInfo");
  // The anchor moves right by the glyph's x.
  EXPECT_NEAR(with_glyph.x - without_glyph.x, State("StatusText").size->x + 6, 1.0f);
  EXPECT_EQ(with_glyph.y, without_glyph.y);
}

TEST_F(ProgressPageTest, TheWorkplaceCheckShowsItsContentInsteadOfTheSlides) {
  AddSlides(2, 0);
  model_.PageState = PageState::CheckEnvironment;
  ASSERT_TRUE(resources_.AddFromSource(L"CommonResources/task_management.png",
                                       "resources/images/task_management.png"));
  Draw();
  Draw();
  ASSERT_NE(Find("ContentChildEnv"), nullptr);
  EXPECT_EQ(Local("ContentChildEnv").x, 0);
  EXPECT_EQ(Local("ContentChildEnv").y, 70);
  EXPECT_EQ(State("ContentChildEnv").size->x, 550);
  EXPECT_EQ(Find("ContentChild"), nullptr);
  EXPECT_TRUE(Drew("Проверяем рабочее место"));
  EXPECT_TRUE(Drew("Для установки приложения требуется анализ устройства"));
  ASSERT_NE(Find("ContentLabelChild"), nullptr);
  EXPECT_EQ(State("ContentLabelChild").size->x, 450);
  EXPECT_EQ(State("ContentLabelChild").size->y, 38);
  ASSERT_NE(Find("check_env"), nullptr);
  EXPECT_EQ(State("check_env").size->x, 190);
  EXPECT_TRUE(ColorsOf("check_env").contains(testing::IconColor("secondary_icon-color")));

  // Whatever the content zone's size, the block stays at (0, 70).
  content_size_ = ImVec2(700, 600);
  Draw();
  EXPECT_EQ(Local("ContentChildEnv").y, 70);
}

TEST_F(ProgressPageTest, FourSlidesWithTheSecondCurrentShowFourDots) {
  AddSlides(4, 1);
  Draw();
  ASSERT_NE(Find("ContentChild"), nullptr);
  EXPECT_EQ(Local("ContentChild").y, 70);
  ASSERT_NE(Find("PageDots"), nullptr);
  EXPECT_EQ(State("PageDots").size->x, 62);
  EXPECT_EQ(State("PageDots").size->y, 8);
  const ImVec2 row = Min("PageDots");
  const ImU32 active = testing::BackgroundColor("contrast_primary_background-color");
  const ImU32 other = testing::TestColor(testing::ColorTable::kOther, "extra_hover_marker-color");
  const float xs[] = {1, 19, 37, 55};
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    const ImVec2 min(row.x + xs[i], row.y + 1);
    const ImVec2 max(min.x + 7, min.y + 7);
    const std::set<ImU32> colors = ColorsIn(min, max);
    EXPECT_TRUE(colors.contains(i == 1 ? active : other));
    EXPECT_FALSE(colors.contains(i == 1 ? other : active));
  }
  EXPECT_TRUE(Drew("Заголовок 1"));
}

TEST_F(ProgressPageTest, NoSlidesDrawNothingAboveTheBlock) {
  Draw();
  EXPECT_EQ(Find("ContentChild"), nullptr);
  EXPECT_EQ(Find("PageDots"), nullptr);
  AddSlides(3, 3);  // the current one at the end
  Draw();
  EXPECT_EQ(Find("ContentChild"), nullptr);
}

// A description longer than two lines makes its block taller: every line shows whole inside it,
// and the picture moves down below it.
TEST_F(ProgressPageTest, ADescriptionOfThreeLinesMakesItsBlockTaller) {
  AddSlides(1, 0);
  Draw();
  ASSERT_NE(Find("ContentLabelChild"), nullptr);
  const float short_bottom = Max("ContentLabelChild").y;
  model_.Slides[0].Info =
      "Первая строка описания слайда, длинная настолько, что переносится. Вторая строка "
      "описания тоже длинная и тоже переносится дальше. Третья строка тоже видна целиком.";
  Draw();
  const ImVec2 min = Min("ContentLabelChild");
  const ImU32 label = testing::TextColor("label_text-color");
  const ImVec4 box =
      BoxOfColor(label, ImVec2(min.x - 1, min.y - 1), ImVec2(min.x + 451, min.y + 200));
  // Wrapped at 450 into three lines, all inside the taller block.
  EXPECT_LE(box.z, min.x + 451);
  EXPECT_GT(box.w, min.y + 38 + 1);
  EXPECT_GT(State("ContentLabelChild").size->y, 38);
  // The block holds its last line's descenders whole.
  EXPECT_LE(box.w, Max("ContentLabelChild").y);
  EXPECT_GT(Max("ContentLabelChild").y, short_bottom);
}

// A slide's title is whole on one line or two; a longer one keeps its first line and, on the
// second, the whole words that fit, then "…"; the description follows it. (The window tests
// check the picture under them, which this harness draws as an empty space.)
TEST_F(ProgressPageTest, ASlideTitleTakesTwoLinesAtMostThenEndsAfterAWholeWord) {
  const std::string kEllipsis = "\u2026";
  const char* titles[] = {
      "Всё под рукой",
      "Everything at hand: tasks, notes and calendars for the team",
      "Барлығы қол астында: тапсырмалар, жазбалар, күнтізбе, контактілер, еске салғыштар, есептер "
      "мен құжаттар бір терезеде",
      "Всё под рукой: задачи, заметки, календарь, контакты, напоминания, отчёты и документы",
  };
  int cut = 0;
  int wrapped = 0;
  for (const char* title : titles) {
    SCOPED_TRACE(title);
    AddSlides(1, 0);
    model_.Slides[0].Title = title;
    model_.Slides[0].Info =
        "Задачи, заметки и календарь собраны в одном окне: планируйте день, назначайте сроки, "
        "получайте напоминания о встречах, делитесь документами с коллегами и следите за ходом "
        "работы всей команды, не переключаясь между приложениями.";
    std::string shown;
    RunFrame([&] {
      DrawProgressPage(Context());
      shown = HeadingInTwoLines(title, 450);
    });
    Draw();
    ASSERT_LE(std::count(shown.begin(), shown.end(), '\n'), 1) << shown;
    std::string words = shown;
    std::replace(words.begin(), words.end(), '\n', ' ');
    const std::string whole = title;
    wrapped += shown.find('\n') != std::string::npos ? 1 : 0;
    if (shown.ends_with(kEllipsis)) {
      ++cut;
      words.resize(words.size() - kEllipsis.size());
      ASSERT_TRUE(whole.starts_with(words)) << shown;
      EXPECT_TRUE(whole[words.size()] == ' ' || whole[words.size()] == ',') << shown;
    } else {
      EXPECT_EQ(words, whole);
    }
    ASSERT_NE(Find(shown), nullptr) << shown;
    EXPECT_LE(State(shown).size->x, 450) << "each line fits the column";
    // The title, then the description, both above the progress block.
    EXPECT_LE(Max(shown).y, Min("ContentLabelChild").y);
    EXPECT_LE(Max("ContentLabelChild").y, Min("ProgressBar").y);
  }
  EXPECT_EQ(cut, 2) << "the two longest titles are cut";
  EXPECT_EQ(wrapped, 3) << "all but the shortest take two lines";
}

// The slides' heading font, as the page draws its titles.
constexpr appcore::ui::FontDescription kSlideHeadingFont{"Inter", 24, 400, 1.0f};

// A title whose first word is wider than the column takes one line, cut within that word with
// "…" right after the letters shown: the longest start that leaves the ellipsis room.
TEST_F(ProgressPageTest, ATitleWhoseFirstWordIsWiderThanTheColumnIsCutWithinIt) {
  const std::string kEllipsis = "\u2026";
  for (const char* title : {"Всёподрукойзадачизаметкикалендарьдокументыконтакты и напоминания",
                            "Everythingathandtasksnotesandcalendarsfortheteamatonce",
                            "\u2026Всёподрукойзадачизаметкикалендарьдокументы"}) {
    SCOPED_TRACE(title);
    AddSlides(1, 0);
    model_.Slides[0].Title = title;
    std::string shown;
    float width = 0.0f;
    float longer = 0.0f;
    RunFrame([&] {
      DrawProgressPage(Context());
      shown = HeadingInTwoLines(title, 450);
      width = appcore::ui::CalcTextSizeWithFontScaled(shown, kSlideHeadingFont, kPageLetterSpacing, 0).x;
      // One letter more would not leave the ellipsis room.
      std::string more = shown.substr(0, shown.size() - kEllipsis.size());
      std::size_t next = more.size() + 1;
      while (next < std::strlen(title) && (title[next] & 0xC0) == 0x80) ++next;
      more = std::string(title, next) + kEllipsis;
      longer = appcore::ui::CalcTextSizeWithFontScaled(more, kSlideHeadingFont, kPageLetterSpacing, 0).x;
    });
    Draw();
    EXPECT_EQ(shown.find('\n'), std::string::npos) << shown;
    ASSERT_TRUE(shown.ends_with(kEllipsis)) << shown;
    const std::string start = shown.substr(0, shown.size() - kEllipsis.size());
    EXPECT_TRUE(std::string(title).starts_with(start)) << shown;
    EXPECT_GT(start.size(), 10u) << shown;
    EXPECT_LE(width, 450.0f) << shown;
    EXPECT_GT(longer, 450.0f) << shown;
    // Drawn as it is: the text's own cut has nothing left to do.
    ASSERT_NE(Find(shown), nullptr) << shown;
    EXPECT_LE(State(shown).size->x, 450.0f);
  }
}

TEST_F(ProgressPageTest, AMissingPictureIsAskedForOnceAndLeavesAnEmptySpace) {
  ProgressCountingResources counting;
  AddSlides(2, 0);
  for (int frame = 0; frame < 100; ++frame) {
    RunFrame([&] {
      PageContext context = Context();
      context.Resources = &counting;
      DrawProgressPage(context);
    });
  }
  EXPECT_EQ(counting.asked[L"slide0.png"], 1);
  EXPECT_TRUE(model_.Slides[0].PictureMissing);
  EXPECT_EQ(model_.Slides[0].Texture, nullptr);
  EXPECT_EQ(Find("slide0.png"), nullptr);
  EXPECT_TRUE(Drew("Заголовок 0"));
}

TEST_F(ProgressPageTest, ASlidePictureIsMadeOnceIntoItsSlide) {
  AddSlides(2, 0);
  ASSERT_TRUE(resources_.AddFromSource(L"slide0.png", "resources/images/end.png"));
  Draw();
  ASSERT_NE(model_.Slides[0].Texture, nullptr);
  const appcore::Texture* made = model_.Slides[0].Texture.get();
  Draw();
  EXPECT_EQ(model_.Slides[0].Texture.get(), made);
  ASSERT_NE(Find("slide0.png"), nullptr);
  EXPECT_EQ(State("slide0.png").size->x, 190);
  EXPECT_EQ(model_.Slides[1].Texture, nullptr) << "only the shown slide's picture is made";
}

TEST_F(ProgressPageTest, AnIdleProgressPagePostsNothingAndAsksForNoFrame) {
  model_.Progress = 20;
  AddSlides(2, 0);
  for (int frame = 0; frame < 20; ++frame) Draw();
  RunLogic();
  EXPECT_TRUE(recorder_.Emissions().empty());
  EXPECT_FALSE(RedrawAsked());
}

}  // namespace
}  // namespace quor::shared::setup::web::installer::pages
