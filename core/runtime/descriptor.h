// quor::FileDescriptor: the sole owner of one file descriptor, closed when the owner ends; and
// a write of a whole buffer to a descriptor.
#pragma once

#include <cstddef>

namespace quor {

//   FileDescriptor fd(open(path, O_RDONLY | O_CLOEXEC));  if (fd.IsValid()) read(fd.Get(), ...);
class FileDescriptor {
 public:
  FileDescriptor() noexcept = default;
  explicit FileDescriptor(int descriptor) noexcept : descriptor_(descriptor) {}
  FileDescriptor(FileDescriptor&& other) noexcept : descriptor_(other.descriptor_) {
    other.descriptor_ = -1;
  }
  FileDescriptor& operator=(FileDescriptor&& other) noexcept;
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() { Close(); }

  int Get() const noexcept { return descriptor_; }
  bool IsValid() const noexcept { return descriptor_ != -1; }
  // Closes the descriptor (the result of close is not looked at) and leaves -1.
  void Close() noexcept;
  // Gives up ownership without closing.
  int Release() noexcept {
    const int descriptor = descriptor_;
    descriptor_ = -1;
    return descriptor;
  }

 private:
  int descriptor_ = -1;
};

// Writes all `size` bytes, going on after a signal's interruption and after short writes;
// false on any other failure (errno says which), part of the data may have been written then.
bool WriteAll(int fd, const char* data, std::size_t size) noexcept;

}  // namespace quor
