// Text with links over the markdown text control.
#include "appcore/graphics/controls_link.h"

#include <optional>

#include "appcore/graphics/controls_markdown.h"
#include "appcore/graphics/scoped_font.h"

namespace quor::appcore::ui {

namespace {

// The drawing in the text's font with the letter spacing, and the link font's too when it differs.
template <class Draw>
void WithFonts(const FontDescription& font, const std::optional<FontDescription>& link_font,
               const float& letter_spacing, Draw&& draw) {
  ScopedFont text_font(font);
  ScopedLetterSpacing text_spacing(letter_spacing);
  if (!link_font || *link_font == font) {
    draw();
    return;
  }
  // The link font is the innermost scope while draw runs, so plain text gets its font from the
  // style table's normal entry, which Link fills with the text's font.
  ScopedFont other(*link_font);
  ScopedLetterSpacing other_spacing(letter_spacing);
  draw();
}

void Draw(const MarkdownTextDescriptor& markdown, const FontDescription& font,
          const std::optional<FontDescription>& link_font, const float& letter_spacing) {
  WithFonts(font, link_font, letter_spacing, [&] { MarkdownText(markdown); });
}

}  // namespace

void Link(const LinkDescriptor& d) {
  const ImVec2 available = ImGui::GetContentRegionAvail();
  MarkdownTextStyles styles;
  MarkdownTextStyle& normal = styles[kMarkdownStyleNormal];
  normal.font[0] = d.font;
  normal.textColor[0] = d.textColor;
  MarkdownTextStyle& link = styles[kMarkdownStyleLink];
  // Only entry 0 is set: StateValue falls back to it, so hovered and pressed links keep this font.
  link.font[0] = d.linkFont.value_or(d.font);
  link.textColor = {d.linkColor, d.hoverColor, d.pressedColor};
  // The three entries are normal, hovered and pressed. The empty first one leaves the mouse cursor
  // alone while the link is not hovered.
  link.mouseCursor = {std::nullopt, ImGuiMouseCursor_Hand, ImGuiMouseCursor_Hand};
  // A named local lives until Draw has returned, and the text calls it while it is being drawn.
  const auto on_link = [&](const MarkdownLinkData& data) { d.onLink(data.target); };
  // An explicit size wins over the wrap width: with 600 by 300 available and a wrap width of 406,
  // the region is 406 by 300.
  Draw({.elementName = d.elementName,
        .text = d.text,
        .size = d.size.value_or(ImVec2(d.wrapWidth.value_or(available.x), available.y)),
        .alignment = d.alignment,
        .regionAlignment = d.regionAlignment,
        .onLink = on_link,
        .styles = styles},
       d.font, d.linkFont, d.letterSpacing);
}

void LinkText(const LinkTextDescriptor& d) {
  MarkdownTextStyles styles;
  MarkdownTextStyle& normal = styles[kMarkdownStyleNormal];
  normal.font[0] = d.font;
  normal.textColor[0] = d.baseColor;
  MarkdownTextStyle& link = styles[kMarkdownStyleLink];
  link.font[0] = d.font;
  // Even entries colour the text and odd ones the underline: a hovered link, state 1, takes
  // colors[2] with colors[3] beneath it.
  link.textColor = {d.colors[0], d.colors[2], d.colors[4]};
  link.underlineColor = {d.colors[1], d.colors[3], d.colors[5]};
  link.underline = {true, true, true};
  link.mouseCursor = {std::nullopt, ImGuiMouseCursor_Hand, ImGuiMouseCursor_Hand};
  const auto on_link = [&](const MarkdownLinkData& data) { d.onLink(data.target); };
  Draw({.elementName = d.elementName,
        .text = d.text,
        .size = d.size,
        .alignment = d.alignment,
        .regionAlignment = d.regionAlignment,
        .onLink = on_link,
        .styles = styles},
       d.font, std::nullopt, d.letterSpacing);
}

}  // namespace quor::appcore::ui
