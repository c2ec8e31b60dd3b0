// The error protocol shared by the JSON readers of values, arrays and objects: an optional
// handler that receives the complete error text, and the position that marks a failed parse.
#pragma once

#include <cstddef>
#include <limits>
#include <memory>
#include <string>
#include <type_traits>

namespace quor {

// Containers nested deeper than this are refused, so that hostile text cannot exhaust the stack.
// A document at the limit must be read, written and released on a coroutine's 128 KiB stack.
// Reading and releasing take no stack per nesting level (both keep the containers they are in on
// a list of their own); writing (x86-64, g++ 12) takes up to 144 bytes a level at -O2 and 272 at
// -O0. At 256 levels the worst case, writing at -O0, needs about 68 KiB plus some 12 KiB for the
// innermost value, a third of the stack left as margin.
inline constexpr unsigned kMaxJsonDepth = 256;

// The position a parser returns after it reported an error: all bits set but the lowest.
inline constexpr std::size_t ParseFailedPosition = std::numeric_limits<std::size_t>::max() - 1;

// A non-owning reference to a callable taking the error text (const std::wstring&). An empty
// handler makes the parser's entry point throw its own exception instead. The callable must
// outlive the parse; a lambda written in the call's argument list does.
//   std::wstring error;
//   value.Parse(text, [&](const std::wstring& e) { error = e; });
class ParseErrorHandler {
 public:
  ParseErrorHandler() noexcept = default;
  ParseErrorHandler(std::nullptr_t) noexcept {}                      // NOLINT: "no handler"
  ParseErrorHandler(void (*function)(const std::wstring&)) noexcept  // NOLINT
      : object_(reinterpret_cast<void*>(function)), call_(function ? &CallFunction : nullptr) {}
  template <class F, class = std::enable_if_t<
                         !std::is_same_v<std::decay_t<F>, ParseErrorHandler> &&
                         !std::is_pointer_v<std::decay_t<F>> &&
                         std::is_invocable_v<std::remove_reference_t<F>&, const std::wstring&>>>
  ParseErrorHandler(F&& callable) noexcept  // NOLINT: implicit like std::function_ref
      : object_(const_cast<void*>(static_cast<const void*>(std::addressof(callable)))),
        call_(&Call<std::remove_reference_t<F>>) {}

  explicit operator bool() const noexcept { return call_ != nullptr; }
  void operator()(const std::wstring& text) const { call_(object_, text); }

 private:
  template <class F>
  static void Call(void* object, const std::wstring& text) {
    (*static_cast<F*>(object))(text);
  }
  static void CallFunction(void* object, const std::wstring& text) {
    reinterpret_cast<void (*)(const std::wstring&)>(object)(text);
  }

  void* object_ = nullptr;
  void (*call_)(void*, const std::wstring&) = nullptr;
};

}  // namespace quor
