// Output windows: the one way value writers reach their target text (a std::wstring, a
// std::string, a stack string or a fixed buffer), plus holds and write scopes that trim it once.
#pragma once

#include <cstddef>
#include <cstring>

#include "core/text/string_view.h"

namespace quor {

// What both window widths share: positions and the hold count. Positions count characters from
// the window's data pointer.
//   start: where the next writer writes; end: after the last character written;
//   reserved: positions the target currently provides; hold_count: at 0 or below the window
//   trusts nothing it cached and asks the target again on every write.
class BasicAllocator {
 public:
  virtual ~BasicAllocator() = default;

  // Sizes the target to exactly end positions when it provides a different number.
  void Fit() {
    if (end != reserved) Refit();
  }
  void Hold() noexcept { ++hold_count; }
  // Drops one hold; releasing the last one trims the target to end.
  void Release() {
    if (--hold_count == 0) Fit();
  }

  std::size_t start = 0;
  std::size_t end = 0;
  std::size_t reserved = 0;
  int hold_count = 0;

 protected:
  BasicAllocator() = default;
  BasicAllocator(const BasicAllocator&) = default;
  BasicAllocator& operator=(const BasicAllocator&) = default;

  // Resizes the target to end positions and takes the data pointer it returns.
  virtual void Refit() = 0;

  friend class StringWriter;
};

// A window over a target of C characters. A writer calls Ensure(start + length), writes at
// data[start] onward and sets end = start + length, leaving start as it found it.
template <class C>
class Allocator : public BasicAllocator {
 public:
  using value_type = C;

  // Makes positions up to k available and returns the (possibly moved) data pointer. Under a
  // hold the target is asked only to grow; without one it is resized to exactly k every time.
  C* Ensure(std::size_t k) {
    if (k > reserved || hold_count <= 0) {
      data = Resize(k);
      reserved = k;
    }
    return data;
  }

  // Makes the target provide exactly n positions; returns its data pointer.
  virtual C* Resize(std::size_t n) = 0;

  // Writes count characters at start and sets end after them: the primitive of the text writers.
  void Write(const C* text, std::size_t count) {
    C* out = Ensure(start + count);
    if (count) std::memcpy(out + start, text, count * sizeof(C));
    end = start + count;
  }
  // Writes count copies of c at start and sets end after them.
  void Fill(C c, std::size_t count) {
    C* out = Ensure(start + count) + start;
    for (std::size_t i = 0; i < count; ++i) out[i] = c;
    end = start + count;
  }
  // Adds text after end, leaving start alone.
  void Append(const C* text, std::size_t count) {
    C* out = Ensure(end + count);
    if (count) std::memcpy(out + end, text, count * sizeof(C));
    end += count;
  }

  // The text from start to end.
  BasicStringView<C> View() const noexcept { return {data + start, end - start}; }

  C* data = nullptr;

 protected:
  void Refit() final {
    data = Resize(end);
    reserved = end;
  }
};

// A window over a standard string or a stack string (anything with value_type, resize and
// data). Its position 0 is the container's position base: base = size() appends, base 0
// overwrites from the start.
//   std::wstring s = L"ab";  StlContainerAllocator<std::wstring> w(s);  // appends after "ab"
template <class T>
class StlContainerAllocator : public Allocator<typename T::value_type> {
  using C = typename T::value_type;

 public:
  explicit StlContainerAllocator(T& target) : base(target.size()), target(&target) {}
  StlContainerAllocator(T& target, std::size_t base_position)
      : base(base_position), target(&target) {}

  C* Resize(std::size_t n) override {
    target->resize(base + n);
    return target->data() + base;
  }

  // Ends a write of written characters at start: the container then holds exactly
  // base + start + written characters. A failing resize is swallowed, so it can run while
  // another exception is on its way; no hold is released here.
  void Commit(std::size_t written) noexcept {
    this->end = this->start + written;
    if (this->reserved != this->end || this->hold_count <= 0) {
      try {
        this->Refit();
      } catch (...) {
      }
    }
  }

  std::size_t base;
  T* target;
};

namespace detail {
// Raised when a fixed buffer is asked for more positions than it has.
[[noreturn]] void ThrowStaticAllocatorOverflow();
}  // namespace detail

// A window over a caller's fixed buffer; it never moves and a write beyond its capacity throws
// quor::Exception, leaving the window and what was written so far unchanged.
//   wchar_t buf[36];  StaticAllocator<wchar_t> w(buf, 36);
template <class C>
class StaticAllocator : public Allocator<C> {
 public:
  StaticAllocator(C* buffer_start, std::size_t buffer_capacity)
      : buffer(buffer_start), capacity(buffer_capacity) {
    this->data = buffer;
  }

  C* Resize(std::size_t n) override {
    if (n > capacity) detail::ThrowStaticAllocatorOverflow();
    return buffer;
  }

  C* buffer;
  std::size_t capacity;
};

// One hold on a window for the lifetime of the object; a null window is allowed.
//   { AllocatorHold hold(&w);  ...several writes... }  // the target is trimmed here, once
class AllocatorHold {
 public:
  explicit AllocatorHold(BasicAllocator* window) noexcept : window_(window) {
    if (window_) window_->Hold();
  }
  AllocatorHold(const AllocatorHold&) = delete;
  AllocatorHold& operator=(const AllocatorHold&) = delete;
  // Trimming only shrinks or re-sizes to what was written; should the target still refuse,
  // the error is dropped rather than thrown from a destructor.
  ~AllocatorHold() {
    if (!window_) return;
    try {
      window_->Release();
    } catch (...) {
    }
  }

 private:
  BasicAllocator* window_;
};

// A write scope: holds a window while a writer produces several pieces, sums their lengths and,
// on Commit (or destruction, whichever comes first), sizes the target to exactly
// start + written. The commit never throws.
//   StlContainerAllocator<std::wstring> w(s);  StringWriter scope(w);
//   ToString(42, w);  scope.Add(w.end - w.start);  scope.Commit();
class StringWriter {
 public:
  // The common form: the window is both the target and the held window.
  explicit StringWriter(BasicAllocator& window) noexcept : StringWriter(window, &window) {}
  StringWriter(BasicAllocator& target, BasicAllocator* held) noexcept
      : target_(&target), held_(held) {
    if (held_) held_->Hold();
  }
  StringWriter(const StringWriter&) = delete;
  StringWriter& operator=(const StringWriter&) = delete;
  ~StringWriter() { Commit(); }

  void Add(std::size_t length) noexcept { written_ += length; }
  std::size_t Written() const noexcept { return written_; }

  void Commit() noexcept;

 private:
  BasicAllocator* target_;
  BasicAllocator* held_;
  std::size_t written_ = 0;
  bool committed_ = false;
};

}  // namespace quor
