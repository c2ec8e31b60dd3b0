// The settings files of one storage name: a ZIP archive "<name>_settings" in the data directory
// with one Deflate entry "data" holding the UTF-8 document, its backup "<name>_settings.bac",
// and the per-user named lock "<name>_settings_mtx_" held for every call.
//   DesktopStorage storage(L"");          // "_settings" and "_settings.bac"
//   storage.Save(L"{\"a\":{}}");
//   std::wstring text;  storage.Load(text, false);
// A save never leaves a half-written file under either name: the new archive is written into a
// private temporary file beside the main file, synced and renamed over it; the backup is a copy
// of the previous main file made the same way, and only when that file was a whole archive.
#pragma once

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>

#include "core/text/exception.h"

namespace quor::desktop::settings {

// A settings file that is there but is no readable archive with a "data" entry.
class DamagedSettingsFile : public Exception {
 public:
  using Exception::Exception;
};

// What an update hands back to the storage: the text to store (nothing: leave the files alone)
// and whether the previous main file may become the backup.
struct StorageWrite {
  std::optional<std::wstring> text;
  bool refresh_backup = true;
};

class ILowLevelStorage {
 public:
  // Reads the main file (false) or the backup (true) into the text; a missing file leaves the
  // text as it was.
  using Reader = std::function<void(std::wstring& text, bool from_backup)>;
  using Merge = std::function<StorageWrite(const Reader& read)>;

  virtual ~ILowLevelStorage() = default;

  // Replaces the stored document.
  virtual void Save(const std::wstring& text) = 0;
  // Reads the document of the main file or of the backup. A missing file leaves the text as the
  // caller passed it; a file that is not a readable archive with a "data" entry throws.
  virtual void Load(std::wstring& text, bool from_backup) = 0;
  // Holds the lock across the merge's reads and the write of its result, so that no other
  // writer can slip in between.
  virtual void Update(const Merge& merge) = 0;
};

// The steps a save reaches (the backup's only when the previous main file is kept).
enum class SaveStep {
  kLocked,
  kArchiveBuilt,
  kMainTemporaryWritten,
  kMainTemporarySynced,
  kBackupTemporarySynced,
  kBackupRenamed,
  kMainRenamed,
  kFolderSynced,
};
using SaveStepHook = void (*)(SaveStep step);

// The system calls a storage's saves go through, and a hook told of every step a save reaches.
// A storage has the real calls and no hook unless it is given others (a test's full disk, failed
// rename, or process stopped at a step):
//   FileCalls calls = SystemFileCalls();  calls.fsync = &FailingSync;
//   DesktopStorage(L"", calls).Save(text);  // throws, both files as they were
struct FileCalls {
  ssize_t (*write)(int fd, const void* data, size_t size);
  int (*fsync)(int fd);
  int (*renameat)(int from_dir, const char* from, int to_dir, const char* to);
  SaveStepHook reached = nullptr;
};
// The real calls, without a hook.
FileCalls SystemFileCalls() noexcept;

class DesktopStorage final : public ILowLevelStorage {
 public:
  explicit DesktopStorage(std::wstring name, FileCalls calls = SystemFileCalls())
      : name_(std::move(name)), calls_(calls) {}

  void Save(const std::wstring& text) override;
  void Load(std::wstring& text, bool from_backup) override;
  void Update(const Merge& merge) override;

  const std::wstring& Name() const noexcept { return name_; }

 private:
  std::wstring name_;
  FileCalls calls_;
};

// The data directory joined with name + suffix, as native text.
std::string SettingsFilePath(const std::wstring& name, const std::wstring& suffix);
// name + "_settings_mtx_".
std::wstring SettingsMutexName(const std::wstring& name);
// The other storage named by "Desktop.ImportSettings.<pool name>" joined with the suffix, or
// empty text when none is configured.
std::string ImportSettingsFilePath(const std::wstring& suffix);

}  // namespace quor::desktop::settings
