// The welcome page's install options and their controls.
#include "installer/pages/install_options.h"

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "appcore/graphics/controls_check_box.h"
#include "appcore/graphics/controls_detail.h"
#include "appcore/graphics/controls_text.h"
#include "appcore/graphics/controls_themed.h"
#include "appcore/graphics/element_scope.h"
#include "appcore/graphics/layout.h"
#include "appcore/graphics/scoped_font.h"
#include "appcore/graphics/shapes.h"
#include "appcore/graphics/theme.h"
#include "installer/pages/page_style.h"
#include "installer/pages/page_text.h"

namespace quor::appcore::ui {

namespace {

// Draws a labelled check box, two layout helpers and, from these, the welcome page's install
// options. Each option is a constant row that names two model flags, one that shows it and one
// that ticks it, while the signal it posts is chosen by a template argument. A click only posts
// the wanted value; the tick changes once the model does, because each draw reads the flags again.
// The last option differs from the others: it shares its row with an info glyph that shows a
// tooltip.
constexpr FontDescription kCheckBoxLabelFont{"Inter", 16, 400, 1.0f};
constexpr FontDescription kOutlineFont{"SVG_ICONS", 16, 400, 1.0f};
constexpr FontDescription kCheckMarkFont{"QUOR_ICONS", 14, 400, 1.0f};
constexpr float kCheckBoxLetterSpacing = -0.0141f;
// U+E316 and U+E315: the box's outline, unchecked and checked; U+E75E: the check mark.
constexpr std::string_view kOutlineUnchecked = "\xEE\x8C\x96";
constexpr std::string_view kOutlineChecked = "\xEE\x8C\x95";
constexpr std::string_view kCheckMark = "\xEE\x9D\x9E";
// Where the label stands from the content origin.
const ImVec2 kLabelOffset{20.0f, -2.0f};

// A glyph at the window-local position in its font and colour; the cursor is put back.
void Glyph(std::string_view glyph, const FontDescription& font, ImU32 color, ImVec2 at) {
  ScopedFont scoped(font);
  // The push has to be matched by the pop below; a return added between them would leave the
  // colour on ImGui's stack for everything drawn later.
  ImGui::PushStyleColor(ImGuiCol_Text, color);
  {
    ScopedCursorPos cursor(at);
    Text({.text = glyph, .elementName = "Glyph"});
  }
  ImGui::PopStyleColor();
}

}  // namespace

// The region needs its size before anything is drawn in it, so the label is measured first and the
// box, mark and label are laid out inside afterwards.
void ThemedCheckBox(const ThemedCheckBoxDescriptor& d) {
  ImVec2 size(16.0f, 16.0f);
  if (!d.label.empty()) {
    const ImVec2 label = CalcTextSizeWithFont(d.label, kCheckBoxLabelFont);
    // The 20 is the x of kLabelOffset, so the two have to change together. A label 130.4 wide
    // gives a region of 151 by 18; without a label it stays 16 by 16.
    size = ImVec2(std::ceil(label.x + 20.0f), 18.0f);
  }
  Region({.name = d.name, .size = size}, [&] {
    const ThemeRef theme = ThemeRef::Current();
    const ImU32 fill = theme.GetBackgroundColor("checkbox_background-color");
    // The test is on the current window and not on the box, so pointing at the label gives the
    // hover outline too.
    const ImU32 outline = theme.GetBorderColor(
        ImGui::IsWindowHovered() ? "unaccented_hover_border-color" : "unaccented_border-color");
    const ImU32 mark = theme.GetColor("marker-color");
    const ImU32 label_color = theme.GetTextColor("text-color");
    ScopedFont font(kCheckBoxLabelFont);
    ScopedLetterSpacing spacing(kCheckBoxLetterSpacing);
    detail::ItemGroup([&] {
      // Taken once, before the toggle item moves the cursor; the parts of the look are all placed
      // from this point.
      const ImVec2 origin = ImGui::GetCursorPos();
      const auto look = [&](bool checked) {
        // The fill goes first, so that the outline and the mark lie over it. Its 1 px inset on
        // each side keeps it within a 16 px box.
        Panel({.size = ImVec2(14.0f, 14.0f),
               .position = ImVec2(origin.x + 1.0f, origin.y + 1.0f),
               .rounding = 4.0f,
               .fillColor = fill},
              {});
        Glyph(checked ? kOutlineChecked : kOutlineUnchecked, kOutlineFont, outline, origin);
        if (checked)
          Glyph(kCheckMark, kCheckMarkFont, mark, ImVec2(origin.x + 2.0f, origin.y - 1.0f));
      };
      const auto checked_look = [&] { look(true); };
      const auto unchecked_look = [&] { look(false); };
      // The look and the label stand on one line: the label's offset is taken from where the
      // line puts it, so that it lands at the content origin plus (20, −2).
      float look_width = 15.0f;
      // Finds how far the look reaches to the right of the origin. The starting 15 is the fill's
      // right edge, 1 + 14, and a wider outline glyph raises it.
      look_width = std::max(
          look_width,
          CalcTextSizeWithFont(d.checked ? kOutlineChecked : kOutlineUnchecked, kOutlineFont).x);
      // The mark counts only when drawn, and the 2 is its x offset in the look above; if one
      // changes, so must the other.
      if (d.checked) {
        look_width =
            std::max(look_width, 2.0f + CalcTextSizeWithFont(kCheckMark, kCheckMarkFont).x);
      }
      // The line puts the label after the look and the item spacing, so both are taken off again.
      // With a look 16 wide and a spacing of 8 the line gives 24, the offset is 20 − 16 − 8 = −4,
      // and the label lands at 20.
      const ImVec2 label_offset(kLabelOffset.x - look_width - ImGui::GetStyle().ItemSpacing.x,
                                kLabelOffset.y);
      // An empty label is passed as no label at all, not as an empty text.
      std::optional<std::string_view> label;
      if (!d.label.empty()) label = d.label;
      // The descriptor is const, so the item gets a pointer it can read but not write through: a
      // click reaches the model only by way of onClick.
      ToggleItem({.name = "CheckBoxButton",
                  .checked = &d.checked,
                  .checkedLook = checked_look,
                  .uncheckedLook = unchecked_look,
                  .onClick = d.onClick,
                  .label = label,
                  .labelColor = label_color,
                  .labelOffset = label_offset});
    });
  });
}

// The spacing and the shift are set before the group opens and end after it closes, so the shift
// moves the group as a whole and the spacing holds for everything in the body.
void OptionsGroup(ImVec2 spacing, ImVec2 shift, Body body) {
  ScopedSpacing separator(spacing);
  ScopedCursorShift moved(shift);
  detail::ItemGroup(body);
}

void ChildRow(const ChildRowDescriptor& d, Body body) {
  ScopedSameLine same_line(d.sameLine);
  ScopedSpacing separator(d.spacing);
  detail::ItemGroup([&] {
    // The target is where the cursor already stands, so nothing moves now; the scope is here to
    // put the cursor back after the region is drawn.
    ScopedCursorPos cursor(ImGui::GetCursorPos());
    Element* element = nullptr;
    // Has to stand before ChildRegion, which is given the element that this scope fills in.
    ScopedElement scope(d.name, &element);
    ScopedLayoutDepth depth(true);
    LayoutState::Get().SetItemFlags({true, true});
    detail::ItemGroup([&] {
      // Rounding up keeps a zero at zero, so a request for the remaining width survives it, while
      // 102.3 becomes 103.
      const ImVec2 rounded(std::ceil(d.size.x), std::ceil(d.size.y));
      ChildRegion(d.name, rounded, kRegionWindowFlags, element, body);
    });
  });
}

}  // namespace quor::appcore::ui

namespace quor::shared::setup::web::installer::pages {

namespace {

namespace ui = appcore::ui;
namespace Signal = WindowViewEvents::Signal;

// The flags are pointers to members, not to values, so the rows can be constants and are read
// against whichever model the page carries.
struct OptionRow {
  std::string_view name;
  std::string_view label;
  bool WindowModel::*shown;
  bool WindowModel::*checked;
};

// S is the signal posted with the new value. The compiler does not tie it to the row, so a caller
// must pair the two correctly. A hidden option draws nothing and takes no room.
template <class S>
void DrawOption(const PageContext& page, const OptionRow& row) {
  const WindowModel& model = *page.Model;
  if (!(model.*row.shown)) return;
  const std::string label = TranslatedUtf8(row.label);
  // The payload is read from the model when the user clicks, not from what the box showed.
  const auto toggle = [&] { PostSignal<S>(page, !(page.Model->*row.checked)); };
  // The group makes the check box's region an item of the layout, so that the next option is
  // placed after it.
  ui::detail::ItemGroup([&] {
    ui::ThemedCheckBox(
        {.name = row.name, .onClick = toggle, .checked = model.*row.checked, .label = label});
  });
}

constexpr OptionRow kAutoStart{"CheckBoxAutoStart", "Запускать при старте системы",
                               &WindowModel::DrawAutoStart, &WindowModel::IsAutoStart};
constexpr OptionRow kCreateShortcut{"CheckBoxCreateShortcut", "Создать ярлык на рабочем столе",
                                    &WindowModel::DrawCreateShortcut,
                                    &WindowModel::IsCreateShortcut};
constexpr OptionRow kSetupDefender{"CheckBoxSetupDefender",
                                   "Автоматическая настройка брэндмауэра и защитника",
                                   &WindowModel::DrawSetupDefender, &WindowModel::IsSetupDefender};
constexpr OptionRow kReplaceUserInit{
    "CheckBoxReplaceUserInit", "Запускать при включении компьютера",
    &WindowModel::DrawReplaceUserInit, &WindowModel::IsReplaceUserInit};

}  // namespace

// Adds up the flags that decide whether each option is drawn, giving 0 to 4. A new option has to
// be added both here and in DrawInstallOptions, or the count will not match what is on the page.
int ShownInstallOptions(const WindowModel& model) noexcept {
  return static_cast<int>(model.DrawAutoStart) + static_cast<int>(model.DrawCreateShortcut) +
         static_cast<int>(model.DrawSetupDefender) + static_cast<int>(model.DrawReplaceUserInit);
}

void DrawInstallOptions(const PageContext& page) {
  DrawOption<Signal::AutoStart>(page, kAutoStart);
  DrawOption<Signal::CreateShortcut>(page, kCreateShortcut);
  DrawOption<Signal::SetupDefender>(page, kSetupDefender);
  // DrawOption would hide only the check box; without this return the row and its info glyph would
  // still be drawn.
  if (!page.Model->DrawReplaceUserInit) return;
  // The row takes the rest of the region's width and a check box's height; its items stand on one
  // line.
  ui::ChildRow(
      {.name = "TextBlockCenterChild2", .size = ImVec2(0.0f, kInstallOptionHeight), .sameLine = true},
      [&] {
        DrawOption<Signal::ReplaceUserInit>(page, kReplaceUserInit);
        // The text is translated when the tooltip is drawn, not each time the row is. The lambda
        // is a named local so that it is still alive while the button uses hover.
        const auto tooltip = [] {
          ui::detail::ItemGroup([] {
            ui::Tooltip(TranslatedUtf8(
                "При повторной установке приложения\nнастройки будут восстановлены"));
          });
        };
        const appcore::ui::FunctionRef<void()> hover = tooltip;
        // No click handler is given: the glyph is there for its tooltip alone.
        ui::ThemedButton({.style = ui::ButtonStyle::LabelIcon,
                          .font = {"SVG_ICONS", 17, 400, 1.0f},
                          .size = ImVec2(17.0f, 17.0f),
                          .name = kInfoGlyph,
                          .label = kInfoGlyph,
                          .hover = hover});
      });
}

}  // namespace quor::shared::setup::web::installer::pages
