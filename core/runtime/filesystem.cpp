// File-system functions over Boost.Filesystem: every call goes through the slash-collapsed path,
// and directory walks report their failures to a callback that decides whether to go on.
#include "core/runtime/filesystem.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <boost/dll/runtime_symbol_info.hpp>
#include <boost/filesystem.hpp>
#include <boost/regex.hpp>
#include <cerrno>
#include <cstdlib>
#include <optional>
#include <utility>

#include "core/runtime/process_info.h"
#include "core/text/encoding.h"
#include "core/text/error_log.h"
#include "core/text/exception.h"
#include "core/text/format.h"
#include "core/text/internal_error.h"

namespace quor::filesystem {
namespace fs = boost::filesystem;

namespace {

constexpr wchar_t kDataDirectoryParameter[] = L"Ядро.Сервер приложений.КаталогДанных";
constexpr wchar_t kStartDirectoryParameter[] = L"КаталогЗапуска";
constexpr char kDataDirectoryVariable[] = "QUOR_DATADIR";
constexpr wchar_t kDefaultTempDirectory[] = L"/tmp/";

// Collapses runs of '/' in text[from..]; text before `from` is kept as it is.
template <class C>
std::basic_string<C> CollapseFrom(const std::basic_string<C>& text, std::size_t from) {
  std::basic_string<C> out(text, 0, from);
  out.reserve(text.size());
  for (std::size_t i = from; i < text.size(); ++i) {
    // Only a slash written after the kept prefix counts as the previous one. With from = 2,
    // "////x" keeps "//", takes the third slash and drops the fourth, giving "///x".
    if (text[i] == C('/') && !out.empty() && out.size() > from && out.back() == C('/')) continue;
    out.push_back(text[i]);
  }
  return out;
}

// Texts without a run of slashes come back unchanged. "/a//b///c" becomes "/a/b/c", and "//srv//d"
// becomes "//srv/d", because the search for a second run starts at index 2.
template <class C>
std::basic_string<C> Collapse(const std::basic_string<C>& text) {
  const C twin[] = {C('/'), C('/'), C(0)};
  if (text.size() >= 2 && text[0] == C('/') && text[1] == C('/')) {
    // A leading "//" names a network root and stays.
    if (text.find(twin, 2) == std::basic_string<C>::npos) return text;
    return CollapseFrom(text, 2);
  }
  if (text.find(twin) == std::basic_string<C>::npos) return text;
  return CollapseFrom(text, 0);
}

int TypeOf(const fs::file_status& status) { return static_cast<int>(status.type()); }

// Whether an entry of that type passes a walk's type filter (10, every entry, is decided
// before any status is read).
bool TypePasses(int type, std::int32_t filter) {
  switch (filter) {
    case kRegularFile:
    case kDirectoryFile:
    case kSymlinkFile:
      return type == filter;
    // Boost numbers block and character devices, pipes and sockets from 5 up, so a filter outside
    // the three named kinds selects these special entries.
    default:
      return type >= 5;
  }
}

std::atomic<ParameterReader>& ParameterReaderSlot() {
  static std::atomic<ParameterReader> reader{nullptr};
  return reader;
}

std::wstring ReadParameter(StringView name) {
  // Loaded once into a local, so a concurrent SetParameterReader cannot swap the pointer between
  // the null test and the call.
  ParameterReader reader = ParameterReaderSlot().load();
  return reader ? reader(name) : std::wstring();
}

// Replaces $NAME and ${NAME} by the variable's value (empty when unset). Nothing else of a
// shell's expansion happens: no commands, no globbing, no word splitting.
std::wstring ExpandVariables(const std::wstring& text) {
  std::wstring out;
  auto is_name = [](wchar_t c) {
    return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || (c >= L'0' && c <= L'9') ||
           c == L'_';
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != L'$' || i + 1 >= text.size()) {
      out.push_back(text[i]);
      continue;
    }
    std::size_t begin = i + 1, end;
    bool braced = text[begin] == L'{';
    if (braced) {
      end = text.find(L'}', begin + 1);
      // An unclosed "${" is no reference: the rest of the text, dollar sign included, is copied as
      // it stands and the scan ends.
      if (end == std::wstring::npos) {
        out.append(text, i, std::wstring::npos);
        break;
      }
      ++begin;
    } else {
      end = begin;
      while (end < text.size() && is_name(text[end])) ++end;
      if (end == begin) {
        out.push_back(text[i]);
        continue;
      }
    }
    // The value is appended to the output and not scanned again, so a dollar sign inside a
    // variable's value stays literal.
    const std::string name = ToUtf8(StringView(text.data() + begin, end - begin));
    if (const char* value = std::getenv(name.c_str()))
      out += FromUtf8(BinaryStringView(value));
    // Stops on the last character of the reference, since the loop adds one. In "$HOME/x" end is
    // 5, so i becomes 4 and the slash comes next; in "${A}b" i becomes 3, the closing brace.
    i = braced ? end : end - 1;
  }
  return out;
}

// Identity of a directory, to notice a symbolic link that leads back into the walk.
struct DirectoryId {
  // An inode number is unique only within its device, so both fields are needed to tell two
  // directories apart.
  dev_t device = 0;
  ino_t inode = 0;
  bool operator==(const DirectoryId&) const = default;
};

// stat follows symbolic links, so a link gets the identity of its target. That is what lets a link
// back to an ancestor compare equal to it.
std::optional<DirectoryId> IdOf(const Path& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return DirectoryId{st.st_dev, st.st_ino};
}

// The state of one walk: the filter, the pattern, the callback and the last entry seen.
class Walk {
 public:
  Walk(const IterationOptions& options, const boost::wregex* pattern, IterationCallback& callback)
      : options_(options), pattern_(pattern), callback_(callback) {}

  // Steps a to g for one entry; false ends the walk.
  bool Visit(const fs::directory_entry& entry) {
    status_reported_ = false;
    std::wstring current = ToWideString(entry.path());
    if (options_.fileType != kTypeUnknown) {
      ErrorCode error;
      // status follows links and would report the target's type, so no entry could ever pass as a
      // symbolic link; that filter therefore reads the entry's own status.
      const fs::file_status status =
          options_.fileType == kSymlinkFile ? entry.symlink_status(error) : entry.status(error);
      if (error) {
        // Remembered so that WalkRecursive, which reads the status again for its own decision,
        // does not report the same entry twice.
        status_reported_ = true;
        if (Error(error, &entry.path()) != 0) return false;
        last_ = std::move(current);
        return true;
      }
      if (!TypePasses(TypeOf(status), options_.fileType)) {
        last_ = std::move(current);
        return true;
      }
    }
    // Recorded before the pattern test, so entries the pattern rejects also count as seen when a
    // later error names the last one.
    last_ = current;
    current = Collapse(current);
    if (pattern_) {
      const std::wstring target =
          options_.matchTarget == 1 ? GetAbsoluteFileName(Path(current)) : current;
      // regex_match needs the whole target to match, not a part of it. A mismatch returns true
      // because it skips one entry and does not end the walk.
      if (!boost::regex_match(target, *pattern_)) return true;
    }
    return callback_.OnEntry(Path(current));
  }

  // A result of 0 means go on, anything else ends the walk. The last entry is passed as null until
  // one has been seen.
  std::int32_t Error(const ErrorCode& error, const Path* at) {
    return callback_.OnError(error, at, last_ ? &*last_ : nullptr);
  }

 private:
  const IterationOptions& options_;
  const boost::wregex* pattern_;
  IterationCallback& callback_;
  std::optional<std::wstring> last_;
  bool status_reported_ = false;

 public:
  // Whether the last Visit already told the callback that the entry's status cannot be read.
  bool StatusReported() const { return status_reported_; }
};

// Steps to the next entry; false ends the walk. An iterator that failed to move on is not asked
// again, so a failure the callback chose to skip cannot repeat forever.
template <class Iterator>
bool Advance(Iterator& it, Walk& walk) {
  const Iterator end;
  // A copy, because the increment replaces the entry that the iterator's path refers to, and the
  // comparison below needs the old one.
  const Path before = it->path();
  ErrorCode error;
  it.increment(error);
  if (!error) return true;
  if (walk.Error(error, it == end ? nullptr : &it->path()) != 0) return false;
  return it != end && it->path() != before;
}

void WalkFlat(const Path& directory, Walk& walk) {
  ErrorCode error;
  fs::directory_iterator it(directory, error);
  // Failing to open the starting directory does not go to the error callback: it is thrown, and
  // IterateDirectory wraps it with the directory's name.
  if (error)
    throw fs::filesystem_error("boost::filesystem::directory_iterator::construct", directory,
                               error);
  for (const fs::directory_iterator end; it != end;) {
    if (!walk.Visit(*it)) return;
    if (!Advance(it, walk)) return;
  }
}

void WalkRecursive(const Path& directory, const IterationOptions& options, Walk& walk) {
  ErrorCode error;
  const auto flags = options.followDirectorySymlinks
                         ? fs::directory_options::follow_directory_symlink
                         : fs::directory_options::none;
  fs::recursive_directory_iterator it(directory, flags, error);
  if (error)
    throw fs::filesystem_error("boost::filesystem::directory_iterator::construct", directory,
                               error);

  // Directories on the way down from the root, by depth; only needed when links are followed,
  // since without them a walk cannot come back to a directory it is inside.
  std::vector<DirectoryId> ancestors;
  if (options.followDirectorySymlinks) {
    // The root sits at index 0, so the directories enclosing an entry at depth d take indices 0 to
    // d.
    if (auto id = IdOf(directory)) ancestors.push_back(*id);
  }

  for (const fs::recursive_directory_iterator end; it != end;) {
    if (!walk.Visit(*it)) return;
    const Path entry = it->path();

    // Without following links the iterator does not enter a symbolic link, so trying to open its
    // target would only report errors that do not concern this walk.
    bool probe = true;
    ErrorCode probe_error;
    if (!options.followDirectorySymlinks) {
      const fs::file_status own = it->symlink_status(probe_error);
      if (!probe_error && fs::is_symlink(own)) probe = false;
    }
    if (probe && !probe_error) {
      ErrorCode status_error;
      const fs::file_status status = it->status(status_error);
      if (status_error) {
        // The library would fail its own step into the entry (a link loop, say) and end the whole
        // walk; skip the entry instead, reporting it unless that has already happened.
        if (!walk.StatusReported()) probe_error = status_error;
        it.disable_recursion_pending();
      } else if (fs::is_directory(status)) {
        // Depth is 0 for entries directly in the root. For /r/a/loop pointing to /r the depth is
        // 1, the list holds /r and /r/a, and the search over its first two places finds /r, so the
        // link is listed but not entered.
        const auto depth = static_cast<std::size_t>(it.depth());
        std::optional<DirectoryId> id;
        if (options.followDirectorySymlinks) id = IdOf(entry);
        if (id && ancestors.size() >= depth + 1 &&
            std::find(ancestors.begin(), ancestors.begin() + depth + 1, *id) !=
                ancestors.begin() + depth + 1) {
          // A link back into the walk: entering it would list the same tree over and over.
          it.disable_recursion_pending();
        } else {
          // A trial opening: an unreadable directory shows up here, where it can be reported and
          // skipped, before the recursive iterator tries to enter it.
          fs::directory_iterator listing(entry, probe_error);
          if (!probe_error && id) {
            // Cuts off identities left from a sibling's subtree before adding this directory.
            // After /r/a, entering /r/c at depth 0 shrinks the list to the root and then adds c.
            ancestors.resize(depth + 1);
            ancestors.push_back(*id);
          }
        }
      }
    }
    if (probe_error) {
      if (walk.Error(probe_error, &entry) != 0) return;
      // Must come before Advance, which would otherwise step into the directory that has just
      // failed.
      it.disable_recursion_pending();
    }

    if (!Advance(it, walk)) return;
  }
}

}  // namespace

// ---- Path texts ---------------------------------------------------------------------------------

std::wstring ToWideString(const Path& path) { return path.wstring(); }

std::wstring CollapseSlashes(const Path& path) { return Collapse(path.wstring()); }

// On the path's own bytes: a name that is not UTF-8 is still a name.
Path ToNativePath(const Path& path) { return Path(Collapse(path.native())); }

std::wstring ToNativeText(const Path& path) { return CollapseSlashes(path); }

// An empty path stays empty and a rooted one is returned unchanged; "." and ".." are not resolved
// here, ResolvePath does that.
std::wstring GetAbsolutePath(const Path& path) {
  if (path.empty() || path.has_root_directory()) return path.wstring();
  return (fs::current_path() / path).wstring();
}

std::wstring GetAbsoluteFileName(const Path& path) {
  return Path(GetAbsolutePath(path)).filename().wstring();
}

// Drops one "." step, so "/a/./b" gives "/a". A bare file name has an empty parent, and the result
// is then empty, not the current directory.
std::wstring GetParentDirectory(const Path& path) {
  Path parent = path.parent_path();
  if (parent.filename() == ".") parent = parent.parent_path();
  return GetAbsolutePath(parent);
}

Path ResolvePath(const Path& relative, const Path& base, int base_kind) {
  Path absolute_base(GetAbsolutePath(base));
  // A base that is a file stands for the directory holding it.
  if (base_kind == kRegularFile) absolute_base = absolute_base.parent_path();
  std::wstring text = absolute_base.wstring();
  if (text.empty() || text.back() != L'/') text.push_back(L'/');
  // Joined as text, not with the path operator, which lets a rooted right side replace the left
  // one. Here "/c" under "/a/b" still ends up as "/a/b/c".
  text += relative.wstring();
  Path joined(GetAbsolutePath(Path(text)));
  if (!joined.has_root_directory()) joined = fs::current_path() / joined;

  Path result;
  for (const Path& element : joined) {
    if (element == ".") continue;
    if (element == "..") {
      // At the root there is nothing left to remove, so extra ".." steps stay there. For
      // "/a/b/../c" the result grows to "/a/b", falls back to "/a" and ends as "/a/c".
      if (result.has_relative_path()) result.remove_filename();
      // remove_filename keeps the separator; normalise "/a/" back to "/a".
      std::wstring t = result.wstring();
      while (t.size() > 1 && t.back() == L'/') t.pop_back();
      result = Path(t);
      continue;
    }
    result /= element;
  }
  return result;
}

Path ResolvePath(const Path& relative, const Path& base) {
  ErrorCode error;
  // A base whose status cannot be read, a missing one for example, is treated as a directory.
  const bool file = fs::is_regular_file(fs::status(base, error));
  return ResolvePath(relative, base, file ? kRegularFile : kDirectoryFile);
}

// ---- Queries ----------------------------------------------------------------------------------

bool Exists(const Path& path) {
  if (path.empty()) return false;
  // status follows links, so a dangling link does not exist by this test. Failures other than a
  // missing path, such as denied access, throw from this overload.
  return TypeOf(fs::status(ToNativePath(path))) >= kRegularFile;
}

void Exists(const Path& path, bool& result, ErrorCode* error) noexcept {
  result = false;
  try {
    ErrorCode local;
    const fs::file_status status = fs::status(ToNativePath(path), local);
    // A status that could not be read counts as absent, and the reason is left in error.
    result = !local && TypeOf(status) >= kRegularFile;
    if (error) *error = local;
  } catch (const boost::system::system_error& e) {
    // The wide text could not become a native path.
    if (error) *error = e.code();
  } catch (...) {
    if (error) *error = ErrorCode(EINVAL, boost::system::generic_category());
  }
}

bool IsDirectory(const Path& path) { return fs::is_directory(fs::status(ToNativePath(path))); }

bool IsRegularFile(const Path& path) { return fs::is_regular_file(fs::status(ToNativePath(path))); }

bool FileSize(const Path& path, std::uint64_t& size, ErrorCode* error) noexcept {
  if (path.empty()) {
    if (error) *error = ErrorCode(ENOENT, boost::system::generic_category());
    return false;
  }
  try {
    // The conversion to a native path can throw, for lack of memory for instance; the handler
    // turns that into EINVAL because nothing may leave a noexcept function.
    return unsafe::FileSize(ToNativePath(path), size, error);
  } catch (...) {
    if (error) *error = ErrorCode(EINVAL, boost::system::generic_category());
    return false;
  }
}

namespace unsafe {
// Takes the path exactly as given, without collapsing slashes. size keeps its old value on
// failure, while error is written either way and is cleared on success.
bool FileSize(const Path& path, std::uint64_t& size, ErrorCode* error) noexcept {
  ErrorCode local;
  const std::uintmax_t result = fs::file_size(path, local);
  if (!local) size = result;
  if (error) *error = local;
  return !local;
}
}  // namespace unsafe

std::int64_t GetLastWriteTimeTicks(const Path& path) {
  if (path.empty() || Collapse(path.native()).empty() || !Exists(path))
    ThrowPathError(L"Попытка получить дату изменения несуществующего файла %1%", path);
  const std::int64_t seconds = fs::last_write_time(ToNativePath(path));
  // One second is 1,000,000 ticks, so a file written 10 seconds after the Unix epoch gives
  // kUnixEpochTicks + 10,000,000. The time comes in whole seconds, so no fraction appears.
  return seconds * 1'000'000 + kUnixEpochTicks;
}

void SetLastWriteTimeTicks(const Path& path, std::int64_t ticks) {
  if (path.empty() || !Exists(path))
    ThrowPathError(L"Попытка задать дату изменения несуществующему файлу %1%", path);
  // Division drops the fraction towards the epoch: 1,999,999 ticks after it become 1 second, and
  // 1,500,000 ticks before it become -1.
  const std::int64_t seconds = (ticks - kUnixEpochTicks) / 1'000'000;
  fs::last_write_time(ToNativePath(path), static_cast<std::time_t>(seconds));
}

void ThrowPathError(StringView format, const Path& path) {
  ThrowInternalError(-1, Format(format, ToWideString(path)));
}

// ---- Changes ----------------------------------------------------------------------------------

bool CreateDirectories(const Path& path, const CommitPoint& commit) {
  ErrorCode error;
  // The reason for a failure is dropped here; callers that need it use the overload with an error
  // argument.
  return CreateDirectories(path, error, commit);
}

bool CreateDirectories(const Path& path, ErrorCode& error, const CommitPoint& commit) {
  if (commit.Refused()) {
    error = ErrorCode(ECANCELED, boost::system::generic_category());
    return false;
  }
  if (path.empty() || Exists(path)) return true;
  fs::create_directories(ToNativePath(path), error);
  // The answer comes from looking again, so a directory that another process made in the meantime
  // counts as success. Whatever exists at the path satisfies the test, a regular file included.
  return Exists(path);
}

bool CreateParentDirectories(const Path& path, const CommitPoint& commit) {
  if (commit.Refused()) return false;
  const Path parent = path.parent_path();
  // A bare file name has no parent to make and succeeds at once.
  if (parent.empty() || Exists(parent)) return true;
  // This form throws filesystem_error when creation fails, unlike CreateDirectories, which passes
  // an error code.
  fs::create_directories(ToNativePath(parent));
  return Exists(parent);
}

// An entry that is already gone counts as removed. error is written only on failure, so go by the
// return value. A directory must be empty; RemoveAll takes whole trees.
bool Remove(const Path& path, ErrorCode* error) noexcept {
  try {
    const Path native = ToNativePath(path);
    ErrorCode local;
    // The link itself counts: a dangling symbolic link is still something to remove.
    if (TypeOf(fs::symlink_status(native, local)) < kRegularFile) return true;
    fs::remove(native, local);
    if (local) {
      if (error) *error = local;
      return false;
    }
    return true;
  } catch (...) {
    if (error) *error = ErrorCode(EINVAL, boost::system::generic_category());
    return false;
  }
}

bool RemoveAll(const Path& path, ErrorCode& error) {
  if (path.empty() || !Exists(path)) return true;
  fs::remove_all(ToNativePath(path), error);
  if (error) return false;
  // Checked again after the removal, so an entry that reappeared in the meantime gives false.
  return !Exists(path);
}

void RemoveAll(const Path& path) {
  ErrorCode error;
  RemoveAll(path, error);
}

bool CopyFile(const Path& destination, const Path& source, bool overwrite,
              const CommitPoint& commit) {
  if (commit.Refused()) return false;
  try {
    if (source.empty() || TypeOf(fs::status(ToNativePath(source))) < kRegularFile) return false;
    if (!destination.empty() && Exists(destination)) {
      if (!overwrite) return false;
      // fs::copy_file without options refuses an existing target, so the old one has to be removed
      // first. A non-empty directory at the destination cannot be removed this way and gives
      // false.
      if (!Remove(destination)) return false;
    }
    fs::copy_file(ToNativePath(source), ToNativePath(destination));
    return true;
  } catch (const fs::filesystem_error&) {
    return false;
  }
}

bool Rename(const Path& destination, const Path& source, const CommitPoint& commit) {
  if (commit.Refused()) return false;
  try {
    ErrorCode error;
    // The library takes the source first, the reverse of this function's order. A move to another
    // file system fails and gives false, since there is no fallback to copying.
    fs::rename(ToNativePath(source), ToNativePath(destination), error);
    return !error;
  } catch (...) {
    return false;
  }
}

// ---- Directories of the process -----------------------------------------------------------------

std::wstring GetProgramDirectory() {
  try {
    return GetParentDirectory(boost::dll::program_location());
  } catch (...) {
    return std::wstring();
  }
}

// Sources in order of precedence: the data directory parameter, the environment variable, the
// start directory parameter, then the program's directory. Only the first has variables expanded;
// if it is "$X" with X unset, it becomes empty and the next source is tried.
std::string GetDataDirectory() {
  std::wstring configured = ReadParameter(kDataDirectoryParameter);
  if (!configured.empty()) {
    std::string native = ToNativePath(Path(ExpandVariables(configured))).string();
    if (!native.empty()) return native;
  }
  if (const char* value = std::getenv(kDataDirectoryVariable); value && *value) return value;
  configured = ReadParameter(kStartDirectoryParameter);
  if (!configured.empty()) {
    std::string native = ToNativePath(Path(configured)).string();
    if (!native.empty()) return native;
  }
  try {
    return Path(GetParentDirectory(boost::dll::program_location())).string();
  } catch (...) {
    return std::string();
  }
}

const std::wstring& GetTempDirectory() {
  // Evaluated once, on the first call, and thread-safe as a local static; later changes of TMPDIR
  // have no effect. A TMPDIR value is kept as written, so callers cannot count on the trailing
  // slash that the default has.
  static const std::wstring directory = [] {
    const std::wstring value = GetEnv(L"TMPDIR");
    if (value.empty()) return std::wstring(kDefaultTempDirectory);
    if (!CollapseSlashes(Path(value)).empty() && Exists(Path(value))) return value;
    LogError(L"Указанный в переменной окружения TMPDIR путь \"" + value +
             L"\" не существует.\nБудет использован путь по умолчанию");
    return std::wstring(kDefaultTempDirectory);
  }();
  return directory;
}

// Returns the previous reader so that a caller can put it back. With null installed, parameters
// read as empty and the look-ups fall through to their next source.
ParameterReader SetParameterReader(ParameterReader reader) noexcept {
  return ParameterReaderSlot().exchange(reader);
}

// ---- Directory walks --------------------------------------------------------------------------

std::int32_t ThrowOnErrorCallbackBase::OnError(const ErrorCode& error, const Path* current,
                                               const std::wstring* last) {
  // Builds the whole message and throws, so a walk using this callback stops at its first error;
  // IterateDirectory then adds the name of the directory being walked.
  std::wstring details = L"Ошибка при обращении к файлу/каталогу";
  if (current) details += L" \"" + ToWideString(*current) + L"\"";
  details += L": ";
  details += FromUtf8(BinaryStringView(error.message()));
  if (last) details += L"\nПоследний успешно просмотренный файл/каталог: \"" + *last + L"\"";
  throw Exception(std::move(details));
}

bool IterateDirectory(const Path& directory, StringView pattern, const IterationOptions& options,
                      IterationCallback& callback) {
  try {
    const Path native = ToNativePath(directory);
    // A missing path or one that is not a directory is an answer, not an error. A link to a
    // directory is accepted because status follows it.
    if (TypeOf(fs::status(native)) != kDirectoryFile) return false;
    std::optional<boost::wregex> compiled;
    if (!pattern.empty())
      compiled.emplace(pattern.data(), pattern.data() + pattern.size(),
                       boost::regex::perl | boost::regex::icase);
    Walk walk(options, compiled ? &*compiled : nullptr, callback);
    if (options.recursive)
      WalkRecursive(native, options, walk);
    else
      WalkFlat(native, walk);
    // Also reached when the callback ended the walk early: true says that the directory was
    // walked, not that all its entries were seen.
    return true;
  } catch (...) {
    std::wstring details = L"Ошибка при итерации директории \"";
    try {
      details += ToWideString(directory);
    } catch (...) {
      // The name itself may be what cannot be converted to wide text, so the message falls back to
      // decoding its bytes.
      details += FromUtf8(BinaryStringView(directory.native()));
    }
    details += L"\": ";
    // Has to run inside this handler. The inner one has finished by now, so the current exception
    // is again the one that ended the walk, including one thrown by the callback.
    details += DescribeCurrentException().value_or(L"неизвестная ошибка");
    throw Exception(std::move(details));
  }
}

bool ListFiles(const Path& directory, std::vector<Path>& result, const std::wstring& extensions,
               std::int32_t file_type, bool recursive) {
  // The extensions go into the expression unescaped, so "txt|xml" becomes ".*\.(txt|xml)$" and,
  // with case ignored, accepts "A.TXT". An empty list accepts every name.
  const std::wstring pattern = extensions.empty() ? L".*" : L".*\\.(" + extensions + L")$";
  auto append = [&result](const Path& path) {
    // Appended to what the caller's vector already holds; nothing clears it first, and entries
    // found before an error remain in it.
    result.push_back(path);
    return true;
  };
  CallbackWithLambda<ThrowOnErrorCallbackBase, decltype(append)> callback(append);
  return IterateDirectory(directory, pattern, {file_type, recursive, 1, true}, callback);
}

bool ListFilesRegex(const Path& directory, std::vector<Path>& result, StringView pattern,
                    std::int32_t file_type, bool recursive) {
  auto append = [&result](const Path& path) {
    result.push_back(path);
    return true;
  };
  CallbackWithLambda<ThrowOnErrorCallbackBase, decltype(append)> callback(append);
  return IterateDirectory(directory, pattern, {file_type, recursive, 0, true}, callback);
}

}  // namespace quor::filesystem
