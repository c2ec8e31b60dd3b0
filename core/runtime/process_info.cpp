// Host name, environment, ids and resident memory of the process.
#include "core/runtime/process_info.h"

#include <fcntl.h>
#include <netdb.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <optional>
#include <vector>

#include "core/runtime/detail/statm.h"
#include "core/runtime/fork_handler.h"
#include "core/text/char_class.h"
#include "core/text/encoding.h"
#include "core/text/error_log.h"
#include "core/text/format.h"
#include "core/text/internal_error_core.h"

extern char** environ;

namespace quor {

namespace {

constexpr wchar_t kHostVariable[] = L"QUOR_HOST";
constexpr wchar_t kK8sHostVariable[] = L"QUOR_K8S_HOST";
constexpr wchar_t kNoHostName[] = L"Failed to get host name";
constexpr wchar_t kResolveFailed[] = L"Failed to query network address for hostname %1%";
constexpr wchar_t kNoCanonicalName[] = L"getaddrinfo return empty canon name - use hostname: %1%";
constexpr char kStatmPath[] = "/proc/self/statm";
constexpr std::size_t kStatmReadSize = 160;
constexpr int kResidentField = 1;

// The canonical name of `host`, or `host` itself (with an error record) when there is none.
std::string CanonicalName(const char* host) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_flags = AI_CANONNAME;
  addrinfo* list = nullptr;
  if (getaddrinfo(host, nullptr, &hints, &list) != 0) {
    LogError(Format(kResolveFailed, FromUtf8(host)));
    return host;
  }
  std::string name;
  for (const addrinfo* entry = list; entry != nullptr; entry = entry->ai_next) {
    if (entry->ai_canonname != nullptr && entry->ai_canonname[0] != '\0') {
      name = entry->ai_canonname;
      break;
    }
  }
  freeaddrinfo(list);
  if (name.empty()) {
    LogError(Format(kNoCanonicalName, FromUtf8(host)));
    return host;
  }
  return name;
}

// Keeps /proc/self/statm open so that each log record costs one pread. A forked child reopens
// it: the inherited descriptor would go on describing the parent.
class Statm : public ForkHandler {
 public:
  Statm() : fd_(Open()) {}
  ~Statm() override { CloseIfOpen(fd_.exchange(-1)); }

  std::int64_t ReadField(int field) noexcept {
    static const long page_size = sysconf(_SC_PAGESIZE);
    if (fd_.load() < 0 || page_size <= 0) return 0;
    char bytes[kStatmReadSize];
    ssize_t count = pread(fd_.load(), bytes, sizeof bytes, 0);
    if (count == 0) {
      Reopen();
      count = pread(fd_.load(), bytes, sizeof bytes, 0);
      if (count == 0) {
        Reopen();
        return 0;
      }
    }
    if (count < 0) return 0;
    return detail::StatmFieldBytes(BinaryStringView(bytes, static_cast<std::size_t>(count)), field,
                                   page_size);
  }

  void AfterForkInChild() override {
    CloseIfOpen(fd_.load());
    fd_.store(Open());
  }

 private:
  // The kernel's own /proc file: neither the open nor a read can wait.
  static int Open() noexcept { return open(kStatmPath, O_RDONLY | O_CLOEXEC); }
  static void CloseIfOpen(int fd) noexcept {
    if (fd >= 0) close(fd);
  }
  // Two threads that both read nothing must not close each other's fresh descriptor.
  void Reopen() noexcept {
    std::lock_guard<std::mutex> lock(reopen_mutex_);
    CloseIfOpen(fd_.exchange(Open()));
  }

  std::atomic<int> fd_;
  std::mutex reopen_mutex_;
};

}  // namespace

namespace detail {

std::int64_t StatmFieldBytes(BinaryStringView bytes, int field, std::int64_t page_size) noexcept {
  const char* p = bytes.data();
  const char* end = p + bytes.size();
  for (int spaces = 0; spaces < field; ++p) {
    if (p == end) return 0;
    if (*p == ' ') ++spaces;
  }
  const char* field_end = p;
  while (field_end != end && *field_end != ' ') ++field_end;
  if (field_end == end) return 0;  // no space after it: the field may have been cut
  std::uint64_t value = 0;
  for (; p != field_end && *p >= '0' && *p <= '9'; ++p) value = value * 10 + (*p - '0');
  return static_cast<std::int64_t>(value) * page_size;
}

}  // namespace detail

const std::wstring& GetHostName() {
  thread_local std::optional<std::wstring> cached;
  if (cached) return *cached;
  cached.emplace();  // a failure below leaves the empty name for the rest of the thread

  std::wstring name = GetEnv(kHostVariable);
  if (name.empty()) {
    char host[256] = {};
    if (gethostname(host, 255) != 0) ThrowInternalError(kNoHostName, -1);
    name = FromUtf8(CanonicalName(host));
  }
  ToLower(name);
  *cached = std::move(name);
  return *cached;
}

std::wstring GetK8sHost() { return GetEnv(kK8sHostVariable); }

std::wstring GetEnv(const std::wstring& name) {
  const char* value = getenv(ToUtf8(name).c_str());
  return value == nullptr ? std::wstring() : FromUtf8(BinaryStringView(value));
}

std::vector<std::wstring> GetEnvironment() {
  std::vector<std::wstring> entries;
  entries.reserve(90);
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    entries.push_back(PathBytesToWide(BinaryStringView(*entry)));
  }
  return entries;
}

std::optional<AccountEntry> LookUpAccount(std::uint32_t uid) {
  const long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(suggested > 0 ? static_cast<std::size_t>(suggested) : 16384);
  for (;;) {
    struct passwd entry {};
    struct passwd* found = nullptr;
    const int error = ::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found);
    if (error == ERANGE && buffer.size() < (std::size_t{1} << 20)) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    if (error != 0 || found == nullptr) return std::nullopt;
    return AccountEntry{found->pw_name != nullptr ? found->pw_name : "", found->pw_uid,
                        found->pw_dir != nullptr ? found->pw_dir : "",
                        found->pw_shell != nullptr ? found->pw_shell : ""};
  }
}

std::string GetAccountHomeFolder() {
  std::optional<AccountEntry> account = LookUpAccount(::geteuid());
  return account ? std::move(account->home) : std::string();
}

int GetPid() noexcept { return static_cast<int>(getpid()); }

int GetTid() noexcept { return static_cast<int>(gettid()); }

std::int64_t GetResidentMemory() noexcept {
  try {
    // Never destroyed: log lines written at exit, after the statics are gone, still ask for it.
    static Statm* const statm = new Statm;
    return statm->ReadField(kResidentField);
  } catch (...) {
    return 0;  // the reader could not be made (no memory): the figure is simply unknown
  }
}

}  // namespace quor
