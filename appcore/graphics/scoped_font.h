// Fonts for a scope: the font of a description from the frame's font cache (the context stack's
// top), with a fallback while the atlas has not built it yet.
//   ui::ScopedFont font({"Inter", 16, 400, ui::DisplayScale()});
//   ImVec2 size = ui::CalcTextSize("OK##button", true);   // measures "OK"
#pragma once

#include "appcore/graphics/font_cache.h"

namespace quor::appcore::ui {

// Pushes the description's font, or while it is not built (it is then requested) the smallest
// font of the cache; pushes nothing when that is none or a null font. Throws ApiMisuse when no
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
};

}  // namespace quor::appcore::ui
