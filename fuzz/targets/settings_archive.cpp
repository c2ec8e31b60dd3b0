// The settings file as the proxy controller loads it at start: a ZIP archive with the document in
// its "data" entry, read by a section storage (which falls back to the backup, here absent).
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <system_error>

#include "core/config/config.h"
#include "desktop_settings/desktop_storage.h"
#include "desktop_settings/section_storage.h"
#include "fuzz/fuzz_support.h"

namespace quor::fuzz::settings_archive {

namespace {

constexpr wchar_t kName[] = L"fuzz";

void UseScratchDataDirectory() {
  static const bool done = [] {
    const std::string folder = ScratchFolder::Path().string();
    Config::Instance().Set(L"Ядро.Сервер приложений.КаталогДанных",
                           std::wstring(folder.begin(), folder.end()), ConfigLayer::Runtime);
    return true;
  }();
  (void)done;
}

}  // namespace

int TestOneInput(const std::uint8_t* data, std::size_t size) {
  UseScratchDataDirectory();
  using desktop::settings::DesktopStorage;
  const std::string path = desktop::settings::SettingsFilePath(kName, L"_settings");
  const std::string backup = desktop::settings::SettingsFilePath(kName, L"_settings.bac");
  std::error_code ignored;
  std::filesystem::remove(backup, ignored);
  WriteScratchFile(std::filesystem::path(path).filename().string(), Bytes(data, size));
  try {
    desktop::settings::SectionStorage section(kName, std::make_shared<DesktopStorage>(kName));
    (void)section.GetValue(L"proxy");
  } catch (const std::exception&) {
  }
  return 0;
}

}  // namespace quor::fuzz::settings_archive
