// File-system functions of the platform: path texts with collapsed slashes, existence and size
// questions, copies and removals, file streams, directory walks and the process's directories.
#pragma once

#include <boost/filesystem/path.hpp>
#include <boost/system/error_code.hpp>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include "core/runtime/quick_exit.h"
#include "core/text/string_view.h"

namespace quor::filesystem {

using Path = boost::filesystem::path;
using ErrorCode = boost::system::error_code;

// File type numbers as the path library counts them; a path exists when its type is 2 or more.
inline constexpr int kStatusError = 0;
inline constexpr int kFileNotFound = 1;
inline constexpr int kRegularFile = 2;
inline constexpr int kDirectoryFile = 3;
inline constexpr int kSymlinkFile = 4;
inline constexpr int kTypeUnknown = 10;

// ---- Path texts -------------------------------------------------------------------------------

// The path's native text as wide text.
std::wstring ToWideString(const Path& path);
// Runs of slashes collapsed to one, except a leading "//" that names a network root:
//   CollapseSlashes("a//b///c") == L"a/b/c";  CollapseSlashes("//srv//a") == L"//srv/a"
std::wstring CollapseSlashes(const Path& path);
// The collapsed text as a path again; every file-system call below goes through it.
Path ToNativePath(const Path& path);
std::wstring ToNativeText(const Path& path);
// Absolute against the current directory; an empty path or one with a root stays as it is.
std::wstring GetAbsolutePath(const Path& path);
// The last element of the absolute path ("." for a path that ends in a slash).
std::wstring GetAbsoluteFileName(const Path& path);
// The absolute parent; a trailing "." element is skipped, a bare file name gives empty text.
//   GetParentDirectory("a/./b") == GetAbsolutePath("a")
std::wstring GetParentDirectory(const Path& path);
// Resolves relative against base; base_kind 2 means base is a file whose directory is used.
// "." and ".." elements are folded:  ResolvePath("../x", "/a/b/file.txt", 2) == "/a/x"
Path ResolvePath(const Path& relative, const Path& base, int base_kind);
// The same, with the base kind read from the file system (a regular file or anything else).
Path ResolvePath(const Path& relative, const Path& base);

// ---- Queries ----------------------------------------------------------------------------------

// False for an empty path; errors other than "not found" throw filesystem_error.
bool Exists(const Path& path);
// Never throws: result is whether the path exists and was read without error.
void Exists(const Path& path, bool& result, ErrorCode* error) noexcept;
bool IsDirectory(const Path& path);
bool IsRegularFile(const Path& path);
// The file's size; false with the error (ENOENT for an empty path) when it cannot be read.
bool FileSize(const Path& path, std::uint64_t& size, ErrorCode* error) noexcept;
namespace unsafe {
// As FileSize, but the path is used as given, without collapsing and without the empty check.
bool FileSize(const Path& path, std::uint64_t& size, ErrorCode* error) noexcept;
}  // namespace unsafe

// Modification times as microseconds counted from the midnight that begins Julian Day 0 (the
// count quor::DateTime keeps), in universal time; the date layer adds its local offset on top.
inline constexpr std::int64_t kUnixEpochTicks = 210'866'803'200'000'000;
// Throws an internal error "Попытка получить дату изменения несуществующего файла ..." for a
// missing file.
std::int64_t GetLastWriteTimeTicks(const Path& path);
// Sets whole seconds (the difference to the epoch truncated toward zero); throws an internal error
// "Попытка задать дату изменения несуществующему файлу ..." for a missing file.
void SetLastWriteTimeTicks(const Path& path, std::int64_t ticks);

// Formats the message with the path's wide text as %1% and throws it as an internal error.
[[noreturn]] void ThrowPathError(StringView format, const Path& path);

// ---- Changes ----------------------------------------------------------------------------------

// What makes or renames a folder or file takes the held commit point (core/runtime/quick_exit.h):
// a call without one does not compile, so nothing is made once a stop holds the run's end. One
// that was refused (CommitPoint::NoWait) makes nothing: false, with ECANCELED where an error is
// given.
//   { const CommitPoint commit; CreateDirectories(folder, commit); }
// True when the path exists afterwards (an empty or existing path is true at once).
bool CreateDirectories(const Path& path, const CommitPoint& commit);
bool CreateDirectories(const Path& path, ErrorCode& error, const CommitPoint& commit);
// Creates the path's parent; true when it exists afterwards. Errors of the creation throw.
bool CreateParentDirectories(const Path& path, const CommitPoint& commit);
// A missing path counts as removed; a non-empty directory is not removed. Never throws.
bool Remove(const Path& path, ErrorCode* error = nullptr) noexcept;
// Removes a tree; true when the path is gone afterwards.
bool RemoveAll(const Path& path, ErrorCode& error);
void RemoveAll(const Path& path);
// Copies source to destination; an existing destination is replaced only with overwrite.
// False on any file-system error.
bool CopyFile(const Path& destination, const Path& source, bool overwrite,
              const CommitPoint& commit);
// Renames source to destination; false on failure.
bool Rename(const Path& destination, const Path& source, const CommitPoint& commit);

// ---- Directories of the process -----------------------------------------------------------------

// The directory of the program's own file, or empty text when it cannot be found.
std::wstring GetProgramDirectory();
// The data directory (native text): the configured one, else $QUOR_DATADIR, else the configured
// start directory, else the program's directory.
std::string GetDataDirectory();
// $TMPDIR when it names an existing path (as given), else "/tmp/". Computed once per process.
const std::wstring& GetTempDirectory();

// The configuration parameters the data directory is read from. The configuration layer sits
// above this library and installs its reader here; until then every parameter reads as empty.
using ParameterReader = std::wstring (*)(StringView name);
ParameterReader SetParameterReader(ParameterReader reader) noexcept;

// ---- Directory walks --------------------------------------------------------------------------

struct IterationOptions {
  // 10 every entry, 2 regular files, 3 directories, 4 symbolic links (not followed), any other
  // value devices, FIFOs, sockets and the like.
  std::int32_t fileType = kTypeUnknown;
  bool recursive = false;
  // 1 matches the pattern against the file name, anything else against the whole path text.
  std::int32_t matchTarget = 0;
  bool followDirectorySymlinks = false;
};

// The walk's callback. OnError decides what happens after a failure: 0 skips what failed and goes
// on, anything else ends the walk. OnEntry returns false to end the walk.
class IterationCallback {
 public:
  virtual void Reserved() {}
  virtual ~IterationCallback() = default;
  virtual std::int32_t OnError(const ErrorCode& error, const Path* current,
                               const std::wstring* last) = 0;
  virtual bool OnEntry(const Path& path) = 0;
};

// A callback whose errors end the walk with a quor::Exception naming the file and the last entry
// that was read successfully.
class ThrowOnErrorCallbackBase : public IterationCallback {
 public:
  std::int32_t OnError(const ErrorCode& error, const Path* current,
                       const std::wstring* last) override;
};

// Binds a function object as OnEntry:
//   CallbackWithLambda<ThrowOnErrorCallbackBase, F> cb(f);
template <class Base, class F>
class CallbackWithLambda : public Base {
 public:
  explicit CallbackWithLambda(F f) : f_(std::move(f)) {}
  bool OnEntry(const Path& path) override { return f_(path); }

 private:
  F f_;
};

// Walks a directory and reports the entries that pass the type filter and whose text matches the
// pattern as a whole (Perl syntax, case ignored; an empty pattern matches everything). False when
// the directory is missing or not a directory; true when the walk ran. Any exception inside is
// rethrown as a quor::Exception "Ошибка при итерации директории ...". A directory symbolic link
// that leads back to a directory being walked is not entered again.
bool IterateDirectory(const Path& directory, StringView pattern, const IterationOptions& options,
                      IterationCallback& callback);
// Files whose names end in one of the extensions ("txt" or "txt|log"; case ignored).
bool ListFiles(const Path& directory, std::vector<Path>& result, const std::wstring& extensions,
               std::int32_t file_type, bool recursive);
// Entries whose whole collapsed path text matches the pattern.
bool ListFilesRegex(const Path& directory, std::vector<Path>& result, StringView pattern,
                    std::int32_t file_type, bool recursive);

}  // namespace quor::filesystem

