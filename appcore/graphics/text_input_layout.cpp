// The toolkit's text input: measuring and wrapping. The edit text is measured with the advances
// it is drawn with (the shaped run of the whole text, else the atlas's, plus the font's letter
// spacing); a wrapping box keeps wrapped copies of the caller's text at its width.
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "appcore/graphics/detail/text_input_state.h"
#include "appcore/graphics/scoped_font.h"
#include "appcore/graphics/text_input_wrapped.h"
#include "appcore/graphics/text_size_cache.h"

namespace quor::appcore::ui::textedit {

// The first call after a change of state.Revision measures the whole text; later calls only index
// widths_. i must be at least 0 and below CurLenW, since nothing checks it here, and an edit that
// leaves Revision alone would still get the old widths.
float EditLayout::Width(const EditState& state, int i) {
  if (measured_revision_ != state.Revision) Measure(state);
  return widths_[static_cast<std::size_t>(i)];
}

void EditLayout::Measure(const EditState& state) {
  measured_revision_ = state.Revision;
  const int length = state.CurLenW;
  // The zeros matter: Fill skips line feeds and carriage returns, so those keep a width of 0.
  widths_.assign(static_cast<std::size_t>(length), 0.0f);
  const ImWchar* text = state.TextW.Data;
  if (password_) {
    // Every character shows as the asterisk, with its plain advance and no spacing.
    const float asterisk = PlainWidth('*');
    std::fill(widths_.begin(), widths_.end(), asterisk);
    return;
  }
  static_assert(sizeof(ImWchar) == sizeof(std::uint16_t));
  const auto* run = reinterpret_cast<const std::uint16_t*>(text);
  // The font's last build measured this text already: shaping it again gives the same advances.
  EditAdvances* kept = FindEditAdvances(font_);
  // The four-iterator std::equal also compares lengths, so kept text that is merely a prefix of
  // the new text does not match.
  if (kept == nullptr || !std::equal(kept->text.begin(), kept->text.end(), run, run + length)) {
    std::vector<float> advances(static_cast<std::size_t>(length), 0.0f);
    bool shaped = false;
    if (shaper_ != nullptr && length > 0) {
      // If 5 characters gave 4 glyphs, index i would no longer name the same character in both, so
      // the atlas advances then serve the whole text.
      shaper_->ShapeUtf16(run, run + length);
      // The run is used only where glyphs and characters pair one to one, as in drawing.
      shaped = shaper_->GlyphCount() == static_cast<std::uint32_t>(length);
    }
    for (int i = 0; i < length; ++i) {
      const unsigned c = text[i];
      float advance = shaped ? shaper_->GetXAdvance(static_cast<std::uint32_t>(i)) : Shaper::kNoValue;
      if (advance == Shaper::kNoValue) {
        advance = static_cast<int>(c) < font_->IndexAdvanceX.Size ? font_->IndexAdvanceX[c]
                                                                  : font_->FallbackAdvanceX;
      }
      advances[static_cast<std::size_t>(i)] = advance;
    }
    if (kept == nullptr) {
      Fill(text, advances);
      return;
    }
    // Text and advances are replaced together, because the comparison above looks at the text
    // alone before trusting the advances.
    kept->text.assign(run, run + length);
    kept->advances = std::move(advances);
  }
  Fill(text, kept->advances);
}

// The advances passed in are raw; spacing and scale are applied only here. An advance of 7 with
// spacing 1 and scale 2 gives 16.
void EditLayout::Fill(const ImWchar* text, const std::vector<float>& advances) {
  for (std::size_t i = 0; i < widths_.size(); ++i) {
    if (text[i] == '\n' || text[i] == '\r') continue;
    widths_[i] = (advances[i] + spacing_) * scale_;
  }
}

// For "ab\ncd", a row starting at 0 has num_chars 3 but the width of "ab" only; the row starting
// at 3 has num_chars 2.
void LayoutRow(ImStb::StbTexteditRow* row, EditState* state, int line_start) {
  const ImWchar* text = state->TextW.Data;
  const int length = state->CurLenW;
  float width = 0.0f;
  int i = line_start;
  while (i < length && text[i] != '\n') width += state->Layout->Width(*state, i++);
  if (i < length) ++i;  // the line feed belongs to its row
  const float height = state->Layout->LineHeight();
  row->x0 = 0.0f;
  row->x1 = width;
  row->baseline_y_delta = height;
  row->ymin = 0.0f;
  row->ymax = height;
  row->num_chars = i - line_start;
}

// index counts from line_start. A line feed returns the editor's newline marker, as Width would
// report it as a plain 0.
float GetWidth(EditState* state, int line_start, int index) {
  const int i = line_start + index;
  if (state->TextW[i] == '\n') return STB_TEXTEDIT_GETWIDTH_NEWLINE;
  return state->Layout->Width(*state, i);
}

CharPlace PlaceOf(EditState& state, int index) {
  CharPlace place;
  const ImWchar* text = state.TextW.Data;
  for (int i = 0; i < index; ++i) {
    if (text[i] == '\n') {
      ++place.line;
      place.line_start = i + 1;
    }
  }
  for (int i = place.line_start; i < index; ++i) place.x += state.Layout->Width(state, i);
  return place;
}

// Empty text still has the height of one line, and a trailing line feed adds a row.
ImVec2 EditTextSize(EditState& state) {
  float widest = 0.0f;
  float line = 0.0f;
  int lines = 1;
  for (int i = 0; i < state.CurLenW; ++i) {
    if (state.TextW[i] == '\n') {
      widest = ImMax(widest, line);
      line = 0.0f;
      ++lines;
    } else {
      line += state.Layout->Width(state, i);
    }
  }
  return ImVec2(ImMax(widest, line), static_cast<float>(lines) * state.Layout->LineHeight());
}

int CountLines(const char* text, const char* end) {
  int lines = 1;
  for (const char* s = text; s < end; ++s) {
    if (*s == '\n') ++lines;
  }
  return lines;
}

// Widths are cut to whole pixels, so a row of 100.9 fits a wrap_width of 100. DisplayText swaps
// one byte for one, so positions in marked hold in display too.
void RebuildWrappedText(WrapBox& box, const char* text, int length, int wrap_width) {
  const auto measure = [](std::string_view candidate) {
    return static_cast<int>(CalcTextSize(candidate, true).x);
  };
  box.marked =
      WrapText(std::string_view(text, static_cast<std::size_t>(length)), wrap_width, measure);
  box.display = DisplayText(box.marked);
}

void EndWrapBoxFrame(InputContext& inputs, const FieldPlace& place, const FieldBuffer& buffer) {
  EditState& s = inputs.state;
  WrapBox& box = *place.box;
  const int width = static_cast<int>(place.draw_window->Size.x);
  const bool changed = width != box.last_width;
  const bool owns_state =
      s.ID == place.id && s.WrapActive && s.WrapBoxId == place.draw_window->ID;
  // Positions must be saved before FillText replaces the edited text; an earlier save still
  // pending is kept.
  if (owns_state && changed && !s.WrapPositionsSaved) SaveWrapPositions(inputs);
  const bool rebuild = owns_state ? changed || s.WrapPositionsSaved : changed;
  if (!rebuild) return;
  const std::string_view text = CallerText(buffer);
  RebuildWrappedText(box, text.data(), static_cast<int>(text.size()), place.wrap_width);
  box.last_width = width;
  if (!owns_state) return;
  // The wrapped buffer back, with the caret and selection on the same characters.
  s.ScrollX = 0.0f;
  const std::vector<ImWchar> marked = ToWide(box.marked);
  const WideView marked_view(marked.data(), marked.size());
  // With "ab\vcd" marked, saved position 2 returns to index 2, before the break, and 3 to index 4.
  s.Stb.cursor = MarkedIndex(marked_view, s.WrapSavedCursor);
  if (s.WrapSavedSelectStart != s.WrapSavedSelectEnd) {
    s.Stb.select_start = MarkedIndex(marked_view, s.WrapSavedSelectStart);
    s.Stb.select_end = MarkedIndex(marked_view, s.WrapSavedSelectEnd);
  } else {
    s.ClearSelection();
  }
  FillText(s, buffer.size + 99, box.display.data(), box.display.data() + box.display.size());
  s.BufCapacityA = buffer.size + 100;
  // The clamp follows the fill because it limits the caret and selection to the current text's
  // length.
  s.CursorClamp();
  if (changed) s.CursorFollow = true;
  // Left set, this flag would force a rebuild in every later frame while the box owns the state.
  s.WrapPositionsSaved = false;
  s.WrapBreaksRemoved = false;
}

}  // namespace quor::appcore::ui::textedit
