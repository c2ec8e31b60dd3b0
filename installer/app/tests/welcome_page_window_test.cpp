// The welcome page of the built installer on a screen of its own (`--ui_testing --page=3`): its
// frames in the default configuration, one with two install types and features and one of the
// "olnet" kind, in two themes and three languages, match the reference pictures; the element tree
// places its blocks; xdotool picks a card, ticks an option, hovers the information glyph and opens
// the licence through stand-in openers, which receive only an https address.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "appcore/graphics/tests/support/reference_image.h"
#include "core/text/tests/support/eventually.h"
#include "installer/app/tests/installer_window_run.h"
#include "installer/app/tests/page_references.h"
#include "installer/app/tests/readable_folder.h"
#include "installer/app/tests/window_checks.h"

namespace {

namespace fs = std::filesystem;
using quor::appcore::test::MatchesReference;
using quor::appcore::test::ToolResult;
using quor::testing::InstallerWindowRun;
using quor::testing::kPageReferences;
using quor::testing::ReadableFolder;

// The embedded configuration changed by python3's json: the theme, the configuration's variant
// ("default"; "cards": the "brisane" kind with two install types, two features, the start and
// power-on options; "crowded": as many blocks as the page offers, the default's three features
// and the two install types, with the start, shortcut and power-on options; "overfull": those
// and two features more, which scroll; "long": the two install types, one with a long
// description, and six features, most of them of three or four lines, one with a word wider than
// its card; "olnet": the "olnet" kind; "selectable": the default with an install path the user
// may change)
// and, when given, the licence address.
std::string WriteWelcomeConfig(const fs::path& folder, const std::string& variant,
                               const std::string& theme, const std::string& licence = "") {
  const fs::path script = folder / "config.py";
  const fs::path target = folder / ("config_" + variant + "_" + theme + ".json");
  std::ofstream(script)
      << "import json, sys\n"
         "source, target, variant, theme, licence = sys.argv[1:6]\n"
         "d = json.load(open(source, encoding='utf-8'))\n"
         "w = d['WebSetupSettings']\n"
         "w['Theme'] = theme\n"
         "if licence: w['UrlsInfo']['LicenseAgreement'] = licence\n"
         "def kind(name):\n"
         "    w['Primary'] = name\n"
         "    d['AppSettings'][0]['InternalName'] = name\n"
         "if variant in ('cards', 'crowded', 'overfull', 'long'):\n"
         "    kind('brisane')\n"
         "    info = w['WelcomeInfo']\n"
         "    info['LeftVersionInfo'] = {'Icon': '\\ue317', 'PrimaryText': 'Простая установка',\n"
         "                               'SecondaryText': 'Основные возможности'}\n"
         "    info['RightVersionInfo'] = {'Icon': '\\ue317', 'PrimaryText': 'Полная установка',\n"
         "                                'SecondaryText': 'Все возможности и сервисы'}\n"
         "    info['DrawReplaceUserInit'] = True\n"
         "    if variant == 'cards':\n"
         "        info['DrawCreateShortcut'] = False\n"
         "        info['FeaturesInfo'] = info['FeaturesInfo'][:2]\n"
         "    if variant == 'overfull':\n"
         "        info['FeaturesInfo'] += info['FeaturesInfo'][:2]\n"
         "    if variant == 'long':\n"
         "        info['RightVersionInfo']['SecondaryText'] = ('Все возможности и сервисы, '\n"
         "            'синхронизация, шифрование и резервные копии на всех устройствах')\n"
         "        icon = info['FeaturesInfo'][0]['Icon']\n"
         "        info['FeaturesInfo'] = [{'Icon': icon, 'Text': t} for t in (\n"
         "            'Работает на любом компьютере, даже самом старом и медленном, без настройки "
         "и '\n"
         "            'без перезагрузки компьютере',\n"
         "            'Коротко',\n"
         "            'Synchronises every folder of every device you own, in the background and '\n"
         "            'without asking, whatever the size of the files',\n"
         "            'Барлық құрылғыларыңыздағы файлдарды автоматты түрде және қауіпсіз '\n"
         "            'синхрондайды, тіпті интернет баяу болса да',\n"
         "            'Защищает данные шифрованием на устройстве и в облаке',\n"
         "            'Один текст без единого пробела: '\n"
         "            'Сверхдлинноесловобезпробеловкотороенеможетпереноситься')]\n"
         "elif variant == 'olnet':\n"
         "    kind('olnet')\n"
         "elif variant == 'selectable':\n"
         "    for a in d['AppSettings']:\n"
         "        for t in a['SetupSettings']['InstallTypes']['Types']:\n"
         "            t['CanSelectInstallPath'] = True\n"
         "json.dump(d, open(target, 'w', encoding='utf-8'), ensure_ascii=False)\n";
  const std::string command = "python3 '" + script.string() + "' '" + QUOR_DEFAULT_CONFIG + "' '" +
                              target.string() + "' " + variant + " " + theme + " '" + licence + "'";
  if (std::system(command.c_str()) != 0) return {};
  ::chmod(target.c_str(), 0644);
  return target.string();
}

using ShownElement = InstallerWindowRun::ElementRect;

// The element's checked flag in the answered frame; none when it has none or is missing.
std::optional<bool> WelcomeCheckedFlag(const InstallerWindowRun& run, const std::string& path) {
  const std::optional<ShownElement> element = run.FindElement(path);
  return element ? element->checked : std::nullopt;
}

// Asks for frames until the welcome page shows its install button, then a few more: the cards
// measure themselves on their first frame and ask for the next.
bool SettleOnWelcome(InstallerWindowRun& run) {
  if (!run.WaitUntilViewable()) return false;
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (run.ElementsJson().find("InstallButton") == std::string::npos) {
    if (std::chrono::steady_clock::now() > give_up || !run.RequestFrame()) return false;
  }
  for (int frame = 0; frame < 3; ++frame) {
    if (!run.RequestFrame()) return false;
  }
  return true;
}

// Moves the pointer to the middle of the element and, when asked, clicks there: a frame is drawn
// after each step, so the page sees the pointer arrive, the press and the release one by one.
void PointAt(InstallerWindowRun& run, const std::optional<ShownElement>& found, bool click,
             float dx = 0.0f) {
  ASSERT_TRUE(found && found->placed) << run.ElementsJson();
  const ShownElement& element = *found;
  const int x = static_cast<int>(element.x + element.width / 2 + dx);
  const int y = static_cast<int>(element.y + element.height / 2);
  const ToolResult moved = run.Screen().RunTool({"xdotool", "mousemove", "--window", run.WindowId(),
                                                 "--sync", std::to_string(x), std::to_string(y)});
  ASSERT_EQ(moved.exit_code, 0) << moved.error;
  ASSERT_TRUE(run.RequestFrame()) << run.Failure();
  if (!click) return;
  ASSERT_EQ(run.Screen().RunTool({"xdotool", "mousedown", "1"}).exit_code, 0);
  ASSERT_TRUE(run.RequestFrame()) << run.Failure();
  ASSERT_EQ(run.Screen().RunTool({"xdotool", "mouseup", "1"}).exit_code, 0);
  ASSERT_TRUE(run.RequestFrame()) << run.Failure();
}

// A frame of the configuration's variant in a theme and language; its reference is
// "welcome_<variant>_<theme>_<lang>".
struct WelcomeFrame {
  const char* variant;
  const char* theme;
  const char* lang;
};

std::string WelcomeFrameName(const WelcomeFrame& f) {
  std::string name = std::string(f.variant) + "_" + f.theme + "_" + f.lang;
  for (char& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return name;
}

// The default configuration in Russian, English and Kazakh and in the purple theme, the one with
// two install types and features, and the "olnet" kind: one run a frame, side by side.
class WelcomeFrameTest : public ::testing::TestWithParam<WelcomeFrame> {};

TEST_P(WelcomeFrameTest, TheFrameMatchesItsReference) {
  const WelcomeFrame& f = GetParam();
  const ReadableFolder folder("quor-welcome");
  const std::string config = WriteWelcomeConfig(folder.Path(), f.variant, f.theme);
  ASSERT_FALSE(config.empty());
  InstallerWindowRun run({"--ui_testing", "--page=3", "--config_path=" + config, "--lang", f.lang});
  ASSERT_TRUE(run.Started()) << run.Failure();
  ASSERT_TRUE(SettleOnWelcome(run)) << run.Failure();
  const std::string name = "welcome_" + WelcomeFrameName(f);
  EXPECT_TRUE(MatchesReference(run.FramePath(), kPageReferences + "/" + name + ".png")) << name;
  const std::vector<quor::testing::DrawnText> texts = quor::testing::DrawnTexts(run, "/Installer/");
  EXPECT_EQ(quor::testing::OverlappingTexts(texts), "") << name;
  EXPECT_EQ(quor::testing::TextsCloserThan(texts, quor::testing::kBlockTextGap), "") << name;
}

INSTANTIATE_TEST_SUITE_P(
    WelcomePageWindowTest, WelcomeFrameTest,
    ::testing::Values(WelcomeFrame{"default", "LIGHT", "ru"},
                      WelcomeFrame{"default", "LIGHT", "en"},
                      WelcomeFrame{"default", "LIGHT", "kk"},
                      WelcomeFrame{"default", "PURPLE", "ru"}, WelcomeFrame{"cards", "LIGHT", "ru"},
                      WelcomeFrame{"cards", "PURPLE", "en"}, WelcomeFrame{"crowded", "LIGHT", "ru"},
                      WelcomeFrame{"crowded", "LIGHT", "en"},
                      WelcomeFrame{"crowded", "LIGHT", "kk"},
                      WelcomeFrame{"overfull", "LIGHT", "ru"}, WelcomeFrame{"long", "LIGHT", "ru"},
                      WelcomeFrame{"long", "LIGHT", "en"}, WelcomeFrame{"long", "LIGHT", "kk"},
                      WelcomeFrame{"olnet", "PURPLE", "ru"}, WelcomeFrame{"olnet", "LIGHT", "kk"}),
    [](const ::testing::TestParamInfo<WelcomeFrame>& info) {
      return WelcomeFrameName(info.param);
    });

TEST(WelcomePageWindowTest, TheBlocksStandWhereTheLayoutPutsThem) {
  const ReadableFolder folder("quor-welcome");
  const std::string config = WriteWelcomeConfig(folder.Path(), "cards", "LIGHT");
  InstallerWindowRun run({"--ui_testing", "--page=3", "--config_path=" + config});
  ASSERT_TRUE(run.Started()) << run.Failure();
  ASSERT_TRUE(SettleOnWelcome(run)) << run.Failure();
  const auto content = run.FindElement("InstallerWindowContent/Content/Content");
  const auto title = run.FindElement("WelcomeText");
  const auto row = run.FindElement("ChooseVersionButtonsChild");
  const auto footer = run.FindElement("FooterChild");
  const auto button = run.FindElement("InstallButton");
  ASSERT_TRUE(content && title && row && footer && button) << run.ElementsJson();
  // Two features, both cards and two options lack a few pixels of the roomy spacing: the room
  // above the title gives them, and no more (the title's shift moves it twice), the gaps stay.
  const auto card = run.FindElement("FeatureCard_0");
  const auto last = run.FindElement("TextBlockCenterChild2");
  const auto path = run.FindElement("InstallPath");
  ASSERT_TRUE(card && last && path) << run.ElementsJson();
  EXPECT_LT(title->y - content->y, 94.0f);
  EXPECT_GT(title->y - content->y, 44.0f);
  EXPECT_LE(last->y + last->height, path->y - 8.0f);
  EXPECT_GT(last->y + last->height, path->y - 10.0f);
  EXPECT_EQ(row->y, card->y + 54.0f + 12.0f);
  EXPECT_EQ(row->width, 560.0f);
  EXPECT_EQ(row->height, 102.0f);
  EXPECT_EQ(footer->width, 560.0f);
  EXPECT_EQ(footer->height, 48.0f);
  EXPECT_EQ(footer->y + footer->height, content->y + content->height);
  EXPECT_EQ(button->x + button->width, footer->x + footer->width);
}

// Starts the installer on the welcome page of the configuration's variant (light theme) in the
// language and lets the page settle; none (with the failure recorded) when it did not start.
std::unique_ptr<InstallerWindowRun> StartWelcome(const ReadableFolder& folder,
                                                 const std::string& variant, const char* lang) {
  const std::string config = WriteWelcomeConfig(folder.Path(), variant, "LIGHT");
  EXPECT_FALSE(config.empty());
  if (config.empty()) return nullptr;
  auto run = std::make_unique<InstallerWindowRun>(std::vector<std::string>{
      "--ui_testing", "--page=3", "--config_path=" + config, "--lang", lang});
  EXPECT_TRUE(run->Started()) << run->Failure();
  EXPECT_TRUE(run->Started() && SettleOnWelcome(*run)) << run->Failure();
  if (::testing::Test::HasFailure()) return nullptr;
  return run;
}

// The lowest text shown above the install path's row keeps 8 px from the row: in the element tree
// (the texts' rectangles and glyphs as far as their clips show them) and in the picture (a band
// 8 px high above the row, across the page, holds nothing but the page).
void ExpectRoomAbovePathRow(const InstallerWindowRun& run, const char* when) {
  SCOPED_TRACE(when);
  const auto row = run.FindElement("InstallPath");
  const auto content = run.FindElement("InstallerWindowContent/Content/Content");
  ASSERT_TRUE(row && content) << run.ElementsJson();
  const std::vector<quor::testing::DrawnText> texts =
      quor::testing::DrawnTexts(run, "InstallerWindowContent/Content");
  int above = 0;
  for (const quor::testing::DrawnText& text : texts) {
    if (text.path.find("/InstallPath/") != std::string::npos || text.rect.y >= row->y) continue;
    float bottom = text.rect.y + text.rect.height;
    if (text.inkClip) bottom = std::min(bottom, (*text.inkClip)[3]);
    if (text.inkClip && (*text.inkClip)[1] >= bottom) continue;  // scrolled out of sight
    ++above;
    EXPECT_LE(bottom, row->y - 8.0f) << text.path;
  }
  EXPECT_GT(above, 0) << run.ElementsJson();
  const std::optional<float> ink = quor::testing::LowestInkAbove(texts, row->y, "/InstallPath/");
  ASSERT_TRUE(ink) << run.ElementsJson();
  EXPECT_LE(*ink, row->y - 8.0f);
  EXPECT_EQ(quor::testing::TextsCloserThan(texts, quor::testing::kBlockTextGap), "");
  const std::optional<quor::appcore::test::RgbaPicture> frame =
      quor::appcore::test::ReadPngPicture(run.FramePath());
  ASSERT_TRUE(frame);
  EXPECT_TRUE(quor::testing::IsPlain(*frame, {content->x, row->y - 8.0f}, {content->width, 8.0f}))
      << "something is drawn in the 8 px above the path's row";
}

// As many blocks as the page offers, in each language: the page is full, and its spacing gives
// what the blocks need to end 8 px above the path's row, so that nothing scrolls and every option
// shows whole, in order below the install-type row, each label right of its box inside the page's
// width.
class CrowdedWelcomeTest : public ::testing::TestWithParam<const char*> {};

TEST_P(CrowdedWelcomeTest, AFullPageShowsEveryOptionAboveThePath) {
  const ReadableFolder folder("quor-welcome");
  const std::unique_ptr<InstallerWindowRun> started = StartWelcome(folder, "crowded", GetParam());
  ASSERT_TRUE(started);
  InstallerWindowRun& run = *started;
  EXPECT_FALSE(run.FindElement("WelcomeFlow")) << "a full page that fits scrolls";
  const auto first = run.FindElement("FeatureCard_0");
  const auto title = run.FindElement("WelcomeText");
  const auto features = run.FindElement("FeatureCard_2");
  const auto row = run.FindElement("ChooseVersionButtonsChild");
  const auto path = run.FindElement("InstallPath/PathChild");
  const auto content = run.FindElement("InstallerWindowContent/Content/Content");
  ASSERT_TRUE(first && title && features && row && path && content) << run.ElementsJson();
  EXPECT_LE(title->y + title->height, first->y - 8.0f);
  EXPECT_LE(features->y + features->height, row->y);
  float above = row->y + row->height;
  for (const char* option :
       {"CheckBoxAutoStart/CheckBoxButton", "CheckBoxCreateShortcut/CheckBoxButton",
        "CheckBoxReplaceUserInit/CheckBoxButton"}) {
    const auto box = run.FindElement(option);
    const auto label = run.FindElement(std::string(option) + "/Text");
    ASSERT_TRUE(box && label) << option << run.ElementsJson();
    EXPECT_GE(box->y, above + 4.0f) << option;
    EXPECT_GE(label->x, box->x) << option;
    EXPECT_LE(label->x + label->width, content->x + content->width) << option;
    above = std::max(box->y + box->height, label->y + label->height);
  }
  EXPECT_LE(above + 8.0f, path->y);
  EXPECT_LE(path->y + path->height, content->y + content->height - 48.0f);
  ExpectRoomAbovePathRow(run, "crowded");
}

// Scrolled to its end by the wheel, the overfull page's region still ends 8 px above the path.
TEST_P(CrowdedWelcomeTest, TheOverfullRegionKeepsItsRoomAboveThePathAtRestAndAtItsEnd) {
  const ReadableFolder folder("quor-welcome");
  const std::unique_ptr<InstallerWindowRun> started = StartWelcome(folder, "overfull", GetParam());
  ASSERT_TRUE(started);
  InstallerWindowRun& run = *started;
  const auto region = run.FindElement("WelcomeFlow");
  const auto first = run.FindElement("FeatureCard_0");
  ASSERT_TRUE(region && first) << run.ElementsJson();
  ExpectRoomAbovePathRow(run, "at rest");
  ASSERT_TRUE(run.MoveTo(first->x + first->width / 2, first->y + first->height / 2))
      << run.Failure();
  for (int i = 0; i < 20; ++i) {
    ASSERT_EQ(run.Screen().RunTool({"xdotool", "click", "5"}).exit_code, 0);
    ASSERT_TRUE(run.RequestFrame()) << run.Failure();
  }
  // At the end the last option stands whole at the region's bottom.
  ASSERT_TRUE(quor::testing::WaitUntilSettled(run, "FeatureCard_0")) << run.Failure();
  const auto last = run.FindElement("CheckBoxReplaceUserInit");
  ASSERT_TRUE(last) << run.ElementsJson();
  EXPECT_LT(run.FindElement("FeatureCard_0")->y, first->y);
  EXPECT_LE(last->y + last->height, region->y + region->height);
  EXPECT_GE(last->y + last->height, region->y + region->height - 1.0f) << "not at its end";
  ExpectRoomAbovePathRow(run, "scrolled to its end");
}

INSTANTIATE_TEST_SUITE_P(Languages, CrowdedWelcomeTest,
                         ::testing::ValuesIn(quor::testing::kPageLanguages),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           return std::string(info.param);
                         });

// The relative luminance of an sRGB pixel, as contrast ratios are reckoned.
double Luminance(const std::uint8_t* rgba) {
  double sum = 0;
  const double weights[] = {0.2126, 0.7152, 0.0722};
  for (int c = 0; c < 3; ++c) {
    const double v = rgba[c] / 255.0;
    sum += weights[c] * (v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4));
  }
  return sum;
}

// Two rows of features more than fit even the compact spacing: everything between the title and
// the path's row scrolls as one region that starts with the first card whole, ends above the path,
// and shows a scroll bar in the page's right margin that reads against the page (3:1 at least). A
// turn of the wheel over it moves the cards.
TEST(WelcomePageWindowTest, BlocksThatDoNotFitScrollAsOneWithABarThatReads) {
  const ReadableFolder folder("quor-welcome");
  const std::string config = WriteWelcomeConfig(folder.Path(), "overfull", "LIGHT");
  ASSERT_FALSE(config.empty());
  InstallerWindowRun run({"--ui_testing", "--page=3", "--config_path=" + config});
  ASSERT_TRUE(run.Started()) << run.Failure();
  ASSERT_TRUE(SettleOnWelcome(run)) << run.Failure();
  const auto region = run.FindElement("WelcomeFlow");
  const auto first = run.FindElement("FeatureCard_0");
  const auto path = run.FindElement("InstallPath/PathChild");
  ASSERT_TRUE(region && first && path) << run.ElementsJson();
  EXPECT_EQ(region->y, first->y);
  EXPECT_LE(region->y + region->height, path->y);
  const std::optional<quor::appcore::test::RgbaPicture> frame =
      quor::appcore::test::ReadPngPicture(run.FramePath());
  ASSERT_TRUE(frame);
  // The darkest pixel right of the cards, against the page beside it on the same row.
  double best = 1.0;
  for (int y = static_cast<int>(region->y); y < static_cast<int>(region->y + region->height); ++y) {
    const auto page = static_cast<double>(
        Luminance(&frame->pixels[static_cast<std::size_t>(y * frame->width + 630) * 4]));
    for (int x = 601; x < 625; ++x) {
      const double bar =
          Luminance(&frame->pixels[static_cast<std::size_t>(y * frame->width + x) * 4]);
      best = std::min(best, (bar + 0.05) / (page + 0.05));
    }
  }
  EXPECT_LE(best, 1.0 / 3.0) << "no bar reads against the page";
  // At rest the bar starts at the region's top: 20 px down it is 12 px wide.
  const int row = static_cast<int>(region->y) + 20;
  const auto page_at_row = static_cast<double>(
      Luminance(&frame->pixels[static_cast<std::size_t>(row * frame->width + 630) * 4]));
  int bar_width = 0;
  for (int x = 590; x < 636; ++x) {
    const double bar =
        Luminance(&frame->pixels[static_cast<std::size_t>(row * frame->width + x) * 4]);
    if ((bar + 0.05) / (page_at_row + 0.05) <= 0.5) ++bar_width;
  }
  EXPECT_EQ(bar_width, 12);
  // The wheel over the cards scrolls them all.
  const std::string x = std::to_string(static_cast<int>(first->x + first->width / 2));
  const std::string y = std::to_string(static_cast<int>(first->y + first->height / 2));
  ASSERT_EQ(run.Screen()
                .RunTool({"xdotool", "mousemove", "--window", run.WindowId(), "--sync", x, y,
                          "click", "5"})
                .exit_code,
            0);
  const auto card_top = [&run] {
    const auto card = run.FindElement("FeatureCard_0");
    return card ? card->y : -1e9f;
  };
  const auto give_up = std::chrono::steady_clock::now() + quor::testing_support::kHangLimit;
  do {
    ASSERT_TRUE(run.RequestFrame()) << run.Failure();
  } while (card_top() >= first->y && std::chrono::steady_clock::now() < give_up);
  EXPECT_LT(card_top(), first->y);
  const auto scrolled = run.FindElement("WelcomeFlow");
  ASSERT_TRUE(scrolled) << run.ElementsJson();
  EXPECT_EQ(scrolled->y, region->y);
}

// Six long features and both install types, in each language: every card grows with its text, no
// two texts of the page overlap, and the scrolling region cuts no text at its top, at rest and
// after the wheel went down and back up.
class LongFeaturesWelcomeTest : public ::testing::TestWithParam<const char*> {};

TEST_P(LongFeaturesWelcomeTest, NoTextOverlapsAnotherOrStartsAboveTheRegion) {
  const ReadableFolder folder("quor-welcome");
  const std::unique_ptr<InstallerWindowRun> started = StartWelcome(folder, "long", GetParam());
  ASSERT_TRUE(started);
  InstallerWindowRun& run = *started;
  const auto region = run.FindElement("WelcomeFlow");
  ASSERT_TRUE(region) << run.ElementsJson();

  // Scrolled down, texts above the region's top are cut by it: only the overlaps count then.
  const auto check = [&](const char* when, bool at_top = true) {
    SCOPED_TRACE(when);
    const std::vector<quor::testing::DrawnText> texts =
        quor::testing::DrawnTexts(run, "InstallerWindowContent/Content");
    ASSERT_FALSE(texts.empty()) << run.ElementsJson();
    EXPECT_EQ(quor::testing::OverlappingTexts(texts), "") << run.ElementsJson();
    EXPECT_EQ(quor::testing::TextsCloserThan(texts, quor::testing::kBlockTextGap), "")
        << run.ElementsJson();
    if (at_top) {
      // The cards below the region's bottom are scrolled out of it, not cut.
      std::vector<quor::testing::DrawnText> whole;
      std::copy_if(texts.begin(), texts.end(), std::back_inserter(whole), [&](const auto& t) {
        return t.path.find("/WelcomeFlow/") == std::string::npos ||
               t.rect.y + t.rect.height <= region->y + region->height;
      });
      EXPECT_EQ(quor::testing::TextsWithInkOutside(whole), "") << run.ElementsJson();
    }
    int inside = 0;
    for (const quor::testing::DrawnText& text : texts) {
      if (text.path.find("/WelcomeFlow/") == std::string::npos) continue;
      ++inside;
      if (at_top) {
        EXPECT_GE(text.rect.y, region->y) << text.path << " is cut at the region's top";
      }
    }
    EXPECT_GT(inside, 0) << run.ElementsJson();
    for (int i = 0; i < 6; ++i) {
      const std::string card = "FeatureCard_" + std::to_string(i);
      const auto shown = run.FindElement(card);
      if (!shown || shown->y < region->y) continue;
      for (const quor::testing::DrawnText& text : texts) {
        if (text.path.find("/" + card + "/") == std::string::npos) continue;
        EXPECT_GE(text.rect.y, shown->y) << text.path;
        EXPECT_LE(text.rect.y + text.rect.height, shown->y + shown->height) << text.path;
        EXPECT_LE(text.rect.x + text.rect.width, shown->x + shown->width) << text.path;
      }
    }
  };
  check("at rest");

  const auto first = run.FindElement("FeatureCard_0");
  ASSERT_TRUE(first) << run.ElementsJson();
  // The pointer goes over the first card once: a synced move to where it stands already waits
  // for ever.
  ASSERT_TRUE(run.MoveTo(first->x + first->width / 2, first->y + first->height / 2))
      << run.Failure();
  const auto wheel = [&](const char* button, int turns) {
    for (int i = 0; i < turns; ++i) {
      ASSERT_EQ(run.Screen().RunTool({"xdotool", "click", button}).exit_code, 0);
      ASSERT_TRUE(run.RequestFrame()) << run.Failure();
    }
  };
  wheel("5", 3);
  const auto top = [&run] {
    const auto card = run.FindElement("FeatureCard_0");
    return card ? card->y : -1e9f;
  };
  const auto give_up = std::chrono::steady_clock::now() + quor::testing_support::kHangLimit;
  while (top() >= first->y && std::chrono::steady_clock::now() < give_up) {
    ASSERT_TRUE(run.RequestFrame()) << run.Failure();
  }
  ASSERT_LT(top(), first->y) << "the wheel did not scroll";
  wheel("5", 10);
  check("scrolled to the bottom", false);
  wheel("4", 20);
  while (top() != first->y && std::chrono::steady_clock::now() < give_up) {
    ASSERT_TRUE(run.RequestFrame()) << run.Failure();
  }
  ASSERT_EQ(top(), first->y) << "the wheel did not scroll back";
  // The pointer leaves the cards.
  ASSERT_EQ(run.Screen().RunTool({"xdotool", "mousemove", "0", "0"}).exit_code, 0);
  ASSERT_TRUE(run.RequestFrame()) << run.Failure();
  check("scrolled back to the top");
}

INSTANTIATE_TEST_SUITE_P(Languages, LongFeaturesWelcomeTest,
                         ::testing::ValuesIn(quor::testing::kPageLanguages),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           return std::string(info.param);
                         });

TEST(WelcomePageWindowTest, ACardAnOptionAndTheInformationGlyphAnswerThePointer) {
  const ReadableFolder folder("quor-welcome");
  const std::string config = WriteWelcomeConfig(folder.Path(), "cards", "LIGHT");
  InstallerWindowRun run({"--ui_testing", "--page=3", "--config_path=" + config});
  ASSERT_TRUE(run.Started()) << run.Failure();
  ASSERT_TRUE(SettleOnWelcome(run)) << run.Failure();

  const std::string right = "ChooseVersionButtonsChild/Right";
  const std::string left = "ChooseVersionButtonsChild/Left";
  ASSERT_EQ(WelcomeCheckedFlag(run, right), false) << run.ElementsJson();
  PointAt(run, run.FindElement("RightButton"), true);
  // The controller answers the card's signal; the next frames mark the right card.
  const auto give_up = std::chrono::steady_clock::now() + quor::testing_support::kHangLimit;
  do {
    ASSERT_TRUE(run.RequestFrame()) << run.Failure();
  } while (WelcomeCheckedFlag(run, right) != true && std::chrono::steady_clock::now() < give_up);
  EXPECT_EQ(WelcomeCheckedFlag(run, right), true);
  EXPECT_EQ(WelcomeCheckedFlag(run, left), false);

  // A UI-testing run has no install location (no preferences come), so the card's path check
  // fails and the danger cloud opens over the options; its close button shuts it before the
  // options are pointed at.
  const std::optional<ShownElement> close =
      run.FindElement("DangerCloudInfo/DangerCloudInfo/CloseButton");
  ASSERT_TRUE(close) << run.ElementsJson();
  PointAt(run, close, true);
  const auto closed = std::chrono::steady_clock::now() + quor::testing_support::kHangLimit;
  do {
    ASSERT_TRUE(run.RequestFrame()) << run.Failure();
  } while (run.FindElement("DangerCloudInfo") && std::chrono::steady_clock::now() < closed);
  ASSERT_FALSE(run.FindElement("DangerCloudInfo")) << run.ElementsJson();

  // The option's label, right of its box, toggles it.
  const std::optional<ShownElement> option = run.FindElement("CheckBoxAutoStart");
  ASSERT_TRUE(option) << run.ElementsJson();
  const std::string box = "CheckBoxAutoStart/CheckBoxButton";
  const std::optional<bool> before = WelcomeCheckedFlag(run, box);
  ASSERT_TRUE(before.has_value()) << run.ElementsJson();
  PointAt(run, option, true, option->width / 4);
  const auto toggled = std::chrono::steady_clock::now() + quor::testing_support::kHangLimit;
  do {
    ASSERT_TRUE(run.RequestFrame()) << run.Failure();
  } while (WelcomeCheckedFlag(run, box) == before && std::chrono::steady_clock::now() < toggled);
  EXPECT_NE(WelcomeCheckedFlag(run, box), before);

  const std::optional<ShownElement> glyph = run.FindElement("\xEE\x8C\xA6");
  ASSERT_TRUE(glyph) << run.ElementsJson();
  EXPECT_FALSE(run.FindElement("Tooltip"));
  PointAt(run, glyph, false);
  ASSERT_TRUE(run.RequestFrame()) << run.Failure();
  ASSERT_TRUE(run.RequestFrame()) << run.Failure();
  EXPECT_TRUE(run.FindElement("Tooltip")) << run.ElementsJson();
}

// Stand-ins for the desktop's openers, first on PATH: each writes its arguments, one a line.
class StandInOpeners {
 public:
  explicit StandInOpeners(const fs::path& folder)
      : folder_(folder / "bin"), calls_(folder / "calls") {
    fs::create_directories(folder_);
    ::chmod(folder_.c_str(), 0755);
    { std::ofstream(calls_) << ""; }
    ::chmod(calls_.c_str(), 0666);
    for (const char* name : {"xdg-open", "gio"}) {
      const fs::path tool = folder_ / name;
      std::ofstream(tool) << "#!/bin/sh\n{ echo \"" << name
                          << "\"; for a in \"$@\"; do echo \"$a\"; done; echo --; } >> '"
                          << calls_.string() << "'\n";
      ::chmod(tool.c_str(), 0755);
    }
    const char* path = std::getenv("PATH");
    saved_ = path != nullptr ? path : "";
    ::setenv("PATH", (folder_.string() + ":" + saved_).c_str(), 1);
  }
  ~StandInOpeners() { ::setenv("PATH", saved_.c_str(), 1); }
  StandInOpeners(const StandInOpeners&) = delete;
  StandInOpeners& operator=(const StandInOpeners&) = delete;

  std::string Calls() const {
    std::ifstream in(calls_);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

 private:
  fs::path folder_;
  fs::path calls_;
  std::string saved_;
};

// A path of 200 characters typed into the field is cut there; pointed at, its tooltip shows the
// whole path as written, wrapped into lines within the window in each language: the box keeps its
// gap from the window's edges, and every glyph of it is whole inside the box.
class LongPathTooltipTest : public ::testing::TestWithParam<const char*> {};

TEST_P(LongPathTooltipTest, TheWholePathWrapsInsideTheWindow) {
  const ReadableFolder folder("quor-welcome");
  const std::string config = WriteWelcomeConfig(folder.Path(), "selectable", "LIGHT");
  ASSERT_FALSE(config.empty());
  InstallerWindowRun run(
      {"--ui_testing", "--page=3", "--config_path=" + config, "--lang", GetParam()});
  ASSERT_TRUE(run.Started()) << run.Failure();
  ASSERT_TRUE(SettleOnWelcome(run)) << run.Failure();
  std::string typed = "/tmp";
  while (typed.size() < 200) typed += "/kavro-desktop-" + std::to_string(typed.size());
  typed.resize(200);
  ASSERT_TRUE(run.ClickElement("InstallPath/PathChild")) << run.Failure();
  ASSERT_TRUE(run.TypeText(typed)) << run.Failure();
  ASSERT_TRUE(run.PressKey("Return")) << run.Failure();
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(run.RequestFrame()) << run.Failure();
  // Away and back, so that the pointer arrives over the path as it is shown now.
  ASSERT_TRUE(run.MoveTo(1.0f, 1.0f)) << run.Failure();
  ASSERT_TRUE(run.HoverElement("InstallPath/PathChild")) << run.Failure();
  // Keys read in one poll reach the field over several frames: the tooltip comes once the whole
  // path is in, however the machine's load batched the typing.
  auto tooltip = run.FindElement("Tooltip");
  for (int frame = 0; !tooltip && frame < 400; ++frame) {
    ASSERT_TRUE(run.RequestFrame()) << run.Failure();
    tooltip = run.FindElement("Tooltip");
  }
  ASSERT_TRUE(tooltip) << run.ElementsJson();
  constexpr float kTooltipEdgeGap = 8;
  EXPECT_GE(tooltip->x, kTooltipEdgeGap);
  EXPECT_GE(tooltip->y, kTooltipEdgeGap);
  EXPECT_LE(tooltip->x + tooltip->width, run.WindowFact("width") - kTooltipEdgeGap);
  EXPECT_LE(tooltip->y + tooltip->height, run.WindowFact("height") - kTooltipEdgeGap);
  const std::vector<quor::testing::DrawnText> tip = quor::testing::DrawnTexts(run, "/Tooltip");
  ASSERT_EQ(tip.size(), 1u) << run.ElementsJson();
  // The text element is named by the text: the whole path, which starts with what was typed.
  const std::string& text = tip.front().path;
  const std::size_t at = text.find(typed);
  ASSERT_NE(at, std::string::npos) << text;
  EXPECT_EQ(text.find("\u2026", at), std::string::npos) << "cut: " << text;
  EXPECT_EQ(quor::testing::TextsWithInkOutside(tip), "") << run.ElementsJson();
  const quor::testing::DrawnText& shown = tip.front();
  EXPECT_GE(shown.rect.x, tooltip->x);
  EXPECT_LE(shown.rect.x + shown.rect.width, tooltip->x + tooltip->width);
  EXPECT_LE(shown.rect.y + shown.rect.height, tooltip->y + tooltip->height);
  EXPECT_GT(shown.rect.height, 2.0f * 14.0f) << "one line";
}

INSTANTIATE_TEST_SUITE_P(Languages, LongPathTooltipTest,
                         ::testing::ValuesIn(quor::testing::kPageLanguages),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           return std::string(info.param);
                         });

// Clicks the licence link, then asks for frames until the click was answered (`answered`: an
// opener was called, or the refusal logged) or a generous time ran out.
void ClickLicenceLink(InstallerWindowRun& run, const std::function<bool()>& answered) {
  PointAt(run, run.FindElement("License/Text/link_0"), true);
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!answered() && std::chrono::steady_clock::now() < give_up) {
    ASSERT_TRUE(run.RequestFrame()) << run.Failure();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

TEST(WelcomePageWindowTest, TheLicenceLinkHandsTheConfiguredHttpsAddressToAnOpener) {
  const ReadableFolder folder("quor-welcome");
  StandInOpeners openers(folder.Path());
  const std::string config = WriteWelcomeConfig(folder.Path(), "default", "LIGHT");
  InstallerWindowRun run({"--ui_testing", "--page=3", "--config_path=" + config});
  ASSERT_TRUE(run.Started()) << run.Failure();
  ASSERT_TRUE(SettleOnWelcome(run)) << run.Failure();
  ClickLicenceLink(run, [&openers] { return !openers.Calls().empty(); });
  const std::string calls = openers.Calls();
  // One opener, the address as its one argument.
  EXPECT_TRUE(calls == "gio\nopen\nhttps://update.kavro.example/legal/license\n--\n" ||
              calls == "xdg-open\nhttps://update.kavro.example/legal/license\n--\n")
      << calls;
}

TEST(WelcomePageWindowTest, AConfiguredFileAddressOpensNothingAndIsLoggedAsAWarning) {
  const ReadableFolder folder("quor-welcome");
  StandInOpeners openers(folder.Path());
  const std::string config =
      WriteWelcomeConfig(folder.Path(), "default", "LIGHT", "file:///etc/passwd");
  InstallerWindowRun run({"--ui_testing", "--page=3", "--config_path=" + config});
  ASSERT_TRUE(run.Started()) << run.Failure();
  ASSERT_TRUE(SettleOnWelcome(run)) << run.Failure();
  constexpr char kRefused[] = "Not an http(s) address, not opened: file:///etc/passwd";
  // The refusal's record ends the wait: no opener is called after it.
  ClickLicenceLink(run,
                   [&run, kRefused] { return run.Logs().find(kRefused) != std::string::npos; });
  EXPECT_EQ(openers.Calls(), "");
  const std::string logs = run.Logs();
  const std::size_t warning = logs.find(kRefused);
  ASSERT_NE(warning, std::string::npos) << logs;
  const std::size_t line = logs.rfind('\n', warning);
  EXPECT_NE(logs.substr(line + 1, warning - line).find("WARN"), std::string::npos)
      << logs.substr(line + 1, warning - line);
}

}  // namespace
