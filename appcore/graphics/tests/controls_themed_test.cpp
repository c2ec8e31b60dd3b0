// The themed composites in headless frames with real fonts and a theme that gives every key its
// own colour: label colours by style and state read back from the draw data, clicks, hover and
// the disabled state, the tooltip's placement, shortened labels and aligned regions.
#include "appcore/graphics/controls_themed.h"

#include <cfloat>
#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "appcore/graphics/tests/text_controls_test_support.h"

namespace quor::appcore::ui {
namespace {

constexpr std::string_view kThemedTextKeys[] = {
    "text-color",
    "hover_text-color",
    "disabled_text-color",
    "link_text-color",
    "link_hover_text-color",
    "danger_text-color",
    "danger_hover_text-color",
    "unaccented_text-color",
    "unaccented_hover_text-color",
    "contrast_text-color",
    "primary_text-color",
    "secondary_text-color",
    "label_text-color",
};
constexpr std::string_view kThemedIconKeys[] = {
    "icon-color",
    "hover_icon-color",
    "disabled_icon-color",
    "secondary_icon-color",
    "secondary_hover_icon-color",
    "label_icon-color",
    "label_hover_icon-color",
    "link_icon-color",
    "link_hover_icon-color",
    "danger_icon-color",
    "danger_hover_icon-color",
    "primary_icon-color",
};

// Opaque and different for every key: text keys count up from 0x100000, icon keys from 0x200000.
ImU32 ThemedKeyColor(std::string_view key) {
  for (std::size_t i = 0; i < std::size(kThemedTextKeys); ++i) {
    if (kThemedTextKeys[i] == key)
      return 0xFF000000u | (0x100000u + static_cast<ImU32>(i) * 0x0105u);
  }
  for (std::size_t i = 0; i < std::size(kThemedIconKeys); ++i) {
    if (kThemedIconKeys[i] == key)
      return 0xFF000000u | (0x200000u + static_cast<ImU32>(i) * 0x0105u);
  }
  return 0;
}

const Theme& ThemedControlsTheme() {
  static const Theme theme = [] {
    Theme t;
    for (const std::string_view key : kThemedTextKeys) t.textColors[key] = ThemedKeyColor(key);
    for (const std::string_view key : kThemedIconKeys) t.iconColors[key] = ThemedKeyColor(key);
    t.backgroundColors = {{"background-color", 0xFF300000u}};
    t.borderColors = {{"border-color", 0xFF310000u}};
    t.fontFamilies = {{"font-family", "Inter"}};
    t.fontMetrics = {{"font-size_xs", 14}, {"font-weight_regular", 400}};
    return t;
  }();
  return theme;
}

struct StyleCase {
  ButtonStyle style;
  std::string_view normal;
  std::string_view hovered;
  std::string_view disabled;
};

const StyleCase kStyleCases[] = {
    {ButtonStyle::Text, "text-color", "hover_text-color", "disabled_text-color"},
    {ButtonStyle::Link, "link_text-color", "link_hover_text-color", "disabled_text-color"},
    {ButtonStyle::Icon, "icon-color", "hover_icon-color", "disabled_icon-color"},
    {ButtonStyle::SecondaryIcon, "secondary_icon-color", "secondary_hover_icon-color",
     "disabled_icon-color"},
    {ButtonStyle::LabelIcon, "label_icon-color", "label_hover_icon-color", "disabled_icon-color"},
    {ButtonStyle::LinkIcon, "link_icon-color", "link_hover_icon-color", "disabled_icon-color"},
    {ButtonStyle::DangerText, "danger_text-color", "danger_hover_text-color", "danger_text-color"},
    {ButtonStyle::DangerIcon, "danger_icon-color", "danger_hover_icon-color", "danger_icon-color"},
    {ButtonStyle::UnaccentedText, "unaccented_text-color", "unaccented_hover_text-color",
     "disabled_text-color"},
};

class ThemedControlsTest : public testing::TextControlsTest {
 protected:
  void SetUp() override {
    TextControlsTest::SetUp();
    if (HasFatalFailure()) return;
    // As the installer's frame keeps them: a disabled control changes only by its colours, and
    // items stand edge to edge.
    ImGui::GetStyle().DisabledAlpha = 1.0f;
    ImGui::GetStyle().ItemSpacing = ImVec2(0.0f, 0.0f);
  }

  // A frame in the themed-controls theme.
  void DrawThemed(const std::function<void()>& body, ImVec2 page = ImVec2(600.0f, 400.0f)) {
    Draw(
        [&] {
          ContextStack<ThemeRef>::Scope theme(&ThemedControlsTheme());
          body();
        },
        page);
  }

  // The colours of the visible vertices of the last frame inside the rectangle, less the page's
  // background.
  static std::set<ImU32> ColorsIn(ImVec2 min, ImVec2 max) {
    const ImU32 page = ImGui::ColorConvertFloat4ToU32(ImGui::GetStyle().Colors[ImGuiCol_WindowBg]);
    std::set<ImU32> colours;
    const ImDrawData* data = ImGui::GetDrawData();
    if (data == nullptr) return colours;
    for (int l = 0; l < data->CmdListsCount; ++l) {
      for (const ImDrawVert& v : data->CmdLists[l]->VtxBuffer) {
        if (v.pos.x < min.x || v.pos.y < min.y || v.pos.x > max.x || v.pos.y > max.y) continue;
        if ((v.col & IM_COL32_A_MASK) != 0 && v.col != page) colours.insert(v.col);
      }
    }
    return colours;
  }

  // The active tooltip window of the last frame, or null.
  static ImGuiWindow* ActiveTooltip() {
    for (ImGuiWindow* window : ImGui::GetCurrentContext()->Windows) {
      if ((window->Flags & ImGuiWindowFlags_Tooltip) != 0 && window->Active) return window;
    }
    return nullptr;
  }

  ThemedButtonDescriptor Button(ButtonStyle style, std::int32_t state = 0) {
    return {.style = style,
            .font = kInter,
            .alignment = ImVec2(0.5f, 0.5f),
            .size = ImVec2(80.0f, 30.0f),
            .state = state,
            .name = "Themed",
            .label = "Go",
            .click = count_click_,
            .hover = FunctionRef<void()>(count_hover_)};
  }

  // A 20 × 18 button at (x, 30) inside the tooltip area, pointed at for three frames; the tooltip
  // showing the text then, or null.
  ImGuiWindow* PointAtTooltipButton(const TooltipArea& area, float x, const std::string& text,
                                    ImVec2 page) {
    ThemedButtonDescriptor descriptor = Button(ButtonStyle::LabelIcon);
    descriptor.size = ImVec2(20.0f, 18.0f);
    descriptor.alignment = ImVec2(0.0f, 0.0f);
    const auto show_tooltip = [&] { Tooltip(text); };
    descriptor.hover = FunctionRef<void()>(show_tooltip);
    MouseAt(x + 10.0f, 40.0f);
    for (int i = 0; i < 3; ++i) {
      Draw(
          [&] {
            ContextStack<ThemeRef>::Scope theme(&ThemedControlsTheme());
            ContextStack<TooltipArea>::Scope inside(&area);
            ImGui::SetCursorPos(ImVec2(x, 30.0f));
            ThemedButton(descriptor);
          },
          page);
    }
    return ActiveTooltip();
  }

  // The button centred in a 100 × 40 region at the page's origin: it spans (10, 5)-(90, 35).
  void DrawButton(const ThemedButtonDescriptor& descriptor) {
    DrawThemed([&] {
      ClickableContainer({.name = "Holder", .size = ImVec2(100.0f, 40.0f)},
                         [&] { ThemedButton(descriptor); });
    });
  }

  int clicks_ = 0;
  int hovers_ = 0;
  // The descriptors refer to these; they live as long as the test.
  std::function<void()> count_click_ = [this] { ++clicks_; };
  std::function<void()> count_hover_ = [this] { ++hovers_; };
};

TEST_F(ThemedControlsTest, LabelColourFollowsStyleAndState) {
  const ImVec2 min(10.0f, 5.0f);
  const ImVec2 max(90.0f, 35.0f);
  enum Phase { kNormal, kHovered, kHeld, kDisabled, kDisabledUnderMouse };
  for (const StyleCase& c : kStyleCases) {
    for (const Phase phase : {kNormal, kHovered, kHeld, kDisabled, kDisabledUnderMouse}) {
      SCOPED_TRACE(::testing::Message()
                   << "style " << static_cast<int>(c.style) << " phase " << phase);
      const bool disabled = phase == kDisabled || phase == kDisabledUnderMouse;
      const ThemedButtonDescriptor descriptor = Button(c.style, disabled ? 2 : 0);
      MouseDown(false);
      MouseAt(phase == kNormal || phase == kDisabled ? -1.0f : 50.0f, 20.0f);
      DrawButton(descriptor);
      DrawButton(descriptor);
      if (phase == kHeld) {
        MouseDown(true);
        DrawButton(descriptor);
        DrawButton(descriptor);
      }
      const std::string_view key = disabled ? c.disabled : phase == kNormal ? c.normal : c.hovered;
      EXPECT_EQ(ColorsIn(min, max), std::set<ImU32>{ThemedKeyColor(key)});
      MouseDown(false);
      DrawButton(descriptor);
    }
  }
  EXPECT_EQ(hovers_ > 0, true);
}

TEST_F(ThemedControlsTest, StyleOutsideTheTableDrawsNothing) {
  ThemedButtonDescriptor descriptor = Button(static_cast<ButtonStyle>(9));
  Click(ImVec2(50.0f, 20.0f), [&] {
    ContextStack<ThemeRef>::Scope theme(&ThemedControlsTheme());
    ThemedButton(descriptor);
  });
  EXPECT_TRUE(ColorsIn(ImVec2(0, 0), ImVec2(100, 40)).empty());
  EXPECT_EQ(Root().FindChild("Themed"), nullptr);
  EXPECT_EQ(clicks_, 0);
  EXPECT_EQ(hovers_, 0);
}

TEST_F(ThemedControlsTest, ClickComesOnceAfterReleaseOverTheButton) {
  const ThemedButtonDescriptor descriptor = Button(ButtonStyle::LabelIcon);
  MouseAt(50.0f, 20.0f);
  DrawButton(descriptor);
  MouseDown(true);
  DrawButton(descriptor);
  DrawButton(descriptor);
  EXPECT_EQ(clicks_, 0) << "a press alone does not click";
  EXPECT_EQ(ImGui::GetMouseCursor(), ImGuiMouseCursor_Hand) << "held";
  MouseDown(false);
  DrawButton(descriptor);
  EXPECT_EQ(clicks_, 1);
  DrawButton(descriptor);
  DrawButton(descriptor);
  EXPECT_EQ(clicks_, 1);
  EXPECT_EQ(ImGui::GetMouseCursor(), ImGuiMouseCursor_Hand) << "hovered";

  // Pressed outside, released over it: no click.
  MouseAt(200.0f, 200.0f);
  DrawButton(descriptor);
  MouseDown(true);
  DrawButton(descriptor);
  MouseAt(50.0f, 20.0f);
  DrawButton(descriptor);
  MouseDown(false);
  DrawButton(descriptor);
  EXPECT_EQ(clicks_, 1);
}

TEST_F(ThemedControlsTest, DisabledButtonNeverHoversClicksNorShowsItsTooltip) {
  ThemedButtonDescriptor descriptor = Button(ButtonStyle::LabelIcon, 2);
  bool tooltip_asked = false;
  const auto show_tooltip = [&] {
    tooltip_asked = true;
    Tooltip("Выбор языка");
  };
  descriptor.hover = FunctionRef<void()>(show_tooltip);
  Click(ImVec2(50.0f, 20.0f), [&] {
    ContextStack<ThemeRef>::Scope theme(&ThemedControlsTheme());
    ClickableContainer({.name = "Holder", .size = ImVec2(100.0f, 40.0f)},
                       [&] { ThemedButton(descriptor); });
  });
  EXPECT_EQ(clicks_, 0);
  EXPECT_FALSE(tooltip_asked);
  EXPECT_EQ(ActiveTooltip(), nullptr);
  EXPECT_NE(ImGui::GetMouseCursor(), ImGuiMouseCursor_Hand);
}

TEST_F(ThemedControlsTest, TooltipStandsBelowTheButtonAndShiftsLeftAtTheEdge) {
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  const ImVec2 page(viewport->Size.x, viewport->Size.y);
  for (const float x : {200.0f, page.x - 24.0f}) {
    SCOPED_TRACE(x);
    ThemedButtonDescriptor descriptor = Button(ButtonStyle::LabelIcon);
    descriptor.size = ImVec2(20.0f, 18.0f);
    descriptor.alignment = ImVec2(0.0f, 0.0f);
    const auto show_tooltip = [] { Tooltip("Выбор языка"); };
    descriptor.hover = FunctionRef<void()>(show_tooltip);
    const auto draw = [&] {
      ContextStack<ThemeRef>::Scope theme(&ThemedControlsTheme());
      ImGui::SetCursorPos(ImVec2(x, 30.0f));
      ThemedButton(descriptor);
    };
    MouseAt(x + 10.0f, 40.0f);
    for (int i = 0; i < 3; ++i) Draw(draw, page);
    const ImGuiWindow* tooltip = ActiveTooltip();
    ASSERT_NE(tooltip, nullptr);
    EXPECT_EQ(tooltip->Pos.y, 30.0f + 18.0f + kTooltipDistance);
    const float right = viewport->Pos.x + viewport->Size.x - kTooltipEdgeGap;
    EXPECT_EQ(tooltip->Pos.x, std::min(x + 10.0f, right - tooltip->Size.x));
    EXPECT_LE(tooltip->Pos.x + tooltip->Size.x, right) << "keeps its gap from the edge";
    // The box is the text plus the margins, whole pixels; its region is the element "Tooltip".
    EXPECT_EQ(tooltip->Size.x, std::ceil(tooltip->Size.x));
    EXPECT_GT(tooltip->Size.x, 16.0f);
    // Text in "text-color", border and fill from the theme.
    const std::set<ImU32> colours = ColorsIn(
        tooltip->Pos, ImVec2(tooltip->Pos.x + tooltip->Size.x, tooltip->Pos.y + tooltip->Size.y));
    EXPECT_TRUE(colours.contains(ThemedKeyColor("text-color")));
    EXPECT_TRUE(colours.contains(0xFF300000u)) << "fill";
    EXPECT_TRUE(colours.contains(0xFF310000u)) << "border";
  }
  EXPECT_LT(ActiveTooltip()->Pos.x, ImGui::GetMainViewport()->Size.x - 24.0f) << "shifted left";

  // Inside a narrower area (a window drawn within a shadow ring) it keeps its gap from that one.
  const TooltipArea area{ImVec2(0.0f, 0.0f), ImVec2(page.x - 40.0f, page.y)};
  const ImGuiWindow* tooltip = PointAtTooltipButton(area, area.max.x - 30.0f, "Выбор языка", page);
  ASSERT_NE(tooltip, nullptr);
  EXPECT_EQ(tooltip->Pos.x + tooltip->Size.x, area.max.x - kTooltipEdgeGap);
}

// The element of the last frame named exactly by the text, anywhere below the element.
const Element* ThemedDrawnElement(const Element& element, std::string_view name,
                                  std::uint64_t frame) {
  const Element* found = nullptr;
  element.ForEachChild([&](const Element& child) {
    if (found != nullptr) return;
    if (child.Name() == name && child.Frame() == frame) {
      found = &child;
    } else {
      found = ThemedDrawnElement(child, name, frame);
    }
  });
  return found;
}

// A text wider than the area a tooltip stays in wraps at the area's width: a path, one word of
// 200 characters, is cut into lines where it overflows, a sentence after its last word that fits;
// the box keeps its gap from both edges and holds all the text's ink, which is the text as written
// ("##" included). A text that fits keeps its one line.
TEST_F(ThemedControlsTest, ATooltipWiderThanItsAreaWrapsInsideIt) {
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  const ImVec2 page(viewport->Size.x, viewport->Size.y);
  std::string path = "/opt";
  while (path.size() < 200) path += "/kavro-desktop-" + std::to_string(path.size());
  path.resize(200);
  std::string sentence;
  while (sentence.size() < 300) sentence += "Каталог установки недоступен для записи ";
  // As wide as the installer's window.
  const TooltipArea area{ImVec2(20.0f, 0.0f), ImVec2(660.0f, page.y)};
  struct Case {
    std::string text;
    bool wraps;
  };
  // The short one first: its height is one line's.
  const Case cases[] = {{"/opt/a##b", false}, {path, true}, {sentence, true}};
  float one_line = 0.0f;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const ImGuiWindow* tooltip = PointAtTooltipButton(area, area.max.x - 60.0f, c.text, page);
    ASSERT_NE(tooltip, nullptr);
    EXPECT_GE(tooltip->Pos.x, area.min.x + kTooltipEdgeGap);
    EXPECT_LE(tooltip->Pos.x + tooltip->Size.x, area.max.x - kTooltipEdgeGap);
    const ImVec2 box_max(tooltip->Pos.x + tooltip->Size.x, tooltip->Pos.y + tooltip->Size.y);
    const ImU32 ink = ThemedKeyColor("text-color");
    EXPECT_TRUE(ColorsIn(tooltip->Pos, box_max).contains(ink));
    // No glyph of the text outside its box: left, right, above and below it.
    EXPECT_FALSE(ColorsIn(ImVec2(0.0f, 0.0f), ImVec2(tooltip->Pos.x - 0.5f, page.y)).contains(ink));
    EXPECT_FALSE(ColorsIn(ImVec2(box_max.x + 0.5f, 0.0f), page).contains(ink));
    EXPECT_FALSE(ColorsIn(ImVec2(0.0f, box_max.y + 0.5f), page).contains(ink));
    EXPECT_NE(
        ThemedDrawnElement(Root(), c.text, static_cast<std::uint64_t>(ImGui::GetFrameCount())),
        nullptr)
        << "not as written";
    if (c.wraps) {
      EXPECT_GT(tooltip->Size.y, one_line + 10.0f) << "one line";
      EXPECT_GT(tooltip->Size.x, (area.max.x - area.min.x) * 0.75f) << "lines as wide as fit";
    } else {
      one_line = tooltip->Size.y;
      EXPECT_LT(one_line, 40.0f);
    }
  }
}

TEST_F(ThemedControlsTest, TooWideLabelIsShortenedInsideTheButton) {
  ThemedButtonDescriptor descriptor = Button(ButtonStyle::Text);
  descriptor.label = "Установить приложение сейчас";
  descriptor.size = ImVec2(60.0f, 30.0f);
  DrawButton(descriptor);
  // The button spans (20, 5)-(80, 35); the label's glyphs stay within it.
  const std::set<ImU32> inside = ColorsIn(ImVec2(20.0f, 5.0f), ImVec2(80.0f, 35.0f));
  EXPECT_EQ(inside, std::set<ImU32>{ThemedKeyColor("text-color")});
  EXPECT_TRUE(ColorsIn(ImVec2(80.5f, 0.0f), ImVec2(600.0f, 400.0f)).empty());
  EXPECT_TRUE(ColorsIn(ImVec2(0.0f, 0.0f), ImVec2(19.5f, 400.0f)).empty());
  const ElementState* text = StateOf({"Holder", "Themed", "Button", "Text"});
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(text->size->x, 60.0f);

  bool truncated = false;
  DrawThemed([&] {
    ColoredText({.name = "Cut",
                 .text = descriptor.label,
                 .color = 0xFF0000FFu,
                 .size = ImVec2(60.0f, 20.0f),
                 .truncated = &truncated});
  });
  EXPECT_TRUE(truncated);
  DrawThemed([&] {
    ColoredText({.name = "Cut",
                 .text = "Go",
                 .color = 0xFF0000FFu,
                 .size = ImVec2(60.0f, 20.0f),
                 .truncated = &truncated});
  });
  EXPECT_FALSE(truncated);
}

// An icon font's glyph a little wider than its button (the folder, 21 pixels at 20) is drawn
// whole, centred: shortened, its dots would draw the icon font's fallback glyph instead.
TEST_F(ThemedControlsTest, AnIconWiderThanItsButtonIsDrawnWholeNotShortened) {
  constexpr std::string_view kFolder = "\xEE\xAD\x81";
  ThemedButtonDescriptor descriptor = Button(ButtonStyle::LabelIcon);
  descriptor.font = kIcons;
  descriptor.label = kFolder;
  descriptor.size = ImVec2(20.0f, 20.0f);
  float width = 0.0f;
  for (int i = 0; i < 4; ++i) {
    DrawButton(descriptor);
    DrawThemed([&] {
      ScopedFont font(kIcons);
      width = CalcTextSize(kFolder).x;
    });
  }
  ASSERT_GT(width, 20.0f);
  const ElementState* text = StateOf({"Holder", "Themed", "Button", "Text"});
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(text->size->x, width);
  DrawButton(descriptor);
  const ImFontGlyph* glyph = Font(kIcons)->FindGlyphNoFallback(0xEB41);
  ASSERT_NE(glyph, nullptr);
  // The label's textured vertices are the folder glyph's one quad.
  const ImVec2 white = Font(kIcons)->ContainerAtlas->TexUvWhitePixel;
  ImRect uv(FLT_MAX, FLT_MAX, -FLT_MAX, -FLT_MAX);
  int vertices = 0;
  const ImDrawData* data = ImGui::GetDrawData();
  for (int l = 0; l < data->CmdListsCount; ++l) {
    for (const ImDrawVert& v : data->CmdLists[l]->VtxBuffer) {
      if (v.col != ThemedKeyColor("label_icon-color") || (v.uv.x == white.x && v.uv.y == white.y)) {
        continue;
      }
      ++vertices;
      uv.Add(v.uv);
    }
  }
  EXPECT_EQ(vertices, 4);
  EXPECT_EQ(uv.Min.x, glyph->U0);
  EXPECT_EQ(uv.Max.x, glyph->U1);
  EXPECT_EQ(uv.Min.y, glyph->V0);
  EXPECT_EQ(uv.Max.y, glyph->V1);
}

TEST_F(ThemedControlsTest, AutoSizeTakesTheLabelsExtentWithinTheRoom) {
  ThemedButtonDescriptor descriptor = Button(ButtonStyle::Text);
  descriptor.size = ImVec2(0.0f, 0.0f);
  descriptor.alignment = ImVec2(0.0f, 0.0f);
  ImVec2 label;
  DrawThemed([&] {
    {
      ScopedFont font(kInter);
      label = CalcTextSize("Go");
    }
    ThemedButton(descriptor);
  });
  const ElementState* region = StateOf({"Themed"});
  ASSERT_NE(region, nullptr);
  EXPECT_EQ(region->size->x, std::ceil(label.x));
  EXPECT_EQ(region->size->y, std::ceil(label.y));
}

TEST_F(ThemedControlsTest, ThemedTextDrawsInItsStylesColour) {
  const std::pair<TextStyle, std::string_view> cases[] = {
      {TextStyle::Text, "text-color"},
      {TextStyle::ContrastText, "contrast_text-color"},
      {TextStyle::UnaccentedText, "unaccented_text-color"},
      {TextStyle::PrimaryText, "primary_text-color"},
      {TextStyle::SecondaryText, "secondary_text-color"},
      {TextStyle::LabelText, "label_text-color"},
      {TextStyle::LinkText, "link_text-color"},
      {TextStyle::DisabledText, "disabled_text-color"},
  };
  for (const auto& [style, key] : cases) {
    bool body = false;
    DrawThemed([&] { ThemedText({.style = style, .text = "Текст"}, [&] { body = true; }); });
    EXPECT_EQ(ColorsIn(ImVec2(0, 0), ImVec2(600, 400)), std::set<ImU32>{ThemedKeyColor(key)})
        << key;
    EXPECT_TRUE(body);
  }
  bool body = false;
  DrawThemed([&] {
    ThemedText({.style = static_cast<TextStyle>(8), .text = "Текст"}, [&] { body = true; });
  });
  EXPECT_TRUE(ColorsIn(ImVec2(0, 0), ImVec2(600, 400)).empty());
  EXPECT_FALSE(body);
}

TEST_F(ThemedControlsTest, AlignedContainerPlacesByAlignmentAndInset) {
  struct Case {
    AlignedContainerDescriptor descriptor;
    ImVec2 max;
    ImVec2 expected;
  };
  const Case cases[] = {
      // The top bar: right edge 16 left of the content region's, top 16 below the window's.
      {{.size = {120, 24}, .alignment = {1, 0}, .inset = ImVec2(16, 16)}, {640, 560}, {504, 16}},
      {{.size = {120, 24}, .alignment = {0, 1}, .inset = ImVec2(16, 16)}, {640, 560}, {16, 520}},
      {{.size = {119.2f, 24}, .alignment = {0.5f, 0.5f}}, {640, 560}, {260, 268}},
      {{.size = {72, 24}, .alignment = {1, 0}}, {640, 560}, {568, 0}},
  };
  for (const Case& c : cases) {
    const ImVec2 at = AlignedContainerPosition(c.descriptor, c.max);
    EXPECT_EQ(at.x, c.expected.x);
    EXPECT_EQ(at.y, c.expected.y);
  }

  // Drawn: three 24 × 24 items on one line with 24 between them fill a 120 × 24 region.
  DrawThemed([&] {
    AlignedContainer({.name = "Bar",
                      .size = ImVec2(120.0f, 24.0f),
                      .alignment = ImVec2(1.0f, 0.0f),
                      .inset = ImVec2(16.0f, 16.0f),
                      .sameLine = true,
                      .spacing = ImVec2(24.0f, 0.0f)},
                     [&] {
                       for (const std::string_view name : {"A", "B", "C"}) {
                         LayoutCell([&] {
                           ClickableContainer({.name = name, .size = ImVec2(24.0f, 24.0f)}, [] {});
                         });
                       }
                     });
  });
  const ElementState* bar = StateOf({"Bar"});
  ASSERT_NE(bar, nullptr);
  EXPECT_EQ(bar->globalPosition->x, 600.0f - 16.0f - 120.0f);
  EXPECT_EQ(bar->globalPosition->y, 16.0f);
  EXPECT_EQ(bar->size->x, 120.0f);
  float expected_x = bar->globalPosition->x;
  for (const std::string_view name : {"A", "B", "C"}) {
    const ElementState* item = StateOf({"Bar", name});
    ASSERT_NE(item, nullptr) << name;
    EXPECT_EQ(item->globalPosition->x, expected_x) << name;
    EXPECT_EQ(item->globalPosition->y, 16.0f) << name;
    expected_x += 48.0f;
  }
}

}  // namespace
}  // namespace quor::appcore::ui
