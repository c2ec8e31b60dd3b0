// Read-only file mappings through mmap.
#include "core/runtime/mapped_file.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "core/runtime/checked_file.h"
#include "core/text/encoding.h"
#include "core/text/exception.h"

namespace quor {

namespace {

constexpr wchar_t kOpenError[] = L"Не удалось открыть файл ";
constexpr wchar_t kSizeError[] = L"Не удалось узнать размер файла: ";
constexpr wchar_t kMapError[] = L"Не удалось создать маппинг файла из дескриптора: ";

// The page size is asked for once, on the first call, and kept for the life of the process.
std::size_t PageSize() {
  static const std::size_t size = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  return size;
}

// Keeps the first slash of each run, so "//a///b/" becomes "/a/b/".
std::string CollapseSlashes(const std::string& path) {
  std::string result;
  result.reserve(path.size());
  for (char c : path) {
    if (c == '/' && !result.empty() && result.back() == '/') continue;
    result.push_back(c);
  }
  return result;
}

}  // namespace

MappedFile::MappedFile(const std::wstring& path) {
  // The order matters: ReadSize() needs the descriptor and Map() the length. A constructor that
  // throws runs no destructor, so both steps call Close() themselves before throwing.
  Open(CollapseSlashes(ToUtf8(path)));
  ReadSize();
  Map(0, length_, fd_);
}

// The source is left with no address and descriptor -1, so its destructor releases nothing.
MappedFile::MappedFile(MappedFile&& other) noexcept
    : address_(std::exchange(other.address_, nullptr)),
      length_(std::exchange(other.length_, 0)),
      page_offset_(std::exchange(other.page_offset_, 0)),
      fd_(std::exchange(other.fd_, -1)) {}

MappedFile& MappedFile::operator=(MappedFile&& other) noexcept {
  // Without this test, self-assignment would unmap and close the very file it should keep.
  if (this != &other) {
    Close();
    address_ = std::exchange(other.address_, nullptr);
    length_ = std::exchange(other.length_, 0);
    page_offset_ = std::exchange(other.page_offset_, 0);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

void MappedFile::Open(const std::string& native_path) {
  Close();
  // Only a regular file is mapped: a FIFO or a device is refused by its kind before anything
  // could wait on it.
  OpenedForReading opened = OpenForReading(native_path);
  if (opened.status != OpenStatus::Opened) {
    throw Exception(kOpenError + FromUtf8(native_path) + L": " + opened.reason);
  }
  // From here on Close() is responsible for the descriptor.
  fd_ = opened.descriptor.Release();
}

void MappedFile::ReadSize() {
  struct stat info;
  if (::fstat(fd_, &info) != 0) {
    // The error text is taken first, because closing may overwrite errno.
    std::wstring error = LastErrorText();
    Close();
    throw Exception(kSizeError + error);
  }
  length_ = static_cast<std::size_t>(info.st_size);
}

void MappedFile::Map(std::uint64_t offset, std::size_t length, int fd) {
  length_ = length;
  // mmap refuses a zero length, so an empty file stays open with Data() null and Size() 0.
  if (length == 0) return;
  // mmap accepts only page-aligned offsets. With 4096-byte pages, offset 5000 gives page_offset_
  // 904: the mapping starts at 4096, is 904 bytes longer, and Data() skips those bytes.
  page_offset_ = static_cast<std::size_t>(offset % PageSize());
  void* address = ::mmap(nullptr, page_offset_ + length, PROT_READ, MAP_SHARED, fd,
                         static_cast<off_t>(offset - page_offset_));
  // MAP_FAILED is not null, so address_ is set only after this test; otherwise Close() would try
  // to unmap it.
  if (address == MAP_FAILED) {
    std::wstring error = LastErrorText();
    Close();
    throw Exception(kMapError + error);
  }
  address_ = address;
}

void MappedFile::Close() noexcept {
  // Unmapping takes the same start and full length that Map() used, including the bytes before the
  // wanted ones. The resets below make a repeated Close() harmless.
  if (address_ && length_ != 0) ::munmap(address_, page_offset_ + length_);
  if (fd_ != -1) ::close(fd_);
  address_ = nullptr;
  length_ = 0;
  page_offset_ = 0;
  fd_ = -1;
}

}  // namespace quor
