// Strings with inline storage for N characters: short results (numbers, names, path pieces)
// are built without touching the heap, longer ones spill to a heap block once.
#pragma once

#include <cstddef>
#include <cstring>
#include <new>
#include <utility>

namespace quor {

// A growable string of C with room for N characters inside the object; data()[size()] is always
// NUL. The first spill to the heap allocates exactly what is needed, later growth doubles; the
// string never moves back inline and never shrinks its block.
//   StackString<16> s(L"abc", 3);  s.push_back(L'd');  // s.size() == 4, still inline
template <class C, std::size_t N>
class BasicStackString {
 public:
  using value_type = C;
  using size_type = std::size_t;

  BasicStackString() noexcept { inline_[0] = C(); }
  BasicStackString(std::size_t count, C fill) : BasicStackString() { resize(count, fill); }
  BasicStackString(const C* text, std::size_t count) : BasicStackString() { assign(text, count); }
  BasicStackString(BasicStackString&& other) : BasicStackString() { *this = std::move(other); }
  BasicStackString(const BasicStackString&) = delete;
  BasicStackString& operator=(const BasicStackString&) = delete;
  ~BasicStackString() { delete[] heap_; }

  // Takes over a heap block; an inline source is copied and stays as it was.
  BasicStackString& operator=(BasicStackString&& other) {
    if (this == &other) return *this;
    if (other.heap_) {
      delete[] heap_;
      heap_ = other.heap_;
      data_ = heap_;
      capacity_ = other.capacity_;
      size_ = other.size_;
      // The source keeps a valid empty text so that its destructor (or reuse) is harmless.
      other.heap_ = nullptr;
      other.capacity_ = 0;
      other.size_ = 0;
      other.data_ = other.inline_;
      other.inline_[0] = C();
    } else {
      assign(other.data_, other.size_);
    }
    return *this;
  }

  // The source must not lie inside this string: a reallocation frees the old block first.
  void assign(const C* text, std::size_t count) {
    Grow(count);
    if (count) std::memcpy(data_, text, count * sizeof(C));
    SetSize(count);
  }
  void append(const C* text, std::size_t count) {
    const std::size_t needed = Add(size_, count);
    Grow(needed);
    if (count) std::memcpy(data_ + size_, text, count * sizeof(C));
    SetSize(needed);
  }
  void append(const C* text) { append(text, Length(text)); }
  void push_back(C c) {
    const std::size_t needed = Add(size_, 1);
    Grow(needed);
    data_[size_] = c;
    SetSize(needed);
  }
  // Growing fills the new characters with NUL; shrinking only moves the terminator.
  void resize(std::size_t n) { resize(n, C()); }
  void resize(std::size_t n, C fill) {
    Grow(n);
    for (std::size_t i = size_; i < n; ++i) data_[i] = fill;
    SetSize(n);
  }
  void clear() noexcept { SetSize(0); }

  C* data() noexcept { return data_; }
  const C* data() const noexcept { return data_; }
  const C* c_str() const noexcept { return data_; }
  std::size_t size() const noexcept { return size_; }
  std::size_t capacity() const noexcept { return capacity_; }
  bool empty() const noexcept { return size_ == 0; }
  bool is_inline() const noexcept { return heap_ == nullptr; }
  C* begin() noexcept { return data_; }
  C* end() noexcept { return data_ + size_; }
  const C* begin() const noexcept { return data_; }
  const C* end() const noexcept { return data_ + size_; }

 private:
  static std::size_t Length(const C* text) noexcept {
    std::size_t n = 0;
    if (text)
      while (text[n] != C()) ++n;
    return n;
  }
  static std::size_t Add(std::size_t a, std::size_t b) {
    if (b > MaxSize() - a) throw std::bad_array_new_length();
    return a + b;
  }
  // The longest text whose block (text + NUL) can still be sized without overflow.
  static constexpr std::size_t MaxSize() noexcept {
    return static_cast<std::size_t>(-1) / sizeof(C) - 1;
  }

  void SetSize(std::size_t n) noexcept {
    size_ = n;
    data_[n] = C();
  }

  // Makes room for needed characters; the new block is allocated before the old one is freed,
  // so a failed allocation leaves the string unchanged.
  void Grow(std::size_t needed) {
    if (needed <= capacity_) return;
    if (needed > MaxSize()) throw std::bad_array_new_length();
    std::size_t next = needed;
    if (heap_ && needed <= MaxSize() / 2) next = needed * 2;
    C* block = new C[next + 1];
    std::memcpy(block, data_, (size_ + 1) * sizeof(C));
    delete[] heap_;
    heap_ = block;
    data_ = block;
    capacity_ = next;
  }

  std::size_t capacity_ = N;
  std::size_t size_ = 0;
  C* data_ = inline_;
  C* heap_ = nullptr;
  C inline_[N + 1];
};

template <std::size_t N>
using StackString = BasicStackString<wchar_t, N>;
template <std::size_t N>
using BinaryStackString = BasicStackString<char, N>;

}  // namespace quor
