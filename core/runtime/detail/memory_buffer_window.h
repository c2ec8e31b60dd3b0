// The output window through which text decoders write wide text straight into a MemoryBuffer.
#pragma once

#include <memory>

#include "core/runtime/memory_buffer.h"
#include "core/text/allocator.h"

namespace quor::detail {

// Positions count wide characters, the buffer's size bytes (4 per character). The window only
// ever grows its buffer, leaving room for a terminating NUL after the requested positions; the
// user of the window stores that NUL. The buffer is read through its owner at every request, so
// the window always sees where the bytes currently live.
//   MemoryBufferWindow window(buffer);  DecodeText<...>(window, bytes, policy);
class MemoryBufferWindow : public Allocator<wchar_t> {
 public:
  explicit MemoryBufferWindow(std::unique_ptr<MemoryBuffer>& buffer) noexcept : buffer_(&buffer) {}

  wchar_t* Resize(std::size_t n) override;

 private:
  std::unique_ptr<MemoryBuffer>* buffer_;
};

}  // namespace quor::detail
