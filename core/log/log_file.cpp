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
#include <map>
#include <vector>

#include "core/config/config.h"
#include "core/runtime/filesystem.h"
#include "core/runtime/fork_handler.h"
#include "core/log/log_level.h"
#include "core/runtime/named_mutex.h"
#include "core/runtime/quick_exit.h"
#include "core/text/compare.h"
#include "core/text/encoding.h"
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

constexpr int kDefaultRetention = 5;
constexpr int kDefaultPartSizeMiB = 100;
constexpr int kDefaultPartsPerDay = 20;

// Pending lines are written out when this many bytes have gathered or the oldest has waited
// this long; a system call per line would cost several times the rest of a log call.
constexpr std::size_t kWriteThreshold = 64 * 1024;
constexpr std::int64_t kMaxPendingNs = 100'000'000;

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

// Civil date of a day number counted from 1970-01-01 (proleptic Gregorian), and back.
struct CivilDate {
  std::int64_t year;
  unsigned month;
  unsigned day;
};

CivilDate CivilFromDays(std::int64_t z) noexcept {
  z += 719468;
  const std::int64_t era = FloorDiv(z, 146097);
  const std::int64_t doe = z - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const unsigned day = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
  const unsigned month = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
  return {yoe + era * 400 + (month <= 2), month, day};
}

std::int64_t DaysFromCivil(std::int64_t year, unsigned month, unsigned day) noexcept {
  year -= month <= 2;
  const std::int64_t era = FloorDiv(year, 400);
  const std::int64_t yoe = year - era * 400;
  const std::int64_t doy = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

std::int64_t LocalOffsetMicros() noexcept {
  return static_cast<std::int64_t>(DateTime::LocalOffsetMinutes()) * 60'000'000LL;
}

// "YYYYMMDD" or "YYYY-MM-DD".
std::string DateText(std::int64_t day_number, bool dashed) {
  const CivilDate date = CivilFromDays(day_number);
  char text[32];
  std::snprintf(text, sizeof text, dashed ? "%04lld-%02u-%02u" : "%04lld%02u%02u",
                static_cast<long long>(date.year), date.month, date.day);
  return text;
}

// The day number of an 8-digit folder name that is a real date of the years 1400 to 9999.
bool ParseDayFolder(const std::string& name, std::int64_t& day_number) {
  if (name.size() != 8) return false;
  for (char c : name) {
    if (c < '0' || c > '9') return false;
  }
  const int year = std::stoi(name.substr(0, 4));
  const unsigned month = static_cast<unsigned>(std::stoi(name.substr(4, 2)));
  const unsigned day = static_cast<unsigned>(std::stoi(name.substr(6, 2)));
  if (year < 1400 || month < 1 || month > 12 || day < 1 || day > 31) return false;
  day_number = DaysFromCivil(year, month, day);
  const CivilDate check = CivilFromDays(day_number);
  return check.month == month && check.day == day;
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

// The part number of a file stem ending in "_" and three or more digits, else 0.
std::uint64_t PartNumber(const std::wstring& stem) {
  const std::size_t underscore = stem.rfind(L'_');
  if (underscore == std::wstring::npos) return 0;
  const StringView digits(stem.data() + underscore + 1, stem.size() - underscore - 1);
  if (digits.size() < 3 || !IsDigits(digits)) return 0;
  std::uint64_t number = 0;
  for (wchar_t c : digits) number = number * 10 + static_cast<std::uint64_t>(c - L'0');
  return number;
}

struct PartFile {
  std::uint64_t number;
  fs::path path;
};

// The series' own files directly inside a folder (symbolic links followed, as a walk would).
std::vector<fs::path> SeriesFiles(const fs::path& folder, const std::wstring& name,
                                  const std::wstring& extension) {
  std::vector<fs::path> files;
  std::error_code error;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    std::error_code status_error;
    if (!it->is_regular_file(status_error)) continue;
    const std::wstring file_name = FromUtf8(it->path().filename().string());
    if (detail::IsSeriesFileName(file_name, name, extension)) files.push_back(it->path());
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

void AppendUtf8(std::string& out, const wchar_t* text, std::size_t count) {
  const std::size_t old_size = out.size();
  out.resize(old_size + count * 4);
  char* p = out.data() + old_size;
  for (std::size_t i = 0; i < count; ++i) {
    const auto c = static_cast<std::uint32_t>(text[i]);
    if (c < 0x80) {
      *p++ = static_cast<char>(c);
    } else if (c < 0x800) {
      *p++ = static_cast<char>(0xC0 | (c >> 6));
      *p++ = static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      if (c >= 0xD800 && c <= 0xDFFF) {
        *p++ = '?';
        continue;
      }
      *p++ = static_cast<char>(0xE0 | (c >> 12));
      *p++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      *p++ = static_cast<char>(0x80 | (c & 0x3F));
    } else if (c <= 0x10FFFF) {
      *p++ = static_cast<char>(0xF0 | (c >> 18));
      *p++ = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      *p++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      *p++ = static_cast<char>(0x80 | (c & 0x3F));
    } else {
      *p++ = '?';
    }
  }
  out.resize(static_cast<std::size_t>(p - out.data()));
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

std::wstring GetLogDirectory() {
  std::wstring data;
  try {
    data = Config::Instance().GetStringOr(kDataDirectoryParameter, L"");
  } catch (...) {
  }
  if (data.empty()) data = FromUtf8(filesystem::GetDataDirectory());
  if (!data.empty() && data.back() != L'/') data += L'/';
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
  const int parts = ReadIntParameter(kPartsPerDayParameter, kDefaultPartsPerDay);
  return parts < 1 ? kDefaultPartsPerDay : parts;
}

LogFileData::LogFileData(const std::string& directory, std::wstring name, std::wstring extension,
                         bool split_into_parts)
    : directory_(directory),
      name_(std::move(name)),
      extension_(std::move(extension)),
      split_(split_into_parts) {
  if (!directory_.empty() && directory_[0] != '/') {
    std::string program = Narrow(filesystem::GetProgramDirectory());
    if (!program.empty() && program.back() != '/') program += '/';
    directory_ = program + directory_;
  }
}

LogFileData::~LogFileData() {
  WriteOut();
  CloseFile();
}

void LogFileData::Append(std::string_view lines) {
  if (pending_.empty()) pending_since_ns_ = CoarseMonotonicNs();
  pending_.append(lines.data(), lines.size());
}

void LogFileData::AfterWrite(bool urgent) noexcept {
  if (pending_.empty()) return;
  if (urgent || pending_.size() >= kWriteThreshold ||
      CoarseMonotonicNs() - pending_since_ns_ >= kMaxPendingNs ||
      detail::LogFileNowMicros() / 1'000'000 >= rotation_time_) {
    WriteOut();
  }
}

void LogFileData::CloseFile() noexcept {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  current_path_.clear();
}

bool LogFileData::CurrentFileUsable() const {
  if (fd_ < 0) return false;
  if (detail::LogFileNowMicros() / 1'000'000 >= rotation_time_) return false;
  struct stat info {};
  if (::stat(current_path_.c_str(), &info) != 0) return false;
  return !split_ || static_cast<std::uint64_t>(info.st_size) < part_limit_;
}

void LogFileData::WriteOut() noexcept {
  // Whatever the configuration store or the file system logs from in here would come back to
  // this series, whose mutex the caller holds: it is dropped instead.
  log::detail::ReentryScope guard;
  try {
    if (fd_ >= 0 && !CurrentFileUsable()) CloseFile();
    if (pending_.empty()) return;
    if (fd_ < 0) OpenNextFile();
    std::size_t written = 0;
    while (written < pending_.size()) {
      const ssize_t n = ::write(fd_, pending_.data() + written, pending_.size() - written);
      if (n < 0) {
        if (errno == EINTR) continue;
        // A stream gone bad is replaced by the next file on the next write.
        CloseFile();
        break;
      }
      written += static_cast<std::size_t>(n);
    }
  } catch (...) {
  }
  pending_.clear();
}

void LogFileData::OpenNextFile() {
  const std::int64_t local_now = detail::LogFileNowMicros() + LocalOffsetMicros();
  const std::int64_t today = FloorDiv(local_now, kMicrosPerDay);
  rotation_time_ = ((today + 1) * kMicrosPerDay - LocalOffsetMicros()) / 1'000'000;

  std::wstring file_name = name_;
  fs::path folder = fs::path(directory_);
  if (split_) {
    const int mib = ReadIntParameter(kPartSizeParameter, kDefaultPartSizeMiB);
    part_limit_ = static_cast<std::uint64_t>(std::max(mib, 1)) << 20;
    folder /= DateText(today, false);
    if (retention_ != 0 && !IsLoggingOff()) DeleteOutdatedDays(today);

    std::vector<PartFile> parts;
    for (fs::path& path : SeriesFiles(folder, name_, extension_)) {
      parts.push_back({PartNumber(FromUtf8(path.stem().string())), std::move(path)});
    }
    std::sort(parts.begin(), parts.end(), [](const PartFile& a, const PartFile& b) {
      return a.number != b.number ? a.number < b.number : a.path < b.path;
    });
    std::uint64_t part = 0;
    bool fresh = true;
    if (!parts.empty()) {
      std::error_code error;
      const std::uintmax_t size = fs::file_size(parts.back().path, error);
      part = parts.back().number;
      if (!error && size >= part_limit_) {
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
      if (auto lock = TryFileSyncLock(folder.string(), file_name)) {
        for (std::size_t i = 0; i < count - limit && i < parts.size(); ++i) {
          std::error_code ignored;
          fs::remove(parts[i].path, ignored);
        }
      }
    }
    file_name = FromUtf8(DateText(today, true)) + L"_" + file_name;
  }
  const fs::path path = folder / Narrow(file_name + L"." + extension_);
  std::error_code ignored;
  fs::create_directories(folder, ignored);
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
  if (fd < 0) throw std::system_error(errno, std::generic_category());
  CloseFile();
  fd_ = fd;
  current_path_ = path.string();
}

void LogFileData::DeleteOutdatedDays(std::int64_t today) {
  auto lock = TryFileSyncLock(directory_, name_);
  if (!lock) return;
  std::error_code error;
  for (fs::directory_iterator it(directory_, error), end; !error && it != end;
       it.increment(error)) {
    std::error_code status_error;
    if (!it->is_directory(status_error)) continue;
    std::int64_t day = 0;
    if (!ParseDayFolder(it->path().filename().string(), day)) continue;
    if (today - day < static_cast<std::int64_t>(retention_)) continue;
    for (const fs::path& file : SeriesFiles(it->path(), name_, extension_)) {
      std::error_code ignored;
      fs::remove(file, ignored);
    }
    std::error_code ignored;
    fs::remove(it->path(), ignored);  // only an emptied folder goes
  }
}

std::shared_ptr<LogFileData> GetLogFileData(const std::string& directory, const std::wstring& name,
                                            const std::wstring& extension, bool split_into_parts,
                                            std::uint64_t retention_override) {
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
      series = std::make_shared<LogFileData>(directory, name, extension, split_into_parts);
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
