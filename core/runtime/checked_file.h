// Opening a local file for reading without ever blocking on what the path names: the open does
// not wait (a FIFO opens at once, a terminal does not become ours), the kind is read from the
// descriptor, and anything but the kind asked for is refused with its kind named before a read.
// Every local read of the project goes through here, whole (ReadRegularFile) or line by line
// (ReadLines), each with a bound its caller states, checked on the descriptor before the first
// byte is read and again on every byte that is.
//   auto opened = OpenForReading("/var/tmp/pkg.sh");
//   if (opened.status == OpenStatus::WrongKind) ...  // opened.reason == L"not a regular file (a
//   FIFO)"
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <istream>
#include <memory>
#include <optional>
#include <streambuf>
#include <string>
#include <string_view>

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
  bool grew = false;  // Failed because the file held more than its size at open when read
  int error = 0;      // why not as an errno: EINVAL for a wrong kind, EFBIG when too large, EAGAIN
                      // when it grew
  std::uint64_t size = 0;  // fstat's size; if too large, the size found
  std::string bytes;       // the content when Opened
  std::wstring reason;     // why not, for a message: "larger than 16777216 bytes (20000000 bytes)"
};

// Reads the regular file open on `fd` from its start to its end. A file that fstat says is larger
// than `bound` is refused before any read; one that grows while it is read is refused with that
// cause; one the kernel sizes 0 (/proc, /sys) is read to the bound.
WholeFile ReadToEnd(int fd, std::uint64_t bound);

// OpenForReadingAt and ReadToEnd: the whole content of a regular file of at most `bound` bytes.
//   auto config = ReadRegularFile(AT_FDCWD, "/var/tmp/app/config.json", 16 << 20);
//   if (config.status == OpenStatus::Opened) Parse(config.bytes);
WholeFile ReadRegularFile(int folder, const std::string& path, std::uint64_t bound,
                          LastLink last = LastLink::Follow);

// What a line-by-line read may take, stated by its caller: a line feed must come within `line`
// bytes, and the file may hold at most `whole` bytes.
struct LineBounds {
  std::size_t line;
  std::uint64_t whole;
};

struct LinesRead {
  OpenStatus status = OpenStatus::Failed;  // Opened: every line was handed on, to the end
  bool too_large = false;                  // Failed because a line or the whole passed its bound
  bool grew = false;       // Failed because the file held more than its size at open when read
  int error = 0;           // EFBIG past a bound, EAGAIN when it grew, EINVAL for a wrong kind
  std::uint64_t read = 0;  // the bytes read
  std::wstring reason;     // why not: "a line longer than 4096 bytes", "larger than ... bytes"
};

// Hands each line of the regular file at `path` to `visit`, without its line feed (a last line
// without one included); `visit` returns false to stop early, which is a success. The open never
// blocks and refuses every other kind, as OpenForReading does. A file that fstat says is larger
// than `bounds.whole` is refused before a read; one that holds more than it said at open (a file
// that grows while it is read) is refused with that cause, as is a line longer than
// `bounds.line`. A file the kernel sizes 0 (/proc, /sys) is read to `bounds.whole`.
//   ReadLines("/etc/os-release", {4096, 64 << 10}, [&](std::string_view line) { ...; return true;
//   });
LinesRead ReadLines(const std::string& path, LineBounds bounds,
                    const std::function<bool(std::string_view)>& visit,
                    LastLink last = LastLink::Follow);

// A regular file opened as OpenForReading does, read as a stream (seekable) of the bytes it held
// at open: its size then is where every read and seek from the end stops, so that a file that
// grows is read as it was. It reads 64 KiB at a time and keeps them across a seek within them;
// a read of 64 KiB or more goes straight to the caller's memory, so a reader that seeks before
// every read reads each byte once; rdbuf()->pubsetbuf(nullptr, 0) makes every read go straight,
// as long as asked (a reader that plans its own reads). A stream that has failed from the start
// when the file did not open, Opened() saying why. Changed() says, after the reads, whether the
// file is no longer what was opened.
//   CheckedInputStream in(archive);
//   Unpack(in); if (const auto change = in.Changed()) Refuse(*change);
class CheckedInputStream : public std::istream {
 public:
  explicit CheckedInputStream(const std::string& path, LastLink last = LastLink::Follow);
  ~CheckedInputStream() override;
  // The status, size and reason of the open; its descriptor belongs to the stream.
  const OpenedForReading& Opened() const noexcept { return opened_; }
  // Why the file is no longer what was read, when its size or modification time differs from
  // those at open: "it grew while it was read (from 10 to 30 bytes)".
  std::optional<std::wstring> Changed() const;

 private:
  OpenedForReading opened_;
  struct timespec modified_ {};
  std::unique_ptr<std::streambuf> buffer_;
};

}  // namespace quor
