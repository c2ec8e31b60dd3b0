// The one way to put a file in a user's place: its temporary is made inside the commit point,
// with no name where the file system allows (O_TMPFILE), filled and synced by its maker, and
// named at a commit that syncs the folder, so that a stop, a crash or a kill leaves the place as
// it was or whole, and nothing beside it once another thread holds the run's end.
//   PlaceFile file("/home/u/.local/share/app/flag", {.mode = 0644});
//   if (file.Open() == 0 && WriteAll(file.Descriptor(), data, size) && file.Commit() == 0) ...
// Where the file system refuses unnamed files the temporary is named "." + target +
// ".web-installer-" + pid + "-" + start time + "-" + six letters or digits: its maker is named in
// it, and it is locked (flock) before a byte is written.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace quor {

// The calls a placing goes through; tests give failing or counting ones.
struct PlaceCalls {
  // openat(folder, ".", O_TMPFILE | flags, mode); EOPNOTSUPP or EISDIR: no unnamed files here.
  int (*open_unnamed)(int folder, int flags, mode_t mode);
  int (*fsync)(int fd);
  int (*renameat)(int from_folder, const char* from, int to_folder, const char* to);
  // With RENAME_NOREPLACE, for a placing where nothing is; EINVAL or ENOSYS: not supported here.
  int (*renameat2)(int from_folder, const char* from, int to_folder, const char* to,
                   unsigned flags);
  // Every link a placing makes, and the removal of the old name after a never-replacing one.
  int (*linkat)(int from_folder, const char* from, int to_folder, const char* to, int flags);
  int (*unlinkat)(int folder, const char* name, int flags);
};
// The system's calls.
PlaceCalls SystemPlaceCalls() noexcept;
// The system's calls on a file system that refuses unnamed files: every temporary is named.
PlaceCalls NamedOnlyPlaceCalls() noexcept;

enum class Placing {
  kReplace,  // over a regular file at the name, or where nothing is; EEXIST over anything else
  // Only where nothing is, a link included; EEXIST otherwise. A file system without
  // RENAME_NOREPLACE (NFS, FUSE) gets a link and then the old name's removal; one that makes no
  // links either (FAT over FUSE) has no way that never replaces: EOPNOTSUPP. A refusal to link
  // this one file (EPERM: immutable, its owner not mapped here) is told as it came.
  kWhereNothing
};

// Who may name the file: any thread while nobody holds the run's end (CommitPoint), or the run's
// last visible act, which claims the end for the run's own ending first (ClaimRunEnd).
enum class CommitBy { kCommitPoint, kRunEnd };

struct PlaceOptions {
  Placing placing = Placing::kReplace;
  mode_t mode = 0600;  // before the umask
  CommitBy commit = CommitBy::kCommitPoint;
  PlaceCalls calls = SystemPlaceCalls();
};

class PlaceFile {
 public:
  explicit PlaceFile(std::string path, PlaceOptions options = {});
  // A temporary that was not placed goes with it.
  ~PlaceFile();
  PlaceFile(const PlaceFile&) = delete;
  PlaceFile& operator=(const PlaceFile&) = delete;

  // Makes the temporary in the target's folder inside the commit point, after sweeping what
  // ended makers left of this target (RemoveLeftTemporaries); 0, or the error number. Once
  // another thread holds the end it blocks for good and makes nothing. A caller that must make
  // the folder first does so inside a CommitPoint of its own around this call.
  int Open();
  // The temporary, for the caller to fill.
  int Descriptor() const noexcept;
  // Syncs the temporary; 0, or the error number. Commit does it when the caller did not.
  int Sync();
  // Names the file at its place and syncs the folder, inside the commit point (or once the run's
  // end is claimed); 0, or the error number, the place then as it was. A folder that cannot be
  // synced leaves the file placed: FolderSyncError() says why.
  int Commit();
  int FolderSyncError() const noexcept { return folder_sync_error_; }
  // What Open's sweep removed, by name.
  const std::vector<std::string>& Swept() const noexcept { return swept_; }

 private:
  int MakeNamed();
  int LinkIn(const std::string& name);
  int Place();
  bool NameIsOurs() const;
  void Forget();

  std::string folder_path_;
  std::string target_;
  PlaceOptions options_;
  int folder_ = -1;
  int file_ = -1;
  bool synced_ = false;
  int folder_sync_error_ = 0;
  // The temporary's name beside the target while it has one: a named temporary's from its
  // making, an unnamed file's once linked in for a rename.
  std::string name_;
  std::vector<std::string> swept_;
};

// Moves the file `from` to the name `to` (one file system) inside the commit point, never over
// anything at `to` (as Placing::kWhereNothing), and syncs both folders; 0, or the error number
// with the file at `from` alone. For a file that is already whole, such as another storage's
// settings taken over.
int MoveIntoPlace(const std::string& from, const std::string& to,
                  const PlaceCalls& calls = SystemPlaceCalls());

// Removes the named temporaries of `target` in the folder that ended makers left: names of the
// mark whose maker (pid and start time) is provably gone, or names of the mark without a maker
// that older runs gave, made before the machine last started. Each only through
// RemoveUnheldFile, which lets such a name go also where its second link is the target itself:
// what a maker that ended between a never-replacing link and the temporary's removal left.
// Called by Open; returns the names removed.
std::vector<std::string> RemoveLeftTemporaries(int folder, const std::string& target);

// Removes `name` in the folder only when it is a regular file of this user, with no other link
// (or, where `target` is given, none but `target` in the same folder naming the very same file),
// that nobody holds locked (flock, fcntl or open-file locks): its flock is taken, and the name
// still leads to the file held when it goes. True when it went.
bool RemoveUnheldFile(int folder, const std::string& name, const std::string& target = {});

}  // namespace quor
