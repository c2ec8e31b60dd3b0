// Extraction of a ZIP archive into a folder: relative to directory descriptors, so no symbolic
// link below the target is ever followed, each file written under a hidden name until it is
// whole and checked. Every folder and file is made, and put in place, at the process's commit
// point: once another thread holds the end (a stop removing the folder), nothing more appears.
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <boost/filesystem/operations.hpp>
#include <cerrno>
#include <cstdio>
#include <cwchar>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "core/runtime/checked_file.h"
#include "core/runtime/descriptor.h"
#include "core/runtime/filesystem.h"
#include "core/runtime/quick_exit.h"
#include "core/text/encoding.h"
#include "core/text/error_log.h"
#include "core/text/exception.h"
#include "core/text/failure_text.h"
#include "core/text/format.h"
#include "core/text/translate.h"
#include "core/zip/detail/unzip_impl.h"
#include "core/zip/detail/zip_common.h"

namespace quor {
namespace {

using detail::EntryInfo;

// The records' patterns, in the run's language through the dictionaries' failure texts.
constexpr wchar_t kCannotCreateFolder[] = L"The folder %1% cannot be created: %2%";
constexpr wchar_t kFileExists[] = L"The file %1% already exists";
constexpr wchar_t kCannotOpenFile[] = L"The file %1% cannot be opened: %2%";
constexpr wchar_t kWriteFailed[] = L"The file %1% could not be written: %2%";
constexpr wchar_t kChecksumMismatch[] =
    L"The checksum of the file %1% does not match the archive's";
constexpr wchar_t kUnsafeName[] = L"A file name in the archive points outside the folder: %1%";
constexpr wchar_t kEmptyName[] =
    L"An empty file name in the archive (the directory record at offset %1%)";
constexpr wchar_t kDamagedEntry[] = L"The data of the file %1% in the archive is damaged";
constexpr wchar_t kSpecialEntry[] = L"The archive's entry is neither a file nor a folder: %1%";
// Thrown once the entry's file is in place: its time cannot be set.
constexpr wchar_t kInvalidDate[] = L"the date of the entry %1% is invalid (%2%)";
// The hidden name an entry's content is written under until it is whole.
constexpr char kTemporaryPrefix[] = ".quor-unzip-";

// Splits an entry name into the UTF-8 components of a path below the target ("." and empty
// components dropped); nothing for a name that is absolute or holds a NUL or a ".." component,
// with backslashes taken as separators too.
std::optional<std::vector<std::string>> SafeComponents(const std::wstring& name) {
  if (name.empty() || name.front() == L'/' || name.front() == L'\\') return std::nullopt;
  std::vector<std::string> components;
  std::wstring current;
  for (std::size_t i = 0; i <= name.size(); ++i) {
    const wchar_t c = i < name.size() ? name[i] : L'/';
    if (c == L'\0') return std::nullopt;
    if (c != L'/' && c != L'\\') {
      current.push_back(c);
      continue;
    }
    if (current == L"..") return std::nullopt;
    if (c == L'\\') {  // a plain character on Linux, but a separator where the archive was made
      current.push_back(c);
      continue;
    }
    std::wstring::size_type start = 0;
    for (std::wstring::size_type at; (at = current.find(L'\\', start)) != std::wstring::npos;) {
      if (current.compare(start, at - start, L"..") == 0) return std::nullopt;
      start = at + 1;
    }
    if (current.compare(start, std::wstring::npos, L"..") == 0) return std::nullopt;
    if (!current.empty() && current != L".") components.push_back(ToUtf8(current));
    current.clear();
  }
  return components;
}

// The date part as written, "1980-00-00" for a date of 0.
std::wstring DosDateText(std::uint32_t dos) {
  wchar_t text[16];
  std::swprintf(text, std::size(text), L"%04u-%02u-%02u", (dos >> 25) + 1980, (dos >> 21) & 15,
                (dos >> 16) & 31);
  return text;
}

// The file type of an entry made on Unix whose type is set and is neither a regular file nor a
// folder (a symbolic link, a pipe, a device, a socket); 0 for any other entry.
mode_t SpecialType(const EntryInfo& entry) {
  constexpr uLong kMadeOnUnix = 3;
  if ((entry.info.version >> 8) != kMadeOnUnix) return 0;
  const auto type = static_cast<mode_t>((entry.info.external_fa >> 16) & S_IFMT);
  return type == S_IFREG || type == S_IFDIR ? 0 : type;
}

// Opens (creating when missing) the folder `name` inside `parent`, refusing to pass through a
// symbolic link.
FileDescriptor OpenOrCreateFolder(int parent, const std::string& name) {
  constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  int fd = ::openat(parent, name.c_str(), kFlags);
  if (fd < 0 && errno == ENOENT) {
    const CommitPoint commit;
    if (::mkdirat(parent, name.c_str(), 0777) != 0 && errno != EEXIST) return FileDescriptor();
    fd = ::openat(parent, name.c_str(), kFlags);
  }
  return FileDescriptor(fd);
}

}  // namespace

namespace detail {

// The folders of the last entry below the target, each held open: the entries of a folder
// mostly follow each other, so each folder is entered (or made) once for them, not once for
// every entry below it, and what a new file may get there is learnt once. Only the first
// kHeldDepth levels are held: a deeper folder is entered afresh for each entry, each level closed
// once the next is open, so that no name holds more descriptors than that.
class OpenFolders {
 public:
  explicit OpenFolders(int target) : target_(target) {}

  // The folder `components[0..count)` below the target, entered component by component from
  // the deepest one still held, never through a link; -1 with errno when the component at
  // `failed` cannot be entered or made.
  int Enter(const std::vector<std::string>& components, std::size_t count, std::size_t& failed) {
    deep_.Close();
    deep_allowed_.reset();
    const std::size_t held = std::min(count, kHeldDepth);
    std::size_t kept = 0;
    while (kept < held_.size() && kept < held && held_[kept].name == components[kept]) ++kept;
    held_.resize(kept);
    for (std::size_t i = kept; i < count; ++i) {
      FileDescriptor next = OpenOrCreateFolder(Innermost(), components[i]);
      if (!next.IsValid()) {
        failed = i;
        return -1;
      }
      if (i < held) {
        held_.push_back({components[i], std::move(next), std::nullopt});
      } else {
        deep_ = std::move(next);
      }
    }
    return Innermost();
  }

  // What a new file gets in the folder Enter last gave, once a file made there has told it.
  std::optional<mode_t>& Allowed() {
    if (deep_.IsValid()) return deep_allowed_;
    return held_.empty() ? target_allowed_ : held_.back().allowed;
  }

 private:
  static constexpr std::size_t kHeldDepth = 64;
  struct Held {
    std::string name;
    FileDescriptor fd;
    std::optional<mode_t> allowed;
  };
  int Innermost() const {
    if (deep_.IsValid()) return deep_.Get();
    return held_.empty() ? target_ : held_.back().fd.Get();
  }

  const int target_;
  std::optional<mode_t> target_allowed_;
  std::vector<Held> held_;
  FileDescriptor deep_;  // below the held levels, entered for the last entry alone
  std::optional<mode_t> deep_allowed_;
};

}  // namespace detail

namespace {

// A fresh suffix for a temporary's name: random once, then counted on, and random again after
// a name that was taken.
std::uint64_t TemporarySuffix(bool taken) {
  thread_local std::uint64_t next = 0;
  thread_local bool seeded = false;
  if (!seeded || taken) {
    if (::getrandom(&next, sizeof next, 0) != sizeof next) {
      next ^= (std::uint64_t{static_cast<unsigned>(::getpid())} << 32) + 0x9e3779b97f4a7c15u;
    }
    seeded = true;
  }
  return next++;
}

// An entry's content on its way into the target: a temporary file beside the entry's place,
// created exclusively and never through a link, and removed unless it is committed under the
// entry's name.
class PendingFile {
 public:
  PendingFile() = default;
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;
  ~PendingFile() {
    file_.Close();
    if (!name_.empty()) ::unlinkat(parent_, name_.c_str(), 0);
  }

  // Creates the file in the folder `parent`, which must outlive this object; false with errno.
  // `allowed` is what a new file gets there: learnt from this one where it is not known yet.
  bool Create(int parent, std::optional<mode_t>& allowed) {
    constexpr int kAttempts = 16;
    bool taken = false;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
      char suffix[17];
      std::snprintf(suffix, sizeof suffix, "%016llx",
                    static_cast<unsigned long long>(TemporarySuffix(taken)));
      std::string name = std::string(kTemporaryPrefix) + suffix;
      // The first file in a folder asks for every permission bit: what the process gets (after
      // its umask or a default ACL) is what files made there may have. Then only the owner may
      // look while the content is incomplete (or private); later files are made so at once.
      FileDescriptor file;
      {
        const CommitPoint commit;
        file = FileDescriptor(::openat(parent, name.c_str(),
                                       O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                                       allowed ? S_IRUSR | S_IWUSR : 0777));
      }
      if (!file.IsValid()) {
        taken = errno == EEXIST;
        if (taken) continue;
        return false;
      }
      struct stat info {};
      if (!allowed &&
          (::fstat(file.Get(), &info) != 0 || ::fchmod(file.Get(), S_IRUSR | S_IWUSR) != 0)) {
        const int error = errno;
        ::unlinkat(parent, name.c_str(), 0);
        errno = error;
        return false;
      }
      if (!allowed) allowed = info.st_mode & 0777;
      allowed_ = *allowed;
      file_ = std::move(file);
      parent_ = parent;
      name_ = std::move(name);
      return true;
    }
    errno = EEXIST;
    return false;
  }

  int Get() const noexcept { return file_.Get(); }

  // The mode for an entry's stored permission bits: those of them the process would give a new
  // file here, never group or other write. Without stored bits, what a new file gets.
  //   ModeFor(0777) == 0755 under umask 022;  ModeFor(0600) == 0600
  mode_t ModeFor(mode_t stored) const noexcept {
    if (stored == 0) return allowed_ & 0666;
    return stored & allowed_ & ~static_cast<mode_t>(S_IWGRP | S_IWOTH);
  }

  // False with errno when the data could not be flushed.
  bool Close() noexcept { return ::close(file_.Release()) == 0; }

  // Gives the file the name `leaf` in its folder, never replacing anything there; false with
  // errno (EEXIST when the name is taken).
  bool Commit(const std::string& leaf) {
    const CommitPoint commit;
    if (::renameat2(parent_, name_.c_str(), parent_, leaf.c_str(), RENAME_NOREPLACE) != 0) {
      if (errno != EINVAL && errno != ENOSYS) return false;
      // A file system without the no-replace rename: a new link never replaces either.
      if (::linkat(parent_, name_.c_str(), parent_, leaf.c_str(), 0) != 0) return false;
      ::unlinkat(parent_, name_.c_str(), 0);
    }
    name_.clear();
    return true;
  }

 private:
  FileDescriptor file_;
  int parent_ = -1;
  std::string name_;  // empty once committed
  mode_t allowed_ = 0;
};

// Gives the written file the entry's permission bits (as ModeFor allows) and modification
// time; false when the entry's date is invalid, so that no time was set. Throws when the mode
// cannot be set.
bool SetModeAndTime(const PendingFile& file, const EntryInfo& entry,
                    const boost::filesystem::path& output) {
  std::optional<std::int64_t> ticks;
  try {
    ticks = detail::TicksFromDosDateTime(entry.info.dosDate);
  } catch (const std::out_of_range&) {
  }
  const auto stored = static_cast<mode_t>((entry.info.external_fa >> 16) & 0777);
  if (::fchmod(file.Get(), file.ModeFor(stored)) != 0) {
    const boost::system::error_code error(errno, boost::system::system_category());
    throw boost::filesystem::filesystem_error("boost::filesystem::permissions", output, error);
  }
  if (!ticks) return false;
  // Local time is universal time here (the platform's local offset is zero).
  const std::int64_t micros = *ticks - filesystem::kUnixEpochTicks;
  timespec times[2] = {};
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_sec = static_cast<time_t>(micros / 1'000'000);
  ::futimens(file.Get(), times);
  return true;
}

// A path as reports show it: its bytes, U+FFFD for those that are not UTF-8.
std::wstring Shown(const boost::filesystem::path& path) {
  return PathForDisplay(PathBytesToWide(path.native()));
}

// A name stays as it is after a colon: the pattern is translated, its values put in unchanged.
void Report(StringView format, const std::wstring& first, const std::wstring& second = {}) {
  LogError(Format(lang::Translate(format, StringView(kFailureTextContext)), first, second));
}

// Makes sure `leaf` is free in `parent` and creates the temporary file its content is written
// to. Run once more on failure, as the character replacement would be (on Linux it changes
// nothing), so a failure is reported twice.
int PrepareOutputFile(int parent, const std::string& leaf, const std::wstring& shown,
                      std::optional<mode_t>& allowed, PendingFile& file) {
  struct stat existing {};
  if (::fstatat(parent, leaf.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0) {
    Report(kFileExists, shown);
    return kZipConflict;
  }
  if (errno != ENOENT || !file.Create(parent, allowed)) {
    Report(kCannotOpenFile, shown, LastErrorText());
    return kZipConflict;
  }
  return kZipOk;
}

}  // namespace

int UnZipImpl::ExtractAll(const boost::filesystem::path& folder) {
  if (closed_) return kZipRefused;
  FileDescriptor target;
  {
    // A folder a stop has removed is not made again: by path, this would be a new one.
    const CommitPoint commit;
    if (filesystem::CreateDirectories(folder, commit)) {
      target = FileDescriptor(
          ::open(filesystem::ToNativePath(folder).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    }
  }
  if (target.Get() < 0) {
    Report(kCannotCreateFolder, Shown(folder), LastErrorText());
    return kZipConflict;
  }
  detail::OpenFolders folders(target.Get());
  return WalkEntries([&](const std::wstring& name, const EntryInfo& entry) {
    return DoUnzipFile(folder, folders, name, entry);
  });
}

int UnZipImpl::DoUnzipFile(const boost::filesystem::path& folder, detail::OpenFolders& folders,
                           const std::wstring& name, const EntryInfo& entry) {
  if (name.empty()) {
    Report(kEmptyName, std::to_wstring(entry.position));
    return kZipRefused;
  }
  if (const mode_t type = SpecialType(entry); (flags_ & kUnZipRefuseLinks) != 0 && type != 0) {
    Report(kSpecialEntry, name);
    // A link is told with the names that point outside; any other kind by what it is.
    if (type != S_IFLNK) {
      cause_ = FailureText(detail::texts::kSpecialKind, name,
                           FailureText(StringView(FileKindName(type))));
    }
    return kZipRefused;
  }
  const std::optional<std::vector<std::string>> components = SafeComponents(name);
  const bool folder_entry = name.back() == L'/';
  if (!components || (components->empty() && !folder_entry)) {
    Report(kUnsafeName, name);
    return kZipRefused;
  }
  boost::filesystem::path output = folder;
  for (const std::string& component : *components) output /= component;
  const std::wstring shown = Shown(output);

  // Folders below the target are entered one by one, never through a link.
  const std::size_t folder_count = components->size() - (folder_entry ? 0 : 1);
  std::size_t failed = 0;
  const int parent = folders.Enter(*components, folder_count, failed);
  if (parent < 0) {
    boost::filesystem::path reached = folder;
    for (std::size_t i = 0; i <= failed; ++i) reached /= (*components)[i];
    Report(kCannotCreateFolder, Shown(reached), LastErrorText());
    return kZipIoError;
  }
  if (folder_entry) return kZipOk;

  // The content goes to a temporary file that takes the entry's name only once it is whole
  // and checked; on every other way out it is removed.
  const std::string& leaf = components->back();
  PendingFile file;
  int prepared = PrepareOutputFile(parent, leaf, shown, folders.Allowed(), file);
  if (prepared != kZipOk) {
    prepared = PrepareOutputFile(parent, leaf, shown, folders.Allowed(), file);
  }
  if (prepared != kZipOk) return prepared;

  int write_error = 0;
  const std::int64_t result = ReadEntry(entry, [&](const char* data, std::size_t size) {
    if (WriteAll(file.Get(), data, size)) return true;
    write_error = errno;
    return false;
  });
  if (result == kUnZipCrcError) {
    Report(kChecksumMismatch, shown);
    return kUnZipCrcError;
  }
  if (result < 0) {
    if (write_error != 0) {
      errno = write_error;
      Report(kWriteFailed, shown, LastErrorText());
      cause_ = FailureText(detail::texts::kEntryNotWritten, name, LastErrorText());
    } else {
      // ReadEntry's cause names the entry and what its data did.
      Report(kDamagedEntry, shown);
    }
    return kZipIoError;
  }

  const bool bad_date = !SetModeAndTime(file, entry, output);
  if (!file.Close()) {
    Report(kWriteFailed, shown, LastErrorText());
    return kZipIoError;
  }
  if (!file.Commit(leaf)) {
    if (errno == EEXIST) {
      Report(kFileExists, shown);
      return kZipConflict;
    }
    Report(kWriteFailed, shown, LastErrorText());
    return kZipIoError;
  }
  // The file is whole and in place; only its time could not be set.
  if (bad_date) {
    throw Exception(kZipBadArchive,
                    FailureText(kInvalidDate, name, DosDateText(entry.info.dosDate)));
  }
  return kZipOk;
}

}  // namespace quor
