// The positional "%1%" formatter: every message of the platform is built by it. Arguments are
// wrapped in deferred objects and written straight into the output, each converted at most once.
//   Format(L"%1% of %2% (%1%)", 3, L"ten") == L"3 of ten (3)";  Format(L"100%%") == L"100%"
#pragma once

#include <cstddef>
#include <list>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/text/allocator.h"
#include "core/text/stack_string.h"
#include "core/text/string_view.h"
#include "core/text/writers.h"

namespace quor {

// Argument kinds beyond the value writers. A type adds its own kind by declaring, next to the
// type, `void ToString(const T&, quor::Allocator<wchar_t>&)` in namespace quor (or in T's
// namespace): the formatter finds it by argument-dependent lookup.

// Narrow text in a wide message: decoded as UTF-8, every invalid sequence as '?'.
void ToString(const std::string& text, Allocator<wchar_t>& out);
void ToString(std::string_view text, Allocator<wchar_t>& out);

namespace detail {

void WriteNull(Allocator<wchar_t>& out);
void WriteNull(Allocator<char>& out);

// "[ a, b ]", "[]" for an empty list.
template <class Sequence>
void WriteList(const Sequence& items, Allocator<wchar_t>& out) {
  const std::size_t start = out.start;
  StringWriter scope(out);
  auto piece = [&](const auto& value) {
    out.start = start + scope.Written();
    ToString(value, out);
    scope.Add(out.end - out.start);
  };
  try {
    piece(StringView(L"[", 1));
    bool first = true;
    for (const auto& item : items) {
      piece(first ? StringView(L" ", 1) : StringView(L", ", 2));
      first = false;
      piece(item);
    }
    piece(first ? StringView(L"]", 1) : StringView(L" ]", 2));
  } catch (...) {
    out.start = start;
    throw;
  }
  out.start = start;
  scope.Commit();
}

}  // namespace detail

// The value, or "null" when empty.
template <class T, class C>
void ToString(const std::optional<T>& value, Allocator<C>& out) {
  if (value) {
    ToString(*value, out);
  } else {
    detail::WriteNull(out);
  }
}

template <class T, class A>
void ToString(const std::vector<T, A>& items, Allocator<wchar_t>& out) {
  detail::WriteList(items, out);
}
template <class T, class A>
void ToString(const std::list<T, A>& items, Allocator<wchar_t>& out) {
  detail::WriteList(items, out);
}

namespace detail {

// One entry per argument: where its text was written (from the start of the formatter's output)
// and how long it is. The caller zero-fills the array; length 0 with offset 0 means "not yet
// converted".
struct ArgCache {
  std::size_t offset;
  std::size_t length;
};

// A deferred argument: knows how to write its value into a window.
template <class C>
class LazyToStringable {
 public:
  virtual ~LazyToStringable() = default;
  // Writes the value at the window's start and sets end after it.
  virtual void ToString(Allocator<C>& out) const = 0;

  // Writes the value after the window's end; start is unchanged afterwards, also on failure.
  //   window start 2, end 5, a two-character value: written at 5 and 6, end becomes 7
  void AppendTo(Allocator<C>& out) const {
    const std::size_t start = out.start;
    out.start = out.end;
    try {
      ToString(out);
    } catch (...) {
      out.start = start;
      throw;
    }
    out.start = start;
  }
};

// Calls the writer of T; kept outside the class so that the member name does not hide the
// writers from lookup.
template <class T, class C>
void WriteArgument(const T& value, Allocator<C>& out) {
  ToString(value, out);
}

// The deferred argument for a value of kind T; points to the caller's value.
template <class C, class T>
class LazyToStringableImpl final : public LazyToStringable<C> {
 public:
  explicit LazyToStringableImpl(const T& value) noexcept : value_(&value) {}
  void ToString(Allocator<C>& out) const override { WriteArgument(*value_, out); }

 private:
  const T* value_;
};

// Formats at the window's end and returns a view of the formatted text. Holds the window for the
// whole run, so the target is trimmed once when the outermost hold ends.
StringView Format(Allocator<wchar_t>& out, StringView format,
                  const LazyToStringable<wchar_t>* const* args, std::size_t count, ArgCache* cache);
BinaryStringView Format(Allocator<char>& out, BinaryStringView format,
                        const LazyToStringable<char>* const* args, std::size_t count,
                        ArgCache* cache);

// Characters a front end reserves for one argument; only saves reallocations.
template <class T>
constexpr std::size_t SizeHint(const T& value) {
  if constexpr (std::is_same_v<T, StringView> || std::is_same_v<T, BinaryStringView> ||
                std::is_same_v<T, std::wstring> || std::is_same_v<T, std::string>) {
    return value.size();
  } else if constexpr (std::is_same_v<T, signed char> || std::is_same_v<T, unsigned char>) {
    return 3;
  } else if constexpr (std::is_same_v<T, short> || std::is_same_v<T, unsigned short>) {
    return 5;
  } else if constexpr (std::is_same_v<T, int> || std::is_same_v<T, unsigned int> ||
                       std::is_same_v<T, wchar_t>) {
    return 10;
  } else if constexpr (std::is_same_v<T, long> || std::is_same_v<T, long long>) {
    return 19;
  } else if constexpr (std::is_same_v<T, unsigned long> || std::is_same_v<T, unsigned long long>) {
    return 20;
  } else if constexpr (std::is_same_v<T, float>) {
    return 7;
  } else if constexpr (std::is_same_v<T, double>) {
    return 16;
  } else if constexpr (std::is_same_v<T, bool>) {
    return 5;
  } else {
    return 8;
  }
}

template <class C, class... Args, std::size_t... I>
BasicStringView<C> FormatArguments(Allocator<C>& out, BasicStringView<C> format,
                                   std::index_sequence<I...>, const Args&... args) {
  const std::tuple<LazyToStringableImpl<C, Args>...> impls(args...);
  const LazyToStringable<C>* const pointers[] = {&std::get<I>(impls)...};
  ArgCache cache[sizeof...(Args)] = {};
  return detail::Format(out, format, pointers, sizeof...(Args), cache);
}

// The common body of the front ends: reserve the estimate, build the deferred arguments on the
// stack and format into the window.
template <class C, class... Args>
BasicStringView<C> FormatWindow(Allocator<C>& out, BasicStringView<C> format, const Args&... args) {
  const std::size_t estimate = format.size() + (std::size_t{0} + ... + SizeHint(args));
  if (estimate != 0) out.Ensure(out.start + estimate);
  if constexpr (sizeof...(Args) == 0) {
    return detail::Format(out, format, nullptr, 0, nullptr);
  } else {
    return FormatArguments(out, format, std::index_sequence_for<Args...>{}, args...);
  }
}

}  // namespace detail

// The formatted text as a new wide string. "%N%" is the N-th argument (from 1), "%%" one '%'.
// A malformed format throws quor::Exception with a fixed text.
//   Format(L"%2%-%1%", 1, L"b") == L"b-1"
template <class... Args>
std::wstring Format(StringView format, const Args&... args) {
  std::wstring result;
  StlContainerAllocator<std::wstring> out(result, 0);
  detail::FormatWindow(out, format, args...);
  return result;
}

// Appends the formatted text to a string or stack string (wide or narrow).
//   std::string s = "x=";  FormatAppend(s, "%1%", std::string_view("y"));  // s == "x=y"
template <class Target, class... Args>
Target& FormatAppend(Target& target, BasicStringView<typename Target::value_type> format,
                     const Args&... args) {
  StlContainerAllocator<Target> out(target);
  detail::FormatWindow(out, format, args...);
  return target;
}

// The one-argument form spelled with explicit kinds, FormatAppend<char, std::string_view>(...);
// behaves exactly as the form above.
template <class C, class Arg>
std::basic_string<C>& FormatAppend(std::basic_string<C>& target, BasicStringView<C> format,
                                   const Arg& arg) {
  StlContainerAllocator<std::basic_string<C>> out(target);
  detail::FormatWindow(out, format, arg);
  return target;
}

// Replaces the content of a string or stack string with the formatted text.
//   BinaryStackString<4096> path;  FormatTo(path, "/dev/shm/sem.%1%", std::string_view(name));
template <class Target, class... Args>
Target& FormatTo(Target& target, BasicStringView<typename Target::value_type> format,
                 const Args&... args) {
  StlContainerAllocator<Target> out(target, 0);
  detail::FormatWindow(out, format, args...);
  return target;
}

}  // namespace quor
