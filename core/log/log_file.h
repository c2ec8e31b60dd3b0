// Log-file series: where the files of a series lie and how they are named (a folder per day,
// numbered parts), when the next file is opened, and the deletion of outdated files under an
// inter-process lock.
//   <data>/logs/20261213/2026-12-13_web-events.log, then ..._web-events_001.log, ...
#pragma once

#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/runtime/descriptor.h"
#include "core/text/string_view.h"

namespace quor::log {

// The process-wide application name that prefixes the default file names ("web").
void SetApplicationName(std::wstring name);
std::wstring GetApplicationName();
// The data directory the log folder lies in: the parameter "Ядро.Сервер приложений.КаталогДанных",
// else $QUOR_DATADIR; empty while neither is set, for logs never go beside the program.
std::wstring GetLogDataDirectory();
// The data directory followed by "logs"; empty while there is no data directory.
std::wstring GetLogDirectory();
// "errors" and "events", prefixed with the application name and "-" when it is set.
std::wstring GetErrorsLogName();
std::wstring GetEventsLogName();
// "Ядро.Логирование.ЧастейФайловыхЛоговВДень": the parts a series keeps a day; 10 when unset, below
// 1 or above 10.
int PartsPerDay();

// One series of log files, shared by every file sink with the same directory, name and
// extension. Every operation but the constructor runs with Mutex() held by the caller.
//
// The directory is reached from its base folder level by level without following links (see
// log_folder.h); a folder or file that is refused, and a write that fails, are said once on
// standard error. Lines that cannot be written yet wait, up to a bound, for the next attempt;
// what goes beyond it is counted and the count written into the log once it can be written again.
class LogFileData {
 public:
  // base: the folder the directory is reached from (the directory itself when empty or not
  // above it); relative paths are taken from the working directory.
  LogFileData(const std::string& directory, std::wstring name, std::wstring extension,
              bool split_into_parts, const std::string& base = {});
  ~LogFileData();
  LogFileData(const LogFileData&) = delete;
  LogFileData& operator=(const LogFileData&) = delete;

  std::mutex& Mutex() noexcept { return mutex_; }

  // Adds complete lines (UTF-8, each ended by a line feed) to the pending bytes.
  void Append(std::string_view lines);
  // Writes the pending bytes out when they are due: at once when urgent, while no file is open
  // yet, or when enough have gathered; the rest is the flusher's, which calls this as urgent
  // every 100 ms (midnight is found there too). After a failure the next attempt waits a
  // little. Reads no clock unless failing.
  void AfterWrite(bool urgent) noexcept;
  // Writes the pending bytes into the current file, opening the next file first when the
  // current one is full, gone or of a past day. Never throws; what is not written waits.
  void WriteOut() noexcept;
  // Drops the pending bytes (a forked child must not write its parent's lines again).
  void DropPending() noexcept;
  // Lines wait to be written (a failing file keeps them until its next try).
  bool HasWaitingLines() const noexcept { return !pending_.empty() || dropped_lines_ != 0; }

  // The series' directory was made just now by this process: until the day ends it holds no day
  // folder that could be outdated, so opening a file there looks for none.
  void NoteDirectoryMade() noexcept;

  void SetSplitIntoParts(bool split) noexcept { split_ = split; }
  void SetRetention(std::uint64_t days) noexcept { retention_ = days; }
  // The part size in bytes for files opened from now on, in place of the configured MiB; 0 (the
  // default) takes the configuration. Tests fill parts of a few KiB.
  void SetPartSize(std::uint64_t bytes) noexcept { part_size_ = bytes; }
  std::uint64_t Retention() const noexcept { return retention_; }
  // The path of the open file; empty when none is open.
  const std::string& CurrentPath() const noexcept { return current_path_; }
  const std::string& Directory() const noexcept { return directory_; }
  // Lines lost since the last notice of a loss was written.
  std::uint64_t DroppedLines() const noexcept { return dropped_lines_; }

 private:
  void OpenNextFile();
  void CloseFile() noexcept;
  bool CurrentFileUsable() const;
  // made: whether the directory's own level was made by this call.
  FileDescriptor OpenDirectory(bool& made);
  void DeleteOutdatedDays(int directory, std::int64_t today);
  void WritePending();
  void AppendLossNotice();
  void DropPartialLine() noexcept;
  void Fail(const std::string& path, const std::string& reason) noexcept;

  std::string directory_;
  std::string base_;
  std::vector<std::string> levels_;  // from the base down to the directory
  std::wstring name_;
  std::wstring extension_;
  std::uint64_t retention_ = 5;
  bool split_ = true;
  std::mutex mutex_;
  std::string pending_;
  // The pending bytes begin with the rest of a line whose start is already in the open file.
  bool mid_line_ = false;
  std::uint64_t dropped_lines_ = 0;
  bool failing_ = false;
  std::int64_t retry_at_ns_ = 0;
  std::string failure_;  // why the last attempt failed
  FileDescriptor base_fd_;
  FileDescriptor file_;
  std::string current_path_;
  // Every file this process opened for the series: a run's own rotation never deletes them, so
  // its start stays on disk however much it writes later.
  std::set<std::string> own_paths_;
  std::int64_t rotation_time_ = 0;  // Unix seconds of the next local midnight
  // The local day on which this process made the directory, if it did.
  std::int64_t directory_made_day_ = std::numeric_limits<std::int64_t>::min();
  std::uint64_t part_limit_ = 100ull << 20;
  std::uint64_t part_size_ = 0;  // SetPartSize's, 0 for the configured one
};

// The shared series for the key, made (with the base folder, see LogFileData) when no live one
// exists; the split flag and the retention (the override when not 0, else the configured days)
// are set on it.
std::shared_ptr<LogFileData> GetLogFileData(const std::string& directory, const std::wstring& name,
                                            const std::wstring& extension, bool split_into_parts,
                                            std::uint64_t retention_override,
                                            const std::string& base = {});

// Runs f on every live series with its mutex held.
void ForEachLogFileData(void (*f)(LogFileData& series));

namespace detail {

// The wall clock of the file series, in Unix microseconds; tests replace it to cross midnight.
using LogFileClock = std::int64_t (*)();
LogFileClock SetLogFileClock(LogFileClock clock) noexcept;
std::int64_t LogFileNowMicros() noexcept;

// The FileSync lock name for a folder and a file name base; a name longer than a lock file
// name may be ends in a hash of the full name, so that deep folders still get a lock.
std::wstring FileSyncLockName(const std::string& folder, const std::wstring& base);

// Whether a file name belongs to the series name.extension: an optional "YYYY-MM-DD_" prefix,
// the name, an optional "_" with three or more digits, ".", the extension; letter case ignored.
bool IsSeriesFileName(StringView file_name, StringView name, StringView extension);

}  // namespace detail

}  // namespace quor::log
