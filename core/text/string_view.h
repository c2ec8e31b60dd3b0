// Non-owning views over arrays and text: the way text is handed to every function of the platform.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <type_traits>

namespace quor {

namespace detail {
// Raises the bounds error of a view; out of line so this header stays free of the exception types.
[[noreturn]] void ThrowViewError(const wchar_t* details);
}  // namespace detail

// A {pointer, count} view with bounds-tested element access. Never owns its elements.
template <class T>
class ArrayView {
 public:
  using value_type = std::remove_cv_t<T>;
  using pointer = T*;
  using reference = T&;
  using iterator = T*;
  using size_type = std::size_t;

  constexpr ArrayView() noexcept = default;
  constexpr ArrayView(T* data, std::size_t size) noexcept : data_(data), size_(size) {}

  constexpr T* data() const noexcept { return data_; }
  constexpr std::size_t size() const noexcept { return size_; }
  constexpr bool empty() const noexcept { return size_ == 0; }
  constexpr T* begin() const noexcept { return data_; }
  constexpr T* end() const noexcept { return data_ + size_; }

  T& front() const {
    if (size_ == 0) detail::ThrowViewError(L"ArrayView::front: data is empty");
    return data_[0];
  }
  T& back() const {
    if (size_ == 0) detail::ThrowViewError(L"ArrayView::back: data is empty");
    return data_[size_ - 1];
  }
  T& operator[](std::size_t index) const {
    if (index >= size_) detail::ThrowViewError(L"ArrayView::operator[]: Index out of range");
    return data_[index];
  }

 protected:
  T* data_ = nullptr;
  std::size_t size_ = 0;
};

// A view of text that need not be NUL-terminated. StringView is wide (UTF-32) text,
// BinaryStringView is bytes or narrow text.
//   StringView v(L"abcdef");  v.substr(2, 3) == L"cde"
template <class C>
class BasicStringView : public ArrayView<const C> {
  using Base = ArrayView<const C>;

 public:
  using traits_type = std::char_traits<C>;

  constexpr BasicStringView() noexcept = default;
  constexpr BasicStringView(const C* text) noexcept  // NOLINT: implicit like std::string_view
      : Base(text, text ? traits_type::length(text) : 0) {}
  constexpr BasicStringView(const C* data, std::size_t size) noexcept : Base(data, size) {}
  BasicStringView(const std::basic_string<C>& text) noexcept  // NOLINT
      : Base(text.data(), text.size()) {}
  constexpr BasicStringView(std::basic_string_view<C> text) noexcept  // NOLINT
      : Base(text.data(), text.size()) {}

  constexpr std::basic_string_view<C> sv() const noexcept { return {this->data_, this->size_}; }
  constexpr operator std::basic_string_view<C>() const noexcept { return sv(); }
  std::basic_string<C> str() const { return std::basic_string<C>(this->data_, this->size_); }

  // Characters from pos to the end; pos == size() gives an empty view, pos > size() throws.
  BasicStringView substr(std::size_t pos) const {
    if (pos > this->size_) detail::ThrowViewError(L"StringView::substr: Index out of range");
    return BasicStringView(this->data_ + pos, this->size_ - pos);
  }
  // At most count characters from pos.
  BasicStringView substr(std::size_t pos, std::size_t count) const {
    if (pos > this->size_) detail::ThrowViewError(L"StringView::substr: Index out of range");
    const std::size_t rest = this->size_ - pos;
    return BasicStringView(this->data_ + pos, count < rest ? count : rest);
  }

  friend constexpr bool operator==(BasicStringView a, BasicStringView b) noexcept {
    return a.sv() == b.sv();
  }
};

using StringView = BasicStringView<wchar_t>;
using BinaryStringView = BasicStringView<char>;

// A string literal whose length is known at build time; converts to a view without counting.
//   constexpr BasicStringLiteral<wchar_t> kName(L"web");  StringView(kName).size() == 3
template <class C>
class BasicStringLiteral {
 public:
  template <std::size_t N>
  constexpr BasicStringLiteral(const C (&text)[N]) noexcept  // NOLINT
      : data_(text), size_(N - 1) {}

  constexpr const C* data() const noexcept { return data_; }
  constexpr std::size_t size() const noexcept { return size_; }
  constexpr operator BasicStringView<C>() const noexcept { return {data_, size_}; }

 private:
  const C* data_;
  std::size_t size_;
};

using StringLiteral = BasicStringLiteral<wchar_t>;

}  // namespace quor
