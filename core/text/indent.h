// The run of spaces that starts each line of pretty-printed JSON, prepared once per nesting level
// in both character widths so that writing it is a plain copy.
#pragma once

#include <cstddef>
#include <optional>

#include "core/text/allocator.h"
#include "core/text/stack_string.h"

namespace quor::detail {

// count spaces, held only when count is not 0; 64 fit inline, longer runs spill to the heap.
//   Indentation(4).WriteTo(window);  // appends "    " after the window's end
class Indentation {
 public:
  explicit Indentation(std::size_t count);

  std::size_t Size() const noexcept { return wide_ ? wide_->size() : 0; }

  // Appends the spaces after the window's end (the writer's current offset) and advances the end;
  // writes nothing for an indentation of 0.
  void WriteTo(Allocator<wchar_t>& out) const;
  void WriteTo(Allocator<char>& out) const;

 private:
  std::optional<BinaryStackString<64>> narrow_;
  std::optional<StackString<64>> wide_;
};

}  // namespace quor::detail
