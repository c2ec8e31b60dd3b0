// Where the installer puts its own files and the applications it installs.
//   Helper::AppDirectory(app, "/home/u", true)  == "/home/u/.Acme/Tool"   (log flavour)
//   Helper::AppDirectory(app, "/home/u", false) == "/home/u/Acme/Tool"
#pragma once

#include <optional>
#include <string>
#include <system_error>

#include "installer/startup/app_settings.h"

namespace quor::shared::setup::web {

namespace Helper {

// $HOME as a path; "/tmp" (after an ERROR line) when HOME is unset, empty when it is empty.
std::string HomePath();
// log_path (or the home directory) joined with ".tmp".
std::string WorkDirectory(const std::optional<std::wstring>& logPath);
// log_path, or the home directory.
std::string LogBaseDirectory(const std::optional<std::wstring>& logPath);
// True when the path exists or was created with its missing parents (private to the user).
bool EnsureDirectory(const std::string& path, std::error_code& error);
// The application's folder under the base; nothing when the base is empty.
std::optional<std::string> AppDirectory(const AppSettings& settings, const std::string& base,
                                        bool logFlavour);
std::optional<std::string> AppLogDirectory(const AppSettings& settings, const std::string& base);
std::optional<std::string> AppTmpDirectory(const AppSettings& settings, const std::string& base);

}  // namespace Helper

std::string ProductWord();        // "Kavro"
std::string ProductWordLower();   // "kavro"
std::wstring InstalledAppName();  // L"Kavro"
std::wstring InstalledAppFolderName(bool productOnly);
std::wstring UsrSharePrefix();    // L"/usr/share/"
std::wstring InstalledAppDataDirectory();

}  // namespace quor::shared::setup::web
