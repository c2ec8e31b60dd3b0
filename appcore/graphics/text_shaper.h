// The HarfBuzz shaper of one font: shapes a run of text with the font file's own advances
// (kerning on; ligatures and contextual alternates off) and hands out one position per glyph.
//   auto shaper = ui::Shaper::Create(data, size, 16.0f);   // null when HarfBuzz cannot open it
//   shaper->ShapeUtf8(text.data(), text.data() + text.size());
//   float first = shaper->GetCurrentXAdvance();  shaper->Advance(1);   // -1 past the run
// Every run is shaped left to right as Russian text in Cyrillic script, whatever its characters.
// UTF-8 runs are kept by their text: a window shapes the same texts frame after frame.
#pragma once

#include <cstdint>
#include <memory>

// HarfBuzz stays inside text_shaper.cpp.
struct hb_font_t;
struct hb_buffer_t;
struct hb_glyph_position_t;

namespace quor::appcore::ui {

class Shaper;

struct ShaperDeleter {
  void operator()(Shaper* shaper) const noexcept;
};
using ShaperPtr = std::unique_ptr<Shaper, ShaperDeleter>;

class Shaper {
 public:
  // The value of every query that has no shaped glyph to answer from.
  static constexpr float kNoValue = -1.0f;

  // Null when HarfBuzz gives no blob, face or font for the data. The data is read in place: it
  // must stay valid while the shaper lives. With icon_stand_ins the window's icon code points
  // take the glyphs of their stand-ins (icon_glyphs.h), as the atlas draws them.
  static ShaperPtr Create(const void* data, std::uint32_t size, float pixel_size,
                          bool icon_stand_ins = false);

  // Takes over the font; makes the buffer every run reuses.
  explicit Shaper(hb_font_t* font);
  Shaper(const Shaper&) = delete;
  Shaper& operator=(const Shaper&) = delete;
  ~Shaper();

  // Each replaces the previous run and puts the cursor back at its first glyph. The run is shaped
  // without context before or after it. A UTF-8 text shaped before answers from the kept run.
  void ShapeUtf8(const char* begin, const char* end);
  void ShapeUtf16(const std::uint16_t* begin, const std::uint16_t* end);
  void ShapeUtf32(const std::uint32_t* begin, const std::uint32_t* end);
  // The two halves of a shaping: empty the buffer and set its direction, script and language;
  // shape whatever the buffer holds and keep its positions.
  void PrepareBuffer();
  void Shape();

  // Moves the cursor on by count glyphs, never past the end of the run.
  void Advance(std::uint32_t count) noexcept;
  // Pixels at the font's pixel size; kNoValue when the index is not below the glyph count.
  float GetXAdvance(std::uint32_t index) const noexcept;
  float GetYAdvance(std::uint32_t index) const noexcept;
  float GetXOffset(std::uint32_t index) const noexcept;
  float GetYOffset(std::uint32_t index) const noexcept;
  float GetCurrentXAdvance() const noexcept { return GetXAdvance(cursor_); }
  float GetCurrentYAdvance() const noexcept { return GetYAdvance(cursor_); }
  float GetCurrentXOffset() const noexcept { return GetXOffset(cursor_); }
  float GetCurrentYOffset() const noexcept { return GetYOffset(cursor_); }

  std::uint32_t Cursor() const noexcept { return cursor_; }
  std::uint32_t GlyphCount() const noexcept { return glyph_count_; }
  // HarfBuzz's scale of the font: the pixel size in 1/64 pixel, truncated.
  int Scale() const noexcept;

 private:
  struct RunCache;

  hb_font_t* font_;
  hb_buffer_t* buffer_;
  // The positions of the UTF-8 runs shaped so far, by their text (bounded).
  std::unique_ptr<RunCache> runs_;
  // Owned by the buffer or the kept runs; valid until the next shaping.
  const hb_glyph_position_t* positions_ = nullptr;
  std::uint32_t glyph_count_ = 0;
  std::uint32_t cursor_ = 0;
};

}  // namespace quor::appcore::ui
