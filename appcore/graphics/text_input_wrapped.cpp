// The wrapping layer's text work: token splits, wrapping into rows, and the positions and word
// moves over the marked copy. The box itself is in text_input.cpp.
#include "appcore/graphics/text_input_wrapped.h"

#include <cstddef>

namespace quor::appcore::ui {

namespace {

// Bytes of the UTF-8 character that starts with lead; a stray byte is a character of its own.
std::size_t CharacterLength(std::string_view text, std::size_t at) noexcept {
  const auto lead = static_cast<unsigned char>(text[at]);
  std::size_t length = 1;
  if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
  } else if (lead >= 0xE0) {
    length = lead <= 0xEF ? 3 : 1;
  } else if (lead >= 0xC2) {
    length = 2;
  }
  if (at + length > text.size()) return 1;
  for (std::size_t k = 1; k < length; ++k) {
    if ((static_cast<unsigned char>(text[at + k]) & 0xC0) != 0x80) return 1;
  }
  return length;
}

bool IsBlank(ImWchar c) noexcept { return c == ' ' || c == '\n' || c == '\v'; }

bool IsSeparator(WideView text, std::size_t i) noexcept {
  const ImWchar c = text[i];
  if (c == ' ' || c == '\n') return true;
  return c == '\v' && i > 0 && (text[i - 1] == ' ' || text[i - 1] == '\n');
}

}  // namespace

std::vector<std::string> SplitTokens(std::string_view text, std::string_view delimiter) {
  std::vector<std::string> tokens;
  std::string run;
  std::size_t at = 0;
  while (at < text.size()) {
    const char c = text[at];
    if (c == kSoftBreak || c == '\r') {
      ++at;
      continue;
    }
    if (delimiter.empty()) {
      const std::size_t length = CharacterLength(text, at);
      tokens.emplace_back(text.substr(at, length));
      at += length;
      continue;
    }
    if (c == delimiter[0]) {
      if (!run.empty()) tokens.push_back(std::move(run));
      run.clear();
      tokens.emplace_back(1, c);
    } else {
      run += c;
    }
    ++at;
  }
  if (!run.empty()) tokens.push_back(std::move(run));
  return tokens;
}

std::string WrapText(std::string_view text, int wrap_width,
                     FunctionRef<int(std::string_view)> measure) {
  std::string marked;
  marked.reserve(text.size() + text.size() / 8);
  for (const std::string& line : SplitTokens(text, "\n")) {
    if (line == "\n") {
      marked += '\n';
      continue;
    }
    std::string_view rest = line;
    bool first = true;
    bool by_characters = false;
    while (!rest.empty()) {
      const std::vector<std::string> tokens = SplitTokens(rest, by_characters ? "" : " ");
      std::vector<std::size_t> ends;
      ends.reserve(tokens.size());
      std::size_t end = 0;
      for (const std::string& token : tokens) ends.push_back(end += token.size());
      const auto fits = [&](std::size_t k) {
        return measure(rest.substr(0, ends[k - 1])) <= wrap_width;
      };
      // The longest candidate that fits. A candidate is never narrower than a shorter one (the
      // text after "##" does not count, so widths stop growing there), so a search by halves
      // finds the same candidate as trying them from the longest down.
      std::size_t accepted = 0;
      if (fits(tokens.size())) {
        accepted = tokens.size();
      } else {
        std::size_t low = 0;  // fits, or none
        std::size_t high = tokens.size();  // does not fit
        while (high - low > 1) {
          const std::size_t middle = low + (high - low) / 2;
          if (fits(middle)) {
            low = middle;
          } else {
            high = middle;
          }
        }
        accepted = low;
      }
      if (accepted == 0) {
        if (!by_characters) {
          // A word wider than the row: break it between characters.
          by_characters = true;
          continue;
        }
        accepted = 1;  // every row holds at least one character
      }
      if (!first) marked += kSoftBreak;
      marked.append(rest.substr(0, ends[accepted - 1]));
      rest.remove_prefix(ends[accepted - 1]);
      first = false;
      by_characters = false;
    }
  }
  return marked;
}

std::string DisplayText(std::string_view marked) {
  std::string display(marked);
  for (char& c : display) {
    if (c == kSoftBreak) c = '\n';
  }
  return display;
}

int PlainPosition(WideView marked, int index) noexcept {
  int plain = 0;
  const int end = index < static_cast<int>(marked.size()) ? index : static_cast<int>(marked.size());
  for (int i = 0; i < end; ++i) {
    if (marked[i] != kSoftBreak) ++plain;
  }
  return plain;
}

int MarkedIndex(WideView marked, int plain) noexcept {
  int count = 0;
  for (std::size_t i = 0; i < marked.size(); ++i) {
    if (count == plain) return static_cast<int>(i);
    if (marked[i] != kSoftBreak) ++count;
  }
  return static_cast<int>(marked.size());
}

int WordLeftTarget(WideView text, int caret) noexcept {
  int j = caret - 1;
  while (j >= 0 && IsBlank(text[j])) --j;
  if (j < 0) return 0;
  for (int i = j - 1; i >= 0; --i) {
    if (IsSeparator(text, i) && !IsBlank(text[i + 1])) return i + 1;
  }
  return 0;
}

int WordRightTarget(WideView text, int caret) noexcept {
  const int length = static_cast<int>(text.size());
  int s = caret;
  while (s < length && !IsSeparator(text, s)) ++s;
  if (s >= length) return length;
  for (int i = s + 1; i < length; ++i) {
    if (IsSeparator(text, i - 1) && !IsBlank(text[i])) return i;
  }
  return length;
}

}  // namespace quor::appcore::ui
