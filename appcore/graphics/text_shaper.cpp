// The HarfBuzz shaper of one font.
#include "appcore/graphics/text_shaper.h"

#include <hb-ot.h>
#include <hb.h>

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "appcore/graphics/icon_glyphs.h"

namespace quor::appcore::ui {

namespace {

// Kerning on; ligatures and contextual forms off, so that every character keeps a glyph of its own.
const hb_feature_t kFeatures[] = {
    {HB_TAG('k', 'e', 'r', 'n'), 1, HB_FEATURE_GLOBAL_START, HB_FEATURE_GLOBAL_END},
    {HB_TAG('l', 'i', 'g', 'a'), 0, HB_FEATURE_GLOBAL_START, HB_FEATURE_GLOBAL_END},
    {HB_TAG('c', 'l', 'i', 'g'), 0, HB_FEATURE_GLOBAL_START, HB_FEATURE_GLOBAL_END},
    {HB_TAG('c', 'a', 'l', 't'), 0, HB_FEATURE_GLOBAL_START, HB_FEATURE_GLOBAL_END},
};

float Pixels(hb_position_t value) noexcept { return static_cast<float>(value) * 0.015625f; }

unsigned Length(const void* begin, const void* end, std::size_t unit) noexcept {
  return static_cast<unsigned>((static_cast<const char*>(end) - static_cast<const char*>(begin)) /
                               static_cast<std::ptrdiff_t>(unit));
}

hb_bool_t StandInNominalGlyph(hb_font_t* font, void*, hb_codepoint_t unicode,
                              hb_codepoint_t* glyph, void*) {
  return hb_font_get_nominal_glyph(hb_font_get_parent(font), IconStandIn(unicode), glyph);
}

// Made once and never changed; every other function falls through to the parent font.
hb_font_funcs_t* StandInFuncs() {
  static hb_font_funcs_t* const funcs = [] {
    hb_font_funcs_t* made = hb_font_funcs_create();
    hb_font_funcs_set_nominal_glyph_func(made, &StandInNominalGlyph, nullptr, nullptr);
    hb_font_funcs_make_immutable(made);
    return made;
  }();
  return funcs;
}

}  // namespace

// Looked up by the text in place: no string is made for a run shaped before.
struct Shaper::RunCache {
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const noexcept {
      return std::hash<std::string_view>{}(text);
    }
  };
  // Beyond these the kept runs are dropped and kept again as they come: a window's texts are far
  // fewer, while every character typed into a field makes a new one.
  static constexpr std::size_t kMaxRuns = 4096;
  static constexpr std::size_t kMaxBytes = std::size_t{1} << 20;

  std::unordered_map<std::string, std::vector<hb_glyph_position_t>, Hash, std::equal_to<>> runs;
  std::size_t bytes = 0;
};

void ShaperDeleter::operator()(Shaper* shaper) const noexcept { delete shaper; }

ShaperPtr Shaper::Create(const void* data, std::uint32_t size, float pixel_size,
                          bool icon_stand_ins) {
  // Read-only and without a destroy callback: the blob refers to the font data in place.
  hb_blob_t* blob = hb_blob_create(static_cast<const char*>(data), size, HB_MEMORY_MODE_READONLY,
                                   nullptr, nullptr);
  if (blob == nullptr || blob == hb_blob_get_empty()) return nullptr;
  hb_face_t* face = hb_face_create(blob, 0);
  hb_blob_destroy(blob);
  if (face == nullptr || face == hb_face_get_empty()) return nullptr;
  // HarfBuzz makes a face of any bytes; one that is no OpenType font has no glyphs.
  if (hb_face_get_glyph_count(face) == 0) {
    hb_face_destroy(face);
    return nullptr;
  }
  hb_font_t* font = hb_font_create(face);
  hb_face_destroy(face);
  if (font == nullptr || font == hb_font_get_empty()) return nullptr;
  // Glyphs and advances from the font's own OpenType tables.
  hb_ot_font_set_funcs(font);
  const int scale = static_cast<int>(pixel_size * 64.0f);
  hb_font_set_scale(font, scale, scale);
  if (icon_stand_ins) {
    // A sub-font answers the character map with the stand-ins and inherits the rest, scale too.
    hb_font_t* sub = hb_font_create_sub_font(font);
    hb_font_destroy(font);
    if (sub == nullptr || sub == hb_font_get_empty()) return nullptr;
    hb_font_set_funcs(sub, StandInFuncs(), nullptr, nullptr);
    font = sub;
  }
  return ShaperPtr(new Shaper(font));
}

Shaper::Shaper(hb_font_t* font)
    : font_(font), buffer_(hb_buffer_create()), runs_(std::make_unique<RunCache>()) {}

Shaper::~Shaper() {
  hb_buffer_destroy(buffer_);
  hb_font_destroy(font_);
}

int Shaper::Scale() const noexcept {
  int x = 0;
  int y = 0;
  if (font_ != nullptr) hb_font_get_scale(font_, &x, &y);
  return x;
}

void Shaper::PrepareBuffer() {
  hb_buffer_reset(buffer_);
  hb_buffer_set_direction(buffer_, HB_DIRECTION_LTR);
  hb_buffer_set_script(buffer_, HB_SCRIPT_CYRILLIC);
  hb_buffer_set_language(buffer_, hb_language_from_string("ru", -1));
}

void Shaper::Shape() {
  if (font_ == nullptr) return;
  hb_shape(font_, buffer_, kFeatures, sizeof kFeatures / sizeof kFeatures[0]);
  unsigned count = 0;
  hb_buffer_get_glyph_infos(buffer_, &count);
  positions_ = hb_buffer_get_glyph_positions(buffer_, nullptr);
  glyph_count_ = count;
  cursor_ = 0;
}

// Each run stands alone: the whole text given is the item, with no context on either side.
void Shaper::ShapeUtf8(const char* begin, const char* end) {
  const std::string_view text(begin, Length(begin, end, 1));
  if (const auto kept = runs_->runs.find(text); kept != runs_->runs.end()) {
    positions_ = kept->second.data();
    glyph_count_ = static_cast<std::uint32_t>(kept->second.size());
    cursor_ = 0;
    return;
  }
  PrepareBuffer();
  const auto length = static_cast<int>(text.size());
  hb_buffer_add_utf8(buffer_, begin, length, 0, length);
  Shape();
  if (font_ == nullptr || text.size() > RunCache::kMaxBytes / 16) return;
  if (runs_->runs.size() >= RunCache::kMaxRuns || runs_->bytes >= RunCache::kMaxBytes) {
    runs_->runs.clear();
    runs_->bytes = 0;
  }
  std::vector<hb_glyph_position_t>& kept =
      runs_->runs.try_emplace(std::string(text), positions_, positions_ + glyph_count_)
          .first->second;
  runs_->bytes += text.size() + kept.size() * sizeof(hb_glyph_position_t);
  positions_ = kept.data();
}

void Shaper::ShapeUtf16(const std::uint16_t* begin, const std::uint16_t* end) {
  PrepareBuffer();
  const auto length = static_cast<int>(Length(begin, end, sizeof *begin));
  hb_buffer_add_utf16(buffer_, begin, length, 0, length);
  Shape();
}

void Shaper::ShapeUtf32(const std::uint32_t* begin, const std::uint32_t* end) {
  PrepareBuffer();
  const auto length = static_cast<int>(Length(begin, end, sizeof *begin));
  hb_buffer_add_utf32(buffer_, begin, length, 0, length);
  Shape();
}

void Shaper::Advance(std::uint32_t count) noexcept {
  cursor_ = count < glyph_count_ - cursor_ ? cursor_ + count : glyph_count_;
}

float Shaper::GetXAdvance(std::uint32_t index) const noexcept {
  return index < glyph_count_ ? Pixels(positions_[index].x_advance) : kNoValue;
}

float Shaper::GetYAdvance(std::uint32_t index) const noexcept {
  return index < glyph_count_ ? Pixels(positions_[index].y_advance) : kNoValue;
}

float Shaper::GetXOffset(std::uint32_t index) const noexcept {
  return index < glyph_count_ ? Pixels(positions_[index].x_offset) : kNoValue;
}

float Shaper::GetYOffset(std::uint32_t index) const noexcept {
  return index < glyph_count_ ? Pixels(positions_[index].y_offset) : kNoValue;
}

}  // namespace quor::appcore::ui
