// Stream buffers over an owned pipe descriptor, behind the standard streams of child processes.
#pragma once

#include <streambuf>

#include "core/runtime/descriptor.h"

namespace quor::detail {

// Reads the descriptor through a 4096-byte buffer with a 4-byte put-back area. A read that
// fails (EAGAIN on a non-blocking pipe included) or finds the end reads as end of file.
class FdInputBuffer : public std::streambuf {
 public:
  explicit FdInputBuffer(FileDescriptor descriptor) noexcept;

  int Descriptor() const noexcept { return descriptor_.Get(); }
  // Closes the descriptor; later reads find the end of the stream.
  void Close() noexcept { descriptor_.Close(); }

 protected:
  int_type underflow() override;

 private:
  static constexpr int kPutBack = 4;
  static constexpr int kSize = 4096;
  FileDescriptor descriptor_;
  char buffer_[kPutBack + kSize];
};

// Writes the descriptor through a 4096-byte buffer; Close flushes and closes it.
class FdOutputBuffer : public std::streambuf {
 public:
  explicit FdOutputBuffer(FileDescriptor descriptor) noexcept;
  ~FdOutputBuffer() override;

  // Flushes what is buffered and closes the descriptor; false when the flush failed.
  bool Close();

 protected:
  int_type overflow(int_type c) override;
  int sync() override;

 private:
  bool Flush();

  static constexpr int kSize = 4096;
  FileDescriptor descriptor_;
  char buffer_[kSize];
};

}  // namespace quor::detail
