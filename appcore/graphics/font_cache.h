// How the UI names fonts and finds them: a description (family, size, weight, scaling) is the key
// of every built font, and the cache of an atlas maps descriptions to fonts, collects the ones
// still to build, and keeps per description the code points drawn so far.
//   auto found = cache.fonts.find(description);
//   if (found == cache.fonts.end()) cache.Request(description);   // built at the frame's end
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

struct ImFont;

namespace quor::appcore::ui {

struct FontDescription {
  // Not owned; the cache keeps its own copy of every family it stores.
  std::string_view family;
  std::uint8_t size = 0;
  std::uint16_t weight = 400;
  float scaling = 1.0f;
};

// Scalings compare in steps of 1/1024: close scalings are one key, and the order stays a strict
// weak order (an epsilon comparison is not transitive).
std::int64_t ScalingKey(float scaling) noexcept;

// Size, weight, scaling, then family bytes (unsigned; a proper prefix first).
bool operator<(const FontDescription& left, const FontDescription& right) noexcept;
bool operator==(const FontDescription& left, const FontDescription& right) noexcept;

// The code points drawn with one description's font, and the glyph ranges built from them.
struct GlyphSet {
  GlyphSet() { used.fill(0); }

  // Sets the code point's bit; a bit newly set marks the set changed.
  void Mark(std::uint32_t code_point) noexcept;
  // Marks every character of UTF-8 text that fits in 16 bits.
  void MarkText(std::string_view utf8) noexcept;
  bool IsUsed(std::uint32_t code_point) const noexcept;
  // Rebuilds the range list from the used code points (one pair per run, then a 0) when changed.
  void UpdateRanges();

  std::array<std::uint32_t, 2048> used;
  // Pairs of first and last code point, ended by 0; a new set serves the space alone.
  std::vector<std::uint16_t> ranges{0x20, 0x20, 0};
  bool changed = false;
};

// The glyph set of the font a scope asked for while a stand-in draws in its place (the atlas has
// not built it yet); null otherwise. Text drawn meanwhile marks this set too, so the font's first
// build already holds what the frame drew and the next frame needs no second build for it.
GlyphSet*& StandInGlyphSet() noexcept;

class FontCache {
 public:
  // Asks for the description's font: it joins pending, with the cache's own copy of the family.
  void Request(const FontDescription& description);
  // The same description with the family text replaced by the cache's copy.
  FontDescription Intern(const FontDescription& description);

  // Built fonts; null where no font of that family and weight exists.
  std::map<FontDescription, ImFont*> fonts;
  // Asked for and not built yet.
  std::set<FontDescription> pending;
  // Every description ever built or asked for by this atlas.
  std::set<FontDescription> requested;
  std::map<FontDescription, GlyphSet> glyph_sets;

 private:
  // Node-based, so a stored text never moves.
  std::set<std::string, std::less<>> families_;
};

}  // namespace quor::appcore::ui
