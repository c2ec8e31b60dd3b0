// Whole-file UTF-8 reading.
#include "core/text/text_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "core/text/encoding.h"

namespace quor {

namespace {

// The bytes of a regular file, read up to the size it had when opened; nothing for anything
// else. This is quor::OpenForReading's check in its least form: core/runtime sits above this
// library, so the few lines are written here (open without waiting, fstat, refuse unless
// regular), and a FIFO or a device never blocks the read.
bool ReadRegularFile(const std::string& path, std::string& bytes) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  if (ok) {
    bytes.resize(static_cast<std::size_t>(st.st_size));
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t got = ::read(fd, bytes.data() + done, bytes.size() - done);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) ok = false;
      if (got <= 0) break;
      done += static_cast<std::size_t>(got);
    }
    bytes.resize(done);  // a file that shrank meanwhile gives what it still had
  }
  ::close(fd);
  return ok;
}

}  // namespace

std::wstring ReadUtf8TextFile(const std::wstring& path) {
  std::string bytes;
  if (!ReadRegularFile(ToUtf8(path), bytes)) return std::wstring();
  BinaryStringView content(bytes);
  if (bytes.size() > 2 && bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) content = content.substr(3);
  return DecodeToString<Encoding::Utf8>(content, ExceptionThrowPolicy{});
}

}  // namespace quor
