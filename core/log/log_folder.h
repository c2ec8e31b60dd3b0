// Log folders and files opened so that nobody else can steer where the log goes: every level is
// reached from the descriptor of its checked parent without following a link planted at its
// name, must belong to the effective user and be closed to group and others, and what is made
// here is made 0700 (folders) or 0600 (files) whatever the umask.
//   FileDescriptor base = OpenLogBase("/home/u/.tmp");            // throws LogPathError
//   FileDescriptor logs = OpenLogFolder(base.Get(), "/home/u/.tmp", "logs");
//   FileDescriptor file = OpenLogFile(logs.Get(), "/home/u/.tmp/logs", "web-events.log");
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/runtime/descriptor.h"

namespace quor::log {

// A log folder or file that must not be used, and why ("it is a symbolic link").
class LogPathError : public std::runtime_error {
 public:
  LogPathError(std::string path, std::string reason);
  // The reason is the system's text of an errno value.
  LogPathError(std::string path, int error);
  const std::string& Path() const noexcept { return path_; }
  const std::string& Reason() const noexcept { return reason_; }

 private:
  std::string path_;
  std::string reason_;
};

// "folder/name", without doubling a slash at the folder's end.
std::string JoinLogPath(const std::string& folder, const std::string& name);

// The path made absolute (a relative one is taken from the working directory), without trailing
// slashes; unchanged when the working directory cannot be read.
std::string AbsoluteLogPath(const std::string& path);

// Opens the base folder of a log by its path; a relative path is taken from the working
// directory. Missing levels of the path are made 0700. The base's own name is not followed.
FileDescriptor OpenLogBase(const std::string& path);

// Opens the folder `name` inside the checked folder `parent` (whose path is `parent_path`),
// making it 0700 when missing; `made`, when given, tells whether this call made it.
FileDescriptor OpenLogFolder(int parent, const std::string& parent_path, const std::string& name,
                             bool* made = nullptr);

// Opens the log file `name` inside the checked folder for appending, making it 0600 when missing.
FileDescriptor OpenLogFile(int folder, const std::string& folder_path, const std::string& name);

// One entry of a folder, as the entry itself is (a link is not followed).
struct LogFolderEntry {
  std::string name;
  bool regular_file = false;
  bool folder = false;
  std::uint64_t size = 0;
};

// The entries of an open folder but "." and ".."; empty when it cannot be read.
std::vector<LogFolderEntry> ListLogFolder(int folder);

// Writes "cannot write the log to <path>: <reason>" as one line to standard error; the same
// line twice in a row is written once.
void ReportLogFailure(const std::string& path, const std::string& reason) noexcept;

namespace detail {

// The system calls that write log files, replaceable so that tests can make them fail; a null
// member stands for the real call.
struct LogFileCalls {
  ssize_t (*write)(int fd, const void* data, std::size_t size) = nullptr;
  int (*openat)(int folder, const char* name, int flags, mode_t mode) = nullptr;
};
// Installs the calls and returns the previous ones.
LogFileCalls SetLogFileCalls(LogFileCalls calls) noexcept;
ssize_t LogWrite(int fd, const void* data, std::size_t size) noexcept;

}  // namespace detail

}  // namespace quor::log
