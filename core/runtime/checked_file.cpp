#include "core/runtime/checked_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <utility>

#include "core/text/exception.h"
#include "core/text/failure_text.h"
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

namespace {

// "not a regular file (a FIFO)", in the run's language.
std::wstring KindRefusal(bool wantRegular, mode_t mode) {
  return FailureText(wantRegular ? L"not a regular file (%1%)" : L"not a folder (%1%)",
                     FailureText(StringView(FileKindName(mode))));
}

}  // namespace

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
      result.reason = FailureText(L"a symbolic link, which is not followed here");
      return result;
    } else if ((error == ENOTDIR && wanted == WantedKind::Folder) || error == ENXIO) {
      // No folder where one is asked for (or one on the way is none), or a socket or a device
      // without a driver, which cannot be opened at all: name what is there by its kind.
      struct stat st {};
      if (::fstatat(folder, path.c_str(), &st, 0) == 0) {
        result.status = OpenStatus::WrongKind;
        result.mode = st.st_mode;
        result.reason = KindRefusal(wanted == WantedKind::RegularFile, st.st_mode);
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
    result.reason = KindRefusal(wantRegular, st.st_mode);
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
    result.reason = FailureText(L"larger than %1% bytes (%2% bytes)", bound, size);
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
    // A file the kernel gives a size holds no more than that: more is a file that grows, whose
    // bytes are no one state of it. One sized 0 (/proc, /sys) is read to the bound.
    if (result.size > 0 && done > result.size) {
      result.status = OpenStatus::Failed;
      result.grew = true;
      result.error = EAGAIN;
      result.reason = FailureText(L"it grew while it was read (from %1% bytes)", result.size);
      result.bytes = std::string();
      return result;
    }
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

namespace {

// One read of up to `size` bytes at the descriptor's position, retried on EINTR.
ssize_t ReadSome(int fd, char* into, std::size_t size) {
  for (;;) {
    const ssize_t got = ::read(fd, into, size);
    if (got >= 0 || errno != EINTR) return got;
  }
}

// The bytes a file held at open: reads and seeks stop at that size, whatever it holds now. A
// seek within what the buffer holds keeps it, and a read of at least a buffer's size goes
// straight into the caller's memory, so that a reader that seeks before every read (a ZIP
// directory's records, an entry's chunks) reads each byte of the file once.
class FixedSizeFileBuffer : public std::streambuf {
 public:
  FixedSizeFileBuffer(FileDescriptor fd, std::uint64_t size) : fd_(std::move(fd)), size_(size) {}

 protected:
  int_type underflow() override {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    const std::uint64_t at = Here();
    const ssize_t got = ReadAt(at, buffer_, fill_);
    if (got <= 0) return traits_type::eof();
    start_ = at;
    next_ = at + static_cast<std::uint64_t>(got);
    setg(buffer_, buffer_, buffer_ + got);
    return traits_type::to_int_type(*gptr());
  }

  std::streamsize xsgetn(char* into, std::streamsize count) override {
    std::streamsize done = 0;
    const auto take = [&] {
      const std::streamsize held = std::min<std::streamsize>(egptr() - gptr(), count - done);
      std::copy_n(gptr(), held, into + done);
      gbump(static_cast<int>(held));
      done += held;
    };
    take();
    while (done < count) {
      if (count - done < static_cast<std::streamsize>(fill_)) {
        if (traits_type::eq_int_type(underflow(), traits_type::eof())) break;
        take();
        continue;
      }
      // A buffer's worth or more: read where it goes, leaving the buffer empty after it.
      const std::uint64_t at = Here();
      const ssize_t got = ReadAt(at, into + done, static_cast<std::size_t>(count - done));
      if (got <= 0) break;
      start_ = next_ = at + static_cast<std::uint64_t>(got);
      setg(buffer_, buffer_, buffer_);
      done += got;
    }
    return done;
  }

  // setbuf(nullptr, 0) makes the stream unbuffered, for a reader that reads in sizes of its own
  // choosing: each read goes straight to the caller's memory, as long as asked.
  std::streambuf* setbuf(char* buffer, std::streamsize size) override {
    if (buffer == nullptr && size == 0) fill_ = 1;
    return this;
  }

  pos_type seekoff(off_type offset, std::ios::seekdir way, std::ios::openmode) override {
    const off_type base = way == std::ios::beg   ? 0
                          : way == std::ios::cur ? static_cast<off_type>(Here())
                                                 : static_cast<off_type>(size_);
    return seekpos(pos_type(base + offset), std::ios::in);
  }

  pos_type seekpos(pos_type position, std::ios::openmode) override {
    const off_type at = position;
    if (at < 0 || static_cast<std::uint64_t>(at) > size_) return pos_type(off_type(-1));
    const auto target = static_cast<std::uint64_t>(at);
    if (target >= start_ && target <= next_) {
      // Within what the buffer holds: it stays.
      setg(eback(), eback() + (target - start_), egptr());
    } else {
      start_ = next_ = target;
      setg(buffer_, buffer_, buffer_);
    }
    return position;
  }

  std::streamsize showmanyc() override {
    return static_cast<std::streamsize>(size_ - std::min(size_, next_)) + (egptr() - gptr());
  }

 private:
  // The file offset of the next byte handed out.
  std::uint64_t Here() const { return start_ + static_cast<std::uint64_t>(gptr() - eback()); }

  // Up to `want` bytes at `at`, never past the size at open.
  ssize_t ReadAt(std::uint64_t at, char* into, std::size_t want) const {
    if (at >= size_) return 0;
    want = static_cast<std::size_t>(std::min<std::uint64_t>(want, size_ - at));
    ssize_t got;
    do {
      got = ::pread(fd_.Get(), into, want, static_cast<off_t>(at));
    } while (got < 0 && errno == EINTR);
    return got;
  }

  FileDescriptor fd_;
  std::uint64_t size_;
  std::uint64_t start_ = 0;  // the file offset of the buffer's first byte
  std::uint64_t next_ = 0;   // the file offset after the buffer's last byte
  char buffer_[65536];
  std::size_t fill_ = sizeof buffer_;  // what a read of less than this fills the buffer with
};

}  // namespace

LinesRead ReadLines(const std::string& path, LineBounds bounds,
                    const std::function<bool(std::string_view)>& visit, LastLink last) {
  LinesRead result;
  OpenedForReading opened = OpenForReading(path, last);
  if (opened.status != OpenStatus::Opened) {
    result.status = opened.status;
    result.error =
        opened.status == OpenStatus::WrongKind && opened.error == 0 ? EINVAL : opened.error;
    result.reason = std::move(opened.reason);
    return result;
  }
  const auto refuse = [&](std::wstring reason) {
    result.status = OpenStatus::Failed;
    result.too_large = true;
    result.error = EFBIG;
    result.reason = std::move(reason);
    return std::move(result);
  };
  if (opened.size > bounds.whole) {
    return refuse(FailureText(L"larger than %1% bytes (%2% bytes)", bounds.whole, opened.size));
  }
  // A file the kernel gives a size holds no more than that: more is a file that grows. One the
  // kernel sizes 0 (/proc, /sys) is read to the bound.
  const std::uint64_t limit = opened.size > 0 ? opened.size : bounds.whole;
  std::string pending;
  char buffer[65536];
  for (;;) {
    const ssize_t got = ReadSome(opened.descriptor.Get(), buffer, sizeof buffer);
    if (got < 0) {
      result.status = OpenStatus::Failed;
      result.error = errno;
      result.reason = LastErrorText(result.error);
      return result;
    }
    if (got == 0) break;
    result.read += static_cast<std::uint64_t>(got);
    if (result.read > limit && opened.size > 0) {
      result.status = OpenStatus::Failed;
      result.grew = true;
      result.error = EAGAIN;
      result.reason = FailureText(L"it grew while it was read (from %1% bytes)", opened.size);
      return result;
    }
    if (result.read > limit) return refuse(FailureText(L"larger than %1% bytes", bounds.whole));
    std::string_view chunk(buffer, static_cast<std::size_t>(got));
    for (std::size_t feed; (feed = chunk.find('\n')) != std::string_view::npos;) {
      if (pending.size() + feed > bounds.line) break;
      pending.append(chunk.substr(0, feed));
      chunk.remove_prefix(feed + 1);
      if (!visit(pending)) {
        result.status = OpenStatus::Opened;
        return result;
      }
      pending.clear();
    }
    if (pending.size() + std::min(chunk.size(), chunk.find('\n')) > bounds.line) {
      return refuse(FailureText(L"a line longer than %1% bytes", bounds.line));
    }
    pending.append(chunk);
  }
  if (!pending.empty()) visit(pending);
  result.status = OpenStatus::Opened;
  return result;
}

CheckedInputStream::CheckedInputStream(const std::string& path, LastLink last)
    : std::istream(nullptr), opened_(OpenForReading(path, last)) {
  if (opened_.status != OpenStatus::Opened) {
    setstate(std::ios::failbit);
    return;
  }
  struct stat st {};
  if (::fstat(opened_.descriptor.Get(), &st) == 0) modified_ = st.st_mtim;
  // The stream owns a duplicate: Changed() asks the descriptor the open kept.
  FileDescriptor reads(::fcntl(opened_.descriptor.Get(), F_DUPFD_CLOEXEC, 0));
  if (!reads.IsValid()) {
    opened_.status = OpenStatus::Failed;
    opened_.error = errno;
    opened_.reason = LastErrorText(opened_.error);
    setstate(std::ios::failbit);
    return;
  }
  buffer_ = std::make_unique<FixedSizeFileBuffer>(std::move(reads), opened_.size);
  rdbuf(buffer_.get());
}

CheckedInputStream::~CheckedInputStream() = default;

std::optional<std::wstring> CheckedInputStream::Changed() const {
  struct stat st {};
  if (!opened_.descriptor.IsValid() || ::fstat(opened_.descriptor.Get(), &st) != 0) {
    return std::nullopt;
  }
  const auto now = static_cast<std::uint64_t>(st.st_size);
  if (now > opened_.size) {
    return FailureText(L"it grew while it was read (from %1% to %2% bytes)", opened_.size, now);
  }
  if (now < opened_.size) {
    return FailureText(L"it shrank while it was read (from %1% to %2% bytes)", opened_.size, now);
  }
  if (st.st_mtim.tv_sec != modified_.tv_sec || st.st_mtim.tv_nsec != modified_.tv_nsec) {
    return FailureText(L"it was written while it was read");
  }
  return std::nullopt;
}

}  // namespace quor
