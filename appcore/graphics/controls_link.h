// Text with "[shown text](target)" links in one font, letter spacing and colour set: the markdown
// text control with the colours mapped into its style table. A click on a link reports its target.
//   ui::Link({.text = licence, .font = {"Inter", 14, 400, 1.0f}, .letterSpacing = -0.0141f,
//             .wrapWidth = 406.0f, .textColor = label, .linkColor = link,
//             .hoverColor = hover, .pressedColor = hover,
//             .onLink = [&](std::string_view target) { Open(target); }});
#pragma once

#include <imgui.h>

#include <array>
#include <optional>
#include <string_view>

#include "appcore/graphics/font_cache.h"
#include "appcore/graphics/function_ref.h"

namespace quor::appcore::ui {

struct LinkDescriptor {
  // Default: the text.
  std::optional<std::string_view> elementName{};
  std::string_view text{};
  // Default: the wrap width (else the available width) by the available height.
  std::optional<ImVec2> size{};
  FontDescription font{};
  // Default: the text's font.
  std::optional<FontDescription> linkFont{};
  // In em, for the scope of the drawing.
  float letterSpacing = 0.0f;
  std::optional<float> wrapWidth{};
  // Of each line: 0 left, 0.5 centred.
  float alignment = 0.0f;
  // Places the region at (content region maximum − size) × factors.
  std::optional<ImVec2> regionAlignment{};
  // Missing colours are the library style's text colour.
  std::optional<ImU32> textColor{};
  std::optional<ImU32> linkColor{};
  std::optional<ImU32> hoverColor{};
  std::optional<ImU32> pressedColor{};
  // The target, without the parentheses.
  FunctionRef<void(std::string_view)> onLink{};
};

void Link(const LinkDescriptor& descriptor);

// The pages' form: a base colour and a set of six for the links, in this order: link, its
// underline, hovered link, its underline, pressed link, its underline.
struct LinkTextDescriptor {
  std::optional<std::string_view> elementName{};
  std::string_view text{};
  std::optional<ImVec2> size{};
  FontDescription font{};
  float letterSpacing = 0.0f;
  std::optional<ImVec2> regionAlignment{};
  float alignment = 0.0f;
  ImU32 baseColor = 0;
  std::array<ImU32, 6> colors{};
  FunctionRef<void(std::string_view)> onLink{};
};

void LinkText(const LinkTextDescriptor& descriptor);

}  // namespace quor::appcore::ui
