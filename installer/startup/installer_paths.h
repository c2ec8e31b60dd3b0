// Where the installer puts its own files and the applications it installs.
//   Helper::AppDirectory(app, "/home/u", true)  == "/home/u/.Acme/Tool"   (log flavour)
//   Helper::AppDirectory(app, "/home/u", false) == "/home/u/Acme/Tool"
#pragma once

#include <optional>
#include <string>
#include <system_error>

#include "core/runtime/quick_exit.h"
#include "installer/startup/app_settings.h"

namespace quor::shared::setup::web {

namespace Helper {

// Paths are bytes: a narrow path as wide text and back, every byte kept (bytes that are not UTF-8
// travel as the characters PathBytesToWide makes). Other text UTF-8 cannot carry (a lone
// surrogate) throws quor::EncodeException.
std::string ToNarrowPath(const std::wstring& text);
std::wstring FromNarrowPath(const std::string& path);
// A path as a log or a message shows it: U+FFFD for each byte that is not UTF-8.
std::wstring DisplayPath(const std::string& path);

// $HOME as a path. When HOME is unset or empty (after an ERROR line), the home folder that the
// user database gives the user; empty when it gives none. Never /tmp or the working folder.
std::string HomePath();
// The log base joined with ".tmp"; empty when the log base is.
std::string WorkDirectory(const std::optional<std::wstring>& logPath);
// log_path, or the home directory when log_path is not given or empty.
std::string LogBaseDirectory(const std::optional<std::wstring>& logPath);
// True when the path is a directory or was created with its missing parents; the levels it makes
// are private to the user (0700). A symbolic link or another kind of file at the path itself is
// not taken for the directory (false, with ELOOP or ENOTDIR). Made inside the held commit point
// (core/runtime/quick_exit.h): a call without one does not compile, and a refused one makes
// nothing (false, ECANCELED).
bool EnsureDirectory(const std::string& path, std::error_code& error, const CommitPoint& commit);
// The same for the installer's own home, work and log folders, made also while a stop holds the
// run's end: the stop still writes the run's log there. Its callers are listed in
// scripts/check-user-place; a folder of a user's place is made with EnsureDirectory.
bool EnsureOwnDirectory(const std::string& path, std::error_code& error);
// True for a folder (not a link to one) of this user's that nobody else may write to.
bool IsPrivateFolder(const std::string& path);
// The application's folder under the base; nothing when the base is empty.
std::optional<std::string> AppDirectory(const AppSettings& settings, const std::string& base,
                                        bool logFlavour);
std::optional<std::string> AppLogDirectory(const AppSettings& settings, const std::string& base);
std::optional<std::string> AppTmpDirectory(const AppSettings& settings, const std::string& base);

}  // namespace Helper

std::string ProductWord();        // "Kavro"
std::string InstallerVersion();   // the installer's own version, "26.5100.73"
std::string ProductWordLower();   // "kavro"
std::wstring InstalledAppName();  // L"Kavro"
std::wstring InstalledAppFolderName(bool productOnly);
// L"/usr/share/", the root of every installed application's shared data and updater files.
std::wstring UsrSharePrefix();
// Test support only: in-process tests point the prefix at a folder of their own (ending in "/"),
// so that none of them writes to the machine's /usr/share; an empty text restores it.
void SetUsrSharePrefixForTesting(std::wstring prefix);
std::wstring InstalledAppDataDirectory();

}  // namespace quor::shared::setup::web
