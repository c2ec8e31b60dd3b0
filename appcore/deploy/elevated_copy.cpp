// The elevated re-launch's private channel and the elevated copy's files.
#include "appcore/deploy/elevated_copy.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>

#include "core/runtime/checked_file.h"
#include "core/runtime/descriptor.h"
#include "core/text/digits.h"
#include "core/text/encoding.h"
#include "core/values/any_value.h"
#include "core/values/hash_table.h"

namespace quor::appcore::elevation {

namespace {

constexpr wchar_t kOptionsKey[] = L"options";

// Whether the launching instance has had its one answer (the start line or a failure line).
std::atomic<bool> g_answered{false};
// The pipe to the launching instance kept after the start line (close-on-exec, so that no child
// holds it): closed when the copy ends, once its logs are handed back or said to be kept.
std::atomic<int> g_end_channel{-1};

// Writes the bytes to standard output when it is a pipe and no answer went there yet, then points
// it at /dev/null; with `keep`, a copy of the pipe stays for the end line.
bool Answer(const std::string& bytes, bool keep = false) noexcept {
  if (g_answered.exchange(true) || !IsPipe(STDOUT_FILENO)) return false;
  const bool written = WriteAll(STDOUT_FILENO, bytes.data(), bytes.size());
  if (keep && written) g_end_channel.store(::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3));
  const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (null >= 0) {
    ::dup2(null, STDOUT_FILENO);
    ::close(null);
  }
  return written;
}
constexpr wchar_t kHttpProxyKey[] = L"HTTP_PROXY";

std::wstring ErrnoText(const wchar_t* what, int error) {
  return std::wstring(what) + L": " + FromUtf8(BinaryStringView(std::strerror(error)));
}

std::optional<ElevationSecrets> ParseSecrets(const std::string& line, std::wstring& error) {
  try {
    AnyValue value = AnyValue::FromString(FromUtf8(BinaryStringView(line)));
    const HashTable& table = value.GetObject();
    ElevationSecrets secrets;
    if (const AnyValue* options = table.TryGet(kOptionsKey)) {
      for (const auto& [name, text] : options->GetObject()) {
        secrets.options.emplace_back(name, text.GetText());
      }
    }
    if (const AnyValue* proxy = table.TryGet(kHttpProxyKey)) secrets.http_proxy = proxy->GetText();
    return secrets;
  } catch (const std::exception&) {
    // The text may hold the secrets: it is never repeated.
    error = L"The secrets line is not a JSON object of texts";
  } catch (...) {
    error = L"The secrets line cannot be read";
  }
  return std::nullopt;
}

// Opens a folder below `parent` without following a link; -1 when it is none.
int OpenFolderAt(int parent, const char* name) {
  return ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

bool CopyFile(int source_folder, const char* name, int target_folder, const std::string& target,
              uid_t user, gid_t group, std::string& error) {
  // The kind the listing saw is checked again on the descriptor: whatever took the name since,
  // the open does not wait on it and nothing but a regular file is read.
  const OpenedForReading opened = OpenForReadingAt(source_folder, name, LastLink::Refuse);
  if (opened.status == OpenStatus::WrongKind) {
    error = std::string("cannot copy ") + name + ": it is not a regular file";
    return false;
  }
  if (opened.status != OpenStatus::Opened) {
    error = std::string("cannot open ") + name + ": " + std::strerror(opened.error);
    return false;
  }
  const FileDescriptor& source = opened.descriptor;
  const FileDescriptor copy(::openat(target_folder, target.c_str(),
                                     O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!copy.IsValid()) {
    error = "cannot create " + target + ": " + std::strerror(errno);
    return false;
  }
  // Owned by the user before it holds anything.
  if (::fchown(copy.Get(), user, group) != 0) {
    error = "cannot give " + target + " to the user: " + std::strerror(errno);
    ::unlinkat(target_folder, target.c_str(), 0);
    return false;
  }
  char buffer[64 * 1024];
  for (;;) {
    const ssize_t got = ::read(source.Get(), buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      error = std::string("cannot read ") + name + ": " + std::strerror(errno);
      return false;
    }
    if (got == 0) return true;
    if (!WriteAll(copy.Get(), buffer, static_cast<std::size_t>(got))) {
      error = "cannot write " + target + ": " + std::strerror(errno);
      return false;
    }
  }
}

bool EndsWith(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// Walks the folder (taking over `folder`) and copies its logs; the depth bound stops a tree
// that grows while it is walked.
void CopyLogsUnder(int folder, int target_folder, uid_t user, gid_t group,
                   const std::string& prefix, int depth, std::size_t& copied, std::string& error) {
  DIR* listing = ::fdopendir(folder);
  if (listing == nullptr) {
    ::close(folder);
    return;
  }
  while (const dirent* entry = ::readdir(listing)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    struct stat st {};
    if (::fstatat(::dirfd(listing), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISDIR(st.st_mode) && depth < 16) {
      const int inner = OpenFolderAt(::dirfd(listing), name.c_str());
      if (inner >= 0) CopyLogsUnder(inner, target_folder, user, group, prefix, depth + 1, copied, error);
    } else if (S_ISREG(st.st_mode) && EndsWith(name, ".log")) {
      std::string failure;
      if (CopyFile(::dirfd(listing), name.c_str(), target_folder, prefix + name, user, group,
                   failure)) {
        ++copied;
      } else if (error.empty()) {
        error = failure;
      }
    }
  }
  ::closedir(listing);
}

}  // namespace

std::string SecretsLine(const ElevationSecrets& secrets) {
  HashTable options;
  for (const auto& [name, value] : secrets.options) options.Set(std::wstring(name), AnyValue(value));
  HashTable table;
  table.Set(kOptionsKey, std::wcslen(kOptionsKey), AnyValue(std::move(options)));
  if (secrets.http_proxy) {
    table.Set(kHttpProxyKey, std::wcslen(kHttpProxyKey), AnyValue(*secrets.http_proxy));
  }
  // JSON escapes every line feed inside a text: the line ends only here.
  return ToUtf8(table.ToString()) + "\n";
}

std::optional<ElevationSecrets> ReadSecretsLine(int fd, std::size_t limit,
                                                std::chrono::milliseconds wait,
                                                std::wstring& error) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + wait;
  std::string line;
  char buffer[4096];
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) {
      error = L"No secrets line came in time";
      return std::nullopt;
    }
    pollfd item{fd, POLLIN, 0};
    const int ready = ::poll(&item, 1, static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) {
      error = ErrnoText(L"Cannot wait for the secrets line", errno);
      return std::nullopt;
    }
    if (ready == 0) continue;
    // Never past the limit, so that nothing after it is taken from the stream.
    const std::size_t room = std::min(sizeof buffer, limit + 1 - line.size());
    const ssize_t got = ::read(fd, buffer, room);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (got < 0) {
      error = ErrnoText(L"Cannot read the secrets line", errno);
      return std::nullopt;
    }
    if (got == 0) {
      error = L"The secrets line ended early";
      return std::nullopt;
    }
    line.append(buffer, static_cast<std::size_t>(got));
    const std::size_t end = line.find('\n');
    if (end != std::string::npos && end <= limit) {
      line.resize(end);
      return ParseSecrets(line, error);
    }
    if (line.size() > limit) {
      error = L"The secrets line is too long";
      return std::nullopt;
    }
  }
}

bool IsPipe(int fd) noexcept {
  struct stat st {};
  return ::fstat(fd, &st) == 0 && S_ISFIFO(st.st_mode);
}

bool ReportStarted(const std::string& folder) noexcept {
  try {
    std::string line = kStartLine;
    const bool named = !folder.empty() && folder.find('\n') == std::string::npos;
    if (named) line += kFolderPrefix + folder + "\n";
    return Answer(line, named);
  } catch (...) {
    return Answer(kStartLine);
  }
}

void ReportLogsEnd(const std::string& kept_reason) noexcept {
  const int channel = g_end_channel.exchange(-1);
  if (channel < 0) return;
  try {
    std::string line =
        kept_reason.empty()
            ? std::string(kHandedBackLine)
            : kKeptPrefix + kept_reason.substr(0, kEndLineLimit - sizeof kKeptPrefix);
    for (char& c : line) {
      if (c == '\n' || c == '\r') c = ' ';
    }
    line += '\n';
    WriteAll(channel, line.data(), line.size());
  } catch (...) {
    // Without a line the launching instance still finds the folder.
  }
  ::close(channel);
}

bool ReportFailedStart(int exit_code, const std::string& line) noexcept {
  try {
    std::string text = kFailedPrefix + std::to_string(exit_code) + " " + line;
    for (char& c : text) {
      if (c == '\n' || c == '\r') c = ' ';
    }
    return Answer(text + "\n");
  } catch (...) {
    return false;
  }
}

std::optional<std::pair<int, std::string>> ParseFailedStartLine(const std::string& line) {
  const std::string prefix = kFailedPrefix;
  if (line.compare(0, prefix.size(), prefix) != 0) return std::nullopt;
  const std::size_t blank = line.find(' ', prefix.size());
  const auto number = ParseDigits<std::uint32_t>(
      std::string_view(line).substr(prefix.size(), blank - prefix.size()), 0, 999'999'999);
  if (!number) return std::nullopt;
  return std::pair(static_cast<int>(*number),
                   blank == std::string::npos ? std::string() : line.substr(blank + 1));
}

std::optional<uid_t> PkexecUser() {
  if (::geteuid() != 0) return std::nullopt;
  const char* text = std::getenv("PKEXEC_UID");
  if (text == nullptr) return std::nullopt;
  // (uid_t)-1 is no user: it means "unchanged" to the id calls.
  return ParseDigits<uid_t>(text, 0, static_cast<uid_t>(-2));
}

std::optional<std::string> MakePrivateFolder(const std::string& parent, const std::string& prefix,
                                             std::wstring& error) {
  std::string pattern = parent + "/" + prefix + "XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) {
    error = ErrnoText(L"Cannot make a private folder", errno);
    return std::nullopt;
  }
  // mkdtemp makes it 0700 whatever the umask; checked all the same, through the folder itself.
  const FileDescriptor folder(::open(pattern.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat st {};
  if (!folder.IsValid() || ::fstat(folder.Get(), &st) != 0 || st.st_uid != ::geteuid() ||
      (st.st_mode & 07777) != 0700) {
    error = L"The private folder is not this process's own";
    return std::nullopt;
  }
  return pattern;
}

std::size_t HandLogsBack(const std::string& from, const std::string& to, uid_t user, gid_t group,
                         const std::string& prefix, std::string& error) {
  const int source = ::open(from.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (source < 0) {
    error = "cannot open " + from + ": " + std::strerror(errno);
    return 0;
  }
  const FileDescriptor target(::open(to.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat st {};
  if (!target.IsValid() || ::fstat(target.Get(), &st) != 0) {
    error = "cannot open " + to + ": " + std::strerror(errno);
    ::close(source);
    return 0;
  }
  // A folder the user does not own may be a system folder the user's path leads to.
  if (st.st_uid != user) {
    error = to + " is not the user's folder";
    ::close(source);
    return 0;
  }
  std::size_t copied = 0;
  CopyLogsUnder(source, target.Get(), user, group, prefix, 0, copied, error);
  return copied;
}

}  // namespace quor::appcore::elevation
