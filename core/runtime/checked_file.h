// Opening a local file for reading without ever blocking on what the path names: the open does
// not wait (a FIFO opens at once, a terminal does not become ours), the kind is read from the
// descriptor, and anything but the kind asked for is refused with its kind named before a read.
// Every local read of the project opens its file here; a whole-file read is bounded by what the
// file can be, checked on the descriptor before the first byte is read.
//   auto opened = OpenForReading("/var/tmp/pkg.sh");
//   if (opened.status == OpenStatus::WrongKind) ...  // opened.reason == L"not a regular file (a
//   FIFO)"
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <istream>
#include <memory>
#include <streambuf>
#include <string>

#include "core/runtime/descriptor.h"

namespace quor {

// A file's kind in words, for messages: "a FIFO", "a folder", "a character device", ...
const wchar_t* FileKindName(mode_t mode);

enum class OpenStatus {
  Opened,     // a descriptor of the kind asked for
  Missing,    // nothing there (ENOENT, or a missing folder on the way)
  WrongKind,  // something else is there: a FIFO, a device, a socket, a folder, a link refused
  Failed,     // any other error (permissions, I/O); reason has the system's text
};

enum class LastLink {
  Follow,  // the path may end in a symbolic link; its target's kind is what is checked
  Refuse,  // a symbolic link as the last element is refused as WrongKind
};

enum class WantedKind { RegularFile, Folder };

struct OpenedForReading {
  OpenStatus status = OpenStatus::Failed;
  FileDescriptor descriptor;  // valid only when Opened; blocking reads, close-on-exec
  std::uint64_t size = 0;     // the size fstat saw at open (regular files)
  mode_t mode = 0;            // the kind and permissions fstat saw (0 when not opened)
  uid_t owner = 0;            // the owner fstat saw
  int error = 0;              // the open's errno when it failed (ENOENT, ELOOP, ...)
  std::wstring reason;        // why not, for a message: "not a regular file (a FIFO)"
};

// Opens `path` (bytes, as given) read-only with O_NONBLOCK | O_NOCTTY | O_CLOEXEC, adding
// O_NOFOLLOW for LastLink::Refuse, fstats the descriptor and keeps it only when it is of the
// wanted kind; a regular file's descriptor is then switched back to blocking reads.
OpenedForReading OpenForReading(const std::string& path, LastLink last = LastLink::Follow,
                                WantedKind wanted = WantedKind::RegularFile);

// The same open for a path relative to the folder open on `folder` (openat; AT_FDCWD is the
// current folder, and an absolute path ignores it), so that a folder checked once is not looked
// up by name again.
//   auto opened = OpenForReadingAt(folder.Get(), "settings.dat", LastLink::Refuse);
OpenedForReading OpenForReadingAt(int folder, const std::string& path,
                                  LastLink last = LastLink::Follow,
                                  WantedKind wanted = WantedKind::RegularFile);

struct WholeFile {
  OpenStatus status = OpenStatus::Failed;  // Opened: `bytes` holds the file, start to end
  bool too_large = false;                  // Failed because the file holds more than the bound
  int error = 0;                           // why not as an errno: EINVAL for a wrong kind, EFBIG
                                           // when too large
  std::uint64_t size = 0;                  // fstat's size; if too large, the size found
  std::string bytes;                       // the content when Opened
  std::wstring reason;  // why not, for a message: "larger than 16777216 bytes (20000000 bytes)"
};

// Reads the regular file open on `fd` from its start to its end. A file that fstat says is larger
// than `bound` is refused before any read; so is one that grows past the bound while it is read.
WholeFile ReadToEnd(int fd, std::uint64_t bound);

// OpenForReadingAt and ReadToEnd: the whole content of a regular file of at most `bound` bytes.
//   auto config = ReadRegularFile(AT_FDCWD, "/var/tmp/app/config.json", 16 << 20);
//   if (config.status == OpenStatus::Opened) Parse(config.bytes);
WholeFile ReadRegularFile(int folder, const std::string& path, std::uint64_t bound,
                          LastLink last = LastLink::Follow);

// A regular file opened as OpenForReading does, read as a stream (seekable); a stream that has
// failed from the start when the file did not open, Opened() saying why.
//   CheckedInputStream in("/etc/os-release");
//   for (std::string line; std::getline(in, line);) ...
class CheckedInputStream : public std::istream {
 public:
  explicit CheckedInputStream(const std::string& path, LastLink last = LastLink::Follow);
  ~CheckedInputStream() override;
  // The status, size and reason of the open; its descriptor belongs to the stream.
  const OpenedForReading& Opened() const noexcept { return opened_; }

 private:
  OpenedForReading opened_;
  std::unique_ptr<std::streambuf> buffer_;
};

}  // namespace quor
