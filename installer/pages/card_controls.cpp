// The welcome page's card controls. This is the one source file that moves a window's origin and
// layout fields of the library directly (the positioned region).
#include "installer/pages/card_controls.h"

#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>

#include "appcore/graphics/context_stack.h"
#include "appcore/graphics/controls_button.h"
#include "appcore/graphics/controls_detail.h"
#include "appcore/graphics/controls_state.h"
#include "appcore/graphics/controls_text.h"
#include "appcore/graphics/element_scope.h"
#include "appcore/graphics/layout.h"
#include "appcore/graphics/scoped_font.h"
#include "appcore/graphics/shapes.h"
#include "appcore/graphics/theme.h"

namespace quor::appcore::ui {

namespace {

using detail::Add;

// Draws the feature card and the install-type card, together with the positioned region and the
// self-measuring button they are built on. Texts are measured by the same helpers for the height
// functions and for drawing, so a card given the height asked for beforehand fits its text.
// AutoSizeButton hit-tests with the size remembered from an earlier frame, measures its body and
// requests a redraw when the two differ. The positioned region moves the current window's own
// layout fields and puts them back afterwards. All of it must run inside an ImGui window.
constexpr float kCardLetterSpacing = -0.0141f;

// The window fields a positioned region changes, as they were before it.
class SavedWindowLayout {
 public:
  // Copies the fields as they are at this moment, so it has to be constructed before the first of
  // them is changed.
  explicit SavedWindowLayout(ImGuiWindow* window)
      : window_(window),
        pos_(window->Pos),
        scroll_(window->Scroll),
        content_region_(window->ContentRegionRect),
        work_rect_(window->WorkRect),
        cursor_(window->DC.CursorPos),
        cursor_prev_line_(window->DC.CursorPosPrevLine),
        cursor_start_(window->DC.CursorStartPos),
        cursor_max_(window->DC.CursorMaxPos),
        ideal_max_(window->DC.IdealMaxPos),
        line_size_(window->DC.CurrLineSize),
        prev_line_size_(window->DC.PrevLineSize),
        line_offset_(window->DC.CurrLineTextBaseOffset),
        prev_line_offset_(window->DC.PrevLineTextBaseOffset),
        indent_(window->DC.Indent),
        columns_offset_(window->DC.ColumnsOffset),
        group_offset_(window->DC.GroupOffset) {}
  // A copy would write the saved fields back a second time, at the end of its own life, over
  // whatever layout had followed.
  SavedWindowLayout(const SavedWindowLayout&) = delete;
  SavedWindowLayout& operator=(const SavedWindowLayout&) = delete;
  // Puts back every field the constructor copied. A field that RunPositioned newly changes must be
  // added to the members, the constructor and here, or it stays changed for everything drawn later
  // in the window.
  ~SavedWindowLayout() {
    window_->Pos = pos_;
    window_->Scroll = scroll_;
    window_->ContentRegionRect = content_region_;
    window_->WorkRect = work_rect_;
    window_->DC.CursorPos = cursor_;
    window_->DC.CursorPosPrevLine = cursor_prev_line_;
    window_->DC.CursorStartPos = cursor_start_;
    // ImGui derives a window's content size from this maximum, so restoring it keeps the region's
    // items from enlarging the window's content or scroll range.
    window_->DC.CursorMaxPos = cursor_max_;
    window_->DC.IdealMaxPos = ideal_max_;
    window_->DC.CurrLineSize = line_size_;
    window_->DC.PrevLineSize = prev_line_size_;
    window_->DC.CurrLineTextBaseOffset = line_offset_;
    window_->DC.PrevLineTextBaseOffset = prev_line_offset_;
    window_->DC.Indent = indent_;
    window_->DC.ColumnsOffset = columns_offset_;
    window_->DC.GroupOffset = group_offset_;
  }

 private:
  // Not owned; the destructor writes through it, so the window must still exist then.
  ImGuiWindow* window_;
  ImVec2 pos_;
  ImVec2 scroll_;
  ImRect content_region_;
  ImRect work_rect_;
  ImVec2 cursor_;
  ImVec2 cursor_prev_line_;
  ImVec2 cursor_start_;
  ImVec2 cursor_max_;
  ImVec2 ideal_max_;
  ImVec2 line_size_;
  ImVec2 prev_line_size_;
  float line_offset_;
  float prev_line_offset_;
  ImVec1 indent_;
  ImVec1 columns_offset_;
  ImVec1 group_offset_;
};

// Makes the current window look to the body like one of the given size at the given position. With
// the window at (100, 50), scrolled by (0, 30), and a position of (20, 200), the origin becomes
// (120, 220). The clip rectangle is not changed here, so the size guides layout and does not cut
// off content.
void RunPositioned(ImVec2 position, ImVec2 size, Body body) {
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  // Declared first so that it is destroyed last: the item group at the end still closes with the
  // region's layout, and only then do the window's fields return.
  const SavedWindowLayout saved(window);
  // The position is in the window's content, so a scrolled window moves the region with it.
  window->Pos =
      Add(window->Pos, ImVec2(position.x - window->Scroll.x, position.y - window->Scroll.y));
  // The scroll is already part of the new origin. ImGui subtracts it again when it turns a local
  // cursor position into a screen one, so a scroll left at 30 would draw the body 30 px too high.
  window->Scroll = ImVec2(0.0f, 0.0f);
  const ImVec2 origin = window->Pos;
  // With the cursor fields at the origin, the body's first item is at local (0, 0) and the extent
  // is counted from there.
  window->DC.CursorPos = origin;
  window->DC.CursorPosPrevLine = origin;
  window->DC.CursorStartPos = origin;
  window->DC.CursorMaxPos = origin;
  window->DC.IdealMaxPos = origin;
  // Otherwise the height and baseline of the line begun before the region would carry over into
  // its first line.
  window->DC.CurrLineSize = ImVec2(0.0f, 0.0f);
  window->DC.PrevLineSize = ImVec2(0.0f, 0.0f);
  // ImGui adds indent and column offset to the window's x at each new line, so leftovers would
  // shift the body's second and later lines to the right.
  window->DC.Indent = ImVec1(0.0f);
  window->DC.ColumnsOffset = ImVec1(0.0f);
  window->DC.GroupOffset = ImVec1(0.0f);
  // Alignment inside the body is computed from the content region, which must therefore be the
  // region's size and not the window's.
  const ImRect content(origin, Add(origin, size));
  window->ContentRegionRect = content;
  window->WorkRect = content;
  detail::ItemGroup(body);
}

// A text in a font, colour and letter spacing, placed inside a box by the alignment (fractions of
// the free space).
struct BoxedTextDescriptor {
  // A view: the characters must stay alive until BoxedText returns.
  std::string_view text{};
  FontDescription font{};
  // Left unset, it is passed on as 0.
  std::optional<float> letterSpacing{};
  ImU32 color = 0;
  // In the window's local cursor coordinates, so the default (0, 0) is the corner of a positioned
  // or child region.
  ImVec2 boxPosition{};
  ImVec2 boxSize{};
  ImVec2 alignment{};
  // At 0 or below, the text is neither wrapped nor limited in width.
  float wrapWidth = 0.0f;
  // Default: the text.
  std::optional<std::string_view> elementName{};
};

// Measures the text, then sets the cursor so that the free space is split by the alignment. A text
// 24 px high in a 34 px box at 0.5 starts 5 px down. One that is higher than its box gets a
// negative offset: 44 px in 38 px starts 3 px above it.
void BoxedText(const BoxedTextDescriptor& d) {
  // An empty text would be an item without an id of its own.
  if (d.text.empty()) return;
  // Font and spacing are set before measuring because the measurement uses the current ones, and
  // they stay set for the drawing.
  ScopedFont font(d.font);
  const float no_spacing = 0.0f;
  ScopedLetterSpacing spacing(d.letterSpacing ? *d.letterSpacing : no_spacing);
  const ImVec2 measured =
      d.wrapWidth > 0.0f ? CalcWrappedTextSize(d.text, d.wrapWidth) : CalcTextSize(d.text);
  const ImVec2 at(d.boxPosition.x + (d.boxSize.x - measured.x) * d.alignment.x,
                  d.boxPosition.y + (d.boxSize.y - measured.y) * d.alignment.y);
  // Popped below with no return in between; ImGui's style stack has to be balanced.
  ImGui::PushStyleColor(ImGuiCol_Text, d.color);
  {
    ScopedCursorPos cursor(at);
    Text({.text = d.text,
          .wrapWidth = d.wrapWidth,
          .maxWidth = d.wrapWidth > 0.0f ? std::optional<float>(d.wrapWidth) : std::nullopt,
          .elementName = d.elementName});
  }
  ImGui::PopStyleColor();
}

// A feature card's text: its font, the width it wraps at, the region that holds two lines and
// the least room above and below a longer text.
constexpr float kFeatureWrapWidth = 221.0f;
// One pixel less than the wrap width, which does not move the text because it is aligned to the
// left.
constexpr float kFeatureTextWidth = 220.0f;
constexpr float kFeatureTextHeight = 38.0f;
// Counted twice in the card's height: two lines filling 38 px need a card of at least 54 px.
constexpr float kFeatureTextMargin = 8.0f;

// Serves both the card's height and its drawing, which keeps the two in step. An empty text counts
// as no height, so the least height or the bare margins decide.
ImVec2 FeatureTextSize(std::string_view text) {
  if (text.empty()) return ImVec2(0.0f, 0.0f);
  ScopedFont font(FeatureCardFont());
  ScopedLetterSpacing spacing(kCardLetterSpacing);
  return CalcWrappedTextSize(text, kFeatureWrapWidth);
}

// An install-type card's texts: their column (from 24 px in to 4 px before the icon's box, which
// ends 21 px before the card's edge), fonts and least heights (one line of the primary text, two
// of the secondary), the room above, between and below them.
constexpr float kTypeTextWidth = 276.0f - 21.0f - 60.0f - 4.0f - 24.0f;
constexpr float kTypePrimaryHeight = 24.0f;
constexpr float kTypeSecondaryHeight = 38.0f;
constexpr float kTypeTextTop = 18.0f;
constexpr float kTypeTextGap = 4.0f;
constexpr float kTypeTextBottom = 18.0f;
constexpr FontDescription kTypePrimaryFont{"Inter", 16, 400, 1.0f};
constexpr FontDescription kTypeSecondaryFont{"Inter", 14, 400, 1.0f};

// Whole pixels, since the least heights are whole and measured ones are rounded up; the rounding
// in AlignedBlockRegion therefore changes nothing.
struct TypeCardTexts {
  float primary;
  float secondary;
};

// The heights the texts take wrapped in their column, at least their least heights.
TypeCardTexts MeasureTypeCardTexts(const InstallTypeCardContent& content) {
  // An empty text still takes its least height, so the layout is the same with or without it. In
  // the 167 px column, a secondary text measuring 50.4 px takes 51, and one of 17 px takes 38.
  const auto height = [](std::string_view text, const FontDescription& font, float least) {
    if (text.empty()) return least;
    return std::max(least, std::ceil(CalcTextSizeWithFontScaled(text, font, kCardLetterSpacing,
                                                                 kTypeTextWidth)
                                         .y));
  };
  return {height(content.primaryText, kTypePrimaryFont, kTypePrimaryHeight),
          height(content.secondaryText, kTypeSecondaryFont, kTypeSecondaryHeight)};
}

// These regions lie on top of the card's button. Without NoMouseInputs they would become the
// hovered window and the button would get neither hover nor clicks.
constexpr ImGuiWindowFlags kBlockFlags =
    ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse |
    ImGuiWindowFlags_NoMouseInputs | ImGuiWindowFlags_NoNavInputs | ImGuiWindowFlags_NoNavFocus;

// A child region of the text block placed at (region maximum − size) × alignment.
void AlignedBlockRegion(std::string_view name, ImVec2 size, ImVec2 alignment, Body body) {
  // Rounded before the position is computed, so that the region ends exactly at the edge it is
  // aligned to.
  const ImVec2 rounded(std::ceil(size.x), std::ceil(size.y));
  const ImVec2 max = ImGui::GetContentRegionMax();
  // In a 167 × 66 content region, a 167 × 38 block aligned at (0.5, 1) lands at (0, 28).
  const ImVec2 at((max.x - rounded.x) * alignment.x, (max.y - rounded.y) * alignment.y);
  ScopedCursorPos cursor(at);
  Element* element = nullptr;
  ScopedElement scope(name, &element);
  detail::LayoutItem(detail::kNestedSkipping,
                     [&] { ChildRegion(name, rounded, kBlockFlags, element, body); });
}

}  // namespace

// Leaves the cursor where it was before the call.
void PositionedRegion(ImVec2 position, ImVec2 size, Body body) {
  RunPositioned(position, size, body);
}

// The cursor moves before the layout is saved, so it is left at the position afterwards.
void PositionedRegionAt(ImVec2 position, ImVec2 size, Body body) {
  ImGui::SetCursorPos(position);
  RunPositioned(position, size, body);
}

// On the first frame nothing is remembered and the hit area is empty; the body is drawn and
// measured, its size stored and a redraw requested, and the next frame has the right area. After a
// change of content the hit area is likewise one frame behind.
void AutoSizeButton(const AutoSizeButtonDescriptor& d, AutoSizeButtonBody body) {
  ScopedCursorPos outer_cursor(d.position);
  ScopedElement outer(d.elementName, d.elementSlot);
  detail::ItemGroup([&] {
    // The element that carries the size from frame to frame, apart from the button's own state.
    Element* memory = nullptr;
    ScopedElement memory_scope("AutoSizeButton", &memory);
    detail::ItemGroup([&] {
      ImVec2 remembered(0.0f, 0.0f);
      if (memory != nullptr) {
        const ElementState& state = ControlStateMap::TryEmplace(*memory);
        if (state.size) remembered = *state.size;
      }
      // Used both as the ImGui id and as the element's name, so it has to outlive the nested
      // bodies below.
      std::string label(d.name);
      label += "Button";
      // Declared out here so that the result found in the innermost body can be acted on after the
      // button is finished.
      bool clicked = false;
      int interaction = kInteractionNone;
      // The name is opened again here and once more below, so the path runs name,
      // "AutoSizeButton", name, name, label. Only the outermost element fills d.elementSlot.
      ScopedElement second(d.elementName);
      ScopedCursorPos second_cursor(d.position);
      detail::ItemGroup([&] {
        ScopedElement third(d.elementName);
        ScopedCursorPos third_cursor(d.position);
        detail::ItemGroup([&] {
          // Taken from the ID stack as it is before Button runs. Two buttons of the same name in
          // one ID scope would share this id and react together.
          const ImGuiID id = ImGui::GetID(label.data(), label.data() + label.size());
          Element* button_element = nullptr;
          ScopedElement button_scope(label, &button_element);
          Button({.label = label, .size = remembered, .position = d.position}, [&] {
            ImGuiContext& g = *ImGui::GetCurrentContext();
            const ImVec2 local = ImGui::GetCursorPos();
            const ImVec2 min = Add(detail::ContentStart(), local);
            const ImRect rect(min, Add(min, remembered));
            const ImGuiButtonFlags flags = (g.CurrentItemFlags & ImGuiItemFlags_ButtonRepeat) != 0
                                               ? ImGuiButtonFlags_Repeat
                                               : 0;
            bool hovered = false;
            bool held = false;
            // Runs before the body, which needs this frame's interaction to choose its colours;
            // hence it can only test against the remembered size.
            const bool pressed = ImGui::ButtonBehavior(rect, id, &hovered, &held, flags);
            // A keyboard click counts when Enter is released while this button has the navigation
            // focus in the current window.
            clicked = pressed || (g.NavId == id && g.NavWindow == g.CurrentWindow &&
                                  ImGui::IsKeyReleased(ImGui::GetKeyIndex(ImGuiKey_Enter)));
            // Held is tested first, because a button being pressed is usually hovered too.
            interaction = held      ? kInteractionHeld
                          : hovered ? kInteractionHovered
                                    : kInteractionNone;
            if (button_element != nullptr) {
              ElementState& state = ControlStateMap::TryEmplace(*button_element);
              state.itemId = id;
              state.state = kControlNormal;
              state.localPosition = local;
              state.globalPosition = ImGui::GetCursorScreenPos();
              state.size = remembered;
              state.SetText("");
            }
            const AutoSizeButtonStyle style{d.borderThickness, d.background, d.pressedBackground,
                                            d.hoverBackground};
            // Filled while the body runs, so the comparison below must come after the measured
            // container.
            ImVec2 measured(0.0f, 0.0f);
            Container({.nested = true, .position = local}, [&] {
              MeasuredContainer({.position = local, .size = &measured},
                                [&] { body(style, kControlNormal, interaction); });
              // With nowhere to keep the size, the remembered one would stay zero and every frame
              // would request another redraw.
              if (memory == nullptr) return;
              // Differences below one pixel are ignored, so fractional measurements do not cause
              // endless redraws: 84.4 against a stored 84 is kept, 90 is stored. The redraw flag
              // is written through the top of the stack, so a caller must have put a valid pointer
              // there.
              if (std::fabs(measured.x - remembered.x) >= 1.0f ||
                  std::fabs(measured.y - remembered.y) >= 1.0f) {
                *ContextStack<NeedRedrawOut>::Top() = true;
                ControlStateMap::TryEmplace(*memory).size = measured;
              }
            });
          });
        });
      });
      // Called only once the button's elements and body are closed, so a callback that changes
      // state cannot affect a half-drawn button.
      if (clicked) d.onClick();
      if (interaction != kInteractionNone) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    });
  });
}

// The size comes from a theme entry, so changing "icon-size_s" also changes where the text wraps
// and how high the card gets.
FontDescription FeatureCardFont() {
  return ThemeRef::Current().GetFont("font-family", "icon-size_s", "font-weight_regular");
}

// With a least height of 56, a 38 px text needs 54 and gets 56; a 57 px text gets 73.
float FeatureCardHeight(std::string_view text, float least) {
  return std::max(least, FeatureTextSize(text).y + 2.0f * kFeatureTextMargin);
}

// Draws at the given size and does not grow on its own: a longer text fits only if the caller took
// the height from FeatureCardHeight.
void FeatureCard(const FeatureCardDescriptor& d) {
  const ThemeRef theme = ThemeRef::Current();
  const float offset = theme.GetOffset("offset_s");
  const ImVec2 position = d.position;
  const ImVec2 size = d.size;
  ScopedCursorPos cursor(position);
  detail::ItemGroup([&] {
    Panel({.name = d.name,
           .size = size,
           .position = position,
           .rounding = theme.GetSize("border-radius_m"),
           .fillColor = ParseHexColor("#FFFFFF", 30)},
          [&] {
            if (Element* card = CurrentElement()) {
              ElementState& state = ControlStateMap::TryEmplace(*card);
              state.localPosition = position;
              state.globalPosition = Add(detail::ContentStart(), position);
              state.size = size;
              state.state = kControlNormal;
              state.SetText(d.text);
            }
            // Centred by height through its position, 19 px down in a 72 px card; the glyph itself
            // starts at the box's top left corner.
            const ImVec2 kIconBox{32.0f, 34.0f};
            BoxedText(
                {.text = d.icon,
                 .font = theme.GetFont("icon_font-family", "icon-size_l", "font-weight_regular"),
                 .color = theme.GetTextColor("link_text-color"),
                 .boxPosition = ImVec2(position.x + offset, position.y + (size.y - kIconBox.y) / 2),
                 .boxSize = kIconBox});
            // Two lines fit the region; a longer text makes it (and the card) taller.
            const ImVec2 region(kFeatureTextWidth,
                                std::max(kFeatureTextHeight, FeatureTextSize(d.text).y));
            // The offset is applied on both sides of the icon box. In a 56 px card, a 38 px region
            // starts 9 px down.
            const ImVec2 text_at(position.x + offset + kIconBox.x + offset,
                                 position.y + (size.y - region.y) / 2);
            // The region's corner is now the window's origin, so the text's box stays at (0, 0)
            // and must not add the card's position again.
            PositionedRegion(text_at, region, [&] {
              BoxedText({.text = d.text,
                         .font = FeatureCardFont(),
                         .letterSpacing = kCardLetterSpacing,
                         .color = theme.GetTextColor("text-color"),
                         .boxSize = region,
                         .alignment = ImVec2(0.0f, 0.5f),
                         .wrapWidth = kFeatureWrapWidth});
            });
          });
  });
}

// Two texts at their least heights need 18 + 24 + 4 + 38 + 18 = 102 px; a secondary text of 57 px
// raises that to 121.
float InstallTypeCardHeight(const InstallTypeCardContent& content, float least) {
  const TypeCardTexts texts = MeasureTypeCardTexts(content);
  return std::max(least, kTypeTextTop + texts.primary + kTypeTextGap + texts.secondary +
                             kTypeTextBottom);
}

// The whole card is the body of an AutoSizeButton, so the panel, marker, texts and icon share one
// click area. Whether it is selected comes from the caller on each call; a click only runs
// d.onClick.
void InstallTypeCard(const InstallTypeCardDescriptor& d) {
  const ThemeRef theme = ThemeRef::Current();
  // Read once, before the button moves the cursor, and used for every part that is placed in the
  // window's coordinates.
  const ImVec2 p = ImGui::GetCursorPos();
  const ImU32 idle =
      theme.GetBackgroundColor(d.selected ? "translucent_active_background-color_light"
                                          : "translucent_background-color_light");
  const ImU32 hover = theme.GetBackgroundColor("translucent_hover_background-color_light");
  // Filled by AutoSizeButton when it opens its outer element, which happens before the body reads
  // it through the reference.
  Element* card = nullptr;
  AutoSizeButton(
      {.borderThickness = 0.0f,
       .background = idle,
       .hoverBackground = hover,
       .pressedBackground = hover,
       .position = p,
       .name = d.name,
       .onClick = d.onClick,
       .elementName = d.name,
       .elementSlot = &card},
      [&](const AutoSizeButtonStyle& style, std::int32_t, int interaction) {
        if (card != nullptr) {
          ElementState& state = ControlStateMap::TryEmplace(*card);
          state.itemId = ImGui::GetItemID();
          state.state = kControlNormal;
          state.checked = d.selected;
        }
        const ImU32 fill = interaction == kInteractionHeld      ? style.pressedBackground
                           : interaction == kInteractionHovered ? style.hoverBackground
                                                                : style.background;
        Panel({.size = d.size,
               .position = p,
               .borderThickness = style.borderThickness,
               .rounding = 12.0f,
               .borderColor = ImU32{kMissingColor},
               .fillColor = fill},
              {});
        // The marker stands beside the primary text's first line: 18 and 24 repeat kTypeTextTop
        // and kTypePrimaryHeight and have to follow them.
        if (d.selected) {
          Panel({.size = ImVec2(4.0f, 24.0f),
                 .position = ImVec2(p.x, p.y + 18.0f),
                 .rounding = 4.0f,
                 .fillColor = theme.GetColor("marker-color")},
                {});
        }
        std::string block_name(d.name);
        block_name += "Block";
        ScopedCursorPos block_cursor(p);
        Element* block = nullptr;
        ScopedElement block_scope(block_name, &block);
        detail::LayoutItem(detail::kNestedSkipping, [&] {
          ChildRegion(block_name, d.size, kBlockFlags, block, [&] {
            // The same measurement InstallTypeCardHeight makes, so a card of that height leaves
            // exactly the bottom room free.
            const TypeCardTexts texts = MeasureTypeCardTexts(d.content);
            // As high as both texts plus the gap: the primary is aligned to the top and the
            // secondary to the bottom, which leaves the 4 px between them.
            Stack({.name = "TextBlockSize",
                   .size = ImVec2(kTypeTextWidth, texts.primary + kTypeTextGap + texts.secondary),
                   .position = ImVec2(24.0f, kTypeTextTop),
                   .flags = kBlockFlags},
                  [&] {
                    AlignedBlockRegion("PrimaryTextContainerSize",
                                       ImVec2(kTypeTextWidth, texts.primary), ImVec2(0.5f, 0.0f),
                                       [&] {
                                         BoxedText({.text = d.content.primaryText,
                                                    .font = kTypePrimaryFont,
                                                    .letterSpacing = kCardLetterSpacing,
                                                    .color = theme.GetTextColor("text-color"),
                                                    .boxSize = ImVec2(kTypeTextWidth, texts.primary),
                                                    .alignment = ImVec2(0.0f, 0.5f),
                                                    .wrapWidth = kTypeTextWidth,
                                                    .elementName = "Text"});
                                       });
                    AlignedBlockRegion(
                        "SecondaryTextContainerSize", ImVec2(kTypeTextWidth, texts.secondary),
                        ImVec2(0.5f, 1.0f), [&] {
                          // No alignment is given, so a single line stays at the top of its
                          // two-line area, next to the primary text.
                          BoxedText({.text = d.content.secondaryText,
                                     .font = kTypeSecondaryFont,
                                     .letterSpacing = kCardLetterSpacing,
                                     .color = theme.GetTextColor("unaccented_text-color"),
                                     .boxSize = ImVec2(kTypeTextWidth, texts.secondary),
                                     .wrapWidth = kTypeTextWidth,
                                     .elementName = "Text"});
                        });
                  });
            // Placed in the card's region, outside the text stack. With a 276 px card and a 60 px
            // box it starts at x 195, 4 px after the column's end at 24 + 167 = 191. The column's
            // width is a constant, so other sizes change that distance.
            BoxedText({.text = d.content.icon,
                       .font = {"SVG_ICONS", 72, 400, 1.0f},
                       .color = theme.GetIconColor("secondary_icon-color"),
                       .boxPosition =
                           ImVec2(d.size.x - 21.0f - d.iconBox.x, (d.size.y - d.iconBox.y) / 2),
                       .boxSize = d.iconBox,
                       .alignment = ImVec2(0.0f, 0.5f),
                       .elementName = "Caller"});
          });
        });
      });
}

}  // namespace quor::appcore::ui
