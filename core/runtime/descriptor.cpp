// Closing of owned file descriptors.
#include "core/runtime/descriptor.h"

#include <unistd.h>

namespace quor {

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
  if (this != &other) {
    Close();
    descriptor_ = other.descriptor_;
    other.descriptor_ = -1;
  }
  return *this;
}

void FileDescriptor::Close() noexcept {
  if (descriptor_ == -1) return;
  ::close(descriptor_);
  descriptor_ = -1;
}

}  // namespace quor
