// Closing of owned file descriptors.
#include "core/runtime/descriptor.h"

#include <unistd.h>

#include <cerrno>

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

bool WriteAll(int fd, const char* data, std::size_t size) noexcept {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return false;  // nothing written and no error: no progress can be made
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace quor
