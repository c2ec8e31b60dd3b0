// Themes: the design tokens controls read by key while they draw, and the reference to the current
// theme with the UI scale. Sizes are stored unscaled and scaled when read; colours never are.
//   ui::ContextStack<ui::ThemeRef>::Scope theme_scope(&kLightTheme);   // around the frame
//   const ui::ThemeRef theme = ui::ThemeRef::Current();
//   const float radius = theme.GetSize("border-radius_m");
//   const ui::FontDescription font =
//       theme.GetFont("font-family", "font-size_xs", "font-weight_regular");
#pragma once

#include <cstdint>
#include <string_view>
#include <unordered_map>

#include "appcore/graphics/context_stack.h"
#include "appcore/graphics/font_cache.h"

namespace quor::appcore::ui {

// Red in bits 0-7, green 8-15, blue 16-23, alpha 24-31.
using PackedColor = std::uint32_t;

// Keys and family texts are static text of the program; keys compare byte by byte. Hashed: every
// control reads several tokens every frame.
template <class Value>
using TokenTable = std::unordered_map<std::string_view, Value>;

struct Theme {
  TokenTable<PackedColor> textColors;
  TokenTable<PackedColor> iconColors;
  TokenTable<PackedColor> borderColors;
  TokenTable<PackedColor> backgroundColors;
  TokenTable<PackedColor> otherColors;
  TokenTable<std::string_view> fontFamilies;
  // Font sizes in pixels, weights on the 100-900 scale.
  TokenTable<std::uint16_t> fontMetrics;
  TokenTable<float> borderThicknesses;
  TokenTable<float> borderRadii;
  TokenTable<float> inlineHeights;
  TokenTable<float> offsets;
};

// What a lookup of an absent key returns for a colour: opaque black.
inline constexpr PackedColor kMissingColor = 0xff000000u;

// Every key the program reads is in every theme, so an absent one is a programming error: under a
// debugger the lookup stops there; otherwise it logs one ERROR per key and gives the neutral value.
class ThemeRef {
 public:
  // The theme on top of its context stack (throws ApiMisuse when none is pushed) with the scale.
  static ThemeRef Current(float scale = 1.0f);

  ThemeRef(const Theme* theme, float scale) noexcept : theme(theme), scale(scale) {}

  PackedColor GetTextColor(std::string_view key) const;
  PackedColor GetIconColor(std::string_view key) const;
  PackedColor GetBorderColor(std::string_view key) const;
  PackedColor GetBackgroundColor(std::string_view key) const;
  PackedColor GetColor(std::string_view key) const;
  // borderRadii × scale.
  float GetSize(std::string_view key) const;
  // offsets × scale.
  float GetOffset(std::string_view key) const;
  // The family, the size × scale (truncated, 8 bits), the weight and the display scale; throws
  // ApiMisuse with the description's text when the family is empty, the size 0 or the display
  // scale below 0.1.
  FontDescription GetFont(std::string_view family_key, std::string_view size_key,
                          std::string_view weight_key) const;

  const Theme* theme;
  float scale;
};

// The display scale fonts are rasterised at: the framebuffer scale of the OS window behind the
// main viewport, else the display's vertical framebuffer scale; 1 without a library context.
float DisplayScale() noexcept;

}  // namespace quor::appcore::ui
