// quor::NamedMutex: the platform's inter-process mutex, an exclusive flock on a lock file in a
// checked lock directory, optionally paired with a named semaphore that reveals a holder that died.
// A lock file lives only while somebody holds it: its owner removes it on release.
#pragma once

#include <boost/optional/optional.hpp>
#include <memory>
#include <string>

#include "core/runtime/descriptor.h"
#include "core/runtime/named_semaphore.h"
#include "core/runtime/text_digest.h"
#include "core/text/string_view.h"

namespace quor {

// Who must exclude whom. Lock files live in a directory that only its owner can change, so that
// nobody else can plant links or replace files there:
//   kUser:   a directory of the calling user, mode 0700 (processes of one user exclude each other):
//            "quor-locks" in $XDG_RUNTIME_DIR when that is the user's own private directory,
//            otherwise ".quor_mtx-<uid>" in /tmp;
//   kShared: a sticky directory owned by root or by the caller, for mutexes that processes of
//            different users must share.
enum class LockScope { kUser, kShared };

//   auto owner = NamedMutex::Create(L"settings_mtx_app");   // waits until the mutex is free
//   if (auto owner = NamedMutex::TryCreate(L"x", false, 0)) { ... }  // held while owner lives
class NamedMutex {
 public:
  NamedMutex(const NamedMutex&) = delete;
  NamedMutex& operator=(const NamedMutex&) = delete;
  // Gives the semaphore back, removes the lock file (still holding it, so that a waiter that
  // gets the lock next sees the removal and makes a new one), then closes it, which drops the
  // lock. A forked child that inherited the owner leaves the file alone.
  ~NamedMutex();

  // timeout_ms: below 0 waits without limit, 0 tries once, above 0 retries about every 10 ms
  // until that many milliseconds have passed. Throws quor::Exception
  // "Не удалось создать мьютекс с именем \"<name>\". <reason>" when the mutex is not obtained.
  static std::unique_ptr<NamedMutex> Create(const std::wstring& name, bool use_semaphore,
                                            int timeout_ms, LockScope scope = LockScope::kUser);
  // Waits without limit, no semaphore.
  static std::unique_ptr<NamedMutex> Create(const std::wstring& name);
  // No semaphore, the given timeout.
  static std::unique_ptr<NamedMutex> Create(const std::wstring& name, int timeout_ms);
  // The same attempt; an empty pointer when the mutex was not obtained.
  static std::unique_ptr<NamedMutex> TryCreate(const std::wstring& name, bool use_semaphore,
                                               int timeout_ms, LockScope scope = LockScope::kUser);
  // No semaphore. Tells a busy mutex from one that cannot be used at all:
  //   auto attempt = NamedMutex::TryCreateChecked(L"app_mutex", 0);
  //   attempt.owner: held; attempt.busy: another owner has it; otherwise attempt.error says why.
  struct Attempt {
    std::unique_ptr<NamedMutex> owner;
    bool busy = false;
    std::wstring error;
  };
  static Attempt TryCreateChecked(const std::wstring& name, int timeout_ms,
                                  LockScope scope = LockScope::kUser);
  // No semaphore; holds a value exactly when the mutex was obtained. The one-argument form
  // tries once without waiting.
  static boost::optional<std::unique_ptr<NamedMutex>> TryCreateOptional(const std::wstring& name);
  static boost::optional<std::unique_ptr<NamedMutex>> TryCreateOptional(const std::wstring& name,
                                                                        int timeout_ms);

  // The lock directory of the scope (narrow path), fixed on first use in the process.
  static const std::string& LockDirectory(LockScope scope = LockScope::kUser);
  // "/quor_" + the name with '/' as '_', as UTF-8; names over 250 bytes end in a hash:
  // their first 218 bytes, "-", 32 hexadecimal digits.
  static std::string SemaphoreName(const std::wstring& name);

  // 1 when the semaphore was found taken: the previous owner ended without releasing.
  int TakenOver() const noexcept { return taken_over_; }

  // One acquisition attempt and its result. `busy`: not valid because another owner holds the
  // mutex (as opposed to an error, which is written to `error`).
  struct AcquireResult {
    FileDescriptor descriptor;
    FileDescriptor folder;
    std::string file_name;
    NamedSemaphore semaphore;
    int taken_over = 0;
    bool valid = false;
    bool busy = false;
  };
  static AcquireResult Acquire(const std::wstring& name, bool use_semaphore, int timeout_ms,
                               LockScope scope, std::wstring* error);

 private:
  explicit NamedMutex(AcquireResult&& result) noexcept;

  FileDescriptor descriptor_;
  // The lock directory and the file's name in it, to remove the file on release.
  FileDescriptor folder_;
  std::string file_name_;
  NamedSemaphore semaphore_;
  int taken_over_ = 0;
  // The process that took the lock; a forked child shares the lock but must not remove the file.
  int owner_pid_ = 0;
};

}  // namespace quor
