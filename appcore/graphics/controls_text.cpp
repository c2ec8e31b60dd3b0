// Texts, callouts and hexadecimal colours.
#include "appcore/graphics/controls_text.h"

#include <imgui_internal.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include "appcore/graphics/controls_detail.h"
#include "appcore/graphics/controls_state.h"
#include "appcore/graphics/element_scope.h"
#include "appcore/graphics/layout.h"
#include "appcore/graphics/scoped_font.h"
#include "appcore/graphics/shaped_text.h"
#include "appcore/graphics/shapes.h"

namespace quor::appcore::ui {

namespace {

using detail::Add;

// Gives −1 for any character that is not a hexadecimal digit, which ParseHexColor turns into its
// exception.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

[[noreturn]] void ThrowWrongInput() { throw std::invalid_argument("Wrong input"); }

// Pops in its destructor. ImGui's colour stack is last in, first out, so several of these in one
// block unwind correctly by C++'s reverse order of destruction.
class StyleColorScope {
 public:
  StyleColorScope(ImGuiCol index, ImU32 color) { ImGui::PushStyleColor(index, color); }
  StyleColorScope(const StyleColorScope&) = delete;
  StyleColorScope& operator=(const StyleColorScope&) = delete;
  ~StyleColorScope() { ImGui::PopStyleColor(); }
};

class StyleVarScope {
 public:
  StyleVarScope(ImGuiStyleVar index, float value) { ImGui::PushStyleVar(index, value); }
  StyleVarScope(const StyleVarScope&) = delete;
  StyleVarScope& operator=(const StyleVarScope&) = delete;
  ~StyleVarScope() { ImGui::PopStyleVar(); }
};

// Lifts clipping for the scope when on. The false argument replaces the current clip rectangle
// instead of intersecting with it, which is what lets content reach past its window; the flag is
// kept so that the pop matches the push.
class ClipRectScope {
 public:
  explicit ClipRectScope(bool on) : on_(on) {
    if (on_)
      ImGui::PushClipRect(ImVec2(-1000000.0f, -1000000.0f), ImVec2(1000000.0f, 1000000.0f), false);
  }
  ClipRectScope(const ClipRectScope&) = delete;
  ClipRectScope& operator=(const ClipRectScope&) = delete;
  ~ClipRectScope() {
    if (on_) ImGui::PopClipRect();
  }

 private:
  bool on_;
};

// Transparent black, what a cloud draws where it must draw nothing.
ImU32 Transparent() { return ParseHexColor("#000000", 0); }

bool IsBelow(int direction) {
  return direction == kCloudBelowRight || direction == kCloudBelowLeft;
}
bool IsAbove(int direction) {
  return direction == kCloudAboveRight || direction == kCloudAboveLeft;
}
bool ExtendsLeft(int direction) {
  return direction == kCloudBelowLeft || direction == kCloudAboveLeft;
}

// Where the glyph quads appended from the vertex on lie, and the clip rectangle they meet (the
// text's own within the draw list's), for the UI tests; nothing for a text that drew no glyph.
void RecordInk(const ImDrawList& list, int first_vertex, const ImVec4& text_clip,
               ElementState& state) {
  // No new vertices were added. The fields are reset because the record outlives the frame and
  // would otherwise keep the box of an earlier drawing.
  if (list.VtxBuffer.Size <= first_vertex) {
    state.ink.reset();
    state.inkClip.reset();
    return;
  }
  // Starts as an inverted box, so the first vertex sets all four sides and later ones can just
  // widen it.
  ImVec4 ink(FLT_MAX, FLT_MAX, -FLT_MAX, -FLT_MAX);
  for (int i = first_vertex; i < list.VtxBuffer.Size; ++i) {
    const ImVec2 at = list.VtxBuffer[i].pos;
    ink = ImVec4(std::min(ink.x, at.x), std::min(ink.y, at.y), std::max(ink.z, at.x),
                 std::max(ink.w, at.y));
  }
  const ImVec4 outer = list._ClipRectStack.Size > 0 ? list._ClipRectStack.back() : text_clip;
  state.ink = ink;
  state.inkClip = ImVec4(std::max(outer.x, text_clip.x), std::max(outer.y, text_clip.y),
                         std::min(outer.z, text_clip.z), std::min(outer.w, text_clip.w));
}

// "…" where the current font has it, else three dots: a missing glyph would draw the fallback.
std::string_view DefaultEllipsis() {
  const ImFont* font = ImGui::GetFont();
  return font != nullptr && font->FindGlyphNoFallback(0x2026) != nullptr ? "\u2026" : "...";
}

// The longest start of a one-line text, in whole characters and without the blanks it ends with,
// that is at most `width` wide in the current font; empty when not even one character is.
std::string_view StartThatFits(std::string_view text, float width) {
  // The ends of the whole-character starts, shortest first; their widths grow with them.
  std::vector<std::size_t> ends;
  // A byte of the form 10xxxxxx continues a UTF-8 character, so a cut is allowed only before a
  // byte that is not one, or at the end. For "aж", bytes 61 D0 B6, the ends are 1 and 3.
  for (std::size_t at = 1; at <= text.size(); ++at) {
    if (at == text.size() || (static_cast<unsigned char>(text[at]) & 0xC0) != 0x80) {
      ends.push_back(at);
    }
  }
  std::size_t fitting = 0;  // how many of `ends` fit
  std::size_t low = 0;
  std::size_t high = ends.size();
  // Binary search for the last end that fits, so a line of 100 characters takes about 7
  // measurements instead of up to 100. It relies on the widths growing with the ends. When even
  // the first end is too wide, `fitting` stays 0 and the result is empty, as it is for a negative
  // width.
  while (low < high) {
    const std::size_t middle = low + (high - low) / 2;
    if (CalcTextSize(text.substr(0, ends[middle])).x <= width) {
      fitting = middle + 1;
      low = middle + 1;
    } else {
      high = middle;
    }
  }
  std::string_view start = text.substr(0, fitting == 0 ? 0 : ends[fitting - 1]);
  while (!start.empty() && start.back() == ' ') start.remove_suffix(1);
  return start;
}

}  // namespace

// A text that fits comes back unchanged. Otherwise the ellipsis width is set aside first: for a
// width of 100 and an ellipsis of 12, the start may take 88. If the ellipsis alone is wider than
// the width, the start is empty and the ellipsis is returned by itself.
std::string CutToWidth(std::string_view text, float width) {
  if (CalcTextSize(text).x <= width) return std::string(text);
  const std::string_view ellipsis = DefaultEllipsis();
  std::string cut(StartThatFits(text, width - CalcTextSize(ellipsis).x));
  cut += ellipsis;
  return cut;
}

// Accepts exactly "#" and six digits in either case, and throws on anything else. Red goes into
// the lowest byte, as in ImGui's default colour layout: "#FF8000" gives the channels 255, 128 and
// 0.
ImU32 ParseHexColor(std::string_view text, std::uint32_t alpha_percent) {
  if (text.size() != 7 || text[0] != '#') ThrowWrongInput();
  ImU32 channels[3] = {};
  for (int i = 0; i < 3; ++i) {
    const int high = HexDigit(text[1 + 2 * i]);
    const int low = HexDigit(text[2 + 2 * i]);
    if (high < 0 || low < 0) ThrowWrongInput();
    channels[i] = static_cast<ImU32>(high * 16 + low);
  }
  // The percentage is cut, not rounded: 100 gives 255, and 50 gives 127 from 127.5.
  const auto alpha = static_cast<ImU32>(static_cast<float>(alpha_percent) * 255.0f / 100.0f);
  return channels[0] | channels[1] << 8 | channels[2] << 16 | alpha << 24;
}

// Measures and shortens first, then places the item, and draws inside a Button so that the text
// gets hover and click handling. The order matters: the position needs the item's size, and the
// drawing lambda uses the shortened text and width by reference.
void Text(const TextDescriptor& d, Body body) {
  const ImVec2 measured = CalcWrappedTextSize(d.text, d.wrapWidth);
  const float max_width = d.maxWidth.value_or(ImGui::GetContentRegionAvail().x);
  const bool fits = measured.x <= max_width;
  float drawn_width = std::min(measured.x, max_width);
  const ImVec2 clamped(drawn_width, measured.y);
  // A wrapped text reports its full measured width even beyond the maximum, while an unwrapped one
  // reports the width limited to it.
  if (d.size != nullptr) *d.size = d.wrapWidth > 0.0f ? measured : clamped;
  if (d.truncated != nullptr) *d.truncated = !fits;
  const std::string_view ellipsis = d.ellipsis.value_or(DefaultEllipsis());
  // A cut line ends with the ellipsis right after the characters shown; a text of several lines
  // is clipped before it.
  std::string_view shown = d.text;
  if (!fits) {
    // With 120 available and an ellipsis of 12, the text has 108. If the longest start that fits
    // is 104 wide, drawn_width becomes 104 and the ellipsis stands right behind it instead of
    // after a gap of 4.
    const float room = drawn_width - CalcTextSize(ellipsis).x;
    if (d.wrapWidth <= 0.0f && d.text.find('\n') == std::string_view::npos) {
      shown = StartThatFits(d.text, room);
      drawn_width = CalcTextSize(shown).x;
    } else {
      drawn_width = room;
    }
  }

  // `clamped` was taken before the cut, so the item keeps the available width even where the
  // shortened text is narrower.
  const ImVec2 item = d.itemSize.value_or(clamped);
  const ImVec2 a = d.alignment.value_or(ImVec2(0.0f, 0.0f));
  const ImVec2 cursor = ImGui::GetCursorPos();
  const ImVec2 max = ImGui::GetContentRegionMax();
  // Blends between the cursor and the far edge: factor 0 stays at the cursor, 1 ends at the
  // region's maximum. With the cursor at 20, a maximum of 400, an item of 100 and a factor of 0.5,
  // x is 10 + 150 = 160.
  const ImVec2 position(cursor.x * (1.0f - a.x) + a.x * (max.x - item.x),
                        cursor.y * (1.0f - a.y) + a.y * (max.y - item.y));
  const std::string_view name = d.elementName.value_or(d.text);

  ScopedCursorPos at(position);
  Element* element = nullptr;
  ScopedElement scope(name, &element);
  // An empty label's id would be the window's own, which the library refuses (it aborts): an
  // empty text (an untranslated title, an empty changelog) is a hidden label instead.
  Button({.label = d.text.empty() ? std::string_view("##text") : d.text,
          .size = item,
          .position = position,
          .itemFlags = d.itemFlags,
          .padding = d.padding,
          .explicitId = d.explicitId,
          .onHover = d.onHover,
          .onLeave = d.onLeave,
          .onClick = d.onClick,
          .hoverFlags = d.hoverFlags},
         [&] {
           ImGuiWindow* window = ImGui::GetCurrentWindow();
           // The position is window-local while the draw list works in screen coordinates, hence
           // the added content start.
           const ImVec2 screen = Add(position, detail::ContentStart());
           // Cut to whole pixels toward zero, as the library's clip rectangles are.
           const ImVec4 clip(std::trunc(screen.x), std::trunc(screen.y),
                             std::trunc(screen.x + drawn_width + 0.5f),
                             std::trunc(screen.y + measured.y + 0.5f));
           const ImU32 colour = ImGui::GetColorU32(ImGuiCol_Text);
           ImFont* font = ImGui::GetFont();
           const float font_size = ImGui::GetFontSize();
           // Taken before anything is drawn: RecordInk treats the vertices from this index on as
           // this text's glyphs, so other drawing must not come between here and that call.
           const int first_vertex = window->DrawList->VtxBuffer.Size;
           RenderText(font, window->DrawList, font_size, screen, colour, clip, shown.data(),
                      shown.data() + shown.size(), d.wrapWidth, false);
           if (!fits) {
             // Drawn by a separate call without the text's clip, because it begins where that clip
             // ends and would be cut away with it.
             AddText(window->DrawList, font, font_size, ImVec2(screen.x + drawn_width, screen.y),
                     colour, ellipsis.data(), ellipsis.data() + ellipsis.size());
           }
           if (element != nullptr) {
             ElementState& state = ControlStateMap::TryEmplace(*element);
             state.itemId = ImGui::GetItemID();
             state.state = LastItemState();
             state.globalPosition = ImGui::GetCursorScreenPos();
             state.localPosition = position;
             state.size = item;
             state.SetText(name);
             // Comes after both the text and the ellipsis, so the box covers the two, and before
             // the underline, whose vertices are not glyphs.
             RecordInk(*window->DrawList, first_vertex, clip, state);
           }
           if (d.underline && d.underline->thickness > 0.0f) {
             // Under the last line itself, not under the room its descenders take.
             const float lines = measured.y - DescentBelowLastLine(font, font_size);
             const ImVec2 here = ImGui::GetCursorPos();
             const ImVec2 start(std::floor(here.x + d.underline->offset.x),
                                std::floor(here.y + lines + d.underline->offset.y));
             // Puts the cursor back after the rule, so that the body starts from the same place
             // with or without an underline.
             ScopedCursorPos keep(here);
             Rule({.position = start,
                   .size = ImVec2(item.x + d.underline->extraLength, 0.0f),
                   .color = d.underlineColor,
                   .thickness = d.underline->thickness});
           }
           body();
         });
}

// Works out where the bubble and its tip go without drawing anything. The bubble is placed by
// direction, then flipped and shifted to stay in the bounds, and the tip is derived last because
// it depends on the final direction and position.
CloudPlacement PlaceCloud(const CloudDescriptor& d, ImVec2 anchor) {
  CloudPlacement placed;
  int direction = d.direction;
  ImVec2 position = anchor;
  const ImVec2 size = d.size;
  if (ExtendsLeft(direction)) position.x -= size.x;
  if (IsBelow(direction)) position.y = anchor.y + d.gapBelow;
  if (IsAbove(direction)) position.y = anchor.y - size.y - d.gapAbove;
  float tip_offset = d.tipOffset;
  if (d.bounds) {
    const CloudBounds& b = *d.bounds;
    // Flips upward when the lower edge leaves the bounds: an anchor at 500, a gap of 8 and a
    // height of 100 end at 608, too low for a bound of 580. The step of 2 relies on each below
    // value lying two under the above value of the same side.
    if (IsBelow(direction) && position.y + size.y > b.y1) {
      direction += 2;
      position.y = anchor.y - size.y - d.gapAbove;
    }
    // Also runs on a bubble the test before has just flipped, so one that fits neither way ends
    // below the anchor. Swapping the two tests would leave it above instead.
    if (IsAbove(direction) && position.y < b.y0) {
      direction -= 2;
      position.y = anchor.y + d.gapBelow;
    }
    // The whole bubble stays inside; the tip keeps pointing where it did.
    const float x = std::clamp(position.x, b.x0, std::max(b.x0, b.x1 - size.x));
    const float moved = x - position.x;
    // Undoes the shift for the tip. If the bubble moves 50 to the left, a tip counted from the
    // left edge gets 50 more offset and one counted from the right edge 50 less, and both keep
    // their place on screen.
    tip_offset += ExtendsLeft(direction) ? moved : -moved;
    position.x = x;
  }
  placed.direction = direction;
  placed.position = position;
  // For a direction outside the four, the tip fields stay as constructed; Cloud skips the tip when
  // its width is not above zero.
  if (direction < kCloudBelowRight || direction > kCloudAboveLeft) return placed;

  // A gradient bubble is drawn without a border, so its tip must not reserve room for one.
  const float border = d.gradient ? 0.0f : d.borderSize;
  const ImVec2 tip(d.tipSize.x + border, d.tipSize.y + border);
  const float right = position.x + size.x;
  float x = ExtendsLeft(direction) ? right - tip.x - tip_offset : position.x + tip_offset;
  // Keeps the tip on the straight part of the edge, clear of the rounded corners. On a bubble too
  // narrow for both limits the second one wins, so the tip holds to the right-hand limit.
  x = std::max(x, position.x + d.rounding);
  x = std::min(x, right - d.rounding - tip.x);
  // Pushes the tip into the bubble far enough to cover the border where they meet: 1 for borders
  // of 0 and 1, 2 for a border of 2.
  const float overlap = std::ceil(border / 2.0f + 0.5f);
  const float y = IsBelow(direction) ? position.y - tip.y + overlap : position.y + size.y - overlap;
  placed.tipPosition = ImVec2(x, y);
  placed.tipSize = tip;
  return placed;
}

// Draws the bubble first and the tip afterwards as a separate stack, since the tip lies outside
// the bubble's rectangle and its window would clip it. The body runs inside the padded inner
// region.
void Cloud(const CloudDescriptor& d, Body body) {
  const CloudPlacement placed = PlaceCloud(d, ImGui::GetCursorPos());
  ImU32 border_colour = d.borderColor;
  ImU32 background = d.backgroundColor;
  float border = d.borderSize;
  if (d.gradient) {
    // The child window's own fill and border are switched off here; with a gradient, the frames
    // drawn inside supply the fill.
    border_colour = background = Transparent();
    border = 0.0f;
  }
  {
    // These scopes end with the block, before the tip is drawn, so the rounding and border of the
    // bubble do not reach the tip's window.
    StyleVarScope rounding(ImGuiStyleVar_ChildRounding, d.rounding);
    StyleVarScope border_size(ImGuiStyleVar_ChildBorderSize, border);
    StyleColorScope border_scope(ImGuiCol_Border, border_colour);
    StyleColorScope background_scope(ImGuiCol_ChildBg, background);
    ScopedCursorPos at(placed.position);
    StackContent(d.name, d.size, d.windowFlags, [&] {
      if (d.gradient) {
        // The gradient is a tint over the cloud's own opaque fill: what lies under the cloud never
        // shows through it.
        Frame({.position = ImVec2(0.0f, 0.0f),
               .size = d.size,
               .fillColor = d.backgroundColor,
               .rounding = d.rounding},
              {});
        // The white fill is only the gradient's canvas: a transparent one would add no vertices.
        // The end point of the bubble's height, so the fill ends in the end colour exactly.
        const ImVec2 end_point(std::tan(d.gradient->angle) * d.size.y, d.size.y);
        GradientBlock({.startColor = d.gradient->startColor,
                       .endColor = d.gradient->endColor,
                       .position = ImVec2(0.0f, 0.0f),
                       .endPoint = end_point},
                      [&] {
                        Frame({.position = ImVec2(0.0f, 0.0f),
                               .size = d.size,
                               .fillColor = IM_COL32_WHITE,
                               .rounding = d.rounding},
                              {});
                      });
      }
      const ImVec2 inner(d.size.x - d.padding.left - d.padding.right,
                         d.size.y - d.padding.top - d.padding.bottom);
      ScopedCursorPos inside(ImVec2(d.padding.left, d.padding.top));
      // Needed because the inner region takes its fill and border from the same style colours as
      // the bubble; without transparentContent it repeats them around the padded content.
      const ImU32 content_border = d.transparentContent ? Transparent() : border_colour;
      const ImU32 content_background = d.transparentContent ? Transparent() : background;
      StyleColorScope inner_border(ImGuiCol_Border, content_border);
      StyleColorScope inner_background(ImGuiCol_ChildBg, content_background);
      Region({d.name, inner}, [&] {
        // Opened inside the region, because the region's own window sets a clip rectangle that has
        // to be replaced after it begins.
        ClipRectScope unclipped(d.unclippedContent);
        body();
      });
    });
  }
  if (placed.tipSize.x <= 0.0f) return;

  const float w = placed.tipSize.x;
  const float h = placed.tipSize.y;
  // Points are local to the tip's box and run clockwise on screen in both cases, the winding
  // ImGui's anti-aliased convex fill expects. For a 16 × 8 tip with a border of 1, a bubble below
  // gives (0, 8.5), (8, 1), (16, 8.5) and one above (16, −1), (8, 7), (0, −1). The base reaches
  // slightly past the box on the bubble's side, which hides the seam.
  ImVec2 points[3];
  if (IsBelow(placed.direction)) {
    points[0] = ImVec2(0.0f, h + 0.5f);
    points[1] = ImVec2(w / 2.0f, border);
    points[2] = ImVec2(w, h + 0.5f);
  } else {
    points[0] = ImVec2(w, -border / 2.0f - 0.5f);
    points[1] = ImVec2(w / 2.0f, h - border);
    points[2] = ImVec2(0.0f, -border / 2.0f - 0.5f);
  }
  // With a gradient `background` has become transparent, so the tip takes a colour of its own.
  const ImU32 tip_fill = d.gradient ? d.gradient->tipColor : background;
  // Held in a local string because the descriptor takes a view, which must stay valid until Stack
  // returns.
  const std::string tip_name = std::string(d.name) + "Tip";
  StyleColorScope tip_border(ImGuiCol_Border, Transparent());
  StyleColorScope tip_background(ImGuiCol_ChildBg, Transparent());
  // The flags keep the tip out of mouse and keyboard navigation, so its rectangular window does
  // not take clicks meant for what lies around the triangle.
  Stack({.name = tip_name,
         .size = placed.tipSize,
         .position = placed.tipPosition,
         .flags = ImGuiWindowFlags_NoMouseInputs | ImGuiWindowFlags_NoNavInputs |
                  ImGuiWindowFlags_NoNavFocus},
        [&] {
          Polygon({.points = points,
                   .thickness = border,
                   .outlineColor = border_colour,
                   .fillColor = tip_fill});
        });
}

}  // namespace quor::appcore::ui
