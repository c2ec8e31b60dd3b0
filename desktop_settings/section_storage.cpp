// Settings sections: loading a section from the document, merging it back, the "FileData"
// record, the change announcement and the process-wide registry.
#include "desktop_settings/section_storage.h"

#include <map>
#include <mutex>

#include "blcore/events/event_publish.h"
#include "blcore/events/local_events.h"
#include "core/log/log.h"
#include "core/text/encoding.h"
#include "core/text/error_log.h"
#include "core/text/uuid.h"
#include "core/values/date_time.h"
#include "core/config/config.h"
#include "data/serialization/json_object_writer.h"
#include "rpc/client/pool_name.h"

namespace quor::desktop::settings {

namespace {

constexpr std::int32_t kStorageLogLevel = 3;
// This record sits at the top level beside the sections, so no section may use its name.
constexpr wchar_t kFileData[] = L"FileData";
constexpr wchar_t kCommonSettings[] = L"CommonSettings";
constexpr wchar_t kProtocolVersionParameter[] =
    L"Ядро.Асинхронные сообщения.ВерсияПротоколаСериализации";
constexpr int kDefaultProtocolVersion = 5;

// A missing record and one that is not an object both give an empty table, so UpdateFileData
// starts a fresh record in either case.
HashTable FileDataOf(const HashTable& file) {
  const AnyValue* record = file.TryGet(kFileData);
  if (record && record->Type() == AnyValue::ValueType::Object) return record->GetObject();
  return HashTable();
}

void LogFileData(const HashTable& file) {
  log::Log(kStorageLogLevel, L"Служебные данные файла настроек: %1%", FileDataOf(file).ToString());
}

// Stamps "changed" on each write, but "created" and "guid" only when "created" is absent. The time
// is taken once, so in a new record "created" and "changed" are equal.
void UpdateFileData(HashTable& file) {
  HashTable record = FileDataOf(file);
  const std::wstring now = DateTime::Now().ToString(L"%Y-%m-%dT%H:%M:%S");
  record.Set(L"changed", AnyValue(now));
  if (!record.TryGet(L"created")) {
    record.Set(L"created", AnyValue(now));
    record.Set(L"guid", AnyValue(ToWString(GenerateUuid())));
    log::Log(kStorageLogLevel, L"Новая запись о создании файла: %1%", record.ToString());
  }
  file.Set(kFileData, AnyValue(std::move(record)));
}

// The document of a text; empty text gives an empty document. Throws for text that is no JSON
// object.
HashTable ParseDocument(const std::wstring& text) {
  HashTable file;
  if (!text.empty()) file.FromString(text);
  return file;
}

}  // namespace

// The mutex is not recursive: a method that holds it must release it before calling another that
// takes it. Load and Save hold it during file access, so reads of any section wait for them.
std::shared_mutex& SettingsLock() {
  static std::shared_mutex lock;
  return lock;
}

// The event name is built from name_, not from the moved-from parameter. This relies on name_
// being declared before change_event_ in the class. For "OfflineWebInstaller" it is
// "OfflineWebInstaller_settings.change".
SectionStorage::SectionStorage(std::wstring name, std::shared_ptr<ILowLevelStorage> storage)
    : name_(std::move(name)),
      change_event_(name_ + L"_settings.change"),
      storage_(std::move(storage)) {
  Load();
}

AnyValue SectionStorage::GetValue(StringView key) const {
  std::shared_lock lock(SettingsLock());
  // The pointer leads into the table and is good only under the lock, hence the copy returned.
  const AnyValue* value = data_.TryGet(key);
  return value ? *value : AnyValue();
}

// The lock covers just the table update, because Save takes the same mutex again. If Save throws,
// the key is not announced. Setting an equal value writes nothing but is still announced.
void SectionStorage::SetValue(const std::wstring& key, AnyValue value) {
  {
    std::unique_lock lock(SettingsLock());
    data_.Set(std::wstring(key), std::move(value));
  }
  Save();
  // Runs without the lock, so a subscriber may call GetValue from its handler.
  NotifyChanged(OptArray<std::wstring>{key});
}

void SectionStorage::SetNotifyOnChange(bool on) {
  log::Log(kStorageLogLevel, L"Оповещение об изменении настроек для %1%%2%", name_,
           on ? L" включено" : L" отключено");
  notify_.store(on);
}

void SectionStorage::Load() {
  bool from_backup = false;
  // The counter takes the values 3 and 2, which makes two passes: the main file, then the backup.
  // If both fail, the section stays empty and no std::exception leaves the constructor.
  for (int attempts = 3; attempts > 1; --attempts) {
    log::Log(kStorageLogLevel, L"Загружаем настройки из файла");
    try {
      std::unique_lock lock(SettingsLock());
      std::wstring text;
      storage_->Load(text, from_backup);
      log::Log(kStorageLogLevel, L"Применяем настройки из файла");
      // An empty text counts as a successful load of nothing, so the backup is not tried.
      if (text.empty()) return;
      HashTable file = ParseDocument(text);
      LogFileData(file);
      // The entry is removed from the stored document too. If this write throws, the pass ends
      // before data_ is set.
      if (file.TryGet(kCommonSettings)) {
        file.Erase(kCommonSettings);
        storage_->Save(file.ToString());
      }
      const AnyValue* section = file.TryGet(name_);
      if (section && section->Type() == AnyValue::ValueType::Object) {
        data_ = section->GetObject();
        log::Log(kStorageLogLevel, L"Настройки обновлены");
      }
      return;
    } catch (const std::exception&) {
      LogWarning(from_backup
                     ? L"Не удалось загрузить настройки. Используем настройки по умолчанию"
                     : L"Не удалось загрузить настройки. Пробуем загрузить настройки из резервной "
                       L"копии.");
      from_backup = true;
    }
  }
}

// Reads the document again and replaces only this section's entry, so what others wrote to their
// sections since the load survives. With sections A and B stored, saving B carries A over as just
// read.
void SectionStorage::Save() {
  log::Log(kStorageLogLevel, L"[SectionStorage] Save: Производим попытку захватить мютекс");
  // Exclusive although data_ is only read: two sections of this process must not interleave their
  // read, merge and write.
  std::unique_lock lock(SettingsLock());
  log::Log(kStorageLogLevel, L"Сброс настроек на диск");
  storage_->Update([this](const ILowLevelStorage::Reader& read) {
    HashTable file;
    bool main_unreadable = false;
    try {
      std::wstring text;
      read(text, false);
      file = ParseDocument(text);
    } catch (const DamagedSettingsFile&) {
      // Only these two exceptions mark the main file as damaged. Any other one leaves the
      // callback, so a file that merely could not be read just now is not replaced.
      main_unreadable = true;
    } catch (const HashTableBadStringException&) {
      main_unreadable = true;
    }
    if (main_unreadable) {
      LogWarning(L"[SectionStorage::Save] Failed to read settings. Set to empty");
      // The backup's document keeps the other sections; a broken backup gives way to nothing.
      try {
        std::wstring text;
        read(text, true);
        file = ParseDocument(text);
      } catch (const std::exception&) {
        file = HashTable();
      }
    }
    LogFileData(file);
    // Taken before the section is merged in, so the comparison below shows whether the merge
    // changed anything.
    const HashTable before = file;
    file.Set(std::wstring(name_), AnyValue(data_));
    StorageWrite write;
    // A broken main file is replaced even when the merged document equals the backup's.
    if (!main_unreadable && file == before) {
      log::Log(kStorageLogLevel, L"Настройки не изменились - не пишем на диск");
      return write;
    }
    // Must follow the comparison: the new "changed" time would make every document differ and each
    // save a write.
    UpdateFileData(file);
    write.text = file.ToString();
    // No refresh is asked for when the main file was damaged, since the backup was then the only
    // possible source.
    write.refresh_backup = !main_unreadable;
    return write;
  });
  log::Log(kStorageLogLevel, L"Сброс настроек на диск завершён");
}

// Subscribers inside the process are told every time; only the server event depends on notify_.
// Setting L"key" sends the payload ["key"].
void SectionStorage::NotifyChanged(const OptArray<std::wstring>& keys) {
  if (keys.empty()) return;
  const std::string payload = SerializeChangedKeys(keys);
  event::CallLocalSubscribers(change_event_, payload, false, false);
  // Every accessor the installer uses switches publication off first.
  if (notify_.load()) {
    event::Publish(change_event_, payload, event::Visibility::ClientAndServer,
                   event::PublishPolicy::Immediate, event::Delivery::Global, event::AggregationKey{},
                   boost::none);
  }
}

std::string SerializeChangedKeys(const OptArray<std::wstring>& keys) {
  return SerializeChangedKeys(
      keys, Config::Instance().GetIntOr(kProtocolVersionParameter, kDefaultProtocolVersion));
}

// The writer lives in an inner scope, so it is finished with `text` before the conversion. An
// empty optional becomes null, and no keys at all give an empty array.
std::string SerializeChangedKeys(const OptArray<std::wstring>& keys, int protocol_version) {
  std::wstring text;
  StlContainerAllocator<std::wstring> window(text);
  {
    rpc::AllocatorJsonObjectWriter writer(window);
    writer.SetProtocolVersion(protocol_version);
    writer.BeginArray();
    for (const std::optional<std::wstring>& key : keys) {
      if (key) {
        writer.WriteString(*key);
      } else {
        writer.WriteNull();
      }
    }
    writer.EndArray();
  }
  return ToUtf8(text);
}

SectionStorage& GetSectionStorage(const std::wstring& name) {
  static std::shared_mutex registry_lock;
  static std::map<std::wstring, std::shared_ptr<SectionStorage>> registry;
  // Held exclusively even for the lookup and during the load, so two first calls cannot make two
  // storages for one name. If construction throws, nothing is registered and the next call tries
  // again.
  std::unique_lock lock(registry_lock);
  const auto found = registry.find(name);
  if (found != registry.end()) return *found->second;
  auto storage = std::make_shared<DesktopStorage>(rpc::GetCurrentPoolName());
  auto section = std::make_shared<SectionStorage>(name, std::move(storage));
  // Taken before the pointer moves into the registry. Entries are never erased, so the reference
  // stays valid while the registry exists.
  SectionStorage& result = *section;
  registry.emplace(name, std::move(section));
  return result;
}

// The section object is shared, so this mutes it for all its users, and a later GetSectionStorage
// does not turn publication on again.
SectionStorage& GetMutedSectionStorage(const std::wstring& name) {
  SectionStorage& section = GetSectionStorage(name);
  section.SetNotifyOnChange(false);
  return section;
}

}  // namespace quor::desktop::settings
