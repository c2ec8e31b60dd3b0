// Shaped text measurement, wrapping and drawing.
#include "appcore/graphics/shaped_text.h"

#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "appcore/graphics/font_atlas_builder.h"
#include "appcore/graphics/font_cache.h"
#include "appcore/graphics/text_shaper.h"

namespace quor::appcore::ui {

namespace {

FontExtras* FindExtras(const ImFont* font) noexcept {
  if (font == nullptr || font->ContainerAtlas == nullptr) return nullptr;
  FontExtrasTable* table = FontExtrasTable::For(font->ContainerAtlas);
  return table != nullptr ? table->Find(font) : nullptr;
}

void MarkUsed(const FontExtras* extras, unsigned c) noexcept {
  if (extras != nullptr && extras->glyph_set != nullptr) extras->glyph_set->Mark(c);
  if (GlyphSet* wanted = StandInGlyphSet()) wanted->Mark(c);
}

bool IsContinuation(unsigned char byte) noexcept { return (byte & 0xC0) == 0x80; }

// The number of characters of valid UTF-8 (no overlong forms, surrogates or values beyond
// U+10FFFF); -1 for anything else. On valid text the library's decoder and HarfBuzz's agree on
// where each character starts, so glyph k of a run belongs to its k-th character.
std::int64_t CountCharacters(const char* begin, const char* end) noexcept {
  const auto* s = reinterpret_cast<const unsigned char*>(begin);
  const auto* const stop = reinterpret_cast<const unsigned char*>(end);
  std::int64_t count = 0;
  while (s < stop) {
    const unsigned lead = *s;
    std::ptrdiff_t length = 1;
    if (lead >= 0x80) {
      std::uint32_t code_point = 0;
      std::uint32_t minimum = 0;
      if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        code_point = lead & 0x1F;
        minimum = 0x80;
      } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        code_point = lead & 0x0F;
        minimum = 0x800;
      } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        code_point = lead & 0x07;
        minimum = 0x10000;
      } else {
        return -1;
      }
      if (stop - s < length) return -1;
      for (std::ptrdiff_t k = 1; k < length; ++k) {
        if (!IsContinuation(s[k])) return -1;
        code_point = (code_point << 6) | (s[k] & 0x3Fu);
      }
      if (code_point < minimum || code_point > 0x10FFFF ||
          (code_point >= 0xD800 && code_point <= 0xDFFF)) {
        return -1;
      }
    }
    s += length;
    ++count;
  }
  return count;
}

// The advances of one call: its shaped run when it has a usable one, else the atlas's.
class Advances {
 public:
  Advances(const ImFont* font, FontExtras* extras, float scale) noexcept
      : index_(font->IndexAdvanceX.Data),
        index_size_(font->IndexAdvanceX.Size),
        fallback_(font->FallbackAdvanceX),
        spacing_(extras != nullptr ? extras->letter_spacing : 0.0f),
        scale_(scale),
        available_(extras != nullptr ? extras->shaper.get() : nullptr) {}

  // Shapes the text the call walks. A run is used only where glyphs and characters pair one to
  // one: not for invalid UTF-8, nor where the font composes or splits characters.
  void Shape(const char* begin, const char* end) {
    shaper_ = nullptr;
    if (available_ == nullptr) return;
    const std::int64_t characters = CountCharacters(begin, end);
    if (characters < 0) return;
    available_->ShapeUtf8(begin, end);
    if (available_->GlyphCount() == static_cast<std::uint64_t>(characters)) shaper_ = available_;
  }

  // The scaled width of character c, which is glyph `glyph` of the run.
  float Width(unsigned c, std::uint32_t glyph) const noexcept {
    float advance = shaper_ != nullptr ? shaper_->GetXAdvance(glyph) : Shaper::kNoValue;
    if (advance == Shaper::kNoValue) {
      advance = static_cast<int>(c) < index_size_ ? index_[c] : fallback_;
    }
    return (advance + spacing_) * scale_;
  }

 private:
  const float* index_;
  int index_size_;
  float fallback_;
  float spacing_;
  float scale_;
  Shaper* available_;
  Shaper* shaper_ = nullptr;
};

// One character: its code point (0 ends the text) and where the next one starts.
const char* Decode(const char* s, const char* end, unsigned& c) noexcept {
  c = static_cast<unsigned char>(*s);
  if (c < 0x80) return s + 1;
  return s + ImTextCharFromUtf8(&c, s, end);
}

std::vector<std::string>& UnbrokenNames() {
  static std::vector<std::string> names;
  return names;
}

// Whether the blank at `blank` lies inside one of the unbroken names. A line never starts inside
// one (no line breaks there), so the name begins at `line` or later.
bool InsideUnbrokenName(const char* line, const char* text_end, const char* blank) noexcept {
  for (const std::string& name : UnbrokenNames()) {
    for (std::size_t at = name.find(' '); at != std::string::npos; at = name.find(' ', at + 1)) {
      const auto before = static_cast<std::size_t>(blank - line);
      if (at > before || name.size() - at > static_cast<std::size_t>(text_end - blank)) continue;
      if (std::memcmp(blank - at, name.data(), name.size()) == 0) return true;
    }
  }
  return false;
}

// Whether the text holds one of the unbroken names, so that where it wraps depends on them.
bool HoldsUnbrokenName(std::string_view text) noexcept {
  return std::any_of(UnbrokenNames().begin(), UnbrokenNames().end(),
                     [&](const std::string& name) { return text.find(name) != text.npos; });
}

bool EndsWord(unsigned c) noexcept {
  return c == '.' || c == ',' || c == ';' || c == '!' || c == '?' || c == '\"';
}

// Where the line that starts at text (glyph `glyph` of the run) ends within wrap_width: after the
// last word that fits, or inside a word wider than the line; at a line feed when all before it
// fits. Blanks that do not fit end the line before them: the next line skips them.
const char* WrapPosition(const Advances& advances, std::uint32_t glyph, const char* text,
                         const char* text_end, float wrap_width) noexcept {
  float line_width = 0.0f;
  float word_width = 0.0f;
  float blank_width = 0.0f;
  const char* word_end = text;
  const char* prev_word_end = nullptr;
  bool inside_word = true;
  const char* s = text;
  while (s < text_end) {
    unsigned c = 0;
    const char* next = Decode(s, text_end, c);
    if (c == 0 || c == '\n') break;
    if (c == '\r') {
      s = next;
      ++glyph;
      continue;
    }
    const float width = advances.Width(c, glyph++);
    if (ImCharIsBlankW(c) && !(c == ' ' && InsideUnbrokenName(text, text_end, s))) {
      if (inside_word) {
        line_width += blank_width;
        blank_width = 0.0f;
        word_end = s;
      }
      blank_width += width;
      inside_word = false;
      // Blanks that would carry the line past its width end it, even where no word follows them
      // (at a line feed or the end of the text): the next line skips them.
      if (line_width + word_width + blank_width > wrap_width) {
        s = word_end;
        break;
      }
    } else {
      word_width += width;
      if (inside_word) {
        word_end = next;
      } else {
        prev_word_end = word_end;
        line_width += word_width + blank_width;
        word_width = blank_width = 0.0f;
      }
      inside_word = !EndsWord(c);
    }
    if (line_width + word_width > wrap_width) {
      // A word that cannot fit on any line is cut where it overflows.
      if (word_width < wrap_width) s = prev_word_end != nullptr ? prev_word_end : word_end;
      break;
    }
    s = next;
  }
  return s;
}

// The start of the next line after a wrap: blanks and then one line feed are skipped. Each skipped
// character is one byte, and one glyph of the run.
const char* SkipAfterWrap(const char* s, const char* text_end, std::uint32_t& glyph) noexcept {
  const char* const from = s;
  while (s < text_end) {
    if (ImCharIsBlankA(*s)) {
      ++s;
    } else {
      if (*s == '\n') ++s;
      break;
    }
  }
  glyph += static_cast<std::uint32_t>(s - from);
  return s;
}

// The wrap position for a line; when not even one character fits, one byte is taken, so that
// every line holds at least one character.
const char* LineEnd(const Advances& advances, std::uint32_t glyph, const char* s,
                    const char* text_end, float wrap_width) noexcept {
  const char* end = WrapPosition(advances, glyph, s, text_end, wrap_width);
  return end == s ? end + 1 : end;
}

}  // namespace

Shaper* FindShaper(const ImFont* font) noexcept {
  FontExtras* extras = FindExtras(font);
  return extras != nullptr ? extras->shaper.get() : nullptr;
}

EditAdvances* FindEditAdvances(const ImFont* font) noexcept {
  FontExtras* extras = FindExtras(font);
  return extras != nullptr ? &extras->edit_advances : nullptr;
}

float GetLetterSpacing(const ImFont* font) noexcept {
  const FontExtras* extras = FindExtras(font);
  return extras != nullptr ? extras->letter_spacing : 0.0f;
}

bool SetLetterSpacing(const ImFont* font, float pixels) noexcept {
  FontExtras* extras = FindExtras(font);
  if (extras == nullptr) return false;
  extras->letter_spacing = pixels;
  return true;
}

const ImFontGlyph* FindGlyph(const ImFont* font, ImWchar c) noexcept {
  MarkUsed(FindExtras(font), c);
  return font->FindGlyph(c);
}

void RenderChar(const ImFont* font, ImDrawList* draw_list, float size, ImVec2 pos, ImU32 col,
                ImWchar c) {
  MarkUsed(FindExtras(font), c);
  font->RenderChar(draw_list, size, pos, col, c);
}

ImVec2 CalcTextSizeA(const ImFont* font, float size, float max_width, float wrap_width,
                     const char* text_begin, const char* text_end, const char** remaining) {
  if (text_end == nullptr) text_end = text_begin + std::strlen(text_begin);
  FontExtras* extras = FindExtras(font);
  // A wrapped text with a name in it is measured anew: the names may have come after it was kept.
  const bool keep =
      extras != nullptr && !(wrap_width > 0.0f && !UnbrokenNames().empty() &&
                             HoldsUnbrokenName(std::string_view(
                                 text_begin, static_cast<std::size_t>(text_end - text_begin))));
  const TextSizeCache::Key key{
      std::string_view(text_begin, static_cast<std::size_t>(text_end - text_begin)), size,
      max_width, wrap_width, extras != nullptr ? extras->letter_spacing : 0.0f};
  if (keep) {
    extras->text_sizes.UseShaper(extras->shaper.get());
    if (const TextSizeCache::Size* kept = extras->text_sizes.Find(key)) {
      if (remaining != nullptr) *remaining = text_begin + kept->remaining;
      return ImVec2(kept->width, kept->height);
    }
  }
  const float line_height = size;
  const float scale = size / font->FontSize;
  Advances advances(font, extras, scale);
  advances.Shape(text_begin, text_end);

  ImVec2 text_size(0.0f, 0.0f);
  float line_width = 0.0f;
  const bool wrapping = wrap_width > 0.0f;
  const char* line_end = nullptr;
  std::uint32_t glyph = 0;
  const char* s = text_begin;
  while (s < text_end) {
    if (wrapping) {
      if (line_end == nullptr) {
        line_end = LineEnd(advances, glyph, s, text_end, wrap_width - line_width);
      }
      if (s >= line_end) {
        text_size.x = ImMax(text_size.x, line_width);
        text_size.y += line_height;
        line_width = 0.0f;
        line_end = nullptr;
        s = SkipAfterWrap(s, text_end, glyph);
        continue;
      }
    }
    const char* const character = s;
    unsigned c = 0;
    s = Decode(s, text_end, c);
    if (c == 0) break;
    if (c == '\n') {
      text_size.x = ImMax(text_size.x, line_width);
      text_size.y += line_height;
      line_width = 0.0f;
      line_end = nullptr;
      ++glyph;
      continue;
    }
    if (c == '\r') {
      ++glyph;
      continue;
    }
    const float width = advances.Width(c, glyph);
    if (line_width + width >= max_width) {
      s = character;
      break;
    }
    line_width += width;
    ++glyph;
  }
  text_size.x = ImMax(text_size.x, line_width);
  if (line_width > 0.0f || text_size.y == 0.0f) text_size.y += line_height;
  if (remaining != nullptr) *remaining = s;
  if (keep) {
    extras->text_sizes.Store(key,
                             {text_size.x, text_size.y, static_cast<std::size_t>(s - text_begin)});
  }
  return text_size;
}

const char* CalcWordWrapPositionA(const ImFont* font, float scale, const char* text,
                                  const char* text_end, float wrap_width) {
  Advances advances(font, FindExtras(font), scale);
  advances.Shape(text, text_end);
  return WrapPosition(advances, 0, text, text_end, wrap_width);
}

namespace {

std::uint64_t& MeasuresGeneration() noexcept {
  static std::uint64_t generation = 0;
  return generation;
}

}  // namespace

std::uint64_t TextMeasuresGeneration() noexcept { return MeasuresGeneration(); }

void ChangeTextMeasures() noexcept { ++MeasuresGeneration(); }

void SetUnbrokenNames(const std::vector<std::string>& names) {
  ChangeTextMeasures();
  std::vector<std::string>& kept = UnbrokenNames();
  kept.clear();
  for (const std::string& name : names) {
    if (name.find(' ') != std::string::npos &&
        std::find(kept.begin(), kept.end(), name) == kept.end()) {
      kept.push_back(name);
    }
  }
}

float DescentBelowLastLine(const ImFont* font, float size) noexcept {
  if (font == nullptr || font->FontSize <= 0.0f) return 0.0f;
  const float below = (font->Ascent - font->Descent - font->FontSize) * size / font->FontSize;
  return below > 0.0f ? std::ceil(below) : 0.0f;
}

namespace {

// Skips the lines (ended by line feeds alone) above the clip rectangle unread, moving y past
// them, and ends a long text after the last line that starts inside it. Where drawing starts.
const char* SkipLinesOutside(const char* s, const char*& text_end, float& y, float line_height,
                             const ImVec4& clip_rect) {
  // Lines end at line feeds alone: those above the clip rectangle are skipped unread, and a
  // long text ends after the last line that starts inside it.
  while (y + line_height < clip_rect.y && s < text_end) {
    const void* feed = std::memchr(s, '\n', static_cast<std::size_t>(text_end - s));
    s = feed != nullptr ? static_cast<const char*>(feed) + 1 : text_end;
    y += line_height;
  }
  if (text_end - s > 10000) {
    const char* last = s;
    float last_y = y;
    while (last_y < clip_rect.w && last < text_end) {
      const void* feed = std::memchr(last, '\n', static_cast<std::size_t>(text_end - last));
      last = feed != nullptr ? static_cast<const char*>(feed) + 1 : text_end;
      last_y += line_height;
    }
    text_end = last;
  }
  return s;
}

// The glyph's quad at the pen position, drawn whole or not at all (a pixel beyond either edge
// is tolerated), cut to the clip rectangle when cpu_fine_clip asks.
void AddGlyphQuad(const ImFontGlyph& glyph, float x, float y, float scale, const ImVec4& clip_rect,
                  bool cpu_fine_clip, ImU32 glyph_col, ImDrawVert*& vertex, ImDrawIdx*& index,
                  unsigned& current) {
  float x1 = x + glyph.X0 * scale;
  float x2 = x + glyph.X1 * scale;
  float y1 = y + glyph.Y0 * scale;
  float y2 = y + glyph.Y1 * scale;
  // A glyph is drawn whole or not at all; a pixel beyond either edge is tolerated.
  if (x1 >= clip_rect.x - 1.0f && x2 <= clip_rect.z + 1.0f) {
    float u1 = glyph.U0;
    float v1 = glyph.V0;
    float u2 = glyph.U1;
    float v2 = glyph.V1;
    bool drawn = true;
    if (cpu_fine_clip) {
      if (x1 < clip_rect.x) {
        u1 = u1 + (1.0f - (x2 - clip_rect.x) / (x2 - x1)) * (u2 - u1);
        x1 = clip_rect.x;
      }
      if (y1 < clip_rect.y) {
        v1 = v1 + (1.0f - (y2 - clip_rect.y) / (y2 - y1)) * (v2 - v1);
        y1 = clip_rect.y;
      }
      if (x2 > clip_rect.z) {
        u2 = u1 + ((clip_rect.z - x1) / (x2 - x1)) * (u2 - u1);
        x2 = clip_rect.z;
      }
      if (y2 > clip_rect.w) {
        v2 = v1 + ((clip_rect.w - y1) / (y2 - y1)) * (v2 - v1);
        y2 = clip_rect.w;
      }
      drawn = y1 < y2;
    }
    if (drawn) {
      index[0] = static_cast<ImDrawIdx>(current);
      index[1] = static_cast<ImDrawIdx>(current + 1);
      index[2] = static_cast<ImDrawIdx>(current + 2);
      index[3] = static_cast<ImDrawIdx>(current);
      index[4] = static_cast<ImDrawIdx>(current + 2);
      index[5] = static_cast<ImDrawIdx>(current + 3);
      vertex[0] = ImDrawVert{ImVec2(x1, y1), ImVec2(u1, v1), glyph_col};
      vertex[1] = ImDrawVert{ImVec2(x2, y1), ImVec2(u2, v1), glyph_col};
      vertex[2] = ImDrawVert{ImVec2(x2, y2), ImVec2(u2, v2), glyph_col};
      vertex[3] = ImDrawVert{ImVec2(x1, y2), ImVec2(u1, v2), glyph_col};
      vertex += 4;
      index += 6;
      current += 4;
    }
  }
}

}  // namespace

void RenderText(const ImFont* font, ImDrawList* draw_list, float size, ImVec2 pos, ImU32 col,
                const ImVec4& clip_rect, const char* text_begin, const char* text_end,
                float wrap_width, bool cpu_fine_clip) {
  if (text_end == nullptr) text_end = text_begin + std::strlen(text_begin);
  // Whole pixels, so that glyphs land on the texels they were rasterised for.
  pos.x = IM_FLOOR(pos.x);
  pos.y = IM_FLOOR(pos.y);
  float x = pos.x;
  float y = pos.y;
  if (y > clip_rect.w) return;

  const float scale = size / font->FontSize;
  const float line_height = font->FontSize * scale;
  const bool wrapping = wrap_width > 0.0f;
  const char* s = text_begin;
  if (!wrapping) s = SkipLinesOutside(s, text_end, y, line_height, clip_rect);
  if (s == text_end) return;

  FontExtras* extras = FindExtras(font);
  Advances advances(font, extras, scale);
  // Wrapped lines above the clip rectangle are laid out with the same run as the visible ones.
  advances.Shape(s, text_end);

  const int vertex_capacity = static_cast<int>(text_end - s) * 4;
  const int index_capacity = static_cast<int>(text_end - s) * 6;
  draw_list->PrimReserve(index_capacity, vertex_capacity);
  ImDrawVert* vertex = draw_list->_VtxWritePtr;
  ImDrawIdx* index = draw_list->_IdxWritePtr;
  unsigned current = draw_list->_VtxCurrentIdx;
  const ImU32 untinted = col | ~IM_COL32_A_MASK;

  const char* line_end = nullptr;
  std::uint32_t glyph_index = 0;
  while (s < text_end) {
    if (wrapping) {
      if (line_end == nullptr) {
        line_end = LineEnd(advances, glyph_index, s, text_end, wrap_width - (x - pos.x));
      }
      if (s >= line_end) {
        x = pos.x;
        y += line_height;
        if (y > clip_rect.w) break;
        line_end = nullptr;
        s = SkipAfterWrap(s, text_end, glyph_index);
        continue;
      }
    }
    unsigned c = 0;
    s = Decode(s, text_end, c);
    if (c == 0) break;
    if (c == '\n') {
      x = pos.x;
      y += line_height;
      if (y > clip_rect.w) break;
      line_end = nullptr;
      ++glyph_index;
      continue;
    }
    if (c == '\r') {
      ++glyph_index;
      continue;
    }
    const float width = advances.Width(c, glyph_index++);
    // Only wrapped text reaches lines above the clip rectangle; they are laid out, not drawn.
    if (y + line_height < clip_rect.y) {
      x += width;
      continue;
    }
    MarkUsed(extras, c);
    const ImFontGlyph* glyph = font->FindGlyph(static_cast<ImWchar>(c));
    if (glyph != nullptr && glyph->Visible) {
      AddGlyphQuad(*glyph, x, y, scale, clip_rect, cpu_fine_clip, glyph->Colored ? untinted : col,
                   vertex, index, current);
    }
    x += width;
  }

  // Hands back what clipped glyphs, blanks and control characters did not use.
  const int vertices_written = static_cast<int>(vertex - draw_list->_VtxWritePtr);
  const int indices_written = static_cast<int>(index - draw_list->_IdxWritePtr);
  draw_list->_VtxWritePtr = vertex;
  draw_list->_IdxWritePtr = index;
  draw_list->_VtxCurrentIdx = current;
  draw_list->PrimUnreserve(index_capacity - indices_written, vertex_capacity - vertices_written);
}

void AddText(ImDrawList* draw_list, const ImFont* font, float size, ImVec2 pos, ImU32 col,
             const char* text_begin, const char* text_end, float wrap_width,
             const ImVec4* cpu_fine_clip_rect) {
  if ((col & IM_COL32_A_MASK) == 0) return;
  if (text_end == nullptr) text_end = text_begin + std::strlen(text_begin);
  if (text_begin == text_end) return;
  if (font == nullptr) font = draw_list->_Data->Font;
  if (size == 0.0f) size = draw_list->_Data->FontSize;
  if (font == nullptr) return;
  ImVec4 clip_rect = draw_list->_CmdHeader.ClipRect;
  if (cpu_fine_clip_rect != nullptr) {
    clip_rect.x = ImMax(clip_rect.x, cpu_fine_clip_rect->x);
    clip_rect.y = ImMax(clip_rect.y, cpu_fine_clip_rect->y);
    clip_rect.z = ImMin(clip_rect.z, cpu_fine_clip_rect->z);
    clip_rect.w = ImMin(clip_rect.w, cpu_fine_clip_rect->w);
  }
  RenderText(font, draw_list, size, pos, col, clip_rect, text_begin, text_end, wrap_width,
             cpu_fine_clip_rect != nullptr);
}

}  // namespace quor::appcore::ui
