// The installer's info and danger clouds.
#include "appcore/graphics/controls_info_cloud.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "appcore/graphics/controls_button.h"
#include "appcore/graphics/controls_themed.h"
#include "appcore/graphics/layout.h"
#include "appcore/graphics/scoped_font.h"

namespace quor::appcore::ui {

namespace {

// The glyph of the icon font's close mark (U+E66C).
constexpr std::string_view kCloseGlyph = "\xEE\x99\xAC";
constexpr FontDescription kCloseFont{"QUOR_ICONS", 20, 400, 1.0f};

// ColorsOf fills this by position, so changing the order of the fields would mix up the colours
// without a compile error.
struct CloudColors {
  ImU32 gradientStart = kMissingColor;
  ImU32 gradientEnd = kMissingColor;
  ImU32 tip = kMissingColor;
  ImU32 background = kMissingColor;
  ImU32 border = kMissingColor;
};

// Looks up both kinds by their own theme keys. The background goes through GetBackgroundColor, the
// other four through GetColor.
CloudColors ColorsOf(const ThemeRef& theme, std::int32_t kind) {
  if (kind == kCloudInfo) {
    return {theme.GetColor("gradient_info_cloud_start_background-color"),
            theme.GetColor("gradient_info_cloud_end_background-color"),
            theme.GetColor("tip_info_background-color"),
            theme.GetBackgroundColor("background-color"), theme.GetColor("tip_info_border-color")};
  }
  if (kind == kCloudDanger) {
    return {theme.GetColor("gradient_danger_cloud_start_background-color"),
            theme.GetColor("gradient_danger_cloud_end_background-color"),
            theme.GetColor("tip_danger_background-color"),
            theme.GetBackgroundColor("danger_background-color"),
            theme.GetColor("tip_danger_border-color")};
  }
  // An unknown kind still draws a cloud, with kMissingColor in every field.
  return {};
}

// Limits the pushed text colour to a block; the destructor takes it off again on every way out.
class TextColorScope {
 public:
  explicit TextColorScope(ImU32 color) { ImGui::PushStyleColor(ImGuiCol_Text, color); }
  TextColorScope(const TextColorScope&) = delete;
  TextColorScope& operator=(const TextColorScope&) = delete;
  ~TextColorScope() { ImGui::PopStyleColor(); }
};

}  // namespace

// Packs the two gradient ends and the tip colour into one CloudGradient for Cloud. The line factor
// does not affect the cloud itself and is only passed on to the body.
void StyledText(const StyledTextDescriptor& d, FunctionRef<void(float line_factor)> body) {
  Cloud({.name = d.name,
         .size = d.size,
         .borderColor = d.borderColor,
         .backgroundColor = d.backgroundColor,
         .rounding = d.rounding,
         .direction = d.placement,
         .bounds = d.bounds,
         .gapBelow = d.gapBelow,
         .gapAbove = d.gapAbove,
         .gradient = CloudGradient{d.gradientStart, d.gradientEnd, 0.0f, d.tipColor}},
        [&] { body(d.lineFactor); });
}

// The close column adds to the width only. A text of 200.4 by 36 with an inset of (12, 10) and a
// 24-pixel close column gives 24 + 24 + 200.4 = 248.4, rounded up to 249, by 20 + 36 = 56.
ImVec2 InfoCloudSize(ImVec2 text_size, ImVec2 inset, bool has_close) {
  const float close = has_close ? kCloudCloseWidth : 0.0f;
  return ImVec2(std::ceil(close + 2.0f * inset.x + text_size.x),
                std::ceil(2.0f * inset.y + text_size.y));
}

// Positions are window-local, so this must run where (0, 0) is the cloud's corner. The text is
// shown up to the first "##": "Disk full##2" shows "Disk full", and a text without the mark is
// shown whole. The maximum width is never below the measured width, so a text that measured wider
// than the wrap width keeps its room.
void CloudBody(const CloudBodyArguments& a) {
  {
    TextColorScope colour(a.theme.GetTextColor("text-color"));
    ScopedCursorPos at(a.inset);
    // A fixed name: the texts of clouds change with what they warn about. A cut text gets no
    // ellipsis mark.
    Text({.text = a.text.substr(0, a.text.find("##")),
          .wrapWidth = a.wrapWidth,
          .maxWidth = std::max(a.wrapWidth, a.textSize.x),
          .ellipsis = std::string_view(),
          .elementName = "Text"});
  }
  // The text colour scope has ended by here, so the button is not drawn under the pushed colour.
  // In a cloud 249 wide with an inset of (12, 10) the button starts at x = 249 - 12 - 24 + 6 = 219
  // and y = 7, and ends 6 pixels before the right edge.
  if (!a.hasClose) return;
  // The 24-pixel column right of the text, reaching 6 pixels into the right padding and starting
  // 3 pixels above the text.
  ThemedButton({.style = ButtonStyle::LabelIcon,
                .font = kCloseFont,
                .position = ImVec2(a.cloudSize.x - a.inset.x - kCloudCloseWidth + 6.0f,
                                   a.inset.y - 3.0f),
                .size = ImVec2(kCloudCloseWidth, kCloudCloseWidth),
                .name = "CloseButton",
                .label = kCloseGlyph,
                .click = a.close});
}

// Measures the text first, derives the cloud's size from it and hands the same figures to
// CloudBody, so that the box and the text inside it agree.
void InfoCloud(const InfoCloudDescriptor& d) {
  const ThemeRef theme = ThemeRef::Current(1.0f);
  // An upper limit for wrapping and not the final width: a short text gets a narrower cloud.
  const float width = d.width.value_or(ImGui::GetContentRegionAvail().x);
  const float line_factor = d.lineFactor.value_or(1.3f);
  const CloudColors colours = ColorsOf(theme, d.kind);
  const bool has_close = d.close.has_value();
  const float close = has_close ? kCloudCloseWidth : 0.0f;
  // The reverse of the sum in InfoCloudSize: a width of 400 with an inset of 12 and a 24-pixel
  // close column leaves 352 for the text. The width must exceed the insets and the column for this
  // to be positive.
  const float wrap = width - 2.0f * d.inset.x - close;
  const ImVec2 text_size = CalcWrappedTextSize(d.text, wrap, true);
  const ImVec2 size = InfoCloudSize(text_size, d.inset, has_close);
  ImU32 start = colours.gradientStart;
  ImU32 end = colours.gradientEnd;
  // The right-hand placements run the gradient the other way round; the remaining colours stay as
  // they are.
  if (d.placement == kCloudBelowRight || d.placement == kCloudAboveRight) std::swap(start, end);
  // The optional is read only when it holds a value. Otherwise an empty reference is passed, and
  // CloudBody returns before it would use it.
  const FunctionRef<void()> close_action = has_close ? *d.close : FunctionRef<void()>();
  StyledText({.name = d.name,
              .size = size,
              .borderColor = colours.border,
              .backgroundColor = colours.background,
              .gradientStart = start,
              .gradientEnd = end,
              .tipColor = colours.tip,
              .placement = d.placement,
              .lineFactor = line_factor,
              .bounds = d.bounds,
              .rounding = d.rounding,
              .gapBelow = d.gapBelow,
              .gapAbove = d.gapAbove},
             [&](float factor) {
               CloudBody({.textSize = text_size,
                          .inset = d.inset,
                          .theme = theme,
                          .wrapWidth = wrap,
                          .text = d.text,
                          .hasClose = has_close,
                          .cloudSize = size,
                          .close = close_action,
                          .lineFactor = factor});
             });
}

}  // namespace quor::appcore::ui
