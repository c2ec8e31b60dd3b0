// Context stacks: code deep inside a frame finds the frame's font cache, theme and redraw flag
// without having them passed down. One process-wide stack per tag; its entries live in the scopes
// that pushed them, so pushing never allocates and scopes pop in reverse order.
//   ui::ContextStack<ui::FontCache>::Scope fonts(&cache);   // for the frame's drawing
//   ui::FontCache* cache = ui::ContextStack<ui::FontCache>::Top();   // throws when empty
#pragma once

#include <string_view>

namespace quor::appcore::ui {

class FontCache;
class ThemeRef;
struct Theme;

// The redraw flag's tag: its entries point to the flag that asks for another frame.
struct NeedRedrawOut {};

// What a tag's entries point to, and the tag's full name for the empty-stack error.
template <class Tag>
struct ContextStackTraits;

template <>
struct ContextStackTraits<FontCache> {
  using Value = FontCache;
  static constexpr std::string_view kName = "quor::appcore::ui::FontCache";
};
template <>
struct ContextStackTraits<ThemeRef> {
  using Value = const Theme;
  static constexpr std::string_view kName = "quor::appcore::ui::ThemeRef";
};
template <>
struct ContextStackTraits<NeedRedrawOut> {
  using Value = bool;
  static constexpr std::string_view kName = "quor::appcore::ui::NeedRedrawOut";
};

// Throws ApiMisuse "Не задан <name>, стек пуст!".
[[noreturn]] void ThrowEmptyStack(std::string_view name);

template <class Tag>
class ContextStack {
 public:
  using Value = typename ContextStackTraits<Tag>::Value;

 private:
  struct Entry {
    Value* value;
    const Entry* previous;
  };

 public:
  // Pushes the pointer for the scope's lifetime.
  class Scope {
   public:
    explicit Scope(Value* value) noexcept : entry_{value, top_} { top_ = &entry_; }
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;
    ~Scope() { top_ = entry_.previous; }

   private:
    Entry entry_;
  };

  // The pointer on top; throws ApiMisuse with the tag's name when nothing is pushed.
  static Value* Top() {
    if (top_ == nullptr) ThrowEmptyStack(ContextStackTraits<Tag>::kName);
    return top_->value;
  }
  // The pointer on top, or null.
  static Value* TopOrNull() noexcept { return top_ != nullptr ? top_->value : nullptr; }

 private:
  static inline const Entry* top_ = nullptr;
};

}  // namespace quor::appcore::ui
