// Log-file series: where the files of a series lie and how they are named (a folder per day,
// numbered parts), when the next file is opened, and the deletion of outdated files under an
// inter-process lock.
//   <data>/logs/20261213/2026-12-13_web-events.log, then ..._web-events_001.log, ...
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "core/text/string_view.h"

namespace quor::log {

// The process-wide application name that prefixes the default file names ("web").
void SetApplicationName(std::wstring name);
std::wstring GetApplicationName();
// The data directory followed by "logs".
std::wstring GetLogDirectory();
// "errors" and "events", prefixed with the application name and "-" when it is set.
std::wstring GetErrorsLogName();
std::wstring GetEventsLogName();
// "Ядро.Логирование.ЧастейФайловыхЛоговВДень"; 20 when unset or below 1.
int PartsPerDay();

// One series of log files, shared by every file sink with the same directory, name and
// extension. Every operation but the constructor runs with Mutex() held by the caller.
class LogFileData {
 public:
  LogFileData(const std::string& directory, std::wstring name, std::wstring extension,
              bool split_into_parts);
  ~LogFileData();
  LogFileData(const LogFileData&) = delete;
  LogFileData& operator=(const LogFileData&) = delete;

  std::mutex& Mutex() noexcept { return mutex_; }

  // Adds complete lines (UTF-8, each ended by a line feed) to the pending bytes.
  void Append(std::string_view lines);
  // Writes the pending bytes out when they are due: at once when urgent, else when enough
  // have gathered, when they have waited a short while, or when midnight has passed.
  void AfterWrite(bool urgent) noexcept;
  // Writes the pending bytes into the current file, opening the next file first when the
  // current one is full, gone, bad or of a past day. Failures lose these bytes, never throw.
  void WriteOut() noexcept;
  // Drops the pending bytes (a forked child must not write its parent's lines again).
  void DropPending() noexcept { pending_.clear(); }

  void SetSplitIntoParts(bool split) noexcept { split_ = split; }
  void SetRetention(std::uint64_t days) noexcept { retention_ = days; }
  std::uint64_t Retention() const noexcept { return retention_; }
  // The path of the open file; empty when none is open.
  const std::string& CurrentPath() const noexcept { return current_path_; }
  const std::string& Directory() const noexcept { return directory_; }

 private:
  void OpenNextFile();
  void CloseFile() noexcept;
  bool CurrentFileUsable() const;
  void DeleteOutdatedDays(std::int64_t today);

  std::string directory_;
  std::wstring name_;
  std::wstring extension_;
  std::uint64_t retention_ = 5;
  bool split_ = true;
  std::mutex mutex_;
  std::string pending_;
  std::int64_t pending_since_ns_ = 0;
  int fd_ = -1;
  std::string current_path_;
  std::int64_t rotation_time_ = 0;  // Unix seconds of the next local midnight
  std::uint64_t part_limit_ = 100ull << 20;
};

// The shared series for the key, made when no live one exists; the split flag and the
// retention (the override when not 0, else the configured days) are set on it.
std::shared_ptr<LogFileData> GetLogFileData(const std::string& directory, const std::wstring& name,
                                            const std::wstring& extension, bool split_into_parts,
                                            std::uint64_t retention_override);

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

// Appends text as UTF-8, '?' for what UTF-8 cannot carry (surrogates, values over U+10FFFF).
void AppendUtf8(std::string& out, const wchar_t* text, std::size_t count);

}  // namespace detail

}  // namespace quor::log
