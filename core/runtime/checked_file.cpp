#include "core/runtime/checked_file.h"

#include <ext/stdio_filebuf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <utility>

#include "core/text/exception.h"
#include "core/text/format.h"

namespace quor {

const wchar_t* FileKindName(mode_t mode) {
  switch (mode & S_IFMT) {
    case S_IFREG:
      return L"a regular file";
    case S_IFDIR:
      return L"a folder";
    case S_IFIFO:
      return L"a FIFO";
    case S_IFSOCK:
      return L"a socket";
    case S_IFCHR:
      return L"a character device";
    case S_IFBLK:
      return L"a block device";
    case S_IFLNK:
      return L"a symbolic link";
    default:
      return L"an unknown kind of file";
  }
}

OpenedForReading OpenForReading(const std::string& path, LastLink last, WantedKind wanted) {
  return OpenForReadingAt(AT_FDCWD, path, last, wanted);
}

OpenedForReading OpenForReadingAt(int folder, const std::string& path, LastLink last,
                                  WantedKind wanted) {
  OpenedForReading result;
  int flags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  if (last == LastLink::Refuse) flags |= O_NOFOLLOW;
  if (wanted == WantedKind::Folder) flags |= O_DIRECTORY;
  FileDescriptor fd(::openat(folder, path.c_str(), flags));
  if (!fd.IsValid()) {
    const int error = errno;
    result.error = error;
    if (error == ENOENT || (error == ENOTDIR && wanted == WantedKind::RegularFile)) {
      // Nothing there, or a file where a folder on the way should be.
      result.status = OpenStatus::Missing;
    } else if (error == ELOOP && last == LastLink::Refuse) {
      // O_NOFOLLOW met a link as the last element.
      result.status = OpenStatus::WrongKind;
      result.reason = L"a symbolic link, which is not followed here";
      return result;
    } else if ((error == ENOTDIR && wanted == WantedKind::Folder) || error == ENXIO) {
      // No folder where one is asked for (or one on the way is none), or a socket or a device
      // without a driver, which cannot be opened at all: name what is there by its kind.
      struct stat st {};
      if (::fstatat(folder, path.c_str(), &st, 0) == 0) {
        result.status = OpenStatus::WrongKind;
        result.mode = st.st_mode;
        result.reason = Format(
            wanted == WantedKind::Folder ? L"not a folder (%1%)" : L"not a regular file (%1%)",
            StringView(FileKindName(st.st_mode)));
        return result;
      }
      result.status = error == ENXIO ? OpenStatus::Failed : OpenStatus::Missing;
    } else {
      result.status = OpenStatus::Failed;
    }
    result.reason = LastErrorText(error);
    return result;
  }
  struct stat st {};
  if (::fstat(fd.Get(), &st) != 0) {
    result.error = errno;
    result.reason = LastErrorText(result.error);
    return result;
  }
  result.mode = st.st_mode;
  result.owner = st.st_uid;
  const bool wantRegular = wanted == WantedKind::RegularFile;
  if (wantRegular ? !S_ISREG(st.st_mode) : !S_ISDIR(st.st_mode)) {
    result.status = OpenStatus::WrongKind;
    result.reason = Format(wantRegular ? L"not a regular file (%1%)" : L"not a folder (%1%)",
                           StringView(FileKindName(st.st_mode)));
    return result;
  }
  if (wantRegular) {
    // Reads of a regular file never wait on O_NONBLOCK, but callers may hand the descriptor to
    // code that expects the ordinary flags.
    const int now = ::fcntl(fd.Get(), F_GETFL);
    if (now >= 0) ::fcntl(fd.Get(), F_SETFL, now & ~O_NONBLOCK);
    result.size = static_cast<std::uint64_t>(st.st_size);
  }
  result.status = OpenStatus::Opened;
  result.descriptor = std::move(fd);
  return result;
}

WholeFile ReadToEnd(int fd, std::uint64_t bound) {
  WholeFile result;
  const auto refuse = [&](std::uint64_t size) {
    result.status = OpenStatus::Failed;
    result.too_large = true;
    result.size = size;
    result.error = EFBIG;
    result.reason = Format(L"larger than %1% bytes (%2% bytes)", bound, size);
    result.bytes = std::string();
    return std::move(result);
  };
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    result.error = errno;
    result.reason = LastErrorText(result.error);
    return result;
  }
  result.size = static_cast<std::uint64_t>(st.st_size);
  if (result.size > bound) return refuse(result.size);
  // One byte more than the size at open is asked for, so that a file that grew is noticed.
  std::string& bytes = result.bytes;
  bytes.resize(static_cast<std::size_t>(result.size) + 1);
  std::uint64_t done = 0;
  for (;;) {
    if (done == bytes.size()) {
      if (done > bound) return refuse(done);
      bytes.resize(static_cast<std::size_t>(std::min<std::uint64_t>(done * 2, bound) + 1));
    }
    const ssize_t got =
        ::pread(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      result.error = errno;
      result.reason = LastErrorText(result.error);
      result.bytes = std::string();
      return result;
    }
    if (got == 0) break;
    done += static_cast<std::uint64_t>(got);
  }
  if (done > bound) return refuse(done);
  bytes.resize(static_cast<std::size_t>(done));
  result.status = OpenStatus::Opened;
  return result;
}

WholeFile ReadRegularFile(int folder, const std::string& path, std::uint64_t bound, LastLink last) {
  OpenedForReading opened = OpenForReadingAt(folder, path, last);
  if (opened.status != OpenStatus::Opened) {
    WholeFile result;
    result.status = opened.status;
    result.error =
        opened.status == OpenStatus::WrongKind && opened.error == 0 ? EINVAL : opened.error;
    result.reason = std::move(opened.reason);
    return result;
  }
  return ReadToEnd(opened.descriptor.Get(), bound);
}

CheckedInputStream::CheckedInputStream(const std::string& path, LastLink last)
    : std::istream(nullptr), opened_(OpenForReading(path, last)) {
  if (opened_.status != OpenStatus::Opened) {
    setstate(std::ios::failbit);
    return;
  }
  buffer_ = std::make_unique<__gnu_cxx::stdio_filebuf<char>>(opened_.descriptor.Release(),
                                                             std::ios::in | std::ios::binary);
  rdbuf(buffer_.get());
}

CheckedInputStream::~CheckedInputStream() = default;

}  // namespace quor
