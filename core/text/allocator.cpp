// Output windows: the parts that need the exception types.
#include "core/text/allocator.h"

#include "core/text/exception.h"

namespace quor {

namespace detail {

void ThrowStaticAllocatorOverflow() {
  throw Exception(std::wstring(L"Превышение размера выделеного для статического алокатора"));
}

}  // namespace detail

void StringWriter::Commit() noexcept {
  if (committed_) return;
  committed_ = true;
  target_->end = target_->start + written_;
  if (target_->reserved != target_->end || target_->hold_count <= 0) {
    try {
      target_->Refit();
    } catch (...) {
      // The scope may be ending because of another exception: keep that one.
    }
  }
  if (held_) {
    try {
      held_->Release();
    } catch (...) {
    }
  }
}

}  // namespace quor
