// The named mutex: lock directory checks, lock-file opening that neither follows links nor
// changes files it did not create, the flock retry loop and the optional semaphore.
#include "core/runtime/named_mutex.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/filesystem/path.hpp>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "core/runtime/filesystem.h"
#include "core/runtime/process_info.h"
#include "core/text/encoding.h"
#include "core/text/exception.h"
#include "core/text/format.h"

namespace quor {
namespace {

constexpr char kDefaultLockDirectory[] = "/tmp/.quor_mtx";
constexpr char kLockDirectoryName[] = ".quor_mtx";
constexpr wchar_t kLockFilePrefix[] = L"mt_";
constexpr wchar_t kSemaphorePrefix[] = L"/quor_";
constexpr std::size_t kSemaphoreNameLimit = 250;
constexpr auto kRetryInterval = std::chrono::milliseconds(10);

constexpr wchar_t kOpenFileError[] = L"Error opening mutex file %1% : %2%";
constexpr wchar_t kFlockError[] = L"Error with flock : %1%";
constexpr wchar_t kSemaphoreError[] = L"Error opening semaphore %1% (%2%) : %3%";
const std::wstring& TimeoutText() {
  static const std::wstring text = L"timeout was reached";
  return text;
}

// Lock files are only ever opened read-only for flock, so nobody needs to write them.
constexpr mode_t kLockFileMode = 0644;
constexpr mode_t kUserDirectoryMode = 0700;
constexpr mode_t kSharedDirectoryMode = 01777;

std::wstring SystemErrorText(int error) {
  return FromUtf8(std::string(std::strerror(error)), L'\uFFFD');
}

std::wstring ReplaceSlashes(const std::wstring& name) {
  std::wstring result = name;
  for (auto& c : result)
    if (c == L'/') c = L'_';
  return result;
}

// The base the documented directory name is put into: $QUOR_MUTEXDIR or the temporary directory on
// Kubernetes hosts, /tmp elsewhere.
std::string LockDirectoryBase() {
  if (GetK8sHost().empty()) return std::string();
  std::wstring base = GetEnv(L"QUOR_MUTEXDIR");
  if (base.empty()) base = filesystem::GetTempDirectory();
  return boost::filesystem::path(base).string();
}

std::string JoinDirectory(const std::string& base, const std::string& name) {
  if (base.empty()) return name;
  return base.back() == '/' ? base + name : base + "/" + name;
}

// Makes the directory when it is missing and checks that nobody but its owner (the caller, or
// root for a shared one) can change what is in it. Returns 0 or the errno that describes why the
// directory cannot be trusted.
int PrepareDirectory(const std::string& directory, LockScope scope) {
  const uid_t self = ::geteuid();
  const mode_t mode = scope == LockScope::kUser ? kUserDirectoryMode : kSharedDirectoryMode;
  if (::mkdir(directory.c_str(), mode) == 0) {
    // Only a directory this process has just made gets its mode set, past the umask.
    const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
      struct stat st;
      if (::fstat(fd, &st) == 0 && st.st_uid == self) ::fchmod(fd, mode);
      ::close(fd);
    }
  } else if (errno != EEXIST) {
    return errno;
  }
  struct stat st;
  if (::lstat(directory.c_str(), &st) != 0) return errno;
  if (!S_ISDIR(st.st_mode)) return S_ISLNK(st.st_mode) ? ELOOP : ENOTDIR;
  if (scope == LockScope::kUser) {
    if (st.st_uid != self || (st.st_mode & 077) != 0) return EPERM;
  } else {
    if (st.st_uid != self && st.st_uid != 0) return EPERM;
    // Others may add files, but only a sticky directory keeps them from removing ours.
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) && !(st.st_mode & S_ISVTX)) return EPERM;
  }
  return 0;
}

// Opens the lock file without following a link and without blocking on a planted FIFO; sets the
// mode only of a file made here. Returns the descriptor or -errno.
int OpenLockFile(const std::string& path) {
  constexpr int kFlags = O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;
  for (;;) {
    int fd = ::open(path.c_str(), kFlags | O_CREAT | O_EXCL, kLockFileMode);
    if (fd >= 0) {
      ::fchmod(fd, kLockFileMode);
    } else if (errno == EEXIST) {
      fd = ::open(path.c_str(), kFlags);
      if (fd < 0 && errno == ENOENT) continue;  // removed in between: make it again
    }
    if (fd < 0) return -errno;
    struct stat st;
    if (::fstat(fd, &st) != 0) {
      const int error = errno;
      ::close(fd);
      return -error;
    }
    if (!S_ISREG(st.st_mode) || (st.st_uid != ::geteuid() && st.st_uid != 0)) {
      ::close(fd);
      return -EPERM;
    }
    return fd;
  }
}

std::int64_t NowMicroseconds() {
  using namespace std::chrono;
  return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace

NamedMutex::NamedMutex(FileDescriptor descriptor, NamedSemaphore semaphore, int taken_over) noexcept
    : descriptor_(std::move(descriptor)),
      semaphore_(std::move(semaphore)),
      taken_over_(taken_over) {}

NamedMutex::~NamedMutex() {
  // The semaphore goes first so that the next owner, woken by the dropped lock, finds it posted.
  semaphore_ = NamedSemaphore();
  descriptor_.Close();
}

const std::string& NamedMutex::LockDirectory(LockScope scope) {
  if (scope == LockScope::kShared) {
    static const std::string shared = [] {
      const std::string base = LockDirectoryBase();
      return base.empty() ? std::string(kDefaultLockDirectory)
                          : JoinDirectory(base, kLockDirectoryName);
    }();
    return shared;
  }
  static const std::string user = [] {
    const std::string base = LockDirectoryBase();
    const std::string name = std::string(kLockDirectoryName) + "-" + std::to_string(::geteuid());
    return JoinDirectory(base.empty() ? std::string("/tmp") : base, name);
  }();
  return user;
}

std::string NamedMutex::SemaphoreName(const std::wstring& name) {
  const std::wstring wide = kSemaphorePrefix + ReplaceSlashes(name);
  std::string encoded = ToUtf8(wide);
  if (encoded.size() <= kSemaphoreNameLimit) return encoded;
  const std::string hash = ToUtf8(Murmur3Hash128Text(wide));
  encoded.resize(kSemaphoreNameLimit - hash.size());
  return encoded + "-" + hash;
}

NamedMutex::AcquireResult NamedMutex::Acquire(const std::wstring& name, bool use_semaphore,
                                              int timeout_ms, LockScope scope,
                                              std::wstring* error) {
  AcquireResult result;
  auto fail = [&](std::wstring text) {
    if (error) *error = std::move(text);
    return std::move(result);
  };
  const std::int64_t start = timeout_ms >= 0 ? NowMicroseconds() : 0;

  const std::string& directory = LockDirectory(scope);
  const std::string path =
      directory + "/" + boost::filesystem::path(kLockFilePrefix + ReplaceSlashes(name)).string();
  const int operation = timeout_ms >= 0 ? (LOCK_EX | LOCK_NB) : LOCK_EX;

  for (;;) {
    int problem = PrepareDirectory(directory, scope);
    FileDescriptor descriptor;
    if (problem == 0) {
      const int fd = OpenLockFile(path);
      if (fd < 0)
        problem = -fd;
      else
        descriptor = FileDescriptor(fd);
    }
    if (problem != 0)
      return fail(Format(StringView(kOpenFileError), path, SystemErrorText(problem)));

    int lock_error = 0;
    while (::flock(descriptor.Get(), operation) != 0) {
      lock_error = errno;
      if (lock_error != EINTR) break;
      lock_error = 0;
    }
    if (lock_error == 0) {
      result.descriptor = std::move(descriptor);
      break;
    }
    struct stat st;
    if (::fstat(descriptor.Get(), &st) != 0 || st.st_nlink == 0) continue;  // removed: again
    descriptor.Close();
    if (lock_error != EAGAIN && lock_error != EWOULDBLOCK)
      return fail(Format(StringView(kFlockError), SystemErrorText(lock_error)));
    if (timeout_ms == 0) return fail(TimeoutText());
    const std::int64_t elapsed_ms = (NowMicroseconds() - start) / 1000;
    if (elapsed_ms > timeout_ms) return fail(TimeoutText());
    std::this_thread::sleep_for(kRetryInterval);
  }

  if (use_semaphore) {
    const std::string semaphore_name = SemaphoreName(name);
    result.semaphore.Open(semaphore_name);
    const int semaphore_error = errno;
    if (result.semaphore.State() == NamedSemaphore::kNothing) {
      result.semaphore = NamedSemaphore();
      result.descriptor.Close();
      return fail(Format(StringView(kSemaphoreError), name, semaphore_name,
                         SystemErrorText(semaphore_error)));
    }
    result.taken_over = result.semaphore.State() == NamedSemaphore::kFoundTaken ? 1 : 0;
  }
  result.valid = true;
  return result;
}

std::unique_ptr<NamedMutex> NamedMutex::Create(const std::wstring& name, bool use_semaphore,
                                               int timeout_ms, LockScope scope) {
  std::wstring error;
  AcquireResult result = Acquire(name, use_semaphore, timeout_ms, scope, &error);
  if (!result.valid)
    throw Exception(L"Не удалось создать мьютекс с именем \"" + name + L"\". " + error);
  return std::unique_ptr<NamedMutex>(
      new NamedMutex(std::move(result.descriptor), std::move(result.semaphore), result.taken_over));
}

std::unique_ptr<NamedMutex> NamedMutex::Create(const std::wstring& name) {
  return Create(name, false, -1);
}

std::unique_ptr<NamedMutex> NamedMutex::Create(const std::wstring& name, int timeout_ms) {
  return Create(name, false, timeout_ms);
}

std::unique_ptr<NamedMutex> NamedMutex::TryCreate(const std::wstring& name, bool use_semaphore,
                                                  int timeout_ms, LockScope scope) {
  AcquireResult result = Acquire(name, use_semaphore, timeout_ms, scope, nullptr);
  if (!result.valid) return nullptr;
  return std::unique_ptr<NamedMutex>(
      new NamedMutex(std::move(result.descriptor), std::move(result.semaphore), result.taken_over));
}

boost::optional<std::unique_ptr<NamedMutex>> NamedMutex::TryCreateOptional(
    const std::wstring& name) {
  return TryCreateOptional(name, 0);
}

boost::optional<std::unique_ptr<NamedMutex>> NamedMutex::TryCreateOptional(const std::wstring& name,
                                                                           int timeout_ms) {
  boost::optional<std::unique_ptr<NamedMutex>> result;
  if (auto owner = TryCreate(name, false, timeout_ms)) result = std::move(owner);
  return result;
}

}  // namespace quor
