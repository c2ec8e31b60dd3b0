// Settings files: reading and writing the one-entry archive, the backup, the take-over of another
// storage's files and the named lock around all of it.
#include "desktop_settings/desktop_storage.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <streambuf>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "core/config/config.h"
#include "core/log/log.h"
#include "core/runtime/checked_file.h"
#include "core/runtime/filesystem.h"
#include "core/runtime/named_mutex.h"
#include "core/runtime/place_file.h"
#include "core/text/encoding.h"
#include "core/text/error_log.h"
#include "core/text/exception.h"
#include "core/values/date_time.h"
#include "core/zip/zip.h"
#include "core/zip/zip_reader.h"
#include "rpc/client/pool_name.h"

namespace quor::desktop::settings {

namespace {

constexpr std::int32_t kLevel = 3;  // the extended log level of the settings code
constexpr wchar_t kMainSuffix[] = L"_settings";
constexpr wchar_t kBackupSuffix[] = L"_settings.bac";
constexpr wchar_t kEntryName[] = L"data";
// The document is refused beyond this size, counted in inflated bytes before it is widened; the
// file itself may be a little larger (an archive whose entry is stored rather than deflated).
constexpr std::size_t kDataLimit = 16u << 20;
constexpr std::size_t kFileLimit = kDataLimit + (1u << 20);

void Reached(const FileCalls& calls, SaveStep step) {
  if (calls.reached) calls.reached(step);
}

std::wstring Wide(const std::string& native) { return FromUtf8(native); }

std::wstring ErrorText(int error) { return FromUtf8(std::generic_category().message(error)); }

[[noreturn]] void ThrowFileError(const std::wstring& what, const std::string& path, int error) {
  throw Exception(what + L" " + Wide(path) + L": " + ErrorText(error));
}

// The file name part of a native path.
std::string BaseName(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string Folder(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

class Descriptor {
 public:
  explicit Descriptor(int fd = -1) noexcept : fd_(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int Get() const noexcept { return fd_; }
  bool Valid() const noexcept { return fd_ >= 0; }

 private:
  int fd_;
};

Descriptor OpenFolder(const std::string& folder) {
  Descriptor fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.Valid()) ThrowFileError(L"Невозможно открыть каталог настроек", folder, errno);
  return fd;
}

// Removes what a save of an older version that was killed left behind: its temporary files
// "<target>.tmp-XXXXXX". Only called with the lock held, which every save of these names holds,
// so none of them is being written; a file linked or held by anyone stays.
void RemoveStaleTemporaries(int folder, const std::vector<std::string>& targets) {
  const int fd = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  DIR* listing = ::fdopendir(fd);
  if (!listing) {
    ::close(fd);
    return;
  }
  std::vector<std::string> stale;
  while (const dirent* entry = ::readdir(listing)) {
    const std::string_view name = entry->d_name;
    for (const std::string& target : targets) {
      const std::string prefix = target + ".tmp-";
      if (name.size() == prefix.size() + 6 && name.substr(0, prefix.size()) == prefix) {
        stale.emplace_back(name);
      }
    }
  }
  ::closedir(listing);
  for (const std::string& name : stale) RemoveUnheldFile(folder, name);
}

bool Exists(int folder, const std::string& name) {
  struct stat info {};
  return ::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
}

// Collects up to `limit` bytes; a write beyond them fails, which ends the inflating at once.
class CappedBuffer : public std::streambuf {
 public:
  explicit CappedBuffer(std::size_t limit) : limit_(limit) {}
  std::string& Text() noexcept { return text_; }
  bool Exceeded() const noexcept { return exceeded_; }

 protected:
  std::streamsize xsputn(const char* data, std::streamsize size) override {
    const std::size_t room = limit_ - text_.size();
    const std::size_t taken = std::min(room, static_cast<std::size_t>(size));
    text_.append(data, taken);
    if (taken < static_cast<std::size_t>(size)) exceeded_ = true;
    return static_cast<std::streamsize>(taken);
  }
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    const char byte = traits_type::to_char_type(c);
    return xsputn(&byte, 1) == 1 ? c : traits_type::eof();
  }

 private:
  std::size_t limit_;
  std::string text_;
  bool exceeded_ = false;
};

struct ExtractedData {
  std::optional<std::string> text;  // nothing: no archive with a "data" entry, or too large
  bool too_large = false;
};

// The document of an archive's "data" entry, at most kDataLimit bytes.
ExtractedData ExtractData(const std::string& archive) {
  try {
    std::istringstream in(archive);
    UnZip unzip;
    if (unzip.Open(in, kUnZipNamesCp866, 0) != kZipOk) return {};
    CappedBuffer buffer(kDataLimit);
    std::ostream out(&buffer);
    const int extracted = unzip.Extract(out, kEntryName);
    unzip.Close();
    if (buffer.Exceeded()) return {std::nullopt, true};
    if (extracted != kZipOk) return {};
    return {std::move(buffer.Text()), false};
  } catch (const std::exception&) {
    return {};
  }
}

std::string BuildArchive(const std::wstring& text) {
  const std::string utf8 = ToUtf8(text);
  log::Log(kLevel, L"[DesktopStorage] Save: Инициализируем архиватор");
  std::stringstream buffer(std::ios::in | std::ios::out | std::ios::binary);
  Zip zip;
  int result = zip.Open(buffer, Encoding::Cp866, 9, false);
  if (result == kZipOk) {
    log::Log(kLevel, L"[DesktopStorage] Save: Добавляем данные в архив");
    std::istringstream data(utf8);
    result = zip.Add(data, kEntryName, DateTime::Now());
  }
  log::Log(kLevel, L"[DesktopStorage] Save: Закрываем архив");
  const int closed = zip.Close();
  if (result == kZipOk) result = closed;
  if (result != kZipOk) {
    throw Exception(L"Не удалось заархивировать настройки, код " + std::to_wstring(result));
  }
  return std::move(buffer).str();
}

// A new private file for the target, through the one writer of files in a user's place: made
// inside the commit point, filled, synced, and named over the target at a commit that syncs
// the folder; gone again unless it was placed.
class TemporaryFile {
 public:
  TemporaryFile(const FileCalls& calls, const std::string& folder_path, const std::string& target)
      : calls_(calls), target_(target), file_(folder_path + "/" + target, Options(calls)) {
    if (const int error = file_.Open(); error != 0) {
      ThrowFileError(L"Невозможно создать временный файл рядом с", target, error);
    }
  }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;

  void Write(const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t written =
          calls_.write(file_.Descriptor(), bytes.data() + done, bytes.size() - done);
      if (written < 0 && errno == EINTR) continue;
      if (written <= 0)
        ThrowFileError(L"Невозможно записать файл", target_, written < 0 ? errno : EIO);
      done += static_cast<std::size_t>(written);
    }
  }
  void Sync() {
    if (const int error = file_.Sync(); error != 0) {
      ThrowFileError(L"Невозможно сбросить на диск файл", target_, error);
    }
  }
  // Names the file at the target: a commit of the run, none once a stop is ending it. The
  // folder's sync failing leaves it in place: a WARNING.
  void RenameOver(const std::string& folder_path) {
    if (const int error = file_.Commit(); error != 0) {
      ThrowFileError(L"Невозможно переименовать файл в", target_, error);
    }
    if (const int error = file_.FolderSyncError(); error != 0) {
      LogWarning(L"Невозможно сбросить на диск каталог " + Wide(folder_path) + L": " +
                 ErrorText(error));
    }
  }

 private:
  static PlaceOptions Options(const FileCalls& calls) {
    PlaceOptions options{.placing = Placing::kReplace, .mode = 0600};
    options.calls.fsync = calls.fsync;
    options.calls.renameat = calls.renameat;
    return options;
  }

  const FileCalls& calls_;
  std::string target_;
  PlaceFile file_;
};

// The body of Load, with the lock held.
void LoadLocked(const std::wstring& name, std::wstring& text, bool from_backup) {
  const std::wstring own_suffix = from_backup ? kBackupSuffix : kMainSuffix;
  const std::wstring other_suffix = from_backup ? kMainSuffix : kBackupSuffix;
  const std::string path = SettingsFilePath(name, own_suffix);
  const std::string file = BaseName(path);
  const Descriptor folder(::open(Folder(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder.Valid()) {
    // No data directory yet: nothing stored, like a missing file.
    if (errno != ENOENT)
      ThrowFileError(L"Невозможно открыть каталог настроек", Folder(path), errno);
    log::Log(kLevel, L"Не найден файл с настройками %1%", Wide(path));
    LogWarning(L"Невозможно открыть файл чтения: " + Wide(path));
    return;
  }

  if (!Exists(folder.Get(), file)) {
    log::Log(kLevel, L"Не найден файл с настройками %1%", Wide(path));
    const std::string import = ImportSettingsFilePath(own_suffix);
    if (!import.empty() && ::access(import.c_str(), F_OK) == 0) {
      log::Log(kLevel, L"Найден файл настроек %1%, переименовываем в %2%", Wide(import),
               Wide(path));
      MoveIntoPlace(import, path);
      const std::string other = SettingsFilePath(name, other_suffix);
      if (!Exists(folder.Get(), BaseName(other))) {
        const std::string other_import = ImportSettingsFilePath(other_suffix);
        if (!other_import.empty() && ::access(other_import.c_str(), F_OK) == 0) {
          log::Log(kLevel, L"Найден файл с настроек %1%, переименовываем в %2%", Wide(other_import),
                   Wide(other));
          MoveIntoPlace(other_import, other);
        }
      }
    }
  }

  log::Log(kLevel, L"Читаем настройки из файла: %1%", Wide(path));
  // Bounded on the size the descriptor states before a byte is read; a link is never followed.
  const WholeFile archive = ReadRegularFile(folder.Get(), file, kFileLimit, LastLink::Refuse);
  if (archive.too_large) {
    throw DamagedSettingsFile(L"Файл настроек больше " + std::to_wstring(kFileLimit) + L" байт: " +
                              Wide(path));
  }
  if (archive.status != OpenStatus::Opened) {
    LogWarning(L"Невозможно открыть файл чтения: " + Wide(path));
    return;
  }
  log::Log(kLevel, L"[DesktopStorage] Load: Инициализируем распаковщик архива");
  log::Log(kLevel, L"[DesktopStorage] Load: Распаковываем");
  const ExtractedData extracted = ExtractData(archive.bytes);
  log::Log(kLevel, L"[DesktopStorage] Load: Закрываем архив");
  if (extracted.too_large) {
    throw DamagedSettingsFile(L"Данные файла настроек больше " + std::to_wstring(kDataLimit) +
                              L" байт: " + Wide(path));
  }
  const std::optional<std::string>& data = extracted.text;
  if (!data) {
    // A damaged file counts as a failed read, so that the caller turns to the backup.
    throw DamagedSettingsFile(L"Файл настроек не является архивом с данными: " + Wide(path));
  }
  log::Log(kLevel, L"[DesktopStorage] Load: Архив закрыт. Декодируем содержимое.");
  text = FromUtf8(*data);
}

// The body of Save, with the lock held. Either both names keep what they held, or the main file
// holds the new archive; a failure throws after removing its temporary files. Once the main file
// is in place the save has succeeded: a backup that cannot be refreshed and a folder that cannot
// be synced are WARNING lines.
void SaveLocked(const FileCalls& calls, const std::wstring& name, const std::wstring& text,
                bool refresh_backup) {
  const std::string path = SettingsFilePath(name, kMainSuffix);
  const std::string backup_path = SettingsFilePath(name, kBackupSuffix);
  log::Log(kLevel, L"Сохраняем настройки в файл: %1%", Wide(path));
  const std::string folder_path = Folder(path);
  const Descriptor folder = OpenFolder(folder_path);
  const std::string main_file = BaseName(path);
  const std::string backup_file = BaseName(backup_path);
  RemoveStaleTemporaries(folder.Get(), {main_file, backup_file});

  log::Log(kLevel, L"Архивируем данные в файл: %1%", Wide(path));
  const std::string archive = BuildArchive(text);
  Reached(calls, SaveStep::kArchiveBuilt);

  log::Log(kLevel, L"Открываем файл: %1%", Wide(path));
  TemporaryFile main(calls, folder_path, main_file);
  main.Write(archive);
  Reached(calls, SaveStep::kMainTemporaryWritten);
  main.Sync();
  Reached(calls, SaveStep::kMainTemporarySynced);

  // The previous main file becomes the backup only when it is a whole archive with a document.
  std::unique_ptr<TemporaryFile> backup;
  if (refresh_backup) {
    const WholeFile previous =
        ReadRegularFile(folder.Get(), main_file, kFileLimit, LastLink::Refuse);
    if (previous.status == OpenStatus::Opened && ExtractData(previous.bytes).text) {
      backup = std::make_unique<TemporaryFile>(calls, folder_path, backup_file);
      backup->Write(previous.bytes);
      backup->Sync();
      Reached(calls, SaveStep::kBackupTemporarySynced);
    }
  }
  main.RenameOver(folder_path);
  Reached(calls, SaveStep::kMainRenamed);
  // The new document is in place, so the save has succeeded: the backup is refreshed only now,
  // and neither its rename nor the folder's sync can undo that.
  if (backup) {
    try {
      backup->RenameOver(folder_path);
      Reached(calls, SaveStep::kBackupRenamed);
    } catch (const std::exception& error) {
      LogWarning(L"Резервная копия настроек не обновлена: " + FromUtf8(error.what()));
    }
  }
  Reached(calls, SaveStep::kFolderSynced);
  log::Log(kLevel, L"[DesktopStorage] Save: Архив сохранен. Выходим.");
}

std::unique_ptr<NamedMutex> TakeLock(const std::wstring& name, const wchar_t* who) {
  const std::wstring mutex_name = SettingsMutexName(name);
  log::Log(kLevel, std::wstring(who) + L"Производим попытку захватить мютекс %1%", mutex_name);
  std::unique_ptr<NamedMutex> lock = NamedMutex::Create(mutex_name);
  log::Log(kLevel, std::wstring(who) + L"Мютекс %1% успешно захвачен", mutex_name);
  return lock;
}

void LogSaveFailure(const std::wstring& path, const std::exception& error) {
  LogError(L"Невозможно сохранить файл настроек " + path + L": " + FromUtf8(error.what()));
}

}  // namespace

std::string SettingsFilePath(const std::wstring& name, const std::wstring& suffix) {
  std::string folder = filesystem::GetDataDirectory();
  if (!folder.empty() && folder.back() != '/') folder += '/';
  return folder + ToUtf8(name + suffix);
}

std::wstring SettingsMutexName(const std::wstring& name) { return name + L"_settings_mtx_"; }

std::string ImportSettingsFilePath(const std::wstring& suffix) {
  const std::wstring other =
      Config::Instance().GetStringOrEmpty(L"Desktop.ImportSettings." + rpc::GetCurrentPoolName());
  // Another storage's name, never a path of its own.
  if (other.empty() || other.find(L'/') != std::wstring::npos) return std::string();
  return SettingsFilePath(other, suffix);
}

void DesktopStorage::Save(const std::wstring& text) {
  const std::unique_ptr<NamedMutex> lock = TakeLock(name_, L"[DesktopStorage] Save: ");
  Reached(calls_, SaveStep::kLocked);
  try {
    SaveLocked(calls_, name_, text, true);
  } catch (const std::exception& error) {
    LogSaveFailure(Wide(SettingsFilePath(name_, kMainSuffix)), error);
    throw;
  }
}

void DesktopStorage::Load(std::wstring& text, bool from_backup) {
  const std::unique_ptr<NamedMutex> lock = TakeLock(name_, L"[DesktopStorage] Load: ");
  LoadLocked(name_, text, from_backup);
}

void DesktopStorage::Update(const Merge& merge) {
  const std::unique_ptr<NamedMutex> lock = TakeLock(name_, L"[DesktopStorage] Save: ");
  const Reader read = [this](std::wstring& text, bool from_backup) {
    LoadLocked(name_, text, from_backup);
  };
  StorageWrite write = merge(read);
  if (!write.text) return;
  Reached(calls_, SaveStep::kLocked);
  try {
    SaveLocked(calls_, name_, *write.text, write.refresh_backup);
  } catch (const std::exception& error) {
    LogSaveFailure(Wide(SettingsFilePath(name_, kMainSuffix)), error);
    throw;
  }
}

FileCalls SystemFileCalls() noexcept { return FileCalls{&::write, &::fsync, &::renameat}; }

}  // namespace quor::desktop::settings
