// Fonts for a scope and text measurement: the font of a description from the frame's font cache
// (the context stack's top), with a fallback while the atlas has not built it yet; the current
// font's letter spacing for a scope; and the sizes of texts as the toolkit draws them (shaped,
// with the letter spacing).
//   ui::ScopedFont font({"Inter", 16, 400, ui::DisplayScale()});
//   ui::ScopedLetterSpacing spacing(kTextSpacing);           // -0.0141 em
//   ImVec2 size = ui::CalcTextSize("OK##button", true);      // measures "OK"
#pragma once

#include <imgui.h>

#include <string_view>

#include "appcore/graphics/font_cache.h"

namespace quor::appcore::ui {

// Pushes the description's font, or while it is not built (it is then requested) the smallest
// font of the cache, and the text drawn in the scope marks the requested font's glyph set
// (StandInGlyphSet); pushes nothing when that is none or a null font. Throws ApiMisuse when no
// font cache is pushed.
class ScopedFont {
 public:
  explicit ScopedFont(const FontDescription& description);
  ScopedFont(const ScopedFont&) = delete;
  ScopedFont& operator=(const ScopedFont&) = delete;
  ~ScopedFont();

  bool Pushed() const noexcept { return pushed_; }

 private:
  const FontDescription& description_;
  bool pushed_ = false;
  // The stand-in glyph set of the enclosing scope, given back at the end.
  GlyphSet* outer_stand_in_ = nullptr;
};

// Sets the current font's letter spacing to the factor (in em: a fraction of the pixel size of the
// font's first source) and gives the font current at the end the saved spacing back.
class ScopedLetterSpacing {
 public:
  explicit ScopedLetterSpacing(const float& em);
  ScopedLetterSpacing(const ScopedLetterSpacing&) = delete;
  ScopedLetterSpacing& operator=(const ScopedLetterSpacing&) = delete;
  ~ScopedLetterSpacing();

 private:
  const float& em_;
  float saved_;
};

// The size of the text's box in the current font: an empty text is 0 wide and the font size
// high; otherwise the width is rounded up to a whole pixel, and the height is that of its lines
// plus what the font's descent reaches below the last one (DescentBelowLastLine), so that the box
// holds every glyph whole. With hide_after_hash
// the text from the first "##" on is left out. A wrap width of -1 means no wrapping.
ImVec2 CalcTextSize(std::string_view text, bool hide_after_hash = false);
ImVec2 CalcWrappedTextSize(std::string_view text, const float& wrap_width,
                           bool hide_after_hash = false);
// The same in the description's font.
ImVec2 CalcTextSizeWithFont(std::string_view text, const FontDescription& description,
                            bool hide_after_hash = false);
// The same in the description's font with that letter spacing (em), wrapped at the width.
ImVec2 CalcTextSizeWithFontScaled(std::string_view text, const FontDescription& description,
                                  const float& letter_spacing, const float& wrap_width,
                                  bool hide_after_hash = false);

}  // namespace quor::appcore::ui
