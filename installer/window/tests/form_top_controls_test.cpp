// The top control bar in headless frames with real fonts and the LIGHT theme: the bar's size and
// the entries' places, skipped and disabled entries, where a click reacts, the anchor handed to
// the language action and the tooltips.
#include "installer/window/form_top_controls.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>

#include "appcore/graphics/tests/text_controls_test_support.h"
#include "installer/pages/installer_themes.h"

namespace quor::shared::setup::web::installer {
namespace {

namespace ui = appcore::ui;

// ImVec2 has no comparison of its own.
std::pair<float, float> BarXY(ImVec2 v) { return {v.x, v.y}; }

// The page and the inset fix every coordinate below: the bar's right edge is at 640 - 16 = 624 and
// its top at 16.
const ImVec2 kTopBarPage(640.0f, 560.0f);
const ImVec2 kTopBarInset(16.0f, 16.0f);

// Draws the bar in headless frames, then reads back the element states, the vertices and the
// tooltip windows of the last frame. The actions only record their calls, so a test can tell which
// entry reacted.
class FormTopControlsTest : public appcore::testing::TextControlsTest {
 protected:
  void SetUp() override {
    TextControlsTest::SetUp();
    // A fatal failure inside the base's SetUp returns only from that function, so without this
    // check the lines below would go on with a setup that did not finish.
    if (HasFatalFailure()) return;
    // As the window's frame keeps them.
    ImGui::GetStyle().DisabledAlpha = 1.0f;
    // ImGui adds the item spacing between items that follow each other; at zero it cannot shift
    // the exact positions that the tests compare.
    ImGui::GetStyle().ItemSpacing = ImVec2(0.0f, 0.0f);
    Build({{"Inter", 14, 600, 1.0f}, {"QUOR_ICONS", 16, 400, 1.0f}, {"QUOR_ICONS", 18, 400, 1.0f}});
  }

  void DrawBar(const FormTopControls& bar) {
    Draw(
        [&] {
          // The theme is entered inside the frame's callback and left when the callback returns,
          // so it covers exactly the bar's drawing.
          ui::ContextStack<ui::ThemeRef>::Scope theme(MakeLightTheme());
          DrawFormTopControls(bar);
        },
        kTopBarPage);
  }

  // Frames until the mouse is settled over the point.
  void HoverBar(ImVec2 point, const FormTopControls& bar) {
    MouseAt(point.x, point.y);
    for (int i = 0; i < 3; ++i) DrawBar(bar);
  }

  // A press and a release at the point, each in its own frame.
  void ClickBar(ImVec2 point, const FormTopControls& bar) {
    MouseAt(point.x, point.y);
    // This frame moves the mouse while the button is still up, so the press in the next frame
    // begins over the entry. The mouse stays at the point afterwards, which leaves the entry
    // hovered.
    DrawBar(bar);
    MouseDown(true);
    DrawBar(bar);
    MouseDown(false);
    DrawBar(bar);
  }

  // Finds an entry's state by its region name below the bar. Check the result for null before
  // using it where the entry may not have been drawn.
  ui::ElementState* Entry(std::string_view region) {
    return StateOf({"FormTopControlsButtons", region});
  }

  // Collects the colours of the last frame's vertices inside the rectangle, borders included,
  // without fully transparent ones and the page's background. It looks at vertices, not pixels: a
  // shape that crosses the rectangle with all its corners outside is not noticed.
  static std::set<ImU32> ColorsIn(ImVec2 min, ImVec2 max) {
    const ImU32 page = ImGui::ColorConvertFloat4ToU32(ImGui::GetStyle().Colors[ImGuiCol_WindowBg]);
    std::set<ImU32> colours;
    const ImDrawData* data = ImGui::GetDrawData();
    // Before the first rendered frame ImGui has no draw data; the result is then an empty set.
    for (int l = 0; data != nullptr && l < data->CmdListsCount; ++l) {
      for (const ImDrawVert& v : data->CmdLists[l]->VtxBuffer) {
        if (v.pos.x < min.x || v.pos.y < min.y || v.pos.x > max.x || v.pos.y > max.y) continue;
        if ((v.col & IM_COL32_A_MASK) != 0 && v.col != page) colours.insert(v.col);
      }
    }
    return colours;
  }

  // Returns the first tooltip window that is active, or null. ImGui keeps windows in its list
  // after they stop being shown, so the flag alone would also find the tooltip of an earlier
  // frame.
  static ImGuiWindow* ActiveTooltip() {
    for (ImGuiWindow* window : ImGui::GetCurrentContext()->Windows) {
      if ((window->Flags & ImGuiWindowFlags_Tooltip) != 0 && window->Active) return window;
    }
    return nullptr;
  }

  // Wires the bar to the recording members of the fixture, which live as long as the test and so
  // outlast the returned bar. No action is set for the settings entry.
  FormTopControls Bar(std::vector<FormTopControl> controls) {
    FormTopControls bar;
    bar.Controls = std::move(controls);
    bar.OnLanguage = ui::FunctionRef<void(ImVec2)>(on_language_);
    bar.OnCollapse = ui::FunctionRef<void()>(on_collapse_);
    bar.OnClose = ui::FunctionRef<void()>(on_close_);
    bar.LanguageText = "RU";
    bar.Offset = kTopBarInset;
    return bar;
  }

  // One point for each call of the language action, so the size is the number of calls and the
  // elements are the anchors.
  std::vector<ImVec2> anchors_;
  int collapses_ = 0;
  int closes_ = 0;
  std::function<void(ImVec2)> on_language_ = [this](ImVec2 at) { anchors_.push_back(at); };
  std::function<void()> on_collapse_ = [this] { ++collapses_; };
  std::function<void()> on_close_ = [this] { ++closes_; };
};

const std::vector<FormTopControl> kWelcomeControls = {{kLanguageControl, kControlEnabled},
                                                      {kCollapseControl, kControlEnabled},
                                                      {kCloseControl, kControlEnabled}};

// An entry is 24 wide with a gap of 24 to the next, so n entries need 24 × (2n - 1) pixels: 120
// for the three here.
TEST_F(FormTopControlsTest, EntriesStand24ApartInARegionAtTheTopRight) {
  DrawBar(Bar(kWelcomeControls));
  const ui::ElementState* region = StateOf({"FormTopControlsButtons"});
  ASSERT_NE(region, nullptr);
  EXPECT_EQ(BarXY(*region->size), BarXY(ImVec2(120.0f, 24.0f)));
  // 640 - 16 - 120 = 504, the left edge of the whole region.
  const float left = kTopBarPage.x - kTopBarInset.x - 120.0f;
  EXPECT_EQ(BarXY(*region->globalPosition), BarXY(ImVec2(left, kTopBarInset.y)));
  float x = left;
  for (const std::string_view name : {"LanguageButton", "CollapseButton", "CloseButton"}) {
    const ui::ElementState* entry = Entry(name);
    ASSERT_NE(entry, nullptr) << name;
    EXPECT_EQ(BarXY(*entry->globalPosition), BarXY(ImVec2(x, kTopBarInset.y))) << name;
    EXPECT_EQ(BarXY(*entry->size), BarXY(ImVec2(24.0f, 24.0f))) << name;
    // One entry and one gap. The entries start at 504, 552 and 600, and the last one ends at 624,
    // the bar's right edge.
    x += 48.0f;
  }
  // The contents are centred in their regions.
  const ui::ElementState* language =
      StateOf({"FormTopControlsButtons", "LanguageButton", "CurrentLanguageButton"});
  ASSERT_NE(language, nullptr);
  // Centring a 20 × 18 box in a 24 × 24 region leaves (24 - 20) / 2 = 2 pixels at the left and (24
  // - 18) / 2 = 3 at the top.
  EXPECT_EQ(BarXY(*language->globalPosition), BarXY(ImVec2(left + 2.0f, kTopBarInset.y + 3.0f)));
  EXPECT_EQ(BarXY(*language->size), BarXY(ImVec2(20.0f, 18.0f)));
  const ui::ElementState* close = StateOf({"FormTopControlsButtons", "CloseButton", "CloseButton"});
  ASSERT_NE(close, nullptr);
  // The close entry is two steps of 48 to the right, hence the 96; its content is set in by 1
  // pixel, at (601, 17).
  EXPECT_EQ(BarXY(*close->globalPosition),
            BarXY(ImVec2(left + 96.0f + 1.0f, kTopBarInset.y + 1.0f)));

  // Two entries: 72 wide, still flush right.
  DrawBar(Bar({{kLanguageControl, kControlHidden},
               {kCollapseControl, kControlEnabled},
               {kCloseControl, kControlDisabled}}));
  // A hidden entry takes no width while a disabled one does: two entries remain, 24 × 3 = 72.
  EXPECT_EQ(BarXY(*StateOf({"FormTopControlsButtons"})->size), BarXY(ImVec2(72.0f, 24.0f)));
  EXPECT_EQ(Entry("CollapseButton")->globalPosition->x, kTopBarPage.x - kTopBarInset.x - 72.0f);
}

TEST_F(FormTopControlsTest, AnUnknownTypeIsSkippedButCountsInTheWidth) {
  std::vector<FormTopControl> controls = kWelcomeControls;
  // Type 7 stands for a control the bar does not draw, yet it is enabled and so still counts in
  // the width: four entries give 24 × 7 = 168.
  controls.push_back({7, kControlEnabled});
  DrawBar(Bar(controls));
  const ui::ElementState* region = StateOf({"FormTopControlsButtons"});
  ASSERT_NE(region, nullptr);
  EXPECT_EQ(region->size->x, 168.0f);
  const float left = kTopBarPage.x - kTopBarInset.x - 168.0f;
  // The region now starts at 640 - 16 - 168 = 456, so the close entry stands at 552 instead of
  // 600: the unknown entry pushes the known ones to the left. The strip checked below begins at
  // 121 because the close entry ends at 120 and ColorsIn includes its borders.
  EXPECT_EQ(Entry("CloseButton")->globalPosition->x, left + 96.0f);
  // 48 pixels of nothing at the right end.
  EXPECT_TRUE(
      ColorsIn(ImVec2(left + 121.0f, kTopBarInset.y), ImVec2(left + 168.0f, kTopBarInset.y + 24.0f))
          .empty());
}

TEST_F(FormTopControlsTest, ADisabledCloseIsDrawnDisabledAndIgnoresClicks) {
  const FormTopControls bar =
      Bar({{kCollapseControl, kControlEnabled}, {kCloseControl, kControlDisabled}});
  const float left = kTopBarPage.x - kTopBarInset.x - 72.0f;
  // With two entries the region starts at 552 and the close entry at 600, which puts its centre at
  // (612, 28).
  const ImVec2 close_centre(left + 48.0f + 12.0f, kTopBarInset.y + 12.0f);
  ClickBar(close_centre, bar);
  EXPECT_EQ(closes_, 0);
  const ui::ThemeRef theme(MakeLightTheme(), 1.0f);
  // Comparing the whole set shows that nothing else is drawn in the entry, even with the mouse on
  // it. The exact match relies on the DisabledAlpha of 1 from SetUp; a smaller value would fade
  // the colour.
  EXPECT_EQ(ColorsIn(ImVec2(left + 48.0f, kTopBarInset.y), ImVec2(left + 72.0f, 40.0f)),
            std::set<ImU32>{theme.GetIconColor("disabled_icon-color")});
  // The collapse entry beside it works.
  ClickBar(ImVec2(left + 12.0f, kTopBarInset.y + 12.0f), bar);
  EXPECT_EQ(collapses_, 1);
  // ClickBar leaves the mouse on the entry, so the hover colour is expected here and not the
  // resting one.
  EXPECT_EQ(ColorsIn(ImVec2(left, kTopBarInset.y), ImVec2(left + 24.0f, 40.0f)),
            std::set<ImU32>{theme.GetIconColor("label_hover_icon-color")});
}

TEST_F(FormTopControlsTest, OnlyTheLanguageBoxReactsAndItsAnchorIsRelativeToTheWindow) {
  const FormTopControls bar = Bar(kWelcomeControls);
  const float left = kTopBarPage.x - kTopBarInset.x - 120.0f;
  // 1 pixel inside the region's left edge: outside the 20 × 18 box, which starts 2 pixels in.
  ClickBar(ImVec2(left + 1.0f, kTopBarInset.y + 12.0f), bar);
  EXPECT_TRUE(anchors_.empty());
  ClickBar(ImVec2(left + 12.0f, kTopBarInset.y + 12.0f), bar);
  // Exactly one call: a press and release must not fire twice over ClickBar's three frames. The
  // anchor expected below is (506, 37), the box's lower left corner.
  ASSERT_EQ(anchors_.size(), 1u);
  // Below the box's left edge.
  EXPECT_EQ(BarXY(anchors_[0]), BarXY(ImVec2(left + 2.0f, kTopBarInset.y + 3.0f + 18.0f)));
  EXPECT_EQ(collapses_ + closes_, 0);
}

TEST_F(FormTopControlsTest, HoveringTheLanguageShowsItsTooltipBelowIt) {
  const FormTopControls bar = Bar(kWelcomeControls);
  const float left = kTopBarPage.x - kTopBarInset.x - 120.0f;
  HoverBar(ImVec2(left + 12.0f, kTopBarInset.y + 12.0f), bar);
  const ImGuiWindow* tooltip = ActiveTooltip();
  ASSERT_NE(tooltip, nullptr);
  // The box ends at 16 + 3 + 18 = 37, and the tooltip starts 6 pixels below it, at 43.
  EXPECT_EQ(tooltip->Pos.y, kTopBarInset.y + 3.0f + 18.0f + 6.0f);
  // The tooltip's text is part of the element path, so finding the state also proves which text
  // was shown.
  EXPECT_NE(StateOf({"FormTopControlsButtons", "LanguageButton", "Tooltip", "Выбор языка"}),
            nullptr);
  // The collapse entry has none.
  HoverBar(ImVec2(left + 48.0f + 12.0f, kTopBarInset.y + 12.0f), bar);
  // The language tooltip's window may still be in ImGui's list, but it is no longer active once
  // the mouse has moved on.
  EXPECT_EQ(ActiveTooltip(), nullptr);
}

TEST_F(FormTopControlsTest, ASettingsEntryShowsItsGlyphAndTooltipAndDoesNothingWithoutAnAction) {
  const FormTopControls bar =
      Bar({{kSettingsControl, kControlEnabled}, {kCollapseControl, kControlEnabled}});
  const float left = kTopBarPage.x - kTopBarInset.x - 72.0f;
  HoverBar(ImVec2(left + 12.0f, kTopBarInset.y + 12.0f), bar);
  EXPECT_NE(ActiveTooltip(), nullptr);
  // As with the language entry, the text in the path is what identifies the tooltip.
  EXPECT_NE(StateOf({"FormTopControlsButtons", "SettingsButton", "Tooltip", "Настройки"}), nullptr);
  const ui::ElementState* content =
      StateOf({"FormTopControlsButtons", "SettingsButton", "SettingsButton"});
  ASSERT_NE(content, nullptr);
  EXPECT_EQ(BarXY(*content->size), BarXY(ImVec2(20.0f, 20.0f)));
  // Bar sets no settings action, so the click has nothing to call: it must pass without a crash
  // and without reaching a neighbouring entry's action.
  ClickBar(ImVec2(left + 12.0f, kTopBarInset.y + 12.0f), bar);
  EXPECT_TRUE(anchors_.empty());
  EXPECT_EQ(collapses_, 0);
}

}  // namespace
}  // namespace quor::shared::setup::web::installer
