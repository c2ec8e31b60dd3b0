// Indentation runs for the JSON writers of arrays and objects.
#include "core/text/indent.h"

namespace quor::detail {

Indentation::Indentation(std::size_t count) {
  if (count == 0) return;
  narrow_.emplace(count, ' ');
  wide_.emplace(count, L' ');
}

void Indentation::WriteTo(Allocator<wchar_t>& out) const {
  if (wide_) out.Append(wide_->data(), wide_->size());
}

void Indentation::WriteTo(Allocator<char>& out) const {
  if (narrow_) out.Append(narrow_->data(), narrow_->size());
}

}  // namespace quor::detail
