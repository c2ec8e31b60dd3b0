// Every page and popup of the window, through the controller and its view on the headless GUI with
// the real fonts and dictionaries, in each offered language and each theme, read back from the
// element tree in window pixels: no two visible texts that are not nested overlap, every text lies
// inside the window, and no text the program itself shows is left untranslated.
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "appcore/graphics/controls_state.h"
#include "appcore/graphics/element.h"
#include "appcore/graphics/imgui_context.h"
#include "core/locale/translator.h"
#include "core/text/translate.h"
#include "installer/pages/window_view_events.h"
#include "installer/stages/ui_signals.h"
#include "installer/startup/locale_setup.h"
#include "installer/startup/tests/controller_context_fixture.h"
#include "installer/startup/tests/scoped_config.h"
#include "installer/window/tests/headless_window_gui.h"
#include "installer/window/tests/window_test_support.h"
#include "installer/window/window_controller.h"

namespace quor::shared::setup::web::installer {
namespace {

namespace View = WindowViewEvents::Signal;

// The installed translator's answers, with every text a non-Russian language has no entry for.
class MissRecordingTranslator final : public lang::ITranslator {
 public:
  MissRecordingTranslator() { inner_.LoadDictionaries(); }

  std::wstring Translate(StringView text, StringView context) override {
    if (CurrentLanguage() != L"ru" && !inner_.TryTranslate(text, context)) {
      misses_.insert(Utf8FromWide(std::wstring(text.data(), text.size())));
    }
    return inner_.Translate(text, context);
  }
  std::wstring TranslateTo(StringView text, StringView context, StringView language) override {
    return inner_.TranslateTo(text, context, language);
  }

  static std::set<std::string>& Misses() { return misses_; }

 private:
  lang::Translator inner_;
  static inline std::set<std::string> misses_;
};

struct Box {
  std::string path;
  std::string text;
  float x0, y0, x1, y1;
};

bool Nested(const Box& a, const Box& b) {
  const auto under = [](const std::string& inner, const std::string& outer) {
    return inner.size() > outer.size() && inner.compare(0, outer.size(), outer) == 0 &&
           inner[outer.size()] == '/';
  };
  return under(a.path, b.path) || under(b.path, a.path);
}

// The popup the element is drawn in ("popup#Lang"), empty for the page and the window's frame.
std::string Layer(const Box& box) {
  // The path's warning cloud is opaque and floats over the page, as a popup does.
  if (box.path.find("/DangerCloudInfo") != std::string::npos) return "DangerCloudInfo";
  const std::size_t at = box.path.find("popup#");
  return at == std::string::npos ? std::string() : box.path.substr(at, box.path.find('/', at) - at);
}

bool TopControl(const Box& box) {
  return box.path.find("/FormTopControlsButtons/") != std::string::npos;
}

bool Contains(const Box& outer, const Box& inner) {
  return inner.x0 >= outer.x0 && inner.y0 >= outer.y0 && inner.x1 <= outer.x1 &&
         inner.y1 <= outer.y1;
}

std::string Describe(const Box& box) {
  std::ostringstream out;
  out << box.path << " \"" << box.text << "\" [" << box.x0 << ", " << box.y0 << " – " << box.x1
      << ", " << box.y1 << "]";
  return out.str();
}

bool HasCyrillic(const std::string& text) {
  // UTF-8 lead bytes 0xD0 and 0xD1 start the Cyrillic letters.
  return std::any_of(text.begin(), text.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte == 0xD0 || byte == 0xD1;
  });
}

// The texts the configuration gives: shown as configured, in any language.
ParseConfig LayoutConfig(const wchar_t* theme) {
  ParseConfig config = window_testing::WindowConfig();
  config.WebSetupSettings.Theme = theme;
  config.WebSetupSettings.Languages = {L"ru", L"en", L"kk"};
  WelcomeInfo& welcome = config.WebSetupSettings.WelcomeInfo;
  welcome.DrawReplaceUserInit = true;
  welcome.FeaturesInfo.emplace_back("f.svg", "Синхронизация между устройствами");
  welcome.FeaturesInfo.emplace_back("f.svg", "Шифрование данных");
  return config;
}

std::set<std::string> ConfiguredTexts(const ParseConfig& config) {
  std::set<std::string> texts;
  const WebSetupSettings& settings = config.WebSetupSettings;
  const WelcomeInfo& welcome = settings.WelcomeInfo;
  texts.insert(Utf8FromWide(welcome.Title));
  for (const auto& card : {welcome.LeftVersionInfo, welcome.RightVersionInfo}) {
    if (!card) continue;
    texts.insert(Utf8FromWide(card->PrimaryText));
    texts.insert(Utf8FromWide(card->SecondaryText));
  }
  for (const auto& [icon, text] : welcome.FeaturesInfo) texts.insert(text);
  for (const auto& list : {settings.PreviewInfo, settings.ExtraPreviewInfo}) {
    for (const PreviewInfo& slide : list) {
      texts.insert(Utf8FromWide(slide.Title));
      texts.insert(Utf8FromWide(slide.Info));
    }
  }
  return texts;
}

struct LayoutCase {
  const char* name;
  // Brings the controller to the page; the test's frames run between the steps that need them.
  std::function<void(class WindowLayoutTest&)> reach;
};

struct LayoutParam {
  const LayoutCase* page;
  const char* lang;
  const wchar_t* theme;
};

class WindowLayoutTest : public ::testing::TestWithParam<LayoutParam> {
 public:
  static void SetUpTestSuite() {
    InitLocale(L"", L"ru");
    lang::SetTranslator(std::make_unique<MissRecordingTranslator>());
  }
  static void TearDownTestSuite() { SetLang(L"ru"); }

  void SetUp() override {
    ASSERT_TRUE(gui_);
    ImGui::SetCurrentContext(
        dynamic_cast<appcore::ImGuiContextZozi&>(gui_->Interface()).LibraryContext());
    SetLang(WideFromUtf8(GetParam().lang));
    MissRecordingTranslator::Misses().clear();
    f_.context.gui.emplace(ControllerGuiPart{*gui_, resources_});
    controller_.emplace(&f_.context);
  }

  void RunFrame() {
    gui_->Interface().NewFrame();
    controller_->OnFrame();
    gui_->Interface().Render();
  }
  // Measured blocks and clouds take their places over a few frames.
  void Settle() {
    for (int i = 0; i < 6; ++i) RunFrame();
  }

  template <class Event>
  void Send(const Event& event) {
    appcore::Emit(f_.bus, event);
  }

  // The element drawn in the last frame whose path ends with the name.
  const Box* FindBox(const std::string& name) const {
    for (const Box& box : all_) {
      if (box.path.size() >= name.size() &&
          box.path.compare(box.path.size() - name.size(), name.size(), name) == 0) {
        return &box;
      }
    }
    return nullptr;
  }

  void ClickAt(float x, float y) {
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = ImVec2(x, y);
    RunFrame();
    io.MouseDown[0] = true;
    RunFrame();
    io.MouseDown[0] = false;
    RunFrame();
  }

  // Every region that scrolls goes to its end, as a user's wheel takes it there.
  void ScrollEveryRegionToItsEnd() {
    for (ImGuiWindow* window : ImGui::GetCurrentContext()->Windows) {
      if (window->Active && window->ScrollMax.y > 0.0f)
        ImGui::SetScrollY(window, window->ScrollMax.y);
    }
    Settle();
  }

  // Every element of the last frame that has a place, and those of them that show a text.
  void ReadTree() {
    all_.clear();
    texts_.clear();
    const std::uint64_t frame = static_cast<std::uint64_t>(ImGui::GetFrameCount());
    Walk(gui_->Root(), "", frame);
  }

  WindowController& Controller() { return *controller_; }

  // The whole check: the page reached, every region scrolled to its end, then the texts read.
  void TextsNeitherOverlapNorLeaveTheWindowAndAreTranslatedImpl();

  web::testing::ScopedConfig config_{LayoutConfig(GetParam().theme)};
  int shown_ = 0;
  int iconified_ = 0;
  std::optional<appcore::GUIContext> gui_ = testing::HeadlessWindowGui(shown_, iconified_);
  testing::NoResources resources_;
  web::testing::ControllerContextFixture f_;
  std::optional<WindowController> controller_;
  std::vector<Box> all_;
  std::vector<Box> texts_;

 private:
  // Inside the welcome page's scrolling region an element is seen only within the region's edges;
  // `clip` is the rectangle it is seen in.
  void Walk(const appcore::Element& element, const std::string& path, std::uint64_t frame,
            Box clip = {"", "", -1e9f, -1e9f, 1e9f, 1e9f}) {
    const std::string here = path + "/" + element.Name();
    if (element.Frame() + 1 < frame) return;
    if (const appcore::ui::ElementState* state = appcore::ui::FindElementState(element)) {
      if (state->globalPosition && state->size && state->size->x > 0 && state->size->y > 0) {
        Box box{here,
                state->text.value_or(""),
                std::max(clip.x0, state->globalPosition->x),
                std::max(clip.y0, state->globalPosition->y),
                std::min(clip.x1, state->globalPosition->x + state->size->x),
                std::min(clip.y1, state->globalPosition->y + state->size->y)};
        if (box.x1 <= box.x0 || box.y1 <= box.y0) return;
        if (element.Name() == "WelcomeFlow") clip = box;
        all_.push_back(box);
        // Texts and controls have a place in their window; regions and windows carry their
        // names as texts too, but no such place.
        if (state->localPosition && !state->isWindow && !box.text.empty()) {
          texts_.push_back(box);
        }
      }
    }
    element.ForEachChild([&](const appcore::Element& child) { Walk(child, here, frame, clip); });
  }
};

ErrorInfo Failure(ErrorTypes type, std::vector<std::string> arguments = {}) {
  ErrorInfo error;
  error.type = type;
  error.arguments = std::move(arguments);
  return error;
}

const LayoutCase kLayoutCases[] = {
    {"welcome", [](WindowLayoutTest& t) { t.Send(UI::Slot::Welcome{}); }},
    {"welcome_path_warning",
     [](WindowLayoutTest& t) {
       t.Send(UI::Slot::Welcome{});
       t.Send(View::SetInstallPath{"/opt/" + std::string(220, 'a')});
     }},
    {"cancel_popup",
     [](WindowLayoutTest& t) {
       t.Send(UI::Slot::Welcome{});
       t.Send(View::CancelInstallClicked{});
     }},
    {"language_popup",
     [](WindowLayoutTest& t) {
       t.Send(UI::Slot::Welcome{});
       t.Settle();
       t.ReadTree();
       const Box* button = t.FindBox("/LanguageButton");
       ASSERT_NE(button, nullptr);
       t.ClickAt((button->x0 + button->x1) / 2, (button->y0 + button->y1) / 2);
     }},
    {"check", [](WindowLayoutTest& t) { t.Send(UI::Slot::CheckEnvironment{}); }},
    {"download",
     [](WindowLayoutTest& t) {
       t.Send(UI::Slot::Download{});
       t.Send(status::ProgressStage{0, 40u << 20, 120u << 20});
     }},
    {"setup", [](WindowLayoutTest& t) { t.Send(UI::Slot::Setup{}); }},
    {"error", [](WindowLayoutTest& t) { t.Send(UI::Slot::Fail{Failure(ErrorTypes::NoRights)}); }},
    {"error_update_locked",
     [](WindowLayoutTest& t) { t.Send(UI::Slot::Fail{Failure(ErrorTypes::UpdateLocked)}); }},
    {"proxy_menu",
     [](WindowLayoutTest& t) {
       // The menu opens where its link in the error text was clicked: the text's last link.
       t.Send(UI::Slot::Fail{Failure(ErrorTypes::GetVersionFailed)});
       t.Settle();
       t.ReadTree();
       const Box* link = nullptr;
       for (int i = 0; i < 8; ++i) {
         if (const Box* found = t.FindBox("ErrorText/link_" + std::to_string(i))) link = found;
       }
       ASSERT_NE(link, nullptr);
       WindowController::OnErrorTextLink({&t.Controller(), {}, {}, {}}, "proxy",
                                         {(link->x0 + link->x1) / 2, (link->y0 + link->y1) / 2});
     }},
    {"finish", [](WindowLayoutTest& t) { t.Send(UI::Slot::Finish{}); }},
    {"update",
     [](WindowLayoutTest& t) {
       Changelog changelog;
       changelog[appcore::ParseVersion4("2.0")] = {
           {"Новый вид окна установки", "Быстрый запуск"}, {"Исправлены ошибки"}, {}};
       t.Send(UI::Slot::SetChangelog{changelog});
       t.Send(UI::Slot::Update{L"2.0.1", L"1.9.7"});
     }},
    {"actual_version", [](WindowLayoutTest& t) { t.Send(UI::Slot::AlreadyInstalled{}); }},
    {"os_support", [](WindowLayoutTest& t) { t.Send(UI::Slot::OSSupportMaybe{}); }},
};

TEST_P(WindowLayoutTest, TextsNeitherOverlapNorLeaveTheWindowAndAreTranslated) {
  TextsNeitherOverlapNorLeaveTheWindowAndAreTranslatedImpl();
}

void WindowLayoutTest::TextsNeitherOverlapNorLeaveTheWindowAndAreTranslatedImpl() {
  GetParam().page->reach(*this);
  if (HasFatalFailure()) return;
  Settle();
  ScrollEveryRegionToItsEnd();
  ReadTree();
  ASSERT_FALSE(texts_.empty());
  if (std::getenv("LAYOUT_DUMP") != nullptr) {
    for (const Box& b : all_) std::printf("%s\n", Describe(b).c_str());
    std::printf("----\n");
    for (const Box& b : texts_) std::printf("%s\n", Describe(b).c_str());
  }
  const Box* window = FindBox("/Installer");
  ASSERT_NE(window, nullptr);

  // A pixel of rounding either way is no overlap.
  constexpr float kSlack = 1.0f;
  for (const Box& text : texts_) {
    EXPECT_TRUE(text.x0 >= window->x0 - kSlack && text.y0 >= window->y0 - kSlack &&
                text.x1 <= window->x1 + kSlack && text.y1 <= window->y1 + kSlack)
        << Describe(text) << " leaves the window " << Describe(*window);
  }
  for (std::size_t i = 0; i < texts_.size(); ++i) {
    for (std::size_t j = i + 1; j < texts_.size(); ++j) {
      const Box& a = texts_[i];
      const Box& b = texts_[j];
      // A control and the text drawn on it are one thing, whatever their names.
      if (Nested(a, b) || Contains(a, b) || Contains(b, a)) continue;
      // A popup lies over the page, opaque; it only never covers the window's own controls.
      if (Layer(a) != Layer(b) && !TopControl(a) && !TopControl(b)) continue;
      const float w = std::min(a.x1, b.x1) - std::max(a.x0, b.x0);
      const float h = std::min(a.y1, b.y1) - std::max(a.y0, b.y0);
      EXPECT_FALSE(w > kSlack && h > kSlack) << Describe(a) << "\n overlaps\n" << Describe(b);
    }
  }

  std::set<std::string> configured = ConfiguredTexts(ParseConfig::Instance());
  // Each language is offered under its own name.
  for (const auto& [code, name] : Controller().Model().Languages) configured.insert(name);
  if (std::string(GetParam().lang) != "ru") {
    for (const std::string& miss : MissRecordingTranslator::Misses()) {
      if (HasCyrillic(miss) && configured.count(miss) == 0) {
        ADD_FAILURE() << "no " << GetParam().lang << " translation of \"" << miss << "\"";
      }
    }
  }
  if (std::string(GetParam().lang) == "en") {
    for (const Box& text : texts_) {
      const bool from_configuration =
          std::any_of(configured.begin(), configured.end(), [&](const std::string& c) {
            return !c.empty() && text.text.find(c) != std::string::npos;
          });
      EXPECT_FALSE(HasCyrillic(text.text) && !from_configuration)
          << Describe(text) << " is not in English";
    }
  }
}

std::vector<LayoutParam> LayoutParams() {
  static const char* const kLanguages[] = {"ru", "en", "kk"};
  static const wchar_t* const kThemes[] = {L"LIGHT", L"LARGE_DARK", L"PURPLE", L"MORWENT"};
  std::vector<LayoutParam> params;
  for (const LayoutCase& page : kLayoutCases) {
    for (const char* lang : kLanguages) {
      for (const wchar_t* theme : kThemes) params.push_back({&page, lang, theme});
    }
  }
  return params;
}

std::string LayoutName(const ::testing::TestParamInfo<LayoutParam>& info) {
  std::string theme = Utf8FromWide(info.param.theme);
  std::transform(theme.begin(), theme.end(), theme.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return std::string(info.param.page->name) + "_" + info.param.lang + "_" + theme;
}

// A failing case shows its name, not the parameter's bytes.
void PrintTo(const LayoutParam& param, std::ostream* out) {
  *out << LayoutName(::testing::TestParamInfo<LayoutParam>(param, 0));
}

INSTANTIATE_TEST_SUITE_P(Pages, WindowLayoutTest, ::testing::ValuesIn(LayoutParams()), LayoutName);

// The welcome page as the shipped configuration fills it, with two install types and three
// options as well: the blocks stand in the compact spacing; with a third row of features, more
// than fits above the install path, they all scroll.
class CardsLayoutTest : public WindowLayoutTest {
 protected:
  void SetUp() override {
    WelcomeInfo& welcome = ParseConfig::Instance().WebSetupSettings.WelcomeInfo;
    const auto card = [](const wchar_t* primary, const wchar_t* secondary) {
      auto info = ParseConfig::Instance().WebSetupSettings.WelcomeInfo.LeftVersionInfo;
      info.emplace();
      info->Icon = L"\ue317";
      info->PrimaryText = primary;
      info->SecondaryText = secondary;
      return info;
    };
    welcome.LeftVersionInfo = card(L"Простая установка", L"Основные возможности");
    welcome.RightVersionInfo = card(L"Полная установка", L"Все возможности и сервисы");
    welcome.FeaturesInfo.emplace_back("f.svg", "Быстрый запуск");
    welcome.DrawAutoStart = true;
    welcome.DrawCreateShortcut = true;
    welcome.DrawReplaceUserInit = true;
    WindowLayoutTest::SetUp();
  }
};

TEST_P(CardsLayoutTest, TheCompactBlocksPassOverNoOtherText) {
  TextsNeitherOverlapNorLeaveTheWindowAndAreTranslatedImpl();
}

class ScrollingCardsLayoutTest : public CardsLayoutTest {
 protected:
  void SetUp() override {
    WelcomeInfo& welcome = ParseConfig::Instance().WebSetupSettings.WelcomeInfo;
    welcome.FeaturesInfo.emplace_back("f.svg", "Шифрование данных");
    welcome.FeaturesInfo.emplace_back("f.svg", "Облачное хранилище");
    CardsLayoutTest::SetUp();
  }
};

TEST_P(ScrollingCardsLayoutTest, TheScrolledBlocksPassOverNoOtherText) {
  TextsNeitherOverlapNorLeaveTheWindowAndAreTranslatedImpl();
}

std::vector<LayoutParam> PagesNamed(std::initializer_list<std::string_view> names,
                                    std::initializer_list<const wchar_t*> themes) {
  std::vector<LayoutParam> params;
  for (const LayoutCase& page : kLayoutCases) {
    if (std::find(names.begin(), names.end(), page.name) == names.end()) continue;
    for (const char* lang : {"ru", "en", "kk"}) {
      for (const wchar_t* theme : themes) params.push_back({&page, lang, theme});
    }
  }
  return params;
}

INSTANTIATE_TEST_SUITE_P(
    Cards, CardsLayoutTest,
    ::testing::ValuesIn(PagesNamed({"welcome", "cancel_popup", "language_popup"},
                                   {L"LIGHT", L"LARGE_DARK", L"PURPLE", L"MORWENT"})),
    LayoutName);
INSTANTIATE_TEST_SUITE_P(ScrollingCards, ScrollingCardsLayoutTest,
                         ::testing::ValuesIn(PagesNamed({"welcome"}, {L"LIGHT", L"LARGE_DARK"})),
                         LayoutName);

}  // namespace
}  // namespace quor::shared::setup::web::installer
