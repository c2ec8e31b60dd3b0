// The pages' shared controls.
#include "installer/pages/page_controls.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>

#include "appcore/graphics/controls_text.h"
#include "appcore/graphics/element_scope.h"
#include "appcore/graphics/layout.h"
#include "appcore/graphics/scoped_font.h"
#include "appcore/graphics/shapes.h"
#include "appcore/graphics/theme.h"

namespace quor::appcore::ui {

namespace {

// Wraps the library's text, line, cloud and region controls into page controls that act as layout
// items. The functions stack up scope objects for cursor, font, spacing, colour and group, then
// call the library control or the caller's body; the scopes are undone in reverse, so their order
// of declaration is part of the behaviour. Theme text colours come from a key table indexed by the
// numeric value of TextColorKind, so its order must follow that enumeration.
constexpr std::string_view kTextKindKeys[] = {
    "text-color",           "contrast_text-color", "unaccented_text-color", "primary_text-color",
    "secondary_text-color", "label_text-color",    "link_text-color",       "disabled_text-color",
};

// The packed colour pushed as the slot's colour, through the library's float conversion.
class PageColorScope {
 public:
  PageColorScope(std::int32_t slot, ImU32 color) {
    ImGui::PushStyleColor(static_cast<ImGuiCol>(slot), ImGui::ColorConvertU32ToFloat4(color));
  }
  // Not copyable: a second destructor would pop a colour that was pushed only once.
  PageColorScope(const PageColorScope&) = delete;
  PageColorScope& operator=(const PageColorScope&) = delete;
  ~PageColorScope() { ImGui::PopStyleColor(); }
};

// One layout item inside a group: the container's separators before and after it.
class PageItemScope {
 public:
  // The separators run outside the group on both sides, so they are not counted in its extent. As
  // a member, item_ is destroyed only after the destructor's body, so it is still alive for the
  // trailing separators.
  PageItemScope() : item_(LayoutState::Get()) {
    item_.RunSeparatorsBefore();
    ImGui::BeginGroup();
  }
  PageItemScope(const PageItemScope&) = delete;
  PageItemScope& operator=(const PageItemScope&) = delete;
  ~PageItemScope() {
    ImGui::EndGroup();
    item_.RunSeparatorsAfter();
  }

 private:
  ItemScope item_;
};

}  // namespace

std::optional<ImU32> TextKindColor(TextColorKind kind) {
  const auto index = static_cast<std::int32_t>(kind);
  // Tested as a signed number, so both ends are covered: 0 to 7 have a key, while -1 or 8 gives
  // none.
  if (index < 0 || index >= static_cast<std::int32_t>(std::size(kTextKindKeys))) {
    return std::nullopt;
  }
  return ThemeRef::Current(1.0f).GetTextColor(kTextKindKeys[index]);
}

void ThemedText(const ThemedTextItemDescriptor& d) {
  const std::optional<ImU32> color = TextKindColor(d.kind);
  // Returns before the item scope opens, so an unknown kind takes no room and runs no separators.
  if (!color) return;
  PageItemScope item;
  PageColorScope colour(ImGuiCol_Text, *color);
  // Held in optionals so that a font or spacing set inside an if stays in force until the text is
  // drawn; when absent, the caller's current one applies.
  std::optional<ScopedFont> font;
  if (d.font) font.emplace(*d.font);
  std::optional<ScopedLetterSpacing> spacing;
  if (d.letterSpacing) spacing.emplace(*d.letterSpacing);
  if (d.position) ImGui::SetCursorPos(*d.position);
  Text({.text = d.text,
        .wrapWidth = d.wrapWidth,
        .maxWidth = d.maxWidth,
        .elementName = d.name,
        .itemSize = d.boxSize,
        .alignment = d.alignment});
}

void ShiftedThemedText(const ShiftedThemedTextDescriptor& d) {
  ScopedCursorShift first(d.shift);
  ScopedFont font(d.font);
  ScopedLetterSpacing spacing(d.letterSpacing);
  PageItemScope item;
  // Tested only after the first shift and the item have begun, so an unknown kind still yields an
  // empty item here, unlike in ThemedText.
  if (!TextKindColor(d.kind)) return;
  ScopedCursorShift second(d.shift);
  // Font and letter spacing are not passed on: ThemedText picks them up from the scopes above.
  ThemedText({.kind = d.kind,
              .text = d.text,
              .wrapWidth = d.wrapWidth,
              .maxWidth = d.maxWidth,
              .name = d.name});
}

void SpacedGroup(ImVec2 spacing, Body body) {
  // Declared before the item, so the spacing also covers the item's own separators, before and
  // after.
  ScopedSpacing spaced(spacing);
  PageItemScope item;
  body();
}

void AlignedClickableContainer(const AlignedClickableContainerDescriptor& d, Body body) {
  // Rounded before the placement, so the position is worked out from the size the region really
  // gets: a width of 560.2 becomes 561, and centred in 600 it starts at 19.5.
  const ImVec2 size(std::ceil(d.size.x), std::ceil(d.size.y));
  const ImVec2 max = ImGui::GetContentRegionMax();
  // Declared before the item so that it is undone after it; the other way round, the end of the
  // group would move the cursor again.
  ScopedCursorPos at(
      ImVec2((max.x - size.x) * d.alignment.x, (max.y - size.y) * d.alignment.y));
  PageItemScope item;
  Element* element = nullptr;
  ScopedElement scope(d.name, &element);
  LayoutState::Get().SetItemFlags({.skipBefore = true, .skipAfter = true});
  ItemScope nested(LayoutState::Get());
  ScopedLayoutDepth depth(true);
  ChildRegion(d.name, size, kRegionWindowFlags, element, body);
}

void CloudAt(const CloudAtDescriptor& d) {
  // InfoCloud is given no position: the anchor reaches it through the cursor.
  ScopedCursorPos at(d.anchor);
  ScopedFont font(d.font);
  ScopedLetterSpacing spacing(d.letterSpacing);
  ScopedNoClip unclipped;
  PageItemScope item;
  InfoCloud({.name = d.name,
             .text = d.text,
             .kind = d.kind,
             .placement = d.placement,
             .width = d.maxWidth,
             .inset = d.padding,
             .close = d.close,
             .bounds = d.bounds,
             .rounding = d.rounding});
}

void MenuItemRow(const MenuItemRowDescriptor& d, Body body) {
  // An absent value counts as visible.
  if (d.visible.has_value() && !*d.visible) return;
  char name[128];
  const int length = std::snprintf(name, sizeof name, "menu_item%.*s",
                                   static_cast<int>(d.name.size()), d.name.data());
  // snprintf returns the length before cutting, so it is limited to the 127 bytes that fit: a name
  // of 200 bytes returns 209. Names that agree in their first 118 bytes end up with the same
  // region name.
  const std::string_view region(name, std::min<std::size_t>(length, sizeof name - 1));
  // The region puts the cursor back; the group around it makes the row one item of its size, so
  // rows drawn one after another stack.
  PageItemScope item;
  ClickableContainer({.name = region, .size = ImVec2(d.width, d.height)}, body);
}

void LineItem(const LineItemDescriptor& d) {
  PageItemScope item;
  Rule({.position = d.start, .size = ImVec2(d.length, 0), .color = d.color,
        .thickness = d.thickness});
}

void Spacer(ImVec2 size) {
  PageItemScope item;
  // Dummy takes up room without an id, so it receives no input.
  ImGui::Dummy(size);
}

void ColoredTextRotated(const ColoredTextRotatedDescriptor& d) {
  ScopedCursorPos at(d.position);
  ScopedRotation rotation(d.angle);
  {
    PageColorScope colour(d.colorSlot, d.color);
    bool cut = false;
    Text({.text = d.text,
          .maxWidth = d.boxWidth,
          .truncated = &cut,
          .elementName = d.name});
    // Written on each call, false included, so the caller need not reset its flag between frames.
    if (d.didNotFit != nullptr) *d.didNotFit = cut;
  }
}

}  // namespace quor::appcore::ui
