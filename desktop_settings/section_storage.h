// Settings sections: named tables merged into one settings document, whose top level maps
// section names to their tables beside the service record "FileData". One section storage per
// name and process, loaded once and written back on every change.
//   SectionStorage& section = GetMutedSectionStorage(L"OfflineWebInstaller");
//   section.SetValue(L"key", AnyValue(7));   // the file is rewritten before this returns
//   section.GetValue(L"key").GetInt() == 7
#pragma once

#include <atomic>
#include <memory>
#include <shared_mutex>
#include <string>

#include "core/text/opt_array.h"
#include "core/values/any_value.h"
#include "core/values/hash_table.h"
#include "desktop_settings/desktop_storage.h"

namespace quor::desktop::settings {

class SectionStorage {
 public:
  // Loads the section from the storage's document (the backup when the main file cannot be read).
  SectionStorage(std::wstring name, std::shared_ptr<ILowLevelStorage> storage);
  SectionStorage(const SectionStorage&) = delete;
  SectionStorage& operator=(const SectionStorage&) = delete;

  // A copy of the key's value; null when absent.
  AnyValue GetValue(StringView key) const;
  // Sets the key, writes the document when it changed and announces the key. Failures of the
  // write are thrown; the table keeps the new value.
  void SetValue(const std::wstring& key, AnyValue value);
  // Whether changes are also published as a server event (this system never does).
  void SetNotifyOnChange(bool on);
  // Merges the section into the stored document and writes it when something changed.
  void Save();

  const std::wstring& Name() const noexcept { return name_; }
  bool NotifiesOnChange() const noexcept { return notify_.load(); }

 private:
  void Load();
  void NotifyChanged(const OptArray<std::wstring>& keys);

  HashTable data_;
  std::atomic<bool> notify_{true};
  std::wstring name_;
  std::wstring change_event_;
  std::shared_ptr<ILowLevelStorage> storage_;
};

// The one lock of all sections of the process: shared for reads, exclusive for the rest.
std::shared_mutex& SettingsLock();

// The section storage of the name, made (and loaded) on the first call; the same object after.
// Its storage is the settings file of the current pool name.
SectionStorage& GetSectionStorage(const std::wstring& name);
// The same with change publication switched off.
SectionStorage& GetMutedSectionStorage(const std::wstring& name);

// The changed keys as the JSON array of the change event, in UTF-8: ["a",null]. The writer's
// protocol version is the given one, else that of the parameter
// "Ядро.Асинхронные сообщения.ВерсияПротоколаСериализации" (5 without it).
std::string SerializeChangedKeys(const OptArray<std::wstring>& keys);
std::string SerializeChangedKeys(const OptArray<std::wstring>& keys, int protocol_version);

}  // namespace quor::desktop::settings
