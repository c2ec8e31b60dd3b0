// Arrays of optional values and their text form: elements separated by ',' with no blank, an
// absent element as "null", strings between double quotes without escaping.
//   OptArray<long>{1, std::nullopt, 3}  <->  "1,null,3"
//   OptArray<std::wstring>{L"a", std::nullopt, L""}  <->  "\"a\",null,\"\""
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/text/allocator.h"
#include "core/text/format.h"
#include "core/text/from_string.h"
#include "core/text/string_view.h"
#include "core/text/trim.h"

namespace quor {

// A class rather than an alias, so that it has a name of its own in messages about the
// requested type.
template <class T>
class OptArray : public std::vector<std::optional<T>> {
 public:
  using Base = std::vector<std::optional<T>>;
  using Base::Base;
  OptArray() = default;
  explicit OptArray(Base items) : Base(std::move(items)) {}

  // Gives every present element the precision p (rounding to nearest, ties away from zero);
  // -1 changes nothing. Only for element types that carry a precision.
  void SetPrecision(int precision) requires requires(T& value) { value.SetPrecision(precision, 3); }
  {
    if (precision == -1) return;
    for (auto& item : *this) {
      if (item) item->SetPrecision(precision, 3);
    }
  }
};

namespace detail {

inline constexpr wchar_t kStringArrayTypeName[] = L"массив строк";

// The string-array grammar: quoted elements (ending at the next quote not preceded by a
// backslash, nothing unescaped), "null" in any case, blanks around, ',' between.
OptArray<std::wstring> ParseStringArray(StringView text);

template <class T>
void WriteArrayItem(const std::optional<T>& item, Allocator<wchar_t>& out) {
  if (!item) {
    WriteNull(out);
  } else if constexpr (std::is_same_v<T, std::wstring>) {
    const std::wstring& text = *item;
    wchar_t* p = out.Ensure(out.start + text.size() + 2) + out.start;
    p[0] = L'"';
    if (!text.empty()) std::wmemcpy(p + 1, text.data(), text.size());
    p[text.size() + 1] = L'"';
    out.end = out.start + text.size() + 2;
  } else {
    ToString(*item, out);
  }
}

}  // namespace detail

// The reader of every element type but strings: the text is cut at each ',', a piece starting
// with 'n' or 'N' is absent, any other is trimmed and converted with FromString<T>.
template <class T>
struct DeStringify<OptArray<T>> {
  static OptArray<T> FromString(const StringView& text) {
    OptArray<T> result;
    if (text.empty()) return result;
    std::size_t begin = 0;
    while (true) {
      std::size_t end = begin;
      while (end < text.size() && text[end] != L',') ++end;
      const StringView piece = text.substr(begin, end - begin);
      if (!piece.empty() && (piece[0] == L'n' || piece[0] == L'N')) {
        result.emplace_back();
      } else {
        result.emplace_back(quor::FromString<T>(Trim(piece)));
      }
      if (end == text.size()) break;
      begin = end + 1;
    }
    return result;
  }
};

template <>
struct DeStringify<OptArray<std::wstring>> {
  static OptArray<std::wstring> FromString(const StringView& text) {
    return detail::ParseStringArray(text);
  }
};

// The text form, written at the window's start.
template <class T>
void ToString(const OptArray<T>& items, Allocator<wchar_t>& out) {
  const std::size_t start = out.start;
  StringWriter scope(out);
  bool first = true;
  try {
    for (const auto& item : items) {
      if (!first) {
        out.start = start + scope.Written();
        out.Write(L",", 1);
        scope.Add(1);
      }
      first = false;
      out.start = start + scope.Written();
      detail::WriteArrayItem(item, out);
      scope.Add(out.end - out.start);
    }
  } catch (...) {
    out.start = start;
    throw;
  }
  out.start = start;
  scope.Commit();
}

// The text form as a new string.
template <class T>
std::wstring ToWString(const OptArray<T>& items) {
  std::wstring text;
  StlContainerAllocator<std::wstring> window(text, 0);
  ToString(items, window);
  window.Fit();
  return text;
}

}  // namespace quor
