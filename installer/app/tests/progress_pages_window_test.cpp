// The workplace check, the download and the installation pages of the built installer on a screen
// of its own: `--ui_testing --page=0`, `--page=4 --progress=37` and `--page=5` (whose slides come
// from the default configuration) in Russian, English and Kazakh, the frame the test probe
// captured compared with the pages' references (QUOR_UPDATE_REFERENCES=1 rewrites them) once the
// slide's picture is made; and a slide whose title and description are as long as a configuration
// may make them, whose texts stay whole, over no other text and off the picture.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "installer/app/tests/page_references.h"
#include "installer/app/tests/readable_folder.h"
#include "installer/app/tests/window_checks.h"

namespace {

using quor::testing::ExpectPageMatchesReference;
using quor::testing::kPageReferences;
using quor::testing::PageLanguageName;
using quor::testing::PageLanguageParam;
using quor::testing::PageLanguageParams;
using quor::testing::ReadableFolder;

struct ProgressScreenCase {
  const char* name;
  const char* page;
  // Besides the page, an option or none.
  const char* option;
  // An element only that page draws.
  const char* marker;
};

const ProgressScreenCase kProgressScreenCases[] = {
    {"progress_check", "0", nullptr, "ContentChildEnv"},
    {"progress_download", "4", "--progress=37", "PageDots"},
    {"progress_setup", "5", nullptr, "PageDots"},
};

class ProgressPagesWindowTest
    : public ::testing::TestWithParam<PageLanguageParam<ProgressScreenCase>> {};

TEST_P(ProgressPagesWindowTest, TheFrameMatchesItsReference) {
  const ProgressScreenCase& page = *GetParam().page;
  const std::string lang = GetParam().lang;
  std::vector<std::string> options = {"--ui_testing", std::string("--page=") + page.page,
                                      "--lang=" + lang};
  if (page.option != nullptr) options.emplace_back(page.option);
  ExpectPageMatchesReference(options, page.marker,
                             kPageReferences + "/" + page.name + "_" + lang + ".png");
}

INSTANTIATE_TEST_SUITE_P(Pages, ProgressPagesWindowTest,
                         ::testing::ValuesIn(PageLanguageParams(kProgressScreenCases)),
                         PageLanguageName<ProgressScreenCase>);

// One slide with a title of two lines and more, and a description of about 230 characters, in the
// language the run shows (the configuration's texts are shown as written).
struct LongSlideTexts {
  const char* lang;
  const char* title;
  const char* info;
};

const LongSlideTexts kLongSlideTexts[] = {
    {"ru",
     "Всё под рукой: задачи, заметки, календарь, контакты, напоминания, отчёты и документы вашей "
     "команды в одном окне",
     "Задачи, заметки и календарь собраны в одном окне: планируйте день, назначайте сроки, "
     "получайте напоминания о встречах, делитесь документами с коллегами и следите за ходом "
     "работы всей команды, не переключаясь между приложениями."},
    {"en",
     "Everything at hand: tasks, notes, calendars, contacts, reminders, reports and documents of "
     "your team in one window",
     "Tasks, notes and calendars gather in one window: plan your day, set due dates, get "
     "reminders of meetings, share documents with colleagues and follow the progress of the "
     "whole team's work without switching between applications, ever."},
    {"kk",
     "Барлығы қол астында: тапсырмалар, жазбалар, күнтізбе, контактілер, еске салғыштар, есептер "
     "мен құжаттар бір терезеде",
     "Тапсырмалар, жазбалар мен күнтізбе бір терезеде жиналған: күніңізді жоспарлаңыз, "
     "мерзімдерді белгілеңіз, кездесулер туралы еске салғыштар алыңыз, құжаттармен бөлісіңіз және "
     "бүкіл топтың жұмысын қосымшалар арасында ауыспай бақылаңыз."},
};

// The default configuration with the one slide instead of its own, in a folder any user may read.
std::string WriteLongSlideConfig(const ReadableFolder& folder, const LongSlideTexts& texts) {
  std::ifstream in(QUOR_DEFAULT_CONFIG);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::size_t start = text.find("\"PreviewInfo\": [");
  const std::size_t end = text.find(']', start);
  if (start == std::string::npos || end == std::string::npos) return {};
  text.replace(
      start, end + 1 - start,
      std::string("\"PreviewInfo\": [{\"Resource\": \"CommonResources/task_management.png\", "
                  "\"Title\": \"") +
          texts.title + "\", \"Info\": \"" + texts.info + "\"}]");
  return folder.Write("config.json", text);
}

class LongSlideWindowTest : public ::testing::TestWithParam<const char*> {
 protected:
  // Starts the slide page in the test's language with `texts` in the configuration, and returns
  // once its picture is shown (made on the frame that first draws it; the next ones show it).
  void ShowSlide(const LongSlideTexts& texts) {
    const std::string config = WriteLongSlideConfig(folder_, texts);
    ASSERT_FALSE(config.empty());
    run_ = std::make_unique<quor::testing::InstallerWindowRun>(std::vector<std::string>{
        "--ui_testing", "--page=5", std::string("--lang=") + GetParam(),
        "--config_path=" + config});
    quor::testing::InstallerWindowRun& run = *run_;
    ASSERT_TRUE(run.Started()) << run.Failure();
    ASSERT_TRUE(run.WaitUntilViewable()) << run.Failure();
    ASSERT_TRUE(run.WaitForElement("task_management.png", "ContentChild")) << run.ElementsJson();
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(run.RequestFrame()) << run.Failure();
  }

  ReadableFolder folder_{"quor-long-slide"};
  std::unique_ptr<quor::testing::InstallerWindowRun> run_;
};

// The title takes two lines and ends with "…" right after a whole word; the description takes
// all its lines and moves the picture down, which gives way (smaller, still square) where the
// page ends; no text lies over the picture, the progress block or another text, and every glyph
// is drawn whole inside its text's box.
TEST_P(LongSlideWindowTest, TheTextsStayWholeAndOffThePicture) {
  const std::string lang = GetParam();
  const auto texts = std::find_if(std::begin(kLongSlideTexts), std::end(kLongSlideTexts),
                                  [&](const LongSlideTexts& t) { return t.lang == lang; });
  ASSERT_NE(texts, std::end(kLongSlideTexts));
  ASSERT_NO_FATAL_FAILURE(ShowSlide(*texts));
  quor::testing::InstallerWindowRun& run = *run_;

  const auto picture = run.FindElement("task_management.png", "ContentChild");
  const auto progress = run.FindElement("ProgressBar");
  ASSERT_TRUE(picture && progress) << run.ElementsJson();
  EXPECT_GT(picture->width, 0) << "the picture gives way, it does not go";
  EXPECT_FLOAT_EQ(picture->width, picture->height);
  EXPECT_FALSE(quor::testing::Overlap(*picture, *progress));

  const std::vector<quor::testing::DrawnText> drawn =
      quor::testing::DrawnTexts(run, "InstallerWindowContent/Content");
  std::vector<quor::testing::DrawnText> texts_only;
  std::copy_if(drawn.begin(), drawn.end(), std::back_inserter(texts_only),
               [](const quor::testing::DrawnText& t) { return t.ink.has_value(); });
  ASSERT_GE(texts_only.size(), 3u) << run.ElementsJson();
  EXPECT_EQ(quor::testing::OverlappingTexts(texts_only), "") << run.ElementsJson();
  EXPECT_EQ(quor::testing::TextsWithInkOutside(texts_only), "") << run.ElementsJson();
  EXPECT_EQ(quor::testing::TextsCloserThan(texts_only, quor::testing::kBlockTextGap), "")
      << run.ElementsJson();
  for (const quor::testing::DrawnText& text : texts_only) {
    EXPECT_FALSE(quor::testing::Overlap(text.rect, *picture)) << text.path;
  }

  // The title: its first line, then the whole words that fit before "…".
  // A text's element is named by the text itself.
  std::string shown = "(no title of two lines)";
  for (const quor::testing::DrawnText& text : texts_only) {
    const std::size_t at = text.path.find("/ContentChild/");
    if (at != std::string::npos && text.path.find('\n') != std::string::npos) {
      shown = text.path.substr(at + 14);
    }
  }
  const std::string ellipsis = "\u2026";
  ASSERT_TRUE(shown.ends_with(ellipsis)) << shown;
  ASSERT_EQ(std::count(shown.begin(), shown.end(), '\n'), 1) << shown;
  std::string words = shown.substr(0, shown.size() - ellipsis.size());
  std::replace(words.begin(), words.end(), '\n', ' ');
  const std::string title = texts->title;
  ASSERT_TRUE(title.starts_with(words)) << shown;
  EXPECT_TRUE(title[words.size()] == ' ' || title[words.size()] == ',') << shown;
}

// A title whose first word is wider than the column takes one line, cut within that word with
// "…" right after the letters shown: the glyphs end within the column, and the text is the
// title's start and the ellipsis, nothing between.
TEST_P(LongSlideWindowTest, ATitleWiderThanTheColumnInOneWordEndsRightAfterWhatItShows) {
  const std::string lang = GetParam();
  const LongSlideTexts texts{lang.c_str(),
                             "\u2026\u0412\u0441\u0451\u043f\u043e\u0434\u0440\u0443\u043a"
                             "\u043e\u0439\u0437\u0430\u0434\u0430\u0447\u0438\u0437\u0430"
                             "\u043c\u0435\u0442\u043a\u0438\u043a\u0430\u043b\u0435\u043d"
                             "\u0434\u0430\u0440\u044c\u0434\u043e\u043a\u0443\u043c\u0435"
                             "\u043d\u0442\u044b and the rest",
                             "A short description."};
  ASSERT_NO_FATAL_FAILURE(ShowSlide(texts));
  quor::testing::InstallerWindowRun& run = *run_;
  const std::string ellipsis = "\u2026";
  const std::string start = std::string(texts.title).substr(0, std::string(texts.title).find(' '));
  std::optional<quor::testing::DrawnText> title;
  for (const quor::testing::DrawnText& text :
       quor::testing::DrawnTexts(run, "InstallerWindowContent/Content")) {
    const std::size_t at = text.path.find("/ContentChild/");
    if (at != std::string::npos && text.path.ends_with(ellipsis)) title = text;
  }
  ASSERT_TRUE(title) << run.ElementsJson();
  const std::string shown = title->path.substr(title->path.find("/ContentChild/") + 14);
  EXPECT_EQ(shown.find('\n'), std::string::npos) << shown;
  const std::string letters = shown.substr(0, shown.size() - ellipsis.size());
  EXPECT_TRUE(start.starts_with(letters)) << shown;
  EXPECT_GT(letters.size(), ellipsis.size() + 20) << shown;
  ASSERT_TRUE(title->ink) << run.ElementsJson();
  EXPECT_LE((*title->ink)[2], title->rect.x + 450.0f + 1.0f) << shown;
  EXPECT_LE(title->rect.width, 450.0f) << shown;
  EXPECT_EQ(quor::testing::TextsWithInkOutside({*title}), "") << run.ElementsJson();
}

INSTANTIATE_TEST_SUITE_P(Languages, LongSlideWindowTest,
                         ::testing::ValuesIn(quor::testing::kPageLanguages),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           return std::string(info.param);
                         });

}  // namespace
