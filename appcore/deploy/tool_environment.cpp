// The clean environment of package tools, the lookup of their files and their start lines.
#include "appcore/deploy/tool_environment.h"

#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <stdexcept>

#include "appcore/framework/generic_log.h"
#include "core/config/mask_secrets.h"
#include "core/runtime/process_info.h"
#include "core/text/encoding.h"

namespace quor::remotehelper::deployers {

namespace {

using appcore::generic::logging::GenericLogLevel;
using appcore::generic::logging::LogFormatted;

constexpr char kEnvironmentScope[] = "MakeChildEnvironment";

// The installer's locale reaches the tool, so that its messages are in the user's language.
bool IsLocaleVariable(std::wstring_view name) {
  return name == L"LANG" || name == L"LANGUAGE" || name.starts_with(L"LC_");
}

// Names a package parameter must not set: the fixed PATH and HOME, what steers the dynamic
// loader or iconv into loading other code, dpkg's own settings (DPKG_ADMINDIR and the like),
// and what is no variable name at all: a name holding "=" would smuggle in a second entry of
// another name, a NUL would cut the entry short.
bool IsRefusedName(std::wstring_view name) {
  return name.empty() || name.find_first_of(std::wstring_view(L"=\0", 2)) != name.npos ||
         name == L"PATH" || name == L"HOME" || name == L"GCONV_PATH" || name.starts_with(L"LD_") ||
         name.starts_with(L"DPKG_");
}

bool IsExecutableFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

std::vector<std::wstring> SearchFolders(const std::vector<std::wstring>& given) {
  std::vector<std::wstring> folders = given;
  if (!folders.empty()) return folders;
  const std::wstring_view path = kToolSearchPath;
  for (std::size_t begin = 0;;) {
    const std::size_t end = path.find(L':', begin);
    folders.emplace_back(path.substr(begin, end - begin));
    if (end == path.npos) return folders;
    begin = end + 1;
  }
}

}  // namespace

namespace detail {

std::vector<std::wstring> BuildChildEnvironment(const std::vector<std::wstring>& inherited,
                                                const std::wstring& home,
                                                const PackageParameters& parameters) {
  // Ordered by code point, which is the order of the child's environment.
  std::map<std::wstring, std::wstring> variables;
  for (const std::wstring& entry : inherited) {
    const std::size_t equals = entry.find(L'=');
    std::wstring name = entry.substr(0, equals);
    if (!IsLocaleVariable(name)) continue;
    variables[std::move(name)] = equals == entry.npos ? std::wstring() : entry.substr(equals + 1);
  }
  variables[L"PATH"] = kToolSearchPath;
  if (!home.empty()) variables[L"HOME"] = home;
  // Parameters may be paths, which are bytes: the child gets each byte back.
  for (const auto& [name_bytes, value_bytes] : parameters) {
    std::wstring name = PathBytesToWide(name_bytes);
    if (IsRefusedName(name)) {
      LogFormatted(GenericLogLevel::kWarning, kEnvironmentScope,
                   L"Package parameter %1% is left out of the package tool's environment", name);
      continue;
    }
    variables[std::move(name)] = PathBytesToWide(value_bytes);
  }
  std::vector<std::wstring> environment;
  environment.reserve(variables.size());
  for (const auto& [name, value] : variables) environment.push_back(name + L"=" + value);
  return environment;
}

}  // namespace detail

void MakeChildEnvironment(const PackageParameters& parameters, std::vector<std::wstring>& out) {
  const std::wstring home = PathBytesToWide(GetAccountHomeFolder());
  std::vector<std::wstring> environment =
      detail::BuildChildEnvironment(GetEnvironment(), home, parameters);
  out.insert(out.end(), std::make_move_iterator(environment.begin()),
             std::make_move_iterator(environment.end()));
}

std::wstring FindPackageTool(std::wstring_view name, const std::vector<std::wstring>& given) {
  const std::vector<std::wstring> folders = SearchFolders(given);
  std::wstring searched;
  for (const std::wstring& folder : folders) {
    std::wstring path = folder;
    if (path.empty() || path.back() != L'/') path += L'/';
    path += name;
    if (IsExecutableFile(ToUtf8(path))) return path;
    searched += (searched.empty() ? L"" : L":") + folder;
  }
  throw std::runtime_error(ToUtf8(name) + ": no such package tool in " + ToUtf8(searched));
}

void LogToolStart(std::wstring_view program, const std::vector<std::wstring>& arguments,
                  const std::vector<std::wstring>& environment, const char* scope) {
  // Paths among them are bytes; the log shows those that are not UTF-8 as U+FFFD.
  std::vector<std::wstring> shown;
  shown.reserve(arguments.size());
  for (const std::wstring& argument : arguments) shown.push_back(PathForDisplay(argument));
  LogFormatted(GenericLogLevel::kTrace, scope, L"Run %1% cmd with args %2%",
               PathForDisplay(program), shown);
  shown.clear();
  for (const std::wstring& entry : environment) shown.push_back(MaskEnvironmentEntry(entry));
  LogFormatted(GenericLogLevel::kTrace, scope, L"Env args %1%", shown);
}

}  // namespace quor::remotehelper::deployers
