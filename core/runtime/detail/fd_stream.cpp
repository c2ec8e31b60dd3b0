// Reading and writing pipe descriptors for the child-process streams, retrying interruptions.
#include "core/runtime/detail/fd_stream.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

namespace quor::detail {

namespace {

// Blocks SIGPIPE on the calling thread for its lifetime; a SIGPIPE that a failed write raised
// meanwhile is taken off the thread's pending set, unless one was pending before.
class NoSigPipeScope {
 public:
  NoSigPipeScope() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    sigset_t pending;
    sigemptyset(&pending);
    sigpending(&pending);
    pending_before_ = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipe_, &previous_);
  }
  ~NoSigPipeScope() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }

  void DiscardRaised() {
    if (pending_before_) return;
    const timespec no_wait{};
    while (sigtimedwait(&pipe_, nullptr, &no_wait) < 0 && errno == EINTR) {
    }
  }

 private:
  sigset_t pipe_;
  sigset_t previous_;
  bool pending_before_ = false;
};

}  // namespace

FdInputBuffer::FdInputBuffer(FileDescriptor descriptor) noexcept
    : descriptor_(std::move(descriptor)) {
  setg(buffer_ + kPutBack, buffer_ + kPutBack, buffer_ + kPutBack);
}

FdInputBuffer::int_type FdInputBuffer::underflow() {
  if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
  if (!descriptor_.IsValid()) return traits_type::eof();
  const std::ptrdiff_t keep = std::min<std::ptrdiff_t>(gptr() - eback(), kPutBack);
  std::memmove(buffer_ + kPutBack - keep, gptr() - keep, static_cast<std::size_t>(keep));
  ssize_t got;
  do {
    got = ::read(descriptor_.Get(), buffer_ + kPutBack, kSize);
  } while (got < 0 && errno == EINTR);
  if (got <= 0) return traits_type::eof();
  setg(buffer_ + kPutBack - keep, buffer_ + kPutBack, buffer_ + kPutBack + got);
  return traits_type::to_int_type(*gptr());
}

FdOutputBuffer::FdOutputBuffer(FileDescriptor descriptor) noexcept
    : descriptor_(std::move(descriptor)) {
  setp(buffer_, buffer_ + kSize);
}

FdOutputBuffer::~FdOutputBuffer() { Close(); }

bool FdOutputBuffer::Close() {
  const bool flushed = Flush();
  descriptor_.Close();
  return flushed;
}

bool FdOutputBuffer::Flush() {
  if (!descriptor_.IsValid()) {
    setp(buffer_, buffer_ + kSize);
    return pptr() == pbase();
  }
  // A child that has ended must not take this process with it: writing to its closed input
  // fails with EPIPE instead of raising SIGPIPE.
  NoSigPipeScope no_sigpipe;
  const char* data = pbase();
  std::size_t left = static_cast<std::size_t>(pptr() - pbase());
  while (left > 0) {
    const ssize_t written = ::write(descriptor_.Get(), data, left);
    if (written < 0) {
      if (errno == EINTR) continue;
      if (errno == EPIPE) no_sigpipe.DiscardRaised();
      return false;
    }
    data += written;
    left -= static_cast<std::size_t>(written);
  }
  setp(buffer_, buffer_ + kSize);
  return true;
}

FdOutputBuffer::int_type FdOutputBuffer::overflow(int_type c) {
  if (!descriptor_.IsValid() || !Flush()) return traits_type::eof();
  if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
  *pptr() = traits_type::to_char_type(c);
  pbump(1);
  return c;
}

int FdOutputBuffer::sync() { return Flush() ? 0 : -1; }

}  // namespace quor::detail
