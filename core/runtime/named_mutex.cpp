// The named mutex: lock directory checks, lock-file opening that neither follows links nor
// changes files it did not create, the flock retry loop, removal on release and the semaphore.
#include "core/runtime/named_mutex.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/filesystem/path.hpp>
#include <cerrno>
#include <chrono>
#include <cstdio>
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
constexpr char kRuntimeLockDirectoryName[] = "quor-locks";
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

// What a lock directory or file was found to be, when it cannot be trusted.
constexpr wchar_t kFolderIsLink[] = L"the folder %1% is a symbolic link";
constexpr wchar_t kFolderIsNoFolder[] = L"%1% is not a folder";
constexpr wchar_t kFolderOfOtherUser[] = L"the folder %1% belongs to user %2%";
constexpr wchar_t kFolderOpenToOthers[] = L"the folder %1% is open to other users, mode %2%";
constexpr wchar_t kFolderNotSticky[] =
    L"the folder %1% is writable by other users and not sticky, mode %2%";
constexpr wchar_t kFolderChanged[] = L"the folder %1% was replaced while it was checked";
constexpr wchar_t kFileIsLink[] = L"the lock file is a symbolic link";
constexpr wchar_t kFileIsSpecial[] = L"the lock file is not a regular file";
constexpr wchar_t kFileOfOtherUser[] = L"the lock file belongs to user %1%";

// Lock files are only ever opened read-only for flock, so nobody needs to write them.
constexpr mode_t kLockFileMode = 0644;
constexpr mode_t kUserDirectoryMode = 0700;
constexpr mode_t kSharedDirectoryMode = 01777;

// Why a lock directory or lock file cannot be used: the system error, and for the checks made
// here what was found.
struct Problem {
  Problem() = default;
  Problem(int error_value, std::wstring found_value = {})
      : error(error_value), found(std::move(found_value)) {}

  int error = 0;
  std::wstring found;

  explicit operator bool() const noexcept { return error != 0; }
  std::wstring Text() const {
    std::wstring text = LastErrorText(error);
    if (!found.empty()) text += L" (" + found + L")";
    return text;
  }
};

std::wstring Octal(mode_t mode) {
  wchar_t text[16];
  std::swprintf(text, 16, L"%04o", static_cast<unsigned>(mode & 07777));
  return text;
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

// $XDG_RUNTIME_DIR when it is a real directory of this user that nobody else can enter;
// otherwise empty.
std::string PrivateRuntimeDirectory() {
  const std::string directory = boost::filesystem::path(GetEnv(L"XDG_RUNTIME_DIR")).string();
  if (directory.empty() || directory.front() != '/') return std::string();
  struct stat st;
  if (::lstat(directory.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() ||
      (st.st_mode & 077) != 0) {
    return std::string();
  }
  return directory;
}

// Makes the directory when it is missing, checks that nobody but its owner (the caller, or root
// for a shared one) can change what is in it, and opens it.
Problem OpenDirectory(const std::string& directory, LockScope scope, FileDescriptor& folder) {
  const uid_t self = ::geteuid();
  const mode_t mode = scope == LockScope::kUser ? kUserDirectoryMode : kSharedDirectoryMode;
  constexpr int kOpenFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;
  if (::mkdir(directory.c_str(), mode) == 0) {
    // Only a directory this process has just made gets its mode set, past the umask.
    FileDescriptor made(::open(directory.c_str(), kOpenFlags));
    struct stat st;
    if (made.IsValid() && ::fstat(made.Get(), &st) == 0 && st.st_uid == self)
      ::fchmod(made.Get(), mode);
  } else if (errno != EEXIST) {
    return {errno};
  }
  const std::wstring shown = boost::filesystem::path(directory).wstring();
  struct stat st;
  if (::lstat(directory.c_str(), &st) != 0) return {errno};
  if (S_ISLNK(st.st_mode)) return {ELOOP, Format(StringView(kFolderIsLink), shown)};
  if (!S_ISDIR(st.st_mode)) return {ENOTDIR, Format(StringView(kFolderIsNoFolder), shown)};
  if (scope == LockScope::kUser) {
    if (st.st_uid != self)
      return {EPERM, Format(StringView(kFolderOfOtherUser), shown, std::to_wstring(st.st_uid))};
    if ((st.st_mode & 077) != 0)
      return {EPERM, Format(StringView(kFolderOpenToOthers), shown, Octal(st.st_mode))};
  } else {
    // Whichever user came first made the shared directory, sticky and open to all; every later
    // user, root included, has to use it. A directory of another user that is not sticky is not
    // a shared one.
    if (st.st_uid != self && st.st_uid != 0 && !(st.st_mode & S_ISVTX))
      return {EPERM, Format(StringView(kFolderOfOtherUser), shown, std::to_wstring(st.st_uid))};
    // Others may add files, but only a sticky directory keeps them from removing ours.
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) && !(st.st_mode & S_ISVTX))
      return {EPERM, Format(StringView(kFolderNotSticky), shown, Octal(st.st_mode))};
  }
  // The checks above hold for the directory that is opened, not for one put in its place since.
  folder = FileDescriptor(::open(directory.c_str(), kOpenFlags));
  struct stat opened;
  if (!folder.IsValid() || ::fstat(folder.Get(), &opened) != 0) return {errno};
  if (opened.st_dev != st.st_dev || opened.st_ino != st.st_ino)
    return {ESTALE, Format(StringView(kFolderChanged), shown)};
  return {};
}

// Opens the lock file in the folder without following a link and without blocking on a planted
// FIFO; sets the mode only of a file made here.
Problem OpenLockFile(int folder, const std::string& name, LockScope scope, FileDescriptor& file) {
  constexpr int kFlags = O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;
  for (;;) {
    file = FileDescriptor(::openat(folder, name.c_str(), kFlags | O_CREAT | O_EXCL, kLockFileMode));
    if (file.IsValid()) {
      ::fchmod(file.Get(), kLockFileMode);
    } else if (errno == EEXIST) {
      file = FileDescriptor(::openat(folder, name.c_str(), kFlags));
      if (!file.IsValid() && errno == ENOENT) continue;  // removed in between: make it again
    }
    if (!file.IsValid()) {
      const int error = errno;
      if (error == ELOOP) {
        struct stat st;
        if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
          return {error, kFileIsLink};
      }
      return {error};
    }
    struct stat st;
    if (::fstat(file.Get(), &st) != 0) return {errno};
    if (!S_ISREG(st.st_mode)) return {EPERM, kFileIsSpecial};
    // A shared lock file is another user's whenever that user took the lock first; it is only
    // read and locked, never written.
    if (scope == LockScope::kUser && st.st_uid != ::geteuid() && st.st_uid != 0)
      return {EPERM, Format(StringView(kFileOfOtherUser), std::to_wstring(st.st_uid))};
    return {};
  }
}

// True while `name` in the folder is the file open as `file`: its last holder removes a lock
// file before it lets go, so a lock taken on a file that is no longer there excludes nobody.
bool NamesLockedFile(int folder, const std::string& name, int file) {
  struct stat opened, named;
  return ::fstat(file, &opened) == 0 &&
         ::fstatat(folder, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
         opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
}

// Removes the lock file while its lock is still held, and only when the name still shows it.
void RemoveLockFile(int folder, const std::string& name, int file) noexcept {
  if (folder >= 0 && file >= 0 && NamesLockedFile(folder, name, file))
    ::unlinkat(folder, name.c_str(), 0);
}

std::int64_t NowMicroseconds() {
  using namespace std::chrono;
  return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace

NamedMutex::NamedMutex(AcquireResult&& result) noexcept
    : descriptor_(std::move(result.descriptor)),
      folder_(std::move(result.folder)),
      file_name_(std::move(result.file_name)),
      semaphore_(std::move(result.semaphore)),
      taken_over_(result.taken_over),
      owner_pid_(::getpid()) {}

NamedMutex::~NamedMutex() {
  // The semaphore goes first so that the next owner, woken by the dropped lock, finds it posted.
  semaphore_ = NamedSemaphore();
  if (owner_pid_ == ::getpid()) RemoveLockFile(folder_.Get(), file_name_, descriptor_.Get());
  descriptor_.Close();
  folder_.Close();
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
    const std::string runtime = PrivateRuntimeDirectory();
    if (!runtime.empty()) return JoinDirectory(runtime, kRuntimeLockDirectoryName);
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
  const std::string file_name =
      boost::filesystem::path(kLockFilePrefix + ReplaceSlashes(name)).string();
  const std::string path = directory + "/" + file_name;
  const int operation = timeout_ms >= 0 ? (LOCK_EX | LOCK_NB) : LOCK_EX;

  for (;;) {
    FileDescriptor folder;
    FileDescriptor descriptor;
    Problem problem = OpenDirectory(directory, scope, folder);
    if (!problem) problem = OpenLockFile(folder.Get(), file_name, scope, descriptor);
    if (problem) return fail(Format(StringView(kOpenFileError), path, problem.Text()));

    int lock_error = 0;
    while (::flock(descriptor.Get(), operation) != 0) {
      lock_error = errno;
      if (lock_error != EINTR) break;
      lock_error = 0;
    }
    if (lock_error == 0) {
      // Its last holder removed the file while this one waited for it: lock the current one.
      if (!NamesLockedFile(folder.Get(), file_name, descriptor.Get())) continue;
      result.descriptor = std::move(descriptor);
      result.folder = std::move(folder);
      result.file_name = file_name;
      break;
    }
    struct stat st;
    if (::fstat(descriptor.Get(), &st) != 0 || st.st_nlink == 0) continue;  // removed: again
    descriptor.Close();
    if (lock_error != EAGAIN && lock_error != EWOULDBLOCK)
      return fail(Format(StringView(kFlockError), LastErrorText(lock_error)));
    result.busy = true;
    if (timeout_ms == 0) return fail(TimeoutText());
    const std::int64_t elapsed_ms = (NowMicroseconds() - start) / 1000;
    if (elapsed_ms > timeout_ms) return fail(TimeoutText());
    result.busy = false;
    std::this_thread::sleep_for(kRetryInterval);
  }

  if (use_semaphore) {
    const std::string semaphore_name = SemaphoreName(name);
    result.semaphore.Open(semaphore_name);
    const int semaphore_error = errno;
    if (result.semaphore.State() == NamedSemaphore::kNothing) {
      result.semaphore = NamedSemaphore();
      RemoveLockFile(result.folder.Get(), result.file_name, result.descriptor.Get());
      result.descriptor.Close();
      result.folder.Close();
      return fail(Format(StringView(kSemaphoreError), name, semaphore_name,
                         LastErrorText(semaphore_error)));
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
  return std::unique_ptr<NamedMutex>(new NamedMutex(std::move(result)));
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
  return std::unique_ptr<NamedMutex>(new NamedMutex(std::move(result)));
}

NamedMutex::Attempt NamedMutex::TryCreateChecked(const std::wstring& name, int timeout_ms,
                                                 LockScope scope) {
  Attempt attempt;
  AcquireResult result = Acquire(name, false, timeout_ms, scope, &attempt.error);
  if (result.valid) {
    attempt.owner.reset(new NamedMutex(std::move(result)));
  } else {
    attempt.busy = result.busy;
  }
  return attempt;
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
