// Log-file series: naming, opening, parts, midnight rotation and retention.
#include "core/log/log_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <limits>
#include <map>
#include <optional>
#include <vector>

#include "core/config/config.h"
#include "core/log/log_folder.h"
#include "core/log/log_level.h"
#include "core/log/log_line.h"
#include "core/log/log_record.h"
#include "core/runtime/fork_handler.h"
#include "core/runtime/named_mutex.h"
#include "core/runtime/quick_exit.h"
#include "core/text/compare.h"
#include "core/text/encoding.h"
#include "core/values/date.h"
#include "core/values/date_time.h"

namespace quor::log {

namespace {

namespace fs = std::filesystem;

constexpr wchar_t kRetentionParameter[] = L"Ядро.Логирование.ХранениеФайловыхЛогов";
constexpr wchar_t kPartSizeParameter[] = L"Ядро.Логирование.МаксимальныйРазмерЧастиФайловыхЛогов";
constexpr wchar_t kPartsPerDayParameter[] = L"Ядро.Логирование.ЧастейФайловыхЛоговВДень";
constexpr wchar_t kDataDirectoryParameter[] = L"Ядро.Сервер приложений.КаталогДанных";
constexpr wchar_t kLogFolder[] = L"logs";
constexpr wchar_t kErrorsBase[] = L"errors";
constexpr wchar_t kEventsBase[] = L"events";
constexpr wchar_t kFileSync[] = L"FileSync-";
constexpr char kDataDirectoryVariable[] = "QUOR_DATADIR";
constexpr wchar_t kLostLines[] = L"%1% log lines could not be written and were dropped: %2%";
constexpr char kTooManyWaiting[] = "too many lines were waiting";

constexpr int kDefaultRetention = 5;
constexpr int kDefaultPartSizeMiB = 100;
// A series keeps at most this many parts a day, whatever the configuration asks: a child that
// prints without end must not fill the disk with its day's parts.
constexpr int kMaxPartsPerDay = 10;

// Pending lines are written out when this many bytes have gathered, else by the flusher within
// its interval; a system call per line would cost several times the rest of a log call.
constexpr std::size_t kWriteThreshold = 64 * 1024;
// Lines that cannot be written wait up to this many bytes; later ones are counted and dropped.
constexpr std::size_t kPendingLimit = 1 << 20;
// After a failed attempt the next one waits this long, unless the caller asks for it.
constexpr std::int64_t kRetryNs = 1'000'000'000;

constexpr std::int64_t kMicrosPerDay = 86'400'000'000LL;
// "mt_" and the lock name must fit in one file name of 255 bytes.
constexpr std::size_t kLockNameLimit = 250;

std::int64_t SystemNowMicros() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return now.tv_sec * 1'000'000LL + now.tv_nsec / 1000;
}

std::atomic<detail::LogFileClock> g_clock{&SystemNowMicros};

std::int64_t CoarseMonotonicNs() noexcept {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
  return now.tv_sec * 1'000'000'000LL + now.tv_nsec;
}

std::int64_t FloorDiv(std::int64_t a, std::int64_t b) noexcept {
  return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}

// Day numbers here count days from 1970-01-01; the date library counts from the Julian day 0.
constexpr std::int64_t kUnixEpochDayNumber = DayNumberFromCivil(1970, 1, 1);

std::int64_t LocalOffsetMicros() noexcept {
  return static_cast<std::int64_t>(DateTime::LocalOffsetMinutes()) * 60'000'000LL;
}

// "YYYYMMDD" or "YYYY-MM-DD".
std::string DateText(std::int64_t day_number, bool dashed) {
  const YearMonthDay date =
      Date(static_cast<std::uint32_t>(day_number + kUnixEpochDayNumber)).ToYearMonthDay();
  char text[32];
  std::snprintf(text, sizeof text, dashed ? "%04d-%02d-%02d" : "%04d%02d%02d", date.year,
                date.month, date.day);
  return text;
}

// The day number of an 8-digit folder name that is a real date of the years 1400 to 9999.
bool ParseDayFolder(const std::string& name, std::int64_t& day_number) {
  if (name.size() != 8) return false;
  for (char c : name) {
    if (c < '0' || c > '9') return false;
  }
  const int year = std::stoi(name.substr(0, 4));
  const int month = std::stoi(name.substr(4, 2));
  const int day = std::stoi(name.substr(6, 2));
  if (year < 1400 || month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month)) {
    return false;
  }
  day_number = DayNumberFromCivil(year, month, day) - kUnixEpochDayNumber;
  return true;
}

std::string Narrow(const std::wstring& text) { return ToUtf8(text); }

int ReadIntParameter(const wchar_t* name, int default_value) {
  try {
    return Config::Instance().GetIntOr(name, default_value);
  } catch (...) {
    return default_value;
  }
}

std::wstring& ApplicationName() {
  static std::wstring* name = new std::wstring;
  return *name;
}

std::mutex& ApplicationNameMutex() {
  static std::mutex* mutex = new std::mutex;
  return *mutex;
}

// Also keeps forks clean: every series is written out and held across a fork, so that a child
// neither writes its parent's pending lines again nor inherits a series lock taken by a thread
// it does not have.
struct Registry final : ForkHandler {
  std::mutex mutex;
  std::map<std::wstring, std::weak_ptr<LogFileData>> series;
  std::vector<std::shared_ptr<LogFileData>> held;

  void BeforeFork() override {
    mutex.lock();
    for (auto& [key, weak] : series) {
      if (auto live = weak.lock()) held.push_back(std::move(live));
    }
    for (auto& live : held) {
      live->Mutex().lock();
      live->WriteOut();
    }
  }
  void AfterForkInParent() override { Release(); }
  void AfterForkInChild() override { Release(); }

 private:
  void Release() {
    for (auto& live : held) live->Mutex().unlock();
    // Dropping the last reference of a series must not happen under the registry mutex.
    std::vector<std::shared_ptr<LogFileData>> released;
    released.swap(held);
    mutex.unlock();
  }
};

Registry& TheRegistry() {
  static Registry* registry = new Registry;  // lives for the whole process
  return *registry;
}

bool IsDigits(StringView text) {
  if (text.empty()) return false;
  for (wchar_t c : text) {
    if (c < L'0' || c > L'9') return false;
  }
  return true;
}

// The part number of a file stem ending in "_" and three or more digits, else 0; nothing for a
// number beyond 64 bits, which no part of the series has (it would wrap into another's number).
std::optional<std::uint64_t> PartNumber(const std::wstring& stem) {
  const std::size_t underscore = stem.rfind(L'_');
  if (underscore == std::wstring::npos) return 0;
  const StringView digits(stem.data() + underscore + 1, stem.size() - underscore - 1);
  if (digits.size() < 3 || !IsDigits(digits)) return 0;
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t number = 0;
  for (wchar_t c : digits) {
    const auto digit = static_cast<std::uint64_t>(c - L'0');
    if (number > (kMax - digit) / 10) return std::nullopt;
    number = number * 10 + digit;
  }
  return number;
}

struct PartFile {
  std::uint64_t number;
  std::string name;
  std::uint64_t size;
};

// The series' own files directly inside an open folder; links are not files here.
std::vector<LogFolderEntry> SeriesFiles(int folder, const std::wstring& name,
                                        const std::wstring& extension) {
  std::vector<LogFolderEntry> files;
  for (LogFolderEntry& entry : ListLogFolder(folder)) {
    if (entry.regular_file && detail::IsSeriesFileName(FromUtf8(entry.name), name, extension)) {
      files.push_back(std::move(entry));
    }
  }
  return files;
}

std::unique_ptr<NamedMutex> TryFileSyncLock(const std::string& folder, const std::wstring& base) {
  try {
    return NamedMutex::TryCreate(detail::FileSyncLockName(folder, base), false, 0);
  } catch (...) {
    return nullptr;
  }
}

}  // namespace

namespace detail {

LogFileClock SetLogFileClock(LogFileClock clock) noexcept {
  return g_clock.exchange(clock ? clock : &SystemNowMicros);
}

std::int64_t LogFileNowMicros() noexcept { return g_clock.load(std::memory_order_relaxed)(); }

std::wstring FileSyncLockName(const std::string& folder, const std::wstring& base) {
  std::wstring elements;
  const std::wstring path = FromUtf8(folder);
  if (!path.empty() && (path[0] == L'/' || path[0] == L'\\')) elements = L"/";
  for (wchar_t c : path) {
    if (c != L'/' && c != L'\\') elements += c;
  }
  std::wstring name = elements + kFileSync + base;
  if (ToUtf8(name).size() <= kLockNameLimit) return name;
  name = Murmur3Hash128Text(elements) + kFileSync + base;
  if (ToUtf8(name).size() <= kLockNameLimit) return name;
  return Murmur3Hash128Text(elements + kFileSync + base);
}

bool IsSeriesFileName(StringView file_name, StringView name, StringView extension) {
  StringView rest = file_name;
  // The optional "YYYY-MM-DD_" prefix; tried both with and without, since a name may itself
  // look like a date.
  auto matches_after_prefix = [&](StringView tail) {
    if (tail.size() < name.size() + 1 + extension.size()) return false;
    if (!EqualsNoCase(StringView(tail.data(), name.size()), name.data(), name.size())) return false;
    tail = StringView(tail.data() + name.size(), tail.size() - name.size());
    const std::size_t dot = tail.size() - extension.size() - 1;
    if (tail[dot] != L'.') return false;
    const StringView ext(tail.data() + dot + 1, extension.size());
    if (!EqualsNoCase(ext, extension.data(), extension.size())) return false;
    const StringView middle(tail.data(), dot);
    if (middle.empty()) return true;
    return middle.size() >= 4 && middle[0] == L'_' &&
           IsDigits(StringView(middle.data() + 1, middle.size() - 1));
  };
  if (matches_after_prefix(rest)) return true;
  if (rest.size() < 11) return false;
  for (std::size_t i : {0, 1, 2, 3, 5, 6, 8, 9}) {
    if (rest[i] < L'0' || rest[i] > L'9') return false;
  }
  if (rest[4] != L'-' || rest[7] != L'-' || rest[10] != L'_') return false;
  return matches_after_prefix(StringView(rest.data() + 11, rest.size() - 11));
}

}  // namespace detail

void SetApplicationName(std::wstring name) {
  std::lock_guard lock(ApplicationNameMutex());
  ApplicationName() = std::move(name);
}

std::wstring GetApplicationName() {
  std::lock_guard lock(ApplicationNameMutex());
  return ApplicationName();
}

std::wstring GetLogDataDirectory() {
  std::wstring data;
  try {
    data = Config::Instance().GetStringOr(kDataDirectoryParameter, L"");
  } catch (...) {
  }
  if (data.empty()) {
    if (const char* variable = std::getenv(kDataDirectoryVariable)) data = FromUtf8(variable);
  }
  return data;
}

std::wstring GetLogDirectory() {
  std::wstring data = GetLogDataDirectory();
  if (data.empty()) return data;
  if (data.back() != L'/') data += L'/';
  return data + kLogFolder;
}

std::wstring GetErrorsLogName() {
  const std::wstring application = GetApplicationName();
  return application.empty() ? std::wstring(kErrorsBase) : application + L"-" + kErrorsBase;
}

std::wstring GetEventsLogName() {
  const std::wstring application = GetApplicationName();
  return application.empty() ? std::wstring(kEventsBase) : application + L"-" + kEventsBase;
}

int PartsPerDay() {
  const int parts = ReadIntParameter(kPartsPerDayParameter, kMaxPartsPerDay);
  return parts < 1 || parts > kMaxPartsPerDay ? kMaxPartsPerDay : parts;
}

LogFileData::LogFileData(const std::string& directory, std::wstring name, std::wstring extension,
                         bool split_into_parts, const std::string& base)
    : directory_(AbsoluteLogPath(directory)),
      base_(directory_),
      name_(std::move(name)),
      extension_(std::move(extension)),
      split_(split_into_parts) {
  const std::string from = AbsoluteLogPath(base);
  if (!from.empty() && directory_.size() > from.size() &&
      directory_.compare(0, from.size(), from) == 0 &&
      (from.back() == '/' || directory_[from.size()] == '/')) {
    base_ = from;
    std::string rest = directory_.substr(from.size());
    for (std::size_t at = 0; at < rest.size();) {
      const std::size_t slash = rest.find('/', at);
      const std::size_t end = slash == std::string::npos ? rest.size() : slash;
      if (end > at) levels_.push_back(rest.substr(at, end - at));
      at = end + 1;
    }
  }
}

LogFileData::~LogFileData() {
  WriteOut();
  CloseFile();
}

void LogFileData::Append(std::string_view lines) {
  // Once lines are lost, every later one is lost too until the loss has been written down, so
  // that the notice stands where the gap is. A single line is always taken.
  if (dropped_lines_ != 0 ||
      (!pending_.empty() && pending_.size() + lines.size() > kPendingLimit)) {
    dropped_lines_ += static_cast<std::uint64_t>(std::count(lines.begin(), lines.end(), '\n'));
    return;
  }
  pending_.append(lines.data(), lines.size());
}

void LogFileData::AfterWrite(bool urgent) noexcept {
  if (pending_.empty() && dropped_lines_ == 0) return;
  // Only a failing series reads the clock here: a log call must not pay for one more read.
  if (failing_) {
    if (CoarseMonotonicNs() >= retry_at_ns_) WriteOut();
    return;
  }
  // The first lines open the file at once, so that a log that cannot be written says so early.
  if (urgent || dropped_lines_ != 0 || pending_.size() >= kWriteThreshold || !file_.IsValid()) {
    WriteOut();
  }
}

void LogFileData::DropPending() noexcept {
  pending_.clear();
  mid_line_ = false;
}

void LogFileData::CloseFile() noexcept {
  file_.Close();
  current_path_.clear();
}

bool LogFileData::CurrentFileUsable() const {
  if (!file_.IsValid()) return false;
  if (detail::LogFileNowMicros() / 1'000'000 >= rotation_time_) return false;
  struct stat info {};
  // A removed file has no links left; the next write makes it anew.
  if (::fstat(file_.Get(), &info) != 0 || info.st_nlink == 0) return false;
  return !split_ || static_cast<std::uint64_t>(info.st_size) < part_limit_;
}

void LogFileData::DropPartialLine() noexcept {
  const std::size_t end = pending_.find('\n');
  pending_.erase(0, end == std::string::npos ? pending_.size() : end + 1);
  ++dropped_lines_;
  mid_line_ = false;
}

void LogFileData::WriteOut() noexcept {
  // Whatever the configuration store or the file system logs from in here would come back to
  // this series, whose mutex the caller holds: it is dropped instead.
  log::detail::ReentryScope guard;
  try {
    // A line begun in a file is ended in that file before the next one may be opened.
    if (file_.IsValid() && !mid_line_ && !CurrentFileUsable()) CloseFile();
    if (pending_.empty() && dropped_lines_ == 0) return;
    if (!file_.IsValid()) {
      if (mid_line_) DropPartialLine();  // its start is in a file this series no longer has
      OpenNextFile();
    }
    WritePending();
    // The lines that waited are out; the loss that followed them is written down after them.
    if (dropped_lines_ != 0) {
      AppendLossNotice();
      WritePending();
    }
    failing_ = false;
    failure_.clear();
  } catch (const LogPathError& e) {
    Fail(e.Path(), e.Reason());
  } catch (const std::exception& e) {
    Fail(directory_, e.what());
  } catch (...) {
    Fail(directory_, "unknown error");
  }
}

void LogFileData::AppendLossNotice() {
  const std::wstring text =
      Format(kLostLines, dropped_lines_, FromUtf8(failure_.empty() ? kTooManyWaiting : failure_));
  dropped_lines_ = 0;
  const LogRecordPtr notice = MakeNoticeRecord(kWarning, text);
  if (!notice) return;
  const std::size_t size = pending_.size();
  try {
    {
      StlContainerAllocator<std::string> out(pending_);
      FormatLineUtf8(out, notice.get());
    }
    pending_ += '\n';
  } catch (...) {
    pending_.resize(size);  // no line is left half written
    throw;
  }
}

void LogFileData::WritePending() {
  std::size_t written = 0;
  int error = 0;
  while (written < pending_.size()) {
    const ssize_t n =
        detail::LogWrite(file_.Get(), pending_.data() + written, pending_.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error = n < 0 ? errno : ENOSPC;
      break;
    }
    written += static_cast<std::size_t>(n);
  }
  if (written != 0) mid_line_ = pending_[written - 1] != '\n';
  pending_.erase(0, written);
  // Named by its folder: the series of one folder meet a full or failing disk together.
  if (!pending_.empty())
    throw LogPathError(current_path_.substr(0, current_path_.rfind('/')), error);
}

void LogFileData::Fail(const std::string& path, const std::string& reason) noexcept {
  // One line on standard error for each run of failures.
  if (!failing_) ReportLogFailure(path, reason);
  failing_ = true;
  retry_at_ns_ = CoarseMonotonicNs() + kRetryNs;
  try {
    failure_ = reason;
  } catch (...) {
  }
}

// The local day of the series' clock.
std::int64_t LocalToday() noexcept {
  return FloorDiv(detail::LogFileNowMicros() + LocalOffsetMicros(), kMicrosPerDay);
}

void LogFileData::NoteDirectoryMade() noexcept {
  std::lock_guard lock(mutex_);
  directory_made_day_ = LocalToday();
}

FileDescriptor LogFileData::OpenDirectory(bool& made) {
  made = false;
  struct stat info {};
  // A base folder removed since it was opened is looked up again.
  if (base_fd_.IsValid() && (::fstat(base_fd_.Get(), &info) != 0 || info.st_nlink == 0)) {
    base_fd_.Close();
  }
  if (!base_fd_.IsValid()) base_fd_ = OpenLogBase(base_);
  FileDescriptor folder(::fcntl(base_fd_.Get(), F_DUPFD_CLOEXEC, 0));
  if (!folder.IsValid()) throw LogPathError(base_, errno);
  std::string path = base_;
  for (const std::string& level : levels_) {
    folder = OpenLogFolder(folder.Get(), path, level, &made);
    path = JoinLogPath(path, level);
  }
  return folder;
}

void LogFileData::OpenNextFile() {
  const std::int64_t today = LocalToday();
  rotation_time_ = ((today + 1) * kMicrosPerDay - LocalOffsetMicros()) / 1'000'000;

  std::wstring file_name = name_;
  bool directory_made = false;
  FileDescriptor folder = OpenDirectory(directory_made);
  if (directory_made) directory_made_day_ = today;
  std::string folder_path = directory_;
  if (split_) {
    const int mib = ReadIntParameter(kPartSizeParameter, kDefaultPartSizeMiB);
    part_limit_ = part_size_ != 0 ? part_size_ : static_cast<std::uint64_t>(std::max(mib, 1)) << 20;
    // A directory made today by this process has no earlier day in it: no lock, no listing.
    if (retention_ != 0 && !IsLoggingOff() && directory_made_day_ != today) {
      DeleteOutdatedDays(folder.Get(), today);
    }
    const std::string day = DateText(today, false);
    bool day_made = false;
    folder = OpenLogFolder(folder.Get(), folder_path, day, &day_made);
    folder_path = JoinLogPath(folder_path, day);

    // A day folder made just now holds no part yet.
    std::vector<LogFolderEntry> files;
    if (!day_made) files = SeriesFiles(folder.Get(), name_, extension_);
    std::vector<PartFile> parts;
    for (LogFolderEntry& entry : files) {
      const std::wstring stem = FromUtf8(fs::path(entry.name).stem().string());
      const std::optional<std::uint64_t> number = PartNumber(stem);
      if (!number) continue;
      parts.push_back({*number, std::move(entry.name), entry.size});
    }
    std::sort(parts.begin(), parts.end(), [](const PartFile& a, const PartFile& b) {
      return a.number != b.number ? a.number < b.number : a.name < b.name;
    });
    std::uint64_t part = 0;
    bool fresh = true;
    if (!parts.empty()) {
      part = parts.back().number;
      // The last number there is has no next: its file grows on.
      if (parts.back().size >= part_limit_ && part < std::numeric_limits<std::uint64_t>::max()) {
        ++part;
      } else {
        fresh = false;
      }
    }
    if (part != 0) {
      wchar_t suffix[32];
      std::swprintf(suffix, 32, L"_%03llu", static_cast<unsigned long long>(part));
      file_name += suffix;
    }
    const std::size_t limit = static_cast<std::size_t>(PartsPerDay());
    const std::size_t count = parts.size() + (fresh ? 1 : 0);
    if (count > limit) {
      if (auto lock = TryFileSyncLock(folder_path, file_name)) {
        // The oldest go first; the parts this process wrote are kept.
        std::size_t deleted = 0;
        for (std::size_t i = 0; deleted < count - limit && i < parts.size(); ++i) {
          if (own_paths_.count(JoinLogPath(folder_path, parts[i].name)) != 0) continue;
          ::unlinkat(folder.Get(), parts[i].name.c_str(), 0);
          ++deleted;
        }
      }
    }
    file_name = FromUtf8(DateText(today, true)) + L"_" + file_name;
  }
  const std::string leaf = Narrow(file_name + L"." + extension_);
  FileDescriptor file = OpenLogFile(folder.Get(), folder_path, leaf);
  CloseFile();
  file_ = std::move(file);
  current_path_ = JoinLogPath(folder_path, leaf);
  own_paths_.insert(current_path_);
}

void LogFileData::DeleteOutdatedDays(int directory, std::int64_t today) {
  auto lock = TryFileSyncLock(directory_, name_);
  if (!lock) return;
  for (const LogFolderEntry& entry : ListLogFolder(directory)) {
    // A link named like a day is not a day folder: nothing is deleted through it.
    if (!entry.folder) continue;
    std::int64_t day = 0;
    if (!ParseDayFolder(entry.name, day)) continue;
    if (today - day < static_cast<std::int64_t>(retention_)) continue;
    const FileDescriptor old(
        ::openat(directory, entry.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!old.IsValid()) continue;
    for (const LogFolderEntry& file : SeriesFiles(old.Get(), name_, extension_)) {
      ::unlinkat(old.Get(), file.name.c_str(), 0);
    }
    ::unlinkat(directory, entry.name.c_str(), AT_REMOVEDIR);  // only an emptied folder goes
  }
}

std::shared_ptr<LogFileData> GetLogFileData(const std::string& directory, const std::wstring& name,
                                            const std::wstring& extension, bool split_into_parts,
                                            std::uint64_t retention_override,
                                            const std::string& base) {
  Registry& registry = TheRegistry();
  std::shared_ptr<LogFileData> series;
  {
    std::lock_guard lock(registry.mutex);
    const std::wstring key = FromUtf8(directory) + name + extension;
    auto it = registry.series.find(key);
    if (it != registry.series.end()) {
      series = it->second.lock();
      if (!series) registry.series.erase(it);
    }
    if (!series) {
      series = std::make_shared<LogFileData>(directory, name, extension, split_into_parts, base);
      registry.series[key] = series;
    }
  }
  std::uint64_t retention = retention_override;
  if (retention == 0) {
    const int days = ReadIntParameter(kRetentionParameter, kDefaultRetention);
    retention = days < 1 ? 0 : static_cast<std::uint64_t>(days);
  }
  std::lock_guard lock(series->Mutex());
  series->SetSplitIntoParts(split_into_parts);
  series->SetRetention(retention);
  return series;
}

void ForEachLogFileData(void (*f)(LogFileData& series)) {
  std::vector<std::shared_ptr<LogFileData>> live;
  {
    Registry& registry = TheRegistry();
    std::lock_guard lock(registry.mutex);
    for (auto& [key, weak] : registry.series) {
      if (auto series = weak.lock()) live.push_back(std::move(series));
    }
  }
  for (auto& series : live) {
    std::lock_guard lock(series->Mutex());
    f(*series);
  }
}

}  // namespace quor::log
