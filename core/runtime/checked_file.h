// Opening a local file for reading without ever blocking on what the path names: the open does
// not wait (a FIFO opens at once, a terminal does not become ours), the kind is read from the
// descriptor, and anything but the kind asked for is refused with its kind named before a read.
//   auto opened = OpenForReading("/work/pkg.sh");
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
  std::wstring reason;        // why not, for a message: "not a regular file (a FIFO)"
};

// Opens `path` (bytes, as given) read-only with O_NONBLOCK | O_NOCTTY | O_CLOEXEC, adding
// O_NOFOLLOW for LastLink::Refuse, fstats the descriptor and keeps it only when it is of the
// wanted kind; a regular file's descriptor is then switched back to blocking reads.
OpenedForReading OpenForReading(const std::string& path, LastLink last = LastLink::Follow,
                                WantedKind wanted = WantedKind::RegularFile);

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
