// HTTP_PROXY as the system proxy detection reads it from the environment, parsed into the proxy
// record, made the process's internet proxy, and shown as the proxy menu shows it.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "core/runtime/process_info.h"
#include "offline_shared/src/proxy-settings-lib/proxy_record.h"

namespace quor::fuzz::proxy_url {
namespace {

constexpr char kEntryName[] = "HTTP_PROXY=";
// Longer inputs are cut here; libFuzzer's inputs stay far below it.
constexpr std::size_t kValueLimit = 1 << 20;

// The environment entry, written in place: putenv keeps this very buffer as the variable, so a
// new value costs nothing, where setenv allocates a string for every new value and glibc keeps
// each one for the life of the process.
char* Entry() {
  static char entry[sizeof kEntryName + kValueLimit] = {};
  return entry;
}

}  // namespace

int TestOneInput(const std::uint8_t* data, std::size_t size) {
  // The environment holds no NUL: a value ends at the first one.
  const std::size_t length = size < kValueLimit ? size : kValueLimit;
  char* entry = Entry();
  std::memcpy(entry, kEntryName, sizeof kEntryName - 1);
  std::memcpy(entry + sizeof kEntryName - 1, data, length);
  entry[sizeof kEntryName - 1 + length] = '\0';
  ::putenv(entry);
  try {
    const proxy_settings::ProxyRecord record = proxy_settings::ParseProxyUrl(GetEnv(L"HTTP_PROXY"));
    if (!record.IsEmpty()) {
      (void)proxy_settings::FromInternetProxy(proxy_settings::ToInternetProxy(record));
      (void)proxy_settings::HostFromUrl(record.url);
      (void)proxy_settings::PortFromUrl(record.url);
    }
  } catch (const std::exception&) {
  }
  ::unsetenv("HTTP_PROXY");
  return 0;
}

}  // namespace quor::fuzz::proxy_url
