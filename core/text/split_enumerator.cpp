// The split enumerator and the container enumerators' shared error.
#include "core/text/split_enumerator.h"

#include "core/text/error_context.h"
#include "core/text/exception.h"
#include "core/text/trim.h"

namespace quor::detail {

// Raises the container enumerators' shared error and cuts a text into views at its separators.
// MoveNext keeps the start of the next piece in position_ and stores the piece it found for
// Current. The walk ends only when position_ passes the text's length, so a separator at the very
// end is followed by one more, empty piece.
void ThrowNoCurrentValue() { throw Exception(L"No current value in container"); }

const StringView& SplitEnumerator<wchar_t>::Current() const {
  if (position_ == kNotStarted)
    throw Exception(DescribeActions(L"Current value is not splitted out"));
  return current_;
}

bool SplitEnumerator<wchar_t>::MoveNext() {
  const std::size_t length = text_.size();
  // The state stays not started here, so Current still throws for an empty text.
  if (length == 0) return false;
  if (position_ == kNotStarted) {
    if (separators_.empty()) {
      current_ = text_;  // the whole text, untrimmed whatever the flags
      position_ = length + 1;
      return true;
    }
    position_ = 0;
  }
  const wchar_t* text = text_.data();
  while (position_ <= length) {
    std::size_t end = length;
    std::size_t next;
    if (flags_ & kSplitSeparatorSet) {
      for (std::size_t i = position_; i < length; ++i) {
        if (separators_.sv().find(text[i]) != std::wstring_view::npos) {
          end = i;
          break;
        }
      }
      next = end + 1;
    } else {
      const std::size_t found = text_.sv().find(separators_.sv(), position_);
      if (found != std::wstring_view::npos) end = found;
      next = end + separators_.size();
    }
    StringView piece(text + position_, end - position_);
    position_ = next;
    // Trimming comes first so that blanks count as empty: "a, ,b" split at "," with both flags
    // gives a and b.
    if (flags_ & kSplitTrim) piece = Trim(piece);
    if ((flags_ & kSplitSkipEmpty) && piece.empty()) continue;
    current_ = piece;
    return true;
  }
  return false;
}

}  // namespace quor::detail
