// The running Linux system named in a small table, for the supported-OS check and the statistics.
//   HashTable info = informers::GetOSInfo();
//   info.At(L"OSVersion").GetText() == L"Debian GNU/Linux 12"
#pragma once

#include <string>

#include "core/values/hash_table.h"

namespace quor::appcore::informers {

// "OSType" ("Linux"), "OSVersion" (text, may be empty), "SystemArch" (uname's machine, only when
// uname works) and "OSBase" (64 or 32; 64 when uname fails). A fresh table on every call.
HashTable GetOSInfo();

// NAME and VERSION_ID of /etc/os-release joined by a blank, read once per process.
std::wstring GetOSVersion();

// NAME and VERSION_ID of an os-release file joined by a blank, double quotes removed; empty when
// the file is missing or either value is empty.
std::wstring ReadOsRelease(const std::string& path = "/etc/os-release");

}  // namespace quor::appcore::informers
