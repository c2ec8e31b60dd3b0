// Fonts for a scope and text measurement.
#include "appcore/graphics/scoped_font.h"

#include <cfloat>

#include "appcore/graphics/context_stack.h"
#include "appcore/graphics/shaped_text.h"

namespace quor::appcore::ui {

namespace {

constexpr float kNoWrap = -1.0f;

// Sets built to whether the atlas has built the description's font.
ImFont* FindFont(FontCache& cache, const FontDescription& description, bool& built) {
  const auto found = cache.fonts.find(description);
  built = found != cache.fonts.end();
  if (built) return found->second;
  cache.Request(description);
  // The smallest font stands in until the atlas has built this one.
  return cache.fonts.empty() ? nullptr : cache.fonts.begin()->second;
}

// The pixel size of the font's first source; 0 for a font without one.
float SourcePixelSize(const ImFont* font) noexcept {
  return font != nullptr && font->ConfigData != nullptr ? font->ConfigData->SizePixels : 0.0f;
}

ImVec2 Measure(std::string_view text, bool hide_after_hash, float wrap_width) {
  if (hide_after_hash) text = text.substr(0, text.find("##"));
  const float size = ImGui::GetFontSize();
  if (text.empty()) return ImVec2(0.0f, size);
  ImVec2 measured = CalcTextSizeA(ImGui::GetFont(), size, FLT_MAX, wrap_width, text.data(),
                                  text.data() + text.size());
  // Rounded up as the library rounds its own measurements.
  measured.x = static_cast<float>(static_cast<int>(measured.x + 0.99999f));
  // The box holds the last line's descenders too, not only its line height.
  measured.y += DescentBelowLastLine(ImGui::GetFont(), size);
  return measured;
}

}  // namespace

ScopedFont::ScopedFont(const FontDescription& description)
    : description_(description), outer_stand_in_(StandInGlyphSet()) {
  FontCache& cache = *ContextStack<FontCache>::Top();
  bool built = false;
  ImFont* font = FindFont(cache, description_, built);
  StandInGlyphSet() = built ? nullptr : &cache.glyph_sets[cache.Intern(description_)];
  if (font == nullptr) return;
  ImGui::PushFont(font);
  pushed_ = true;
}

ScopedFont::~ScopedFont() {
  StandInGlyphSet() = outer_stand_in_;
  if (pushed_) ImGui::PopFont();
}

ScopedLetterSpacing::ScopedLetterSpacing(const float& em) : em_(em) {
  const ImFont* font = ImGui::GetFont();
  saved_ = GetLetterSpacing(font);
  SetLetterSpacing(font, em_ * SourcePixelSize(font));
}

// Scopes nest inside font scopes, so the font current now is the one changed above.
ScopedLetterSpacing::~ScopedLetterSpacing() { SetLetterSpacing(ImGui::GetFont(), saved_); }

ImVec2 CalcTextSize(std::string_view text, bool hide_after_hash) {
  return Measure(text, hide_after_hash, kNoWrap);
}

ImVec2 CalcWrappedTextSize(std::string_view text, const float& wrap_width, bool hide_after_hash) {
  return Measure(text, hide_after_hash, wrap_width);
}

ImVec2 CalcTextSizeWithFont(std::string_view text, const FontDescription& description,
                            bool hide_after_hash) {
  const ScopedFont font(description);
  return Measure(text, hide_after_hash, kNoWrap);
}

ImVec2 CalcTextSizeWithFontScaled(std::string_view text, const FontDescription& description,
                                  const float& letter_spacing, const float& wrap_width,
                                  bool hide_after_hash) {
  const ScopedFont font(description);
  const ScopedLetterSpacing spacing(letter_spacing);
  return Measure(text, hide_after_hash, wrap_width);
}

}  // namespace quor::appcore::ui
