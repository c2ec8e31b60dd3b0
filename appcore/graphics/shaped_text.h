// How the toolkit measures, wraps and draws text: with the advances HarfBuzz computes from the
// font file (kerning on, ligatures off) plus the font's letter spacing, drawing glyph quads through
// an ImDrawList. Every text of the toolkit goes through these, never through the library's own
// text functions, which would draw with the atlas's plain advances and mark no glyph as used.
//   ImVec2 size = ui::CalcTextSizeA(font, 16.0f, FLT_MAX, 0.0f, text, text + length);
//   ui::RenderText(font, draw_list, 16.0f, pos, colour, clip, text, text + length);
// A character advances by its shaped advance when the call's run has one for it, else by its plain
// advance (the atlas's), plus the drawn font's letter spacing. Text that is not valid UTF-8, or a
// font that no GUI atlas built or that HarfBuzz cannot open, uses the plain advances throughout.
#pragma once

#include <imgui.h>

#include <cstdint>
#include <string>
#include <vector>

namespace quor::appcore::ui {

class Shaper;
struct EditAdvances;

// The shaper made for the font by the last build of its atlas, or null.
Shaper* FindShaper(const ImFont* font) noexcept;

// The advances an edit field measured last with this build of the font, or null for a font no GUI
// atlas built.
EditAdvances* FindEditAdvances(const ImFont* font) noexcept;

// The font's letter spacing in pixels at its own size; 0 for a font no GUI atlas built.
float GetLetterSpacing(const ImFont* font) noexcept;
// False, and nothing is stored, for a font no GUI atlas built.
bool SetLetterSpacing(const ImFont* font, float pixels) noexcept;

// The font's glyph for the character (or its fallback glyph), marking the character as used.
const ImFontGlyph* FindGlyph(const ImFont* font, ImWchar c) noexcept;
// Draws one character as the library does, marking it as used.
void RenderChar(const ImFont* font, ImDrawList* draw_list, float size, ImVec2 pos, ImU32 col,
                ImWchar c);

// Appends the glyph quads of the text (to its end, or to its terminating zero when text_end is
// null). A glyph crossing a vertical clip edge by more than one pixel is left out whole; with
// cpu_fine_clip the quads are also cut to the clip rectangle. Wraps at wrap_width when above 0.
void RenderText(const ImFont* font, ImDrawList* draw_list, float size, ImVec2 pos, ImU32 col,
                const ImVec4& clip_rect, const char* text_begin, const char* text_end,
                float wrap_width = 0.0f, bool cpu_fine_clip = false);

// ImDrawList::AddText with the shaped drawing: the draw list's clip rectangle (narrowed to
// cpu_fine_clip_rect and fine-clipped when one is given), its font and size where none is given.
void AddText(ImDrawList* draw_list, const ImFont* font, float size, ImVec2 pos, ImU32 col,
             const char* text_begin, const char* text_end = nullptr, float wrap_width = 0.0f,
             const ImVec4* cpu_fine_clip_rect = nullptr);

// Width and height of the text at the size. Measuring stops before the first character with which
// a line would reach max_width; *remaining then points at it (else at the end). A font a GUI atlas
// built keeps its measurements until its next build (text_size_cache.h).
ImVec2 CalcTextSizeA(const ImFont* font, float size, float max_width, float wrap_width,
                     const char* text_begin, const char* text_end = nullptr,
                     const char** remaining = nullptr);

// How far the font's descent reaches below a line's height at the size, in whole pixels: the
// font's ascent plus descent is taller than its line height, so a text box only as high as its
// lines would cut the last line's descenders.
//   ui::DescentBelowLastLine(inter16, 16.0f) == 4.0f   // ascent 16 + descent 4 = 20 > 16
float DescentBelowLastLine(const ImFont* font, float size) noexcept;

// Where a line of the text wrapped at wrap_width ends: after the last word that fits (a line may
// also break after . , ; ! ? and "), within a word wider than the whole line, or at the text itself
// when not even one character fits.
const char* CalcWordWrapPositionA(const ImFont* font, float scale, const char* text,
                                  const char* text_end, float wrap_width);

// Names (a product's, its maker's) that a wrapped line never breaks inside: where one occurs in a
// text, its blanks bind its words as letters do, so the line breaks before the name instead. For
// the thread that draws; names without a blank change nothing and are not kept.
void SetUnbrokenNames(const std::vector<std::string>& names);

// Changes whenever a text's measured size may: with each build of a GUI atlas and each change of
// the unbroken names. A layout kept across frames keeps it too and is worked out again when it
// differs. For the thread that draws, as the builds and the names are.
std::uint64_t TextMeasuresGeneration() noexcept;
// Called by what changes the measurements (an atlas's build).
void ChangeTextMeasures() noexcept;

}  // namespace quor::appcore::ui
