// Log folders and files opened level by level from checked descriptors, and the one line on
// standard error that says why a log cannot be written.
#include "core/log/log_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <system_error>

#include "core/log/log_line.h"

namespace quor::log {

namespace {

constexpr mode_t kFolderMode = 0700;
constexpr mode_t kFileMode = 0600;
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
// Non-blocking, so that a FIFO at the file's name cannot hold the process.
constexpr int kFileFlags = O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
constexpr char kReportStart[] = "cannot write the log to ";  // "...%1%: %2%"

using WriteCall = ssize_t (*)(int, const void*, std::size_t);
using OpenatCall = int (*)(int, const char*, int, mode_t);
std::atomic<WriteCall> g_write{nullptr};
std::atomic<OpenatCall> g_openat{nullptr};

int LogOpenat(int folder, const char* name, int flags, mode_t mode) {
  const OpenatCall call = g_openat.load(std::memory_order_relaxed);
  return call ? call(folder, name, flags, mode) : ::openat(folder, name, flags, mode);
}

std::string ErrorText(int error) { return ToUtf8(ErrorReasonText(error)); }

// What stands at the name instead of what was wanted, else the error of the open.
[[noreturn]] void Refuse(int parent, const char* name, const std::string& path, int error,
                         bool folder) {
  struct stat st {};
  if (::fstatat(parent, name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
    if (S_ISLNK(st.st_mode)) throw LogPathError(path, "it is a symbolic link");
    if (folder && !S_ISDIR(st.st_mode)) throw LogPathError(path, "it is not a folder");
    if (!folder && !S_ISREG(st.st_mode)) throw LogPathError(path, "it is not a regular file");
  }
  throw LogPathError(path, error);
}

std::string OctalMode(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

// The opened level is the effective user's own and nobody else may change it. A file of the
// user's own in a private folder only has its mode narrowed.
void Check(int fd, const std::string& path, bool folder) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) throw LogPathError(path, errno);
  if (folder && !S_ISDIR(st.st_mode)) throw LogPathError(path, "it is not a folder");
  if (!folder && !S_ISREG(st.st_mode)) throw LogPathError(path, "it is not a regular file");
  if (st.st_uid != ::geteuid()) {
    throw LogPathError(path, "it belongs to another user (uid " + std::to_string(st.st_uid) + ")");
  }
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) == 0) return;
  if (!folder && ::fchmod(fd, kFileMode) == 0) return;
  throw LogPathError(path,
                     "it is writable by group or others (mode " + OctalMode(st.st_mode) + ")");
}

// Makes a folder 0700 whatever the umask: the umask may even have taken the owner's own bits.
bool MakeFolder(int parent, const char* name) {
  if (::mkdirat(parent, name, kFolderMode) != 0) return false;
  ::fchmodat(parent, name, kFolderMode, AT_SYMLINK_NOFOLLOW);
  return true;
}

// The path's missing levels.
void MakeMissingLevels(const std::string& path) {
  for (std::size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
    const std::string level = slash == std::string::npos ? path : path.substr(0, slash);
    if (!level.empty() && level.back() != '/') MakeFolder(AT_FDCWD, level.c_str());
    if (slash == std::string::npos) return;
  }
}

}  // namespace

LogPathError::LogPathError(std::string path, std::string reason)
    : std::runtime_error(kReportStart + path + ": " + reason),
      path_(std::move(path)),
      reason_(std::move(reason)) {}

std::string AbsoluteLogPath(const std::string& path) {
  std::string absolute = path;
  if (!absolute.empty() && absolute[0] != '/') {
    std::error_code error;
    const std::filesystem::path made = std::filesystem::absolute(path, error);
    if (!error) absolute = made.string();
  }
  while (absolute.size() > 1 && absolute.back() == '/') absolute.pop_back();
  return absolute;
}

LogPathError::LogPathError(std::string path, int error)
    : LogPathError(std::move(path), ErrorText(error)) {}

std::string JoinLogPath(const std::string& folder, const std::string& name) {
  if (folder.empty() || folder.back() == '/') return folder + name;
  return folder + "/" + name;
}

FileDescriptor OpenLogBase(const std::string& path) {
  const std::string absolute = AbsoluteLogPath(path);
  if (absolute.empty() || absolute[0] != '/') {
    throw LogPathError(path, "the working directory cannot be read");
  }
  int fd = ::open(absolute.c_str(), kFolderFlags);
  if (fd < 0 && errno == ENOENT) {
    MakeMissingLevels(absolute);
    fd = ::open(absolute.c_str(), kFolderFlags);
  }
  if (fd < 0) Refuse(AT_FDCWD, absolute.c_str(), absolute, errno, true);
  FileDescriptor base(fd);
  Check(fd, absolute, true);
  return base;
}

FileDescriptor OpenLogFolder(int parent, const std::string& parent_path, const std::string& name,
                             bool* made) {
  const std::string path = JoinLogPath(parent_path, name);
  bool making = false;
  int fd = ::openat(parent, name.c_str(), kFolderFlags);
  if (fd < 0 && errno == ENOENT) {
    if (::mkdirat(parent, name.c_str(), kFolderMode) == 0) {
      making = true;
    } else if (errno != EEXIST) {
      throw LogPathError(path, errno);
    }
    fd = ::openat(parent, name.c_str(), kFolderFlags);
  }
  if (fd < 0) Refuse(parent, name.c_str(), path, errno, true);
  FileDescriptor folder(fd);
  Check(fd, path, true);
  // 0700 whatever the umask took, set through the checked descriptor: one call where a change by
  // name without following a link takes four.
  if (making) ::fchmod(fd, kFolderMode);
  if (made != nullptr) *made = making;
  return folder;
}

FileDescriptor OpenLogFile(int folder, const std::string& folder_path, const std::string& name) {
  const std::string path = JoinLogPath(folder_path, name);
  bool made = true;
  int fd = LogOpenat(folder, name.c_str(), kFileFlags | O_CREAT | O_EXCL, kFileMode);
  if (fd < 0 && errno == EEXIST) {
    made = false;
    fd = LogOpenat(folder, name.c_str(), kFileFlags, 0);
  }
  if (fd < 0) Refuse(folder, name.c_str(), path, errno, false);
  FileDescriptor file(fd);
  if (made) ::fchmod(fd, kFileMode);  // whatever the umask left of it
  Check(fd, path, false);
  return file;
}

std::vector<LogFolderEntry> ListLogFolder(int folder) {
  std::vector<LogFolderEntry> entries;
  // A description of its own, so that the listing's position is not shared with the caller's.
  const int fd = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return entries;
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    ::close(fd);
    return entries;
  }
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    struct stat st {};
    if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    entries.push_back(
        {name, S_ISREG(st.st_mode), S_ISDIR(st.st_mode), static_cast<std::uint64_t>(st.st_size)});
  }
  ::closedir(dir);
  return entries;
}

void ReportLogFailure(const std::string& path, const std::string& reason) noexcept {
  try {
    static std::mutex* const mutex = new std::mutex;  // lives for the whole process
    static std::string* const last = new std::string;
    // A path is outside text: it must not start a line of its own on the terminal.
    std::string line = kReportStart + EscapeControls(path) + ": " + reason + "\n";
    std::lock_guard lock(*mutex);
    if (line == *last) return;
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
    last->swap(line);
  } catch (...) {
  }
}

namespace detail {

LogFileCalls SetLogFileCalls(LogFileCalls calls) noexcept {
  return {g_write.exchange(calls.write), g_openat.exchange(calls.openat)};
}

ssize_t LogWrite(int fd, const void* data, std::size_t size) noexcept {
  const WriteCall call = g_write.load(std::memory_order_relaxed);
  return call ? call(fd, data, size) : ::write(fd, data, size);
}

}  // namespace detail

}  // namespace quor::log
