// The flags mask: equality, its text form and the tolerant reader of that form.
#include "core/values/flags_mask.h"

#include <istream>
#include <ostream>
#include <string>
#include <vector>

#include "core/text/encoding.h"
#include "core/text/internal_error.h"
#include "core/text/number_prefix.h"
#include "core/text/trim.h"

namespace quor {
namespace {

// Turns a mask into its bracketed text and back, and compares masks. The writer walks the sorted
// entries twice, once for indexes and once for state words, so the two lists pair up by position.
// The reader first locates both lists and the tail, then parses the pairs, and sets the mode last,
// so a failure leaves the old mode in place.
constexpr wchar_t kBadStructure[] = L"Ошибка чтения маски флагов из строки!";
constexpr wchar_t kBadIndex[] = L"Ошибка значения индекса флага в строке!";
constexpr wchar_t kBadState[] = L"Ошибка значения маски флага в строке!";

int AdmittedCount(const FlagsMask::States& states) {
  return int{states[0]} + int{states[1]} + int{states[2]};
}

const wchar_t* StateWord(const FlagsMask::States& states) {
  // Exactly two admitted states select the negated form, by the same test as in ToString. For
  // {true, true, false} the word is "true" and ToString puts a minus before the index.
  if (AdmittedCount(states) == 2) {
    // The one state not admitted.
    if (!states[2]) return L"true";
    if (!states[1]) return L"false";
    return L"null";
  }
  if (states[2]) return L"true";
  if (states[1]) return L"false";
  return L"null";
}

// The items of a comma-separated list; a comma at the end ends the list without an empty item.
std::vector<StringView> SplitList(StringView list) {
  std::vector<StringView> items;
  if (list.empty()) return items;
  std::size_t from = 0;
  for (std::size_t i = 0; i <= list.size(); ++i) {
    if (i == list.size() || list.data()[i] == L',') {
      // The loop runs one step past the last character to close the final item. For "1,2," the
      // last comma sets from to 4, the size, so no third item is added.
      if (i == list.size() && from == i) break;
      items.push_back(list.substr(from, i - from));
      from = i + 1;
    }
  }
  return items;
}

void WriteText(Allocator<wchar_t>& out, const wchar_t* text) {
  std::size_t n = 0;
  while (text[n]) ++n;
  out.Append(text, n);
}

}  // namespace

bool FlagsMask::operator==(const FlagsMask& other) const {
  // Modes are compared as stored numbers: 0 and 2 differ here although ToString writes "false" for
  // both.
  return mode_ == other.mode_ && entries_ == other.entries_;
}

void FlagsMask::ToString(Allocator<wchar_t>& out) const {
  AllocatorHold hold(&out);
  out.end = out.start;
  WriteText(out, L"[[");
  bool first = true;
  for (const auto& [index, states] : entries_) {
    if (!first) WriteText(out, L",");
    first = false;
    std::wstring number;
    if (AdmittedCount(states) == 2) {
      // The negated form holds indexes below 2^31 (the reader makes no others).
      number = std::to_wstring(-static_cast<std::int64_t>(static_cast<std::int32_t>(index)));
    } else {
      number = std::to_wstring(index);
    }
    out.Append(number.data(), number.size());
  }
  WriteText(out, L"],[");
  first = true;
  for (const auto& entry : entries_) {
    if (!first) WriteText(out, L",");
    first = false;
    WriteText(out, StateWord(entry.second));
  }
  WriteText(out, L"],");
  WriteText(out, mode_ == 1 ? L"true" : L"false");
  WriteText(out, L"]");
}

void FlagsMask::FromString(const wchar_t* text, std::size_t length) {
  // One pass of a small state machine finds the index list, the state list and the tail.
  std::size_t index_from = 0, index_to = 0, state_from = 0, state_to = 0, tail_from = 0,
              tail_to = 0;
  // States 1 and 5 wait for an opening bracket, 3 and 6 for the closing one, 4 for the comma
  // between the lists, 7 for the final bracket; 2 means done. Other characters are passed over. In
  // "[[3,-5],[true,false],true]" the index list is 2 to 6, the state list 9 to 19 and the tail 20
  // to 25, ends excluded.
  int state = 0;
  for (std::size_t i = 0; i < length && state != 2; ++i) {
    const wchar_t c = text[i];
    switch (state) {
      case 0:
        if (c == L'[') state = 1;
        break;
      case 1:
        if (c == L'[') {
          index_from = i + 1;
          state = 3;
        }
        break;
      case 3:
        if (c == L']') {
          index_to = i;
          state = 4;
        }
        break;
      case 4:
        if (c == L',') state = 5;
        break;
      case 5:
        if (c == L'[') {
          state_from = i + 1;
          state = 6;
        }
        break;
      case 6:
        if (c == L']') {
          state_to = i;
          tail_from = i + 1;
          state = 7;
        }
        break;
      case 7:
        if (c == L']') {
          tail_to = i;
          state = 2;
        }
        break;
    }
  }
  if (length == 0 || state != 2) ThrowInternalError(StringView(kBadStructure));

  const StringView index_list(text + index_from, index_to - index_from);
  const StringView state_list(text + state_from, state_to - state_from);
  if (!index_list.empty()) {
    const std::vector<StringView> indexes = SplitList(index_list);
    const std::vector<StringView> words = SplitList(state_list);
    // The shorter list sets the number of pairs; surplus indexes or words are dropped without an
    // error.
    const std::size_t pairs = indexes.size() < words.size() ? indexes.size() : words.size();
    for (std::size_t k = 0; k < pairs; ++k) {
      const auto [number, whole] = detail::TryParseInt64(Trim(indexes[k]));
      if (!whole) ThrowInternalError(StringView(kBadIndex));
      const StringView word = Trim(words[k]);
      States states{false, false, false};
      if (word == StringView(L"true")) {
        states[2] = true;
      } else if (word == StringView(L"false")) {
        states[1] = true;
      } else if (word == StringView(L"null")) {
        states[0] = true;
      } else {
        ThrowInternalError(StringView(kBadState));
      }
      std::uint64_t index = static_cast<std::uint64_t>(number);
      // The magnitude is taken in unsigned arithmetic, so even the smallest int64 does not
      // overflow. With "-5" and "false", index becomes 5 and the states {false, true, false} turn
      // into {true, false, true}.
      if (number < 0) {
        // The negated form admits the two other states.
        index = 0 - static_cast<std::uint64_t>(number);
        for (bool& admitted : states) admitted = !admitted;
      }
      // The first entry for an index wins, also within one text: "3" and "-3" name the same index,
      // so the later of them is ignored.
      entries_.try_emplace(index, states);
    }
  }
  const StringView tail(text + tail_from, tail_to - tail_from);
  // The tail still has its leading comma, as in ",true". A tail containing "false" gives 0;
  // everything else, an empty tail included, gives 1.
  mode_ = tail.size() >= 5 && tail.sv().find(L"false") != std::wstring_view::npos ? 0 : 1;
}

std::ostream& operator<<(std::ostream& stream, const FlagsMask& mask) {
  std::wstring text;
  StlContainerAllocator<std::wstring> window(text, 0);
  mask.ToString(window);
  std::string bytes;
  StlContainerAllocator<std::string> narrow(bytes, 0);
  {
    AllocatorHold hold(&narrow);
    StringEncoder::EncodeFsIconv(narrow, text.data(), text.size());
  }
  return stream << bytes;
}

std::wistream& operator>>(std::wistream& stream, FlagsMask& mask) {
  std::wstring word;
  // A failed extraction leaves the mask as it was. ToString writes no spaces, so its whole output
  // is read back as one word.
  if (stream >> word) mask.FromString(word.data(), word.size());
  return stream;
}

std::istream& operator>>(std::istream& stream, FlagsMask& mask) {
  std::string word;
  if (stream >> word) {
    const std::wstring text = DecodeToString<Encoding::Ascii>(word, ExceptionThrowPolicy{});
    mask.FromString(text.data(), text.size());
  }
  return stream;
}

}  // namespace quor
