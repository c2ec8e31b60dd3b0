// The installer's info and danger clouds in headless frames with real fonts and a test theme: the
// wrap widths the insets and the close button leave, the size rule, the colours by kind and
// placement, and the close button.
#include "appcore/graphics/controls_info_cloud.h"

#include <cmath>
#include <string>

#include "appcore/graphics/scoped_font.h"
#include "appcore/graphics/tests/text_controls_test_support.h"

namespace quor::appcore::ui {
namespace {

// Long enough to need several lines at each width tested, so the wrap width shows in the measured
// size. By ImGui's convention the part from ## on belongs to the ID and isn't displayed.
constexpr std::string_view kWarning =
    "Выбранная папка не пуста. Файлы в ней могут быть перезаписаны при установке приложения, "
    "выберите другую папку##path";

// Draws a cloud in a frame of its own and then inspects what is left behind: the records in the
// element tree for sizes and places, and the draw lists of the child windows for colours.
// DrawCloud hands back those windows, and their vertices describe the last frame drawn, so they
// have to be read before the next one.
class InfoCloudTest : public testing::TextControlsTest {
 protected:
  // Either pointer stays null if the cloud didn't open that window, which is why tests assert on
  // them first.
  struct Windows {
    ImGuiWindow* bubble = nullptr;
    ImGuiWindow* tip = nullptr;
  };

  // The cloud at the anchor; the page's children are its bubble and its tip.
  Windows DrawCloud(const InfoCloudDescriptor& descriptor, ImVec2 anchor = ImVec2(550.0f, 300.0f)) {
    Draw([&] {
      ImGui::SetCursorPos(anchor);
      InfoCloud(descriptor);
    });
    Windows windows;
    const ImGuiWindow* page = ImGui::FindWindowByName("Page");
    if (page == nullptr) return windows;
    // Children are listed in the order they were begun, so the indices below depend on the cloud
    // opening its bubble before its tip.
    const ImVector<ImGuiWindow*>& children = page->DC.ChildWindows;
    if (children.Size > 0) windows.bubble = children[0];
    if (children.Size > 1) windows.tip = children[1];
    return windows;
  }

  ImVec2 Measure(std::string_view text, float wrap) {
    ImVec2 size;
    // Runs a frame of its own, without a cloud, so tests measure before they draw the cloud they
    // want to inspect.
    Draw([&] { size = CalcWrappedTextSize(text, wrap, true); });
    return size;
  }

  // The colours of the topmost and the bottommost vertex drawn last (the gradient lies over the
  // cloud's opaque fill).
  static std::pair<ImU32, ImU32> TopAndBottom(const ImGuiWindow* window) {
    // Start values beyond any real coordinate, so the first vertex sets both ends.
    float top_y = 1e9f;
    float bottom_y = -1e9f;
    std::pair<ImU32, ImU32> colours{0, 0};
    for (const ImDrawVert& v : window->DrawList->VtxBuffer) {
      // On equal heights the later vertex wins. If the fill and then the gradient both have a
      // corner at y = 10, the gradient's colour is the one kept; a strict comparison would return
      // the fill's.
      if (v.pos.y <= top_y) {
        top_y = v.pos.y;
        colours.first = v.col;
      }
      if (v.pos.y >= bottom_y) {
        bottom_y = v.pos.y;
        colours.second = v.col;
      }
    }
    return colours;
  }

  static std::size_t Count(const ImGuiWindow* window, ImU32 colour) {
    std::size_t n = 0;
    // The comparison adds 1 for a match and 0 otherwise.
    for (const ImDrawVert& v : window->DrawList->VtxBuffer) n += v.col == colour;
    return n;
  }

  int closes_ = 0;
};

// wrap is the width the text should have to itself once the insets and any close button are taken
// from width.
struct WrapCase {
  const char* name;
  std::int32_t kind;
  std::int32_t placement;
  float width;
  bool close;
  float wrap;
};

void PrintTo(const WrapCase& c, std::ostream* out) { *out << c.name; }

class InfoCloudWrapTest : public InfoCloudTest, public ::testing::WithParamInterface<WrapCase> {};

TEST_P(InfoCloudWrapTest, WrapsTheTextInsideTheInsetsAndTheCloseButtonsRoom) {
  const WrapCase& c = GetParam();
  // The expected text size is measured independently at the wrap width from the table, so the
  // cloud's own calculation is tested against it.
  const ImVec2 text = Measure(kWarning, c.wrap);
  // The wrap width matters: a few pixels more would wrap otherwise.
  ASSERT_NE(Measure(kWarning, c.wrap + 30.0f).x, text.x);
  const auto close = [&] { ++closes_; };
  const Windows windows =
      DrawCloud({.name = "DangerCloudInfo",
                 .text = kWarning,
                 .kind = c.kind,
                 .placement = c.placement,
                 .width = c.width,
                 .inset = ImVec2(12.0f, 8.0f),
                 .close = c.close ? std::optional<FunctionRef<void()>>(close) : std::nullopt});
  ASSERT_NE(windows.bubble, nullptr);
  const ElementState* bubble = StateOf({"DangerCloudInfo"});
  ASSERT_NE(bubble, nullptr);
  const ImVec2 expected = InfoCloudSize(text, ImVec2(12.0f, 8.0f), c.close);
  EXPECT_EQ(bubble->size->x, expected.x);
  EXPECT_EQ(bubble->size->y, expected.y);
  // Spells the sum out as well, so that InfoCloudSize isn't checked only against itself: 24 for
  // the close button if there is one, 2 × 12 for the insets, and the text.
  EXPECT_EQ(expected.x, std::ceil((c.close ? 24.0f : 0.0f) + 24.0f + text.x));
  // More than 48 in height leaves the text over 32 after its two insets of 8, which confirms that
  // it really wrapped.
  EXPECT_GT(expected.y, 16.0f * 2.0f + 16.0f);
  // The text at the inset, in the theme's text colour.
  const ElementState* drawn = StateOf({"DangerCloudInfo", "DangerCloudInfo", "Text"});
  ASSERT_NE(drawn, nullptr);
  EXPECT_EQ(drawn->localPosition->x, 12.0f);
  EXPECT_EQ(drawn->localPosition->y, 8.0f);
  EXPECT_EQ(drawn->size->x, text.x);
}

// With the 12 pixel inset on both sides, the wrap widths follow from the cloud widths: 500 - 24 -
// 24 = 452 and 435 - 24 - 24 = 387 with a close button, 500 - 24 = 476 without. The names also
// become test names, where googletest accepts only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, InfoCloudWrapTest,
    ::testing::Values(WrapCase{"danger_path", kCloudDanger, kCloudAboveLeft, 500.0f, true, 452.0f},
                      WrapCase{"low_speed", kCloudInfo, kCloudAboveRight, 435.0f, true, 387.0f},
                      WrapCase{"danger_without_close", kCloudDanger, kCloudAboveLeft, 500.0f, false,
                               476.0f}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(InfoCloudTest, AOneLineTextGivesACloudAsWideAsItWithInsetsAndCloseRoundedUp) {
  // A wrap width far beyond the text keeps it on one line.
  const ImVec2 text = Measure("Медленное соединение", 1000.0f);
  const auto close = [&] { ++closes_; };
  DrawCloud({.name = "LowSpeedCloudInfo",
             .text = "Медленное соединение",
             .kind = kCloudInfo,
             .placement = kCloudAboveRight,
             .width = 435.0f,
             .inset = ImVec2(12.0f, 8.0f),
             .close = close});
  const ElementState* with_close = StateOf({"LowSpeedCloudInfo"});
  ASSERT_NE(with_close, nullptr);
  // The given 435 acts only as a limit: a short text makes the cloud shrink to its own width.
  EXPECT_EQ(with_close->size->x, std::ceil(24.0f + 24.0f + text.x));
  // The text's box, its descenders' room included, within the insets.
  EXPECT_GT(text.y, 16.0f);
  EXPECT_EQ(with_close->size->y, text.y + 16.0f);
  DrawCloud({.name = "LowSpeedCloudInfo",
             .text = "Медленное соединение",
             .kind = kCloudInfo,
             .placement = kCloudAboveRight,
             .width = 435.0f,
             .inset = ImVec2(12.0f, 8.0f)});
  // Without a close action its 24 pixels disappear from the width.
  EXPECT_EQ(StateOf({"LowSpeedCloudInfo"})->size->x, std::ceil(24.0f + text.x));
  // Fractions are rounded up.
  const ImVec2 rounded = InfoCloudSize(ImVec2(100.2f, 16.0f), ImVec2(12.5f, 8.25f), true);
  // 100.2 + 2 × 12.5 + 24 = 149.2, rounded up to 150. The height is 16 + 2 × 8.25 = 32.5, rounded
  // up to 33.
  EXPECT_EQ(rounded.x, 150.0f);
  EXPECT_EQ(rounded.y, 33.0f);
}

TEST_F(InfoCloudTest, ColoursComeFromTheThemeByKindAndPlacement) {
  struct Case {
    std::int32_t kind;
    std::int32_t placement;
    ImU32 top;
    ImU32 bottom;
    ImU32 tip;
  };
  // For both kinds, the ends of the gradient swap between a cloud above the anchor and one below
  // it, while the tip keeps its colour. The last row uses a kind that is neither of the two, and
  // expects opaque black throughout.
  const Case cases[] = {
      {kCloudDanger, kCloudAboveLeft, 0xff0000f1u, 0xff0000f2u, 0xff0000f3u},
      {kCloudDanger, kCloudBelowRight, 0xff0000f2u, 0xff0000f1u, 0xff0000f3u},
      {kCloudInfo, kCloudAboveRight, 0xff020202u, 0xff010101u, 0xff030303u},
      {kCloudInfo, kCloudBelowLeft, 0xff010101u, 0xff020202u, 0xff030303u},
      {7, kCloudAboveLeft, 0xff000000u, 0xff000000u, 0xff000000u},
  };
  for (const Case& c : cases) {
    const Windows windows = DrawCloud({.name = "Cloud",
                                       .text = "Short text",
                                       .kind = c.kind,
                                       .placement = c.placement,
                                       .width = 300.0f,
                                       .inset = ImVec2(12.0f, 8.0f)});
    ASSERT_NE(windows.bubble, nullptr);
    ASSERT_NE(windows.tip, nullptr);
    EXPECT_EQ(TopAndBottom(windows.bubble), std::make_pair(c.top, c.bottom))
        << c.kind << " " << c.placement;
    // A tip needs at least the three corners of a triangle in its colour; further vertices are
    // allowed.
    EXPECT_GE(Count(windows.tip, c.tip), 3u) << c.kind << " " << c.placement;
  }
}

TEST_F(InfoCloudTest, TheCloseButtonStandsAtTheTopRightAndCallsTheCloseAction) {
  const auto close = [&] { ++closes_; };
  // Shared by the plain frame and the click, so the button is hit exactly where the first frame
  // recorded it.
  const auto draw = [&] {
    ImGui::SetCursorPos(ImVec2(550.0f, 300.0f));
    InfoCloud({.name = "DangerCloudInfo",
               .text = kWarning,
               .kind = kCloudDanger,
               .placement = kCloudAboveLeft,
               .width = 500.0f,
               .inset = ImVec2(12.0f, 8.0f),
               .close = close});
  };
  Draw(draw);
  const ElementState* bubble = StateOf({"DangerCloudInfo"});
  const ElementState* button = StateOf({"DangerCloudInfo", "DangerCloudInfo", "CloseButton"});
  ASSERT_NE(bubble, nullptr);
  ASSERT_NE(button, nullptr);
  // The close button is a themed button's region, placed in the bubble.
  EXPECT_EQ(button->globalPosition->x - bubble->globalPosition->x,
            bubble->size->x - 12.0f - 24.0f + 6.0f);
  // The button pokes out of the insets: its left edge is 30 from the bubble's right side, so with
  // a width of 24 it ends 6 from the edge, inside the 12 pixel inset. Vertically it starts at 8 -
  // 3 = 5.
  EXPECT_EQ(button->globalPosition->y - bubble->globalPosition->y, 8.0f - 3.0f);
  EXPECT_EQ(button->size->x, 24.0f);
  // Above-left of the anchor.
  EXPECT_EQ(bubble->globalPosition->x, 550.0f - bubble->size->x);
  // The bubble's bottom edge lies on the anchor's height, so the cloud grows upwards as its text
  // gets taller.
  EXPECT_EQ(bubble->globalPosition->y, 300.0f - bubble->size->y);
  // Aims at the middle of the 24 pixel button, using the position recorded by the frame before.
  Click(ImVec2(button->globalPosition->x + 12.0f, button->globalPosition->y + 12.0f), draw);
  EXPECT_EQ(closes_, 1);
}

}  // namespace
}  // namespace quor::appcore::ui
