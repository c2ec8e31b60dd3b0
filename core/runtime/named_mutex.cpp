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
constexpr std::uint32_t kSemaphoreHashSeed = 2748;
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

// The base the spec'd directory name is put into: $QUOR_MUTEXDIR or the temporary directory on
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

// ---- MurmurHash3 x64 128 ------------------------------------------------------------------------

namespace detail {
namespace {
inline std::uint64_t Rotl(std::uint64_t x, int r) { return (x << r) | (x >> (64 - r)); }
inline std::uint64_t Mix(std::uint64_t k) {
  k ^= k >> 33;
  k *= 0xff51afd7ed558ccdULL;
  k ^= k >> 33;
  k *= 0xc4ceb9fe1a85ec53ULL;
  k ^= k >> 33;
  return k;
}
inline std::uint64_t Load64(const unsigned char* p) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}
}  // namespace

void Murmur3Hash128(const void* data, std::size_t size, std::uint32_t seed,
                    std::uint64_t out[2]) noexcept {
  const auto* bytes = static_cast<const unsigned char*>(data);
  const std::size_t blocks = size / 16;
  std::uint64_t h1 = seed, h2 = seed;
  constexpr std::uint64_t c1 = 0x87c37b91114253d5ULL, c2 = 0x4cf5ad432745937fULL;

  for (std::size_t i = 0; i < blocks; ++i) {
    std::uint64_t k1 = Load64(bytes + i * 16), k2 = Load64(bytes + i * 16 + 8);
    k1 *= c1, k1 = Rotl(k1, 31), k1 *= c2, h1 ^= k1;
    h1 = Rotl(h1, 27), h1 += h2, h1 = h1 * 5 + 0x52dce729;
    k2 *= c2, k2 = Rotl(k2, 33), k2 *= c1, h2 ^= k2;
    h2 = Rotl(h2, 31), h2 += h1, h2 = h2 * 5 + 0x38495ab5;
  }

  const unsigned char* tail = bytes + blocks * 16;
  const std::size_t rest = size & 15;
  std::uint64_t k1 = 0, k2 = 0;
  for (std::size_t i = rest; i > 8; --i) k2 ^= std::uint64_t(tail[i - 1]) << ((i - 9) * 8);
  if (rest > 8) k2 *= c2, k2 = Rotl(k2, 33), k2 *= c1, h2 ^= k2;
  for (std::size_t i = rest < 8 ? rest : 8; i > 0; --i)
    k1 ^= std::uint64_t(tail[i - 1]) << ((i - 1) * 8);
  if (rest > 0) k1 *= c1, k1 = Rotl(k1, 31), k1 *= c2, h1 ^= k1;

  h1 ^= size, h2 ^= size;
  h1 += h2, h2 += h1;
  h1 = Mix(h1), h2 = Mix(h2);
  h1 += h2, h2 += h1;
  out[0] = h1;
  out[1] = h2;
}
}  // namespace detail

std::wstring Murmur3Hash128Text(StringView text) {
  std::string bytes;
  bytes.reserve(text.size() * 4);
  for (wchar_t c : text) {
    const auto v = static_cast<std::uint32_t>(c);
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
  }
  std::uint64_t hash[2] = {0, 0};
  if (!text.empty()) detail::Murmur3Hash128(bytes.data(), bytes.size(), kSemaphoreHashSeed, hash);
  static constexpr wchar_t kDigits[] = L"0123456789abcdef";
  std::wstring result;
  for (std::uint64_t half : {hash[1], hash[0]})
    for (int shift = 60; shift >= 0; shift -= 4) result.push_back(kDigits[(half >> shift) & 0xf]);
  return result;
}

}  // namespace quor
