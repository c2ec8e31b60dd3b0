// The writer of files in a user's place: the temporary's making and naming pass the commit point,
// a named temporary names its maker and is swept only once that maker is provably gone.
#include "core/runtime/place_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <optional>
#include <random>
#include <utility>

#include "core/runtime/checked_file.h"
#include "core/runtime/process_start_time.h"
#include "core/runtime/quick_exit.h"

namespace quor {

namespace {

constexpr char kMark[] = ".web-installer-";
constexpr int kNameAttempts = 16;
constexpr std::size_t kRandomLength = 6;

int OpenUnnamed(int folder, int flags, mode_t mode) {
  return ::openat(folder, ".", O_TMPFILE | flags, mode);
}
int RefuseUnnamed(int, int, mode_t) {
  errno = EOPNOTSUPP;
  return -1;
}

std::string MarkPrefix(const std::string& target) { return "." + target + kMark; }

// A fresh temporary name of this process for the target.
std::string TemporaryName(const std::string& target) {
  static constexpr char kLetters[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device random;
  std::string name = MarkPrefix(target) + std::to_string(::getpid()) + "-" +
                     std::to_string(ProcessStartTime(::getpid())) + "-";
  for (std::size_t i = 0; i < kRandomLength; ++i) {
    name += kLetters[random() % (sizeof kLetters - 1)];
  }
  return name;
}

bool AllDigits(const std::string& text) {
  return !text.empty() && text.size() <= 20 &&
         std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); });
}
bool RandomPart(const std::string& text) {
  return text.size() == kRandomLength &&
         std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isalnum(c); });
}

// Who made a name of the mark: its pid and start time; {0, 0} for the older names without a
// maker; nothing for a name that is not of the mark.
std::optional<std::pair<long long, std::uint64_t>> MakerOf(const std::string& name,
                                                           const std::string& target) {
  const std::string prefix = MarkPrefix(target);
  if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) {
    return std::nullopt;
  }
  const std::string rest = name.substr(prefix.size());
  if (RandomPart(rest)) return std::pair<long long, std::uint64_t>{0, 0};
  const std::size_t first = rest.find('-');
  const std::size_t second = first == std::string::npos ? first : rest.find('-', first + 1);
  if (second == std::string::npos) return std::nullopt;
  const std::string pid = rest.substr(0, first);
  const std::string start = rest.substr(first + 1, second - first - 1);
  if (!AllDigits(pid) || !AllDigits(start) || !RandomPart(rest.substr(second + 1))) {
    return std::nullopt;
  }
  return std::pair{std::stoll(pid), std::stoull(start)};
}

// When the machine last started, on the real-time clock.
std::optional<timespec> BootTime() {
  timespec now{};
  timespec up{};
  if (::clock_gettime(CLOCK_REALTIME, &now) != 0 || ::clock_gettime(CLOCK_BOOTTIME, &up) != 0) {
    return std::nullopt;
  }
  return timespec{now.tv_sec - up.tv_sec - 1, 0};  // a second early: the clocks are read apart
}

// True when nothing that runs can have made or still write the file: the process its name names
// is gone (its pid is free or names a later process), or, for a name without a maker, the file
// was last changed before the machine started. Without /proc nothing is proven.
bool MakerGone(int folder, const std::string& name, long long pid, std::uint64_t start) {
  if (pid > 0) {
    if (ProcessStartTime(::getpid()) == 0 || pid > INT_MAX) return false;
    return ProcessStartTime(static_cast<int>(pid)) != start;
  }
  struct stat info {};
  const std::optional<timespec> boot = BootTime();
  return boot && ::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
         info.st_ctim.tv_sec < boot->tv_sec;
}

// The named temporaries of this process, removed as it ends through QuickExit: a thread that
// finds the end claimed blocks for good, and its own clean-up never runs.
struct Noted {
  const PlaceFile* owner;
  int folder;
  std::string name;
  dev_t device;
  ino_t inode;
};
std::mutex& NotesLock() {
  static auto* const lock = new std::mutex;  // never destroyed: used while ending
  return *lock;
}
std::vector<Noted>& Notes() {
  static auto* const notes = new std::vector<Noted>;
  return *notes;
}
void RemoveNotedAtEnd() {
  std::lock_guard lock(NotesLock());
  for (const Noted& noted : Notes()) {
    struct stat named {};
    if (::fstatat(noted.folder, noted.name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        named.st_dev == noted.device && named.st_ino == noted.inode) {
      ::unlinkat(noted.folder, noted.name.c_str(), 0);
    }
  }
  Notes().clear();
}
void Note(const PlaceFile* owner, int folder, const std::string& name, int file) {
  static std::once_flag registered;
  std::call_once(registered, [] { AtQuickExit(&RemoveNotedAtEnd); });
  struct stat info {};
  if (::fstat(file, &info) != 0) return;
  std::lock_guard lock(NotesLock());
  Notes().push_back({owner, folder, name, info.st_dev, info.st_ino});
}
void Unnote(const PlaceFile* owner) {
  std::lock_guard lock(NotesLock());
  std::erase_if(Notes(), [owner](const Noted& noted) { return noted.owner == owner; });
}

int SyncFolder(const PlaceCalls& calls, int folder) { return calls.fsync(folder) == 0 ? 0 : errno; }

// Names the open file `file` (unnamed, or of any name) `name` in the folder; 0, or the error
// number.
int LinkDescriptor(const PlaceCalls& calls, int file, int folder, const std::string& name) {
  const std::string self = "/proc/self/fd/" + std::to_string(file);
  int linked = calls.linkat(AT_FDCWD, self.c_str(), folder, name.c_str(), AT_SYMLINK_FOLLOW);
  // Without /proc, the descriptor itself, where the system lets this process.
  if (linked != 0 && errno == ENOENT) {
    linked = calls.linkat(file, "", folder, name.c_str(), AT_EMPTY_PATH);
  }
  return linked == 0 ? 0 : errno;
}

bool RefusesLinks(int error) { return error == EPERM || error == EOPNOTSUPP || error == ENOSYS; }

// True when the folder's file system is shown to make no links: a file this run makes there for
// the question cannot be linked either. Unnamed where the file system has such files, so that an
// end in between leaves one name of the mark with one link at most, which a sweep takes.
bool MakesNoLinks(const PlaceCalls& calls, int folder, const std::string& target) {
  std::string made;  // the probe's first name, where it needs one
  int probe = calls.open_unnamed(folder, O_WRONLY | O_CLOEXEC, 0600);
  if (probe < 0) {
    made = TemporaryName(target);
    probe =
        ::openat(folder, made.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (probe < 0) return false;  // nothing shown
  }
  const std::string second = TemporaryName(target);
  int error = 0;
  if (made.empty()) {
    error = LinkDescriptor(calls, probe, folder, second);
  } else if (calls.linkat(folder, made.c_str(), folder, second.c_str(), 0) != 0) {
    error = errno;
  }
  if (error == 0) ::unlinkat(folder, second.c_str(), 0);
  if (!made.empty()) ::unlinkat(folder, made.c_str(), 0);
  ::close(probe);
  return RefusesLinks(error);
}

// What a never-replacing rename did: 0 or the error number, the names then as they were; and
// where the file got its new name but its old name could not go, why not (the old name stays).
struct Renamed {
  int error = 0;
  int old_name_kept = 0;
};

// Renames only where nothing is at `to`. A file system without RENAME_NOREPLACE (NFS, FUSE) gets
// a link, which never replaces either, and the old name's removal. One that refuses links too
// (FAT over FUSE) has no way that never replaces: it is told as not supported, not as a
// permission the user lacks. EPERM is that only where a file of this run's own making in the
// folder of `to` is refused as well (`own`: `from` is one); else it is a refusal of this file
// (immutable, its owner not mapped in this user namespace) and is told as such.
Renamed RenameWhereNothing(const PlaceCalls& calls, int from_folder, const std::string& from,
                           int to_folder, const std::string& to, bool own) {
  if (calls.renameat2(from_folder, from.c_str(), to_folder, to.c_str(), RENAME_NOREPLACE) == 0) {
    return {};
  }
  if (errno != EINVAL && errno != ENOSYS) return {errno};
  if (calls.linkat(from_folder, from.c_str(), to_folder, to.c_str(), 0) != 0) {
    const int error = errno;
    if (error == ENOSYS || error == EOPNOTSUPP ||
        (error == EPERM && (own || MakesNoLinks(calls, to_folder, to)))) {
      return {EOPNOTSUPP};
    }
    return {error};
  }
  if (calls.unlinkat(from_folder, from.c_str(), 0) != 0) return {0, errno};
  return {};
}

bool SameFile(const struct stat& one, const struct stat& other) {
  return one.st_dev == other.st_dev && one.st_ino == other.st_ino;
}

std::pair<std::string, std::string> Split(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {".", path};
  return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

}  // namespace

PlaceCalls SystemPlaceCalls() noexcept {
  return {&OpenUnnamed, &::fsync, &::renameat, &::renameat2, &::linkat, &::unlinkat};
}

PlaceCalls NamedOnlyPlaceCalls() noexcept {
  PlaceCalls calls = SystemPlaceCalls();
  calls.open_unnamed = &RefuseUnnamed;
  return calls;
}

PlaceFile::PlaceFile(std::string path, PlaceOptions options) : options_(options) {
  std::tie(folder_path_, target_) = Split(path);
}

PlaceFile::~PlaceFile() {
  Forget();
  if (file_ >= 0) ::close(file_);
  if (folder_ >= 0) ::close(folder_);
}

void PlaceFile::Forget() {
  if (name_.empty()) return;
  if (NameIsOurs()) ::unlinkat(folder_, name_.c_str(), 0);
  Unnote(this);
  name_.clear();
}

int PlaceFile::Descriptor() const noexcept { return file_; }

int PlaceFile::Open() {
  if (target_.empty() || target_ == "." || target_ == "..") return EINVAL;
  folder_ = ::open(folder_path_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder_ < 0) return errno;
  // Only removals, and a walk of the folder: outside the commit point, which a stop waits for.
  swept_ = RemoveLeftTemporaries(folder_, target_);
  const CommitPoint commit;
  file_ = options_.calls.open_unnamed(folder_, O_WRONLY | O_CLOEXEC, options_.mode);
  if (file_ < 0) {
    if (errno != EOPNOTSUPP && errno != EISDIR) return errno;
    if (const int error = MakeNamed(); error != 0) return error;
  }
  return 0;
}

// Made exclusively, never through a link, and locked before anything is written into it: a
// sweep passes over it while this process lives, and the lock keeps any other off it.
int PlaceFile::MakeNamed() {
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    std::string name = TemporaryName(target_);
    file_ = ::openat(folder_, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                     options_.mode);
    if (file_ < 0) {
      if (errno != EEXIST) return errno;
      continue;
    }
    name_ = std::move(name);
    Note(this, folder_, name_, file_);
    return ::flock(file_, LOCK_EX | LOCK_NB) == 0 ? 0 : errno;
  }
  return EEXIST;
}

int PlaceFile::Sync() {
  if (file_ < 0) return EBADF;
  if (!synced_ && options_.calls.fsync(file_) != 0) return errno;
  synced_ = true;
  return 0;
}

int PlaceFile::Commit() {
  if (const int error = Sync(); error != 0) return error;
  if (options_.commit == CommitBy::kRunEnd) {
    if (!ClaimRunEnd()) WaitForExit();
    return Place();
  }
  const CommitPoint commit;
  return Place();
}

// Gives the unnamed file a name beside the target, through its descriptor.
int PlaceFile::LinkIn(const std::string& name) {
  return LinkDescriptor(options_.calls, file_, folder_, name);
}

int PlaceFile::Place() {
  struct stat there {};
  const bool taken = ::fstatat(folder_, target_.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0;
  if (taken && (options_.placing == Placing::kWhereNothing || !S_ISREG(there.st_mode))) {
    return EEXIST;
  }
  if (name_.empty() && options_.placing == Placing::kWhereNothing) {
    // linkat never replaces: the unnamed file is named at its place at once. A refusal to link
    // this run's own file is the file system's.
    if (const int error = LinkIn(target_); error != 0) {
      return RefusesLinks(error) ? EOPNOTSUPP : error;
    }
  } else {
    if (name_.empty()) {
      int error = EEXIST;
      for (int attempt = 0; attempt < kNameAttempts && error == EEXIST; ++attempt) {
        std::string name = TemporaryName(target_);
        if ((error = LinkIn(name)) == 0) {
          name_ = std::move(name);
          Note(this, folder_, name_, file_);
        }
      }
      if (error != 0) return error;
    }
    // The name must still be the file written: a name is no proof of that.
    if (!NameIsOurs()) return EEXIST;
    bool name_went = true;
    if (options_.placing == Placing::kWhereNothing) {
      // The temporary is this run's own, made in the target's folder.
      const Renamed renamed =
          RenameWhereNothing(options_.calls, folder_, name_, folder_, target_, true);
      if (renamed.error != 0) return renamed.error;
      // Placed, and the temporary's name left beside it: it stays noted, for this object's end
      // or the run's to remove, and a later run's sweep takes it as the target's second name.
      name_went = renamed.old_name_kept == 0;
    } else if (options_.calls.renameat(folder_, name_.c_str(), folder_, target_.c_str()) != 0) {
      return errno;
    }
    if (name_went) {
      Unnote(this);
      name_.clear();
    }
  }
  folder_sync_error_ = SyncFolder(options_.calls, folder_);
  return 0;
}

bool PlaceFile::NameIsOurs() const {
  struct stat named {};
  struct stat written {};
  return ::fstatat(folder_, name_.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
         ::fstat(file_, &written) == 0 && SameFile(named, written);
}

int MoveIntoPlace(const std::string& from, const std::string& to, const PlaceCalls& calls) {
  const auto [from_path, from_name] = Split(from);
  const auto [to_path, to_name] = Split(to);
  const CommitPoint commit;
  const int from_folder = ::open(from_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (from_folder < 0) return errno;
  const int to_folder = ::open(to_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  int error = to_folder < 0 ? errno : 0;
  if (error == 0) {
    const Renamed renamed =
        RenameWhereNothing(calls, from_folder, from_name, to_folder, to_name, false);
    error = renamed.error;
    if (error == 0 && renamed.old_name_kept != 0) {
      // Named twice: the new name goes again, so that the move is done or not at all.
      struct stat moved {};
      struct stat kept {};
      if (::fstatat(to_folder, to_name.c_str(), &moved, AT_SYMLINK_NOFOLLOW) == 0 &&
          ::fstatat(from_folder, from_name.c_str(), &kept, AT_SYMLINK_NOFOLLOW) == 0 &&
          SameFile(moved, kept)) {
        ::unlinkat(to_folder, to_name.c_str(), 0);
      }
      error = renamed.old_name_kept;
    }
  }
  if (error == 0) {
    SyncFolder(calls, to_folder);
    struct stat one {};
    struct stat other {};
    if (::fstat(from_folder, &one) == 0 && ::fstat(to_folder, &other) == 0 &&
        !SameFile(one, other)) {
      SyncFolder(calls, from_folder);
    }
  }
  if (to_folder >= 0) ::close(to_folder);
  ::close(from_folder);
  return error;
}

std::vector<std::string> RemoveLeftTemporaries(int folder, const std::string& target) {
  std::vector<std::string> removed;
  // A description of its own: a duplicate would share the folder's reading offset.
  const int listed = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listed < 0) return removed;
  DIR* listing = ::fdopendir(listed);
  if (listing == nullptr) {
    ::close(listed);
    return removed;
  }
  std::vector<std::string> candidates;
  while (const dirent* entry = ::readdir(listing)) {
    const std::string name = entry->d_name;
    const auto maker = MakerOf(name, target);
    // Whether the maker lives is asked before its lock is touched, so that a live maker's
    // fresh file, made but not yet locked, is never taken.
    if (maker && MakerGone(folder, name, maker->first, maker->second)) {
      candidates.push_back(name);
    }
  }
  ::closedir(listing);
  for (const std::string& name : candidates) {
    if (RemoveUnheldFile(folder, name, target)) removed.push_back(name);
  }
  return removed;
}

bool RemoveUnheldFile(int folder, const std::string& name, const std::string& target) {
  // The kind is read from the descriptor: a FIFO or a link at such a name stays as it is.
  const OpenedForReading file = OpenForReadingAt(folder, name, LastLink::Refuse);
  if (file.status != OpenStatus::Opened || file.owner != ::geteuid()) return false;
  const int held = file.descriptor.Get();
  if (::flock(held, LOCK_EX | LOCK_NB) != 0) return false;
  // A record lock of any process, this one's included, is a holder too.
  struct flock record {};
  record.l_type = F_WRLCK;
  record.l_whence = SEEK_SET;
  if (::fcntl(held, F_OFD_GETLK, &record) != 0 || record.l_type != F_UNLCK) return false;
  // The name must still lead to the file held, and nothing else may name it: a link is the
  // user's own. Only the target's own name may be the second: that file stays named.
  struct stat opened {};
  struct stat named {};
  if (::fstat(held, &opened) != 0 ||
      ::fstatat(folder, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
      !SameFile(opened, named)) {
    return false;
  }
  if (opened.st_nlink != 1) {
    struct stat placed {};
    if (opened.st_nlink != 2 || target.empty() || target == name ||
        ::fstatat(folder, target.c_str(), &placed, AT_SYMLINK_NOFOLLOW) != 0 ||
        !SameFile(opened, placed)) {
      return false;
    }
  }
  return ::unlinkat(folder, name.c_str(), 0) == 0;
}

}  // namespace quor
