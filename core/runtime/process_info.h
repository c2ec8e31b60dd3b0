// Small process-wide facts: the host name as the platform names it, environment variables as wide
// text, process and thread ids, and the resident memory every log record carries.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quor {

// The host name in lower case: QUOR_HOST when set, otherwise the canonical name of this host
// (its own name when that cannot be resolved, leaving one error record). Worked out once per
// thread and kept for the thread's life; a failure of gethostname raises an internal error
// "Failed to get host name" and leaves the empty string for later calls on that thread.
const std::wstring& GetHostName();

// The value of QUOR_K8S_HOST; empty when unset.
std::wstring GetK8sHost();

// The variable's value, empty when unset or set to nothing. Bytes that are not UTF-8 are
// replaced by U+FFFD, so one odd variable cannot fail its readers.
//   GetEnv(L"HOME") == L"/root"
std::wstring GetEnv(const std::wstring& name);

// Every NAME=VALUE entry of the process environment, in its order, as PathBytesToWide holds
// bytes: a child started with these entries (Process::Start) gets every byte back, a value that
// is not UTF-8 included. Show them through PathForDisplay.
std::vector<std::wstring> GetEnvironment();

// An account as the user database (getpwuid_r) gives it, its texts as their bytes.
struct AccountEntry {
  std::string name;
  std::uint32_t uid = 0;
  std::string home;
  std::string shell;
};

// The user database's entry for the user id; empty when it has none.
std::optional<AccountEntry> LookUpAccount(std::uint32_t uid);

// The home folder that the user database gives the effective user (root's for root), as its
// bytes; empty when the database names none. Unlike $HOME, the process's caller cannot steer it.
std::string GetAccountHomeFolder();

// getpid().
int GetPid() noexcept;

// The calling thread's kernel id (gettid).
int GetTid() noexcept;

// The resident memory of the process in bytes; 0 when it cannot be read.
std::int64_t GetResidentMemory() noexcept;

}  // namespace quor
