// OS identification from /etc/os-release and uname, read directly (no shell).
#include "appcore/system/os_info.h"

#include <sys/utsname.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "core/text/encoding.h"
#include "core/values/any_value.h"

namespace quor::appcore::informers {

std::wstring ReadOsRelease(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file.is_open()) return std::wstring();
  std::string name;
  std::string version;
  std::string line;
  while (std::getline(file, line)) {
    // The key is taken as written: indented or commented lines never match.
    const std::size_t equals = line.find('=');
    if (equals == std::string::npos) continue;
    const std::string key = line.substr(0, equals);
    std::string* target = key == "NAME" ? &name : key == "VERSION_ID" ? &version : nullptr;
    if (!target) continue;
    std::string value = line.substr(equals + 1);
    value.erase(std::remove(value.begin(), value.end(), '"'), value.end());
    *target = std::move(value);
  }
  if (name.empty() || version.empty()) return std::wstring();
  return FromUtf8(name + " " + version);
}

std::wstring GetOSVersion() {
  static const std::wstring version = ReadOsRelease();
  return version;
}

HashTable GetOSInfo() {
  HashTable info;
  info.Set(L"OSType", AnyValue(L"Linux"));
  info.Set(L"OSVersion", AnyValue(GetOSVersion()));
  struct utsname name {};
  if (::uname(&name) == 0) {
    const std::string machine = name.machine;
    info.Set(L"SystemArch", AnyValue(FromUtf8(machine)));
    info.Set(L"OSBase", AnyValue(machine.find("64") != std::string::npos ? 64 : 32));
  } else {
    info.Set(L"OSBase", AnyValue(64));
  }
  return info;
}

}  // namespace quor::appcore::informers
