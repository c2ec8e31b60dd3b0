// Markdown text with links: the parser and the renderer.
#define IMGUI_DEFINE_MATH_OPERATORS
#include "appcore/graphics/controls_markdown.h"

#include <imgui_internal.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <string>

#include "appcore/graphics/context_stack.h"
#include "appcore/graphics/controls_button.h"
#include "appcore/graphics/controls_container.h"
#include "appcore/graphics/controls_state.h"
#include "appcore/graphics/element_scope.h"
#include "appcore/graphics/layout.h"
#include "appcore/graphics/shaped_text.h"

namespace quor::appcore::ui {

namespace {

// ---------------------------------------------------------------------------------------------
// Parsing

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Parses one line, [begin, end) of the text, and appends its blocks to out. Blocks hold offsets
// into the whole text, not into the line. An instance serves one Parse call, since the collected
// segments are not cleared. "a [b](c)" becomes the segment "a ", a join, the link segment "b" and
// an end of line.
class LineParser {
 public:
  LineParser(std::string_view text, std::size_t begin, std::size_t end,
             std::vector<MarkdownBlock>& out)
      : text_(text), begin_(begin), end_(end), out_(out) {}

  void Parse() {
    std::size_t i = begin_;
    while (i < end_ && text_[i] == ' ') ++i;
    leading_ = static_cast<int>(i - begin_);
    // Tested before bullets and emphasis, whose markers a rule shares. A rule gets no end-of-line
    // block, so the renderer ends the hanging indent in its rule case as well.
    if (IsRule(i)) {
      MarkdownBlock rule;
      rule.kind = kMarkdownRule;
      rule.start = i;
      rule.end = end_;
      out_.push_back(rule);
      return;
    }
    // A bullet needs at least two spaces before it. "* item" at the line's very start goes to
    // Scan, which keeps the star as text because a blank follows it.
    if (i + 1 < end_ && text_[i] == '*' && text_[i + 1] == ' ' && leading_ >= 2) {
      list_ = true;
      i += 2;
    } else if (i < end_ && text_[i] == '#') {
      std::size_t marks = i;
      while (marks < end_ && text_[marks] == '#') ++marks;
      // Without a space after the marks they stay text, as in "##x". "## Title" gives level 2 and
      // scanning starts at the "T".
      if (marks < end_ && text_[marks] == ' ') {
        heading_ = static_cast<int>(marks - i);
        i = marks + 1;
      }
    }
    Scan(i);
    // An empty line keeps its height as one empty segment.
    if (segments_.empty()) Push(Block(i, i));
    // Joins stand only between segments, so segments and joins alternate within a line.
    // FollowingWidth steps through the blocks two at a time and depends on this.
    for (std::size_t k = 0; k < segments_.size(); ++k) {
      if (k > 0) {
        MarkdownBlock join;
        join.kind = kMarkdownJoin;
        out_.push_back(join);
      }
      out_.push_back(segments_[k]);
    }
    MarkdownBlock end_of_line;
    end_of_line.kind = kMarkdownEndOfLine;
    out_.push_back(end_of_line);
  }

 private:
  // Only a run of one emphasis marker, at least three long (trailing blanks allowed).
  bool IsRule(std::size_t i) const {
    if (i >= end_ || (text_[i] != '*' && text_[i] != '_')) return false;
    const char marker = text_[i];
    std::size_t j = i;
    while (j < end_ && text_[j] == marker) ++j;
    const std::size_t run = j - i;
    while (j < end_ && IsBlank(text_[j])) ++j;
    return run >= 3 && j == end_;
  }

  std::size_t Run(std::size_t i, char marker) const {
    std::size_t j = i;
    while (j < end_ && text_[j] == marker) ++j;
    return j - i;
  }

  // The position after the ")" that closes a "[text](target)" starting at open, or 0.
  std::size_t LinkEnd(std::size_t open, MarkdownLinkRecord& link) const {
    // The first "]" ends the shown text, and a "(" has to follow it directly. Returning 0 for no
    // link is unambiguous, because the shortest link, "[]()", already ends at open + 4.
    std::size_t close = open + 1;
    while (close < end_ && text_[close] != ']') ++close;
    if (close >= end_ || close + 1 >= end_ || text_[close + 1] != '(') return 0;
    // Counts parentheses opened inside the target, so that "[a](f(x))" has the target "f(x)" and
    // not "f(x".
    int depth = 0;
    for (std::size_t j = close + 2; j < end_; ++j) {
      if (text_[j] == '(') {
        ++depth;
      } else if (text_[j] == ')') {
        if (depth == 0) {
          link.textStart = open + 1;
          link.textEnd = close;
          link.targetStart = close + 2;
          link.targetEnd = j;
          return j + 1;
        }
        --depth;
      }
    }
    return 0;
  }

  // Reads the line once. Everything from segment up to i is text not yet emitted; each link or
  // emphasis mark first flushes it through Add and then moves both positions past the mark.
  void Scan(std::size_t i) {
    const std::size_t text_start = i;
    std::size_t segment = i;
    int emphasis = 0;
    char marker = 0;
    while (i < end_) {
      const char c = text_[i];
      if (c == '[' || (c == '!' && i + 1 < end_ && text_[i + 1] == '[')) {
        const bool image = c == '!';
        const std::size_t open = image ? i + 1 : i;
        MarkdownLinkRecord link;
        const std::size_t after = LinkEnd(open, link);
        if (after != 0) {
          link.image = image;
          // The text before the link goes out first, to keep the order. An open emphasis is not
          // reset here, so it continues in the text after the link.
          Add(segment, i, emphasis > 0 ? &emphasis : nullptr);
          MarkdownBlock block = Block(link.textStart, link.textEnd);
          block.link = true;
          block.linkRecord = link;
          Push(block);
          segment = i = after;
          continue;
        }
      }
      // Emphasis opens only at the start of the text or after a blank, so the underscore in
      // "snake_case" stays as it is. Comparing with text_start lets it open right after a bullet
      // or heading prefix.
      if ((c == '*' || c == '_') && emphasis == 0 && (i == text_start || IsBlank(text_[i - 1]))) {
        const std::size_t run = Run(i, c);
        const std::size_t next = i + run;
        if (next < end_ && !IsBlank(text_[next]) && text_[next] != '\n') {
          Add(segment, i, nullptr);
          emphasis = static_cast<int>(run);
          marker = c;
          segment = i = next;
          continue;
        }
      } else if (emphasis > 0 && c == marker) {
        const std::size_t run = Run(i, c);
        // The closing run must be as long as the opening one. Another length is skipped whole, so
        // no part of it can close: in "*a**b*" the two stars in the middle stay text and the last
        // one ends the emphasis.
        if (static_cast<int>(run) == emphasis) {
          Add(segment, i, &emphasis);
          emphasis = 0;
          segment = i = i + run;
          continue;
        }
        i += run;
        continue;
      }
      ++i;
    }
    Add(segment, end_, emphasis > 0 ? &emphasis : nullptr);
  }

  MarkdownBlock Block(std::size_t start, std::size_t end) const {
    MarkdownBlock block;
    block.kind = kMarkdownSegment;
    block.start = start;
    block.end = end;
    block.heading = heading_ > 0;
    block.headingLevel = heading_;
    return block;
  }

  void Push(MarkdownBlock block) {
    // The line's indentation and bullet belong to its first segment.
    if (segments_.empty()) {
      block.leadingSpaces = leading_;
      block.listStart = list_;
    }
    segments_.push_back(block);
  }

  // A text segment; empty text makes none.
  void Add(std::size_t start, std::size_t end, const int* emphasis) {
    if (end <= start) return;
    MarkdownBlock block = Block(start, end);
    if (emphasis != nullptr) {
      block.emphasis = true;
      block.emphasisLevel = *emphasis;
    }
    Push(block);
  }

  std::string_view text_;
  std::size_t begin_;
  std::size_t end_;
  std::vector<MarkdownBlock>& out_;
  // This line's segments, held back until Parse puts the joins between them. Push also reads their
  // emptiness to find the line's first segment.
  std::vector<MarkdownBlock> segments_;
  int leading_ = 0;
  int heading_ = 0;
  bool list_ = false;
};

// ---------------------------------------------------------------------------------------------
// Styles

template <class T>
std::optional<T> StateValue(const MarkdownStateValues<T>& values, int state) {
  // An empty entry for the state falls back to entry 0, the normal state, so the result is empty
  // only when both are. The state must be a valid index, as MarkdownStateOf gives it.
  return values[static_cast<std::size_t>(state)] ? values[static_cast<std::size_t>(state)]
                                                 : values[0];
}

// The built font of the description, requested when it is not built yet (the cache's first font
// stands in meanwhile); null without a cache or font.
ImFont* FindFont(const FontDescription& description) {
  FontCache* cache = ContextStack<FontCache>::TopOrNull();
  if (cache == nullptr) return nullptr;
  const auto found = cache->fonts.find(description);
  if (found != cache->fonts.end()) return found->second;
  cache->Request(description);
  return cache->fonts.empty() ? nullptr : cache->fonts.begin()->second;
}

// Pushes a font for a scope and does nothing for a null one. It cannot be copied, since a copy
// would pop the same font a second time.
class FontScope {
 public:
  explicit FontScope(ImFont* font) : pushed_(font != nullptr) {
    if (pushed_) ImGui::PushFont(font);
  }
  FontScope(const FontScope&) = delete;
  FontScope& operator=(const FontScope&) = delete;
  ~FontScope() {
    if (pushed_) ImGui::PopFont();
  }

 private:
  bool pushed_;
};

// The style-table format: what a run's start pushes, popped again at its end.
class StyleFormat {
 public:
  explicit StyleFormat(const MarkdownTextStyles& styles) : styles_(styles) {}

  // Calls come in pairs, start then end, with the same info, because the end undoes what the start
  // pushed. The run's items are submitted in between.
  void operator()(const MarkdownFormatInfo& info, bool start) {
    const MarkdownTextStyle& style = styles_[static_cast<std::size_t>(MarkdownStyleOf(info))];
    const int state = MarkdownStateOf(info);
    const ImU32 colour =
        StateValue(style.textColor, state)
            .value_or(ImGui::ColorConvertFloat4ToU32(ImGui::GetStyle().Colors[ImGuiCol_Text]));
    if (start) {
      ImFont* font = nullptr;
      if (const auto description = StateValue(style.font, state)) font = FindFont(*description);
      // Remembers whether this start pushed a font, so that its end does not pop one that belongs
      // to the caller.
      pushed_.push_back(font != nullptr);
      if (font != nullptr) ImGui::PushFont(font);
      ImGui::PushStyleColor(ImGuiCol_Text, colour);
      const ImVec2 offset = StateValue(style.startOffset, state).value_or(ImVec2(0.0f, 0.0f));
      if (offset.x != 0.0f || offset.y != 0.0f) {
        ImGui::SetCursorPos(ImGui::GetCursorPos() + offset);
      }
      // 0 is ImGui's arrow, the default cursor, so it doubles as "no change" here.
      const int cursor = StateValue(style.mouseCursor, state).value_or(0);
      if (cursor != 0) ImGui::SetMouseCursor(cursor);
      return;
    }
    if (StateValue(style.underline, state).value_or(false)) {
      const ImU32 line = StateValue(style.underlineColor, state).value_or(colour);
      // The rectangle is that of the last item submitted, so the end call must follow the run's
      // item directly. The line runs along that item's bottom edge.
      const ImVec2 min = ImGui::GetItemRectMin();
      const ImVec2 max = ImGui::GetItemRectMax();
      ImGui::GetWindowDrawList()->AddLine(ImVec2(min.x, max.y), max, line, 1.0f);
    }
    ImGui::PopStyleColor();
    if (!pushed_.empty()) {
      if (pushed_.back()) ImGui::PopFont();
      pushed_.pop_back();
    }
    const ImVec2 offset = StateValue(style.endOffset, state).value_or(ImVec2(0.0f, 0.0f));
    if (offset.x != 0.0f || offset.y != 0.0f) {
      ImGui::SetCursorPos(ImGui::GetCursorPos() + offset);
    }
  }

 private:
  const MarkdownTextStyles& styles_;
  std::vector<bool> pushed_;
};

// ---------------------------------------------------------------------------------------------
// Rendering

bool IsPunctuationBreak(char c) {
  // A line may break after one of these. Measure tests the character before the cut, so the mark
  // stays at the end of the line it closes.
  return c == '!' || c == '"' || c == ',' || c == '.' || c == ';' || c == '?';
}

// The length is read from the lead byte alone: 0xE2 gives 3, and a stray continuation byte counts
// as 1. It can reach past the end of the text, so the caller has to clamp it.
std::size_t Utf8Length(unsigned char lead) {
  if (lead >= 0xF0) return 4;
  if (lead >= 0xE0) return 3;
  if (lead >= 0xC0) return 2;
  return 1;
}

// FLT_MAX as the widest extent means that nothing is cut off: this is the full width on one line,
// in the current font and size.
float TextWidth(const char* begin, const char* end) {
  return CalcTextSizeA(ImGui::GetFont(), ImGui::GetFontSize(), FLT_MAX, 0.0f, begin, end).x;
}

// Counts, per thread, the answers that had to be measured because no kept one matched. Keep raises
// it and MarkdownFreshMeasures reports it.
std::uint64_t& FreshMeasures() noexcept {
  thread_local std::uint64_t count = 0;
  return count;
}

// One question a drawing asked of the fonts: the width of a piece of the text, or where a piece
// is cut when the line has `available` left. The answer holds for as long as the question's font,
// size, letter spacing and the text measures' generation do.
struct MarkdownMeasure {
  // The two cuts are separate questions because the same piece and width can have different
  // answers: when no word fits, kCut returns the piece's beginning, while kCutAtLineStart takes at
  // least one character.
  enum Kind : std::uint8_t { kWidth, kCut, kCutAtLineStart };
  const ImFont* font = nullptr;
  float size = 0.0f;
  float spacing = 0.0f;
  float available = 0.0f;
  // Offsets into the text instead of pointers, so that a kept question still matches when the same
  // text lies at another address in a later frame.
  std::size_t begin = 0;
  std::size_t end = 0;
  Kind kind = kWidth;
  // The answers.
  float width = 0.0f;
  std::size_t cut = 0;

  // Floats compare by their bits: the same question, not a near one.
  bool SameQuestion(const MarkdownMeasure& other) const noexcept {
    return font == other.font && std::bit_cast<std::uint32_t>(size) ==
                                     std::bit_cast<std::uint32_t>(other.size) &&
           std::bit_cast<std::uint32_t>(spacing) == std::bit_cast<std::uint32_t>(other.spacing) &&
           std::bit_cast<std::uint32_t>(available) ==
               std::bit_cast<std::uint32_t>(other.available) &&
           begin == other.begin && end == other.end && kind == other.kind;
  }
};

// What the last drawing of a markdown text parsed and measured, kept on its element: a drawing of
// the same text asks the same questions in the same order while the region, fonts and measures
// stay, and takes the kept answers; the first question that differs is measured again, and so is
// every one after it.
struct KeptMarkdown {
  // An own copy, since the caller's view need not outlive the drawing and the next one has to
  // compare against it.
  std::string text;
  std::uint64_t generation = 0;
  // Tells a new record from one already used for an empty text, which would otherwise compare
  // equal.
  bool parsed = false;
  std::vector<MarkdownBlock> blocks;
  std::vector<MarkdownMeasure> measures;

  // Makes the record the text's, measured in the current generation.
  void Use(std::string_view source) {
    const std::uint64_t now = TextMeasuresGeneration();
    if (parsed && text == source && generation == now) return;
    // The blocks depend on the text alone. When only the generation has moved on they are kept,
    // and just the measures below are dropped.
    if (!parsed || text != source) {
      text.assign(source);
      blocks = ParseMarkdown(source);
      parsed = true;
    }
    generation = now;
    measures.clear();
  }
};

constexpr std::uint64_t kKeptMarkdownKey = 0x5D1C9A4E27B3F081ULL;

// The x of the current line's left edge, on the screen.
float LineStartX(const ImGuiWindow* window) {
  return window->Pos.x + window->DC.Indent.x + window->DC.ColumnsOffset.x;
}

bool AtLineStart(const ImGuiWindow* window) {
  return window->DC.CursorPos.x <= LineStartX(window) + 0.5f;
}

// Draws the parsed blocks in order as ImGui items and serves one drawing: the position in the kept
// answers and the link numbers start from zero with each instance.
class Renderer {
 public:
  Renderer(const MarkdownTextDescriptor& d, Element* element,
           FunctionRef<void(const MarkdownFormatInfo&, bool)> format, KeptMarkdown& kept)
      : d_(d), text_(d.text), element_(element), format_(format), kept_(kept) {}

  void Render(const std::vector<MarkdownBlock>& blocks) {
    blocks_ = &blocks;
    for (std::size_t i = 0; i < blocks.size(); ++i) {
      const MarkdownBlock& block = blocks[i];
      switch (block.kind) {
        case kMarkdownSegment:
          DrawIndented(i);
          break;
        case kMarkdownRule:
          ImGui::Separator();
          UndoHangingIndent();
          break;
        case kMarkdownJoin:
          // No gap and no new line: the next segment continues right where the last one ended.
          ImGui::SameLine(0.0f, 0.0f);
          break;
        default:
          // Each text item already moved the cursor to the next line, so an end of line only has
          // to take back the hanging indent.
          UndoHangingIndent();
          break;
      }
    }
    UndoHangingIndent();
  }

 private:
  // The question as the current font asks it.
  MarkdownMeasure Question(MarkdownMeasure::Kind kind, const char* begin, const char* end,
                           float available) {
    MarkdownMeasure question;
    question.font = ImGui::GetFont();
    // The letter spacing is looked up only when the font changes, so it must stay the same for a
    // font throughout one drawing.
    if (question.font != spacing_font_) {
      spacing_font_ = question.font;
      spacing_ = GetLetterSpacing(question.font);
    }
    question.size = ImGui::GetFontSize();
    question.spacing = spacing_;
    question.available = available;
    question.begin = static_cast<std::size_t>(begin - text_.data());
    question.end = static_cast<std::size_t>(end - text_.data());
    question.kind = kind;
    return question;
  }

  // The kept answer to the question when it is the next one the last drawing asked; else null,
  // and the kept answers from here on are dropped.
  const MarkdownMeasure* Kept(const MarkdownMeasure& question) {
    if (next_ < kept_.measures.size() && kept_.measures[next_].SameQuestion(question)) {
      return &kept_.measures[next_++];
    }
    // next_ is never beyond the size, so this only shortens. After a miss the caller measures and
    // calls Keep, which appends the answer at exactly this position.
    kept_.measures.resize(next_);
    return nullptr;
  }

  void Keep(const MarkdownMeasure& answered) {
    ++FreshMeasures();
    kept_.measures.push_back(answered);
    ++next_;
  }

  float Width(const char* begin, const char* end) {
    MarkdownMeasure question = Question(MarkdownMeasure::kWidth, begin, end, 0.0f);
    if (const MarkdownMeasure* kept = Kept(question)) return kept->width;
    question.width = TextWidth(begin, end);
    Keep(question);
    return question.width;
  }

  const char* Cut(const char* begin, const char* end, float available, bool line_start) {
    MarkdownMeasure question =
        Question(line_start ? MarkdownMeasure::kCutAtLineStart : MarkdownMeasure::kCut, begin,
                 end, available);
    // The kept offset is turned back into a pointer into this drawing's text.
    if (const MarkdownMeasure* kept = Kept(question)) return text_.data() + kept->cut;
    const char* cut = Measure(begin, end, available, line_start);
    question.cut = static_cast<std::size_t>(cut - text_.data());
    Keep(question);
    return cut;
  }

  void UndoHangingIndent() {
    // The test is needed because ImGui takes an indent of 0 as its default spacing, not as none.
    if (hanging_ > 0.0f) ImGui::Unindent(hanging_);
    hanging_ = 0.0f;
  }

  void DrawIndented(std::size_t index) {
    const MarkdownBlock& block = (*blocks_)[index];
    // One indent for every two leading spaces, less one for a bullet: "  * a" gets 0, "    * a"
    // gets 1 and plain text after four spaces gets 2. Later segments of the line carry no leading
    // spaces and get none.
    const int indents = std::max(0, block.leadingSpaces / 2 - (block.listStart ? 1 : 0));
    for (int k = 0; k < indents; ++k) ImGui::Indent();
    DrawSegment(index);
    for (int k = 0; k < indents; ++k) ImGui::Unindent();
  }

  void DrawSegment(std::size_t index) {
    const MarkdownBlock& block = (*blocks_)[index];
    // Images are left out before anything is submitted, so they take no "link_" number either.
    if (block.link && block.linkRecord.image) return;
    bool hanging = false;
    if (block.listStart) {
      const MarkdownFormatInfo info{kMarkdownListItem, 0, false, false};
      format_(info, true);
      ImGui::Bullet();
      format_(info, false);
      ImGui::SameLine();
      hanging = true;
    }
    if (block.link) {
      DrawLink(index, hanging);
      return;
    }
    MarkdownFormatInfo info{kMarkdownNormal, 0, false, false};
    bool aligned = true;
    // A heading wins over emphasis within it, and the alignment does not apply to it.
    if (block.heading) {
      info = {kMarkdownHeading, block.headingLevel, false, false};
      aligned = false;
    } else if (block.emphasis) {
      info = {kMarkdownEmphasis, block.emphasisLevel, false, false};
    }
    // The format starts before Wrap, so that the cuts and widths are measured in the font it
    // pushes.
    format_(info, true);
    Wrap(index, aligned, hanging,
         [&](const char* begin, const char* end) { DrawPiece(begin, end); });
    format_(info, false);
  }

  // Where the fragment starting at begin ends when the line has that width left; begin itself
  // when not even a word fits and the line is not empty.
  static const char* Measure(const char* begin, const char* end, float available,
                             bool line_start) {
    if (TextWidth(begin, end) <= available) return end;
    const char* fits = end;
    // Leaves fits at the first character that no longer has room.
    CalcTextSizeA(ImGui::GetFont(), ImGui::GetFontSize(), available, 0.0f, begin, end, &fits);
    // Steps back to a space, or to just behind a punctuation mark. In "one two six" with room up
    // to the "w", the cut moves from index 5 to the space at 3; the line gets "one" and Wrap drops
    // that space.
    const char* cut = fits;
    while (cut > begin && !(*cut == ' ' || IsPunctuationBreak(cut[-1]))) --cut;
    if (cut > begin) return cut;
    if (!line_start) return begin;
    // A word wider than the whole line: as many whole characters as fit, at least one.
    cut = fits;
    while (cut > begin && (static_cast<unsigned char>(*cut) & 0xC0) == 0x80) --cut;
    // Not even one character fits. Taking one regardless keeps Wrap moving: it answers a cut at
    // the beginning with a new line and would otherwise do so forever. The minimum guards against
    // a sequence cut short by the end.
    if (cut == begin) {
      cut = begin + std::min<std::size_t>(Utf8Length(static_cast<unsigned char>(*begin)),
                                          static_cast<std::size_t>(end - begin));
    }
    return cut;
  }

  // The width the segments joined after this one take on its line, as they will be wrapped.
  float FollowingWidth(std::size_t index, float available) {
    const std::vector<MarkdownBlock>& blocks = *blocks_;
    float total = 0.0f;
    for (std::size_t i = index + 1; i + 1 < blocks.size() && blocks[i].kind == kMarkdownJoin;
         i += 2) {
      const MarkdownBlock& next = blocks[i + 1];
      if (next.link && next.linkRecord.image) continue;
      FontScope font(MeasuringFont(next));
      const char* begin = text_.data() + next.start;
      const char* end = text_.data() + next.end;
      const float width = Width(begin, end);
      if (width <= available - total) {
        total += width;
        continue;
      }
      // The line already holds this segment's text, so it is not at its start: a word that does
      // not fit moves on and adds no width here.
      const char* cut = Cut(begin, end, available - total, false);
      total += Width(begin, cut);
      break;
    }
    return total;
  }

  // The font a segment is measured in before it is drawn: its style's normal font.
  ImFont* MeasuringFont(const MarkdownBlock& block) const {
    // A custom format chooses its fonts itself, so the current font is the one to measure in.
    if (d_.format) return nullptr;
    MarkdownFormatInfo info{kMarkdownNormal, 0, false, false};
    if (block.link) {
      info.kind = kMarkdownLink;
    } else if (block.heading) {
      info = {kMarkdownHeading, block.headingLevel, false, false};
    } else if (block.emphasis) {
      info = {kMarkdownEmphasis, block.emphasisLevel, false, false};
    }
    const MarkdownTextStyle& style = d_.styles[static_cast<std::size_t>(MarkdownStyleOf(info))];
    const auto description = StateValue(style.font, 0);
    return description ? FindFont(*description) : nullptr;
  }

  // Cuts the segment into fragments as wide as the lines allow and hands each to draw, the
  // cursor placed for it.
  template <class Draw>
  void Wrap(std::size_t index, bool aligned, bool hanging, Draw&& draw) {
    const MarkdownBlock& block = (*blocks_)[index];
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    const char* p = text_.data() + block.start;
    const char* const end = text_.data() + block.end;
    // The loop below would not run for an empty segment. Drawing it once gives an item without
    // width but one font size high.
    if (p == end) {
      draw(p, end);
      return;
    }
    bool first = true;
    // A line this segment broke starts at its next word, the space before it left at the break.
    bool broken = false;
    while (p < end) {
      // Only one space is dropped, and only after a break. The first fragment keeps its own, as in
      // " and" following a link.
      if ((!first || broken) && *p == ' ') {
        ++p;
        if (p == end) break;
      }
      const bool line_start = AtLineStart(window);
      const float available = ImGui::GetContentRegionAvail().x;
      const char* cut = Cut(p, end, available, line_start);
      // Happens only when the line already holds something. After the new line the same piece is
      // asked for at a line start, where the cut always advances.
      if (cut == p) {
        ImGui::NewLine();
        broken = true;
        continue;
      }
      // Only what begins a line is placed; segments joined to it follow on. The width of those
      // counts only when this segment ends on the line. With a content maximum of 400, a width of
      // 100 and 0.5, x is 150.
      if (aligned && d_.alignment != 0.0f && line_start) {
        float width = Width(p, cut);
        if (cut == end) width += FollowingWidth(index, available - width);
        const float x = (ImGui::GetContentRegionMax().x - width) * d_.alignment;
        // Moves only to the right, so text wider than the room is not pulled over the indent.
        if (x > ImGui::GetCursorPosX()) ImGui::SetCursorPosX(x);
      }
      // Taken before draw, which moves the cursor on. For a list item it is the room used by the
      // bullet, and indenting by it lines the wrapped lines up with the first.
      const float consumed = window->DC.CursorPos.x - LineStartX(window);
      draw(p, cut);
      if (hanging && first && consumed > 0.0f) {
        ImGui::Indent(consumed);
        hanging_ += consumed;
      }
      first = false;
      p = cut;
    }
  }

  // A fragment of plain text as one item.
  void DrawPiece(const char* begin, const char* end) {
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    const ImVec2 position(window->DC.CursorPos.x,
                          window->DC.CursorPos.y + window->DC.CurrLineTextBaseOffset);
    const ImVec2 size(Width(begin, end), ImGui::GetFontSize());
    const ImRect rect(position, position + size);
    // The layout advances even when the item is clipped below. The position was read earlier
    // because this call moves the cursor.
    ImGui::ItemSize(size, 0.0f);
    if (!ImGui::ItemAdd(rect, 0)) return;
    RenderText(ImGui::GetFont(), window->DrawList, ImGui::GetFontSize(), position,
               ImGui::GetColorU32(ImGuiCol_Text), window->ClipRect.ToVec4(), begin, end);
  }

  // Draws one link as one or more clickable fragments, then reports it once: a single Register
  // entry, tooltip and click, however many lines it spans.
  void DrawLink(std::size_t index, bool hanging) {
    const MarkdownBlock& block = (*blocks_)[index];
    const MarkdownLinkRecord& record = block.linkRecord;
    MarkdownLinkData data;
    data.text = text_.substr(record.textStart, record.textEnd - record.textStart);
    data.target = text_.substr(record.targetStart, record.targetEnd - record.targetStart);
    data.userData = this;
    data.isImage = record.image;
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    ImGuiID first_id = 0;
    ImRect first_rect;
    bool first = true;
    bool hovered_any = false;
    {
      // Wrapping and sizes use the normal font throughout. The format pushes the font for the
      // state only around the drawing, once the hover is known, so hovering cannot move the line
      // breaks.
      FontScope measuring(MeasuringFont(block));
      Wrap(index, true, hanging, [&](const char* begin, const char* end) {
        const auto offset = static_cast<std::int32_t>(begin - text_.data());
        // The offset is mixed into the hash so that two links with the same shown text get
        // different ids.
        const ImGuiID id = ImHashData(&offset, sizeof offset, window->GetID(begin, end));
        const ImVec2 position(window->DC.CursorPos.x,
                              window->DC.CursorPos.y + window->DC.CurrLineTextBaseOffset);
        const ImVec2 size(Width(begin, end), ImGui::GetFontSize());
        const ImRect rect(position, position + size);
        ImGui::ItemSize(size, 0.0f);
        // Set before the clipping test, so a link scrolled out of view is still registered with
        // its place.
        if (first) {
          first_id = id;
          first_rect = rect;
          first = false;
        }
        if (!ImGui::ItemAdd(rect, id)) return;
        const ImGuiContext& g = *ImGui::GetCurrentContext();
        const TestEngineItemHooks* hooks = CurrentTestEngineItemHooks();
        if (g.TestEngineHookItems && hooks != nullptr) {
          const std::string_view label(begin, std::min<std::size_t>(63, end - begin));
          if (hooks->itemAdd != nullptr) hooks->itemAdd(id, rect.Min, rect.Max);
          if (hooks->itemInfo != nullptr) hooks->itemInfo(id, label, g.LastItemData.StatusFlags);
        }
        bool hovered = false;
        bool held = false;
        ImGui::ButtonBehavior(rect, id, &hovered, &held);
        hovered_any = hovered_any || hovered;
        const MarkdownFormatInfo info{kMarkdownLink, 0, hovered,
                                      hovered && ImGui::IsMouseDown(ImGuiMouseButton_Left)};
        format_(info, true);
        RenderText(ImGui::GetFont(), window->DrawList, ImGui::GetFontSize(), rect.Min,
                   ImGui::GetColorU32(ImGuiCol_Text), window->ClipRect.ToVec4(), begin, end);
        format_(info, false);
      });
    }
    Register(data, first_id, first_rect);
    if (hovered_any) d_.onTooltip(data, "");
    // Runs after all fragments, so a wrapped link reports a release once, whichever of its lines
    // is under the mouse.
    if (hovered_any && ImGui::IsMouseReleased(ImGuiMouseButton_Left)) d_.onLink(data);
  }

  void Register(const MarkdownLinkData& data, ImGuiID id, const ImRect& rect) {
    const int number = links_++;
    if (element_ == nullptr) return;
    // "link_" and the number, without a string made every frame.
    std::array<char, 24> name{'l', 'i', 'n', 'k', '_'};
    // After "link_" 19 characters remain, more than the longest int needs, so the conversion
    // cannot run out of room.
    const auto written = std::to_chars(name.data() + 5, name.data() + name.size(), number);
    Element* link = element_->GetChild(std::string_view(name.data(), written.ptr));
    ElementState& state = ControlStateMap::TryEmplace(*link);
    state.itemId = id;
    state.globalPosition = rect.Min;
    state.size = rect.GetSize();
    state.state = kControlNormal;
    state.SetText(data.text);
  }

  const MarkdownTextDescriptor& d_;
  std::string_view text_;
  Element* element_;
  FunctionRef<void(const MarkdownFormatInfo&, bool)> format_;
  KeptMarkdown& kept_;
  // The next kept answer.
  std::size_t next_ = 0;
  const ImFont* spacing_font_ = nullptr;
  float spacing_ = 0.0f;
  const std::vector<MarkdownBlock>* blocks_ = nullptr;
  int links_ = 0;
  // The sum of the indents Wrap added on this line, taken back in one step by UndoHangingIndent.
  float hanging_ = 0.0f;
};

}  // namespace

std::vector<MarkdownBlock> ParseMarkdown(std::string_view text) {
  std::vector<MarkdownBlock> blocks;
  std::size_t line = 0;
  while (line < text.size()) {
    std::size_t end = text.find('\n', line);
    // The last line needs no "\n", and a "\n" at the very end adds no further line: "a\n\nb" has
    // three lines, the middle one empty, while "a\n" has one.
    if (end == std::string_view::npos) end = text.size();
    LineParser(text, line, end, blocks).Parse();
    line = end + 1;
  }
  return blocks;
}

int MarkdownStyleOf(const MarkdownFormatInfo& info) noexcept {
  switch (info.kind) {
    case kMarkdownHeading:
      return info.level == 1   ? kMarkdownStyleHeading1
             : info.level == 2 ? kMarkdownStyleHeading2
                               : kMarkdownStyleHeading3;
    case kMarkdownListItem:
      return kMarkdownStyleListItem;
    case kMarkdownLink:
      return kMarkdownStyleLink;
    case kMarkdownEmphasis:
      // Every emphasis level but 1 shares the second style, just as headings other than 1 and 2
      // share the third.
      return info.level == 1 ? kMarkdownStyleEmphasis1 : kMarkdownStyleEmphasis2;
    default:
      return kMarkdownStyleNormal;
  }
}

std::uint64_t MarkdownFreshMeasures() noexcept { return FreshMeasures(); }

int MarkdownStateOf(const MarkdownFormatInfo& info) noexcept {
  // Pressed wins over hovered. The result is the index into a style's three state values.
  return info.pressed ? 2 : info.hovered ? 1 : 0;
}

void MarkdownText(const MarkdownTextDescriptor& d) {
  const std::string_view name = d.elementName.value_or(d.text);
  const ImVec2 size = d.size.value_or(ImGui::GetContentRegionAvail());
  std::optional<ScopedCursorPos> at;
  if (d.regionAlignment) {
    const ImVec2 max = ImGui::GetContentRegionMax();
    // With a content maximum of 600 by 400, a size of 200 by 100 and factors 0.5 and 1, the region
    // starts at (200, 300).
    at.emplace(
        ImVec2((max.x - size.x) * d.regionAlignment->x, (max.y - size.y) * d.regionAlignment->y));
  }
  Region({name, size}, [&] {
    Element* element = CurrentElement();
    if (element != nullptr) ControlStateMap::TryEmplace(*element).SetText(d.text);
    // Declared outside the choice below because format may refer to it and is called until Render
    // returns.
    StyleFormat style_format(d.styles);
    FunctionRef<void(const MarkdownFormatInfo&, bool)> format =
        d.format ? *d.format : FunctionRef<void(const MarkdownFormatInfo&, bool)>(style_format);
    // Without an element nothing is kept: the drawing parses and measures afresh.
    KeptMarkdown fresh;
    KeptMarkdown& kept = element != nullptr
                             ? ControlStateMap::TryEmplace<KeptMarkdown>(*element, kKeptMarkdownKey)
                             : fresh;
    // Has to come before the renderer draws: it brings the blocks up to date with the text and
    // drops answers from an older generation.
    kept.Use(d.text);
    Renderer renderer(d, element, format, kept);
    renderer.Render(kept.blocks);
  });
}

}  // namespace quor::appcore::ui
