// The pipe-backed event and its interruption-proof poll.
#include "core/runtime/pipe_event.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>

#include "core/text/exception.h"
#include "core/text/format.h"

namespace quor {

namespace {

// Implements an event whose state is whether a pipe holds an unread byte. Setting writes a byte
// and resetting drains the pipe, while testing and waiting only poll the read end. Waiting
// therefore consumes nothing, and the event stays set until it is reset.
constexpr wchar_t kPipeEventFailedText[] = L"Unable to create pipe";
constexpr wchar_t kPollFailedText[] = L"Waiting for event failed. error: %1%";

}  // namespace

int PollWithRetry(int fd, int timeout_ms) {
  using Clock = std::chrono::steady_clock;
  pollfd watched{fd, POLLIN, 0};
  Clock::time_point noted = Clock::now();
  for (;;) {
    const int rc = ::poll(&watched, 1, timeout_ms);
    if (rc >= 0) return rc;
    if (errno != EINTR) {
      throw Exception(-1, Format(kPollFailedText, errno));
    }
    // Only a positive timeout shrinks after a signal; 0 and negative (unlimited) values are reused
    // as they are.
    if (timeout_ms > 0) {
      const Clock::time_point now = Clock::now();
      const auto elapsed =
          std::chrono::duration_cast<std::chrono::milliseconds>(now - noted).count();
      // A 100 ms wait interrupted after 30 ms resumes with 70; if 120 ms have passed, 0 makes the
      // next poll a final check.
      timeout_ms = elapsed >= timeout_ms ? 0 : timeout_ms - static_cast<int>(elapsed);
      // The time up to now is already deducted, so the next interruption must measure from here.
      noted = now;
    }
  }
}

PipeEventImpl::PipeEventImpl() { CreatePipe(); }

PipeEventImpl::~PipeEventImpl() { ClosePipe(); }

void PipeEventImpl::CreatePipe() {
  int ends[2];
  // Close-on-exec: a program started by this process must not hold the event's pipe.
  if (::pipe2(ends, O_CLOEXEC) != 0) throw Exception(-1, std::wstring(kPipeEventFailedText));
  read_fd_ = ends[0];
  write_fd_ = ends[1];
}

void PipeEventImpl::ClosePipe() noexcept {
  if (read_fd_ >= 0) ::close(read_fd_);
  if (write_fd_ >= 0) ::close(write_fd_);
  // Marks both ends closed, so the destructor closes nothing twice if CreatePipe throws in
  // AfterForkInChild.
  read_fd_ = write_fd_ = -1;
}

void PipeEventImpl::Set() {
  // Keeps repeated calls from filling the pipe, where a write would block.
  if (IsSet()) return;
  const char byte = 1;
  const ssize_t ignored = ::write(write_fd_, &byte, 1);
  (void)ignored;
}

bool PipeEventImpl::IsSet() { return PollWithRetry(read_fd_, 0) > 0; }

void PipeEventImpl::Reset() {
  // Each read follows a successful zero-timeout poll, so none blocks.
  while (IsSet()) {
    char byte;
    // Stopping at end of file or error prevents an endless loop, since poll would keep reporting
    // the descriptor ready.
    if (::read(read_fd_, &byte, 1) <= 0) break;
  }
}

bool PipeEventImpl::Wait(int timeout_ms) { return PollWithRetry(read_fd_, timeout_ms) > 0; }

// The inherited pipe is shared with the parent, so setting or resetting it here would change the
// parent's event. The replacement starts unset.
void PipeEventImpl::AfterForkInChild() {
  ClosePipe();
  CreatePipe();
}

std::shared_ptr<EventImpl> MakePipeEvent() { return std::make_shared<PipeEventImpl>(); }

}  // namespace quor
