// Opening, taking and giving back a POSIX named semaphore.
#include "core/runtime/named_semaphore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "core/runtime/checked_file.h"

namespace quor {

namespace {

// Where Linux keeps a named semaphore: "/dev/shm/sem." and the name without its slash.
constexpr char kSemaphoreFilePrefix[] = "/dev/shm/sem.";
constexpr mode_t kSemaphoreMode = 0777;

}  // namespace

NamedSemaphore::NamedSemaphore(NamedSemaphore&& other) noexcept
    : handle_(other.handle_), state_(other.state_) {
  other.handle_ = nullptr;
  other.state_ = kNothing;
}

NamedSemaphore& NamedSemaphore::operator=(NamedSemaphore&& other) noexcept {
  if (this != &other) {
    Release();
    handle_ = other.handle_;
    state_ = other.state_;
    other.handle_ = nullptr;
    other.state_ = kNothing;
  }
  return *this;
}

NamedSemaphore::~NamedSemaphore() { Release(); }

void NamedSemaphore::Release() noexcept {
  if (handle_ == nullptr) return;
  if (state_ != kNothing) sem_post(handle_);
  sem_close(handle_);
  handle_ = nullptr;
  state_ = kNothing;
}

void NamedSemaphore::Open(BinaryStringView name) {
  Release();
  bool created = true;
  sem_t* handle = sem_open(name.data(), O_CREAT | O_EXCL, kSemaphoreMode, 1u);
  if (handle == SEM_FAILED && errno == EEXIST) {
    created = false;
    handle = sem_open(name.data(), 0);
  }
  if (handle == SEM_FAILED) return;
  handle_ = handle;
  // The semaphore must be usable by every user whatever the creator's umask was. Only a file this
  // process just created is widened, through a descriptor that refuses symlinks, so a link
  // planted under the name can never make someone else's file world-writable.
  if (created) {
    std::string path(kSemaphoreFilePrefix);
    if (!name.empty()) path.append(name.data() + 1, name.size() - 1);
    const OpenedForReading file = OpenForReading(path, LastLink::Refuse);
    if (file.status == OpenStatus::Opened && file.owner == geteuid()) {
      fchmod(file.descriptor.Get(), kSemaphoreMode);
    }
  }
  if (sem_trywait(handle) == 0) {
    state_ = kTaken;
  } else if (errno == EAGAIN) {
    state_ = kFoundTaken;
  } else {
    state_ = kNothing;
  }
}

}  // namespace quor
