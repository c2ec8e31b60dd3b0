// HTTP_PROXY as the system proxy detection reads it from the environment, parsed into the proxy
// record, made the process's internet proxy, and shown as the proxy menu shows it.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/runtime/process_info.h"
#include "offline_shared/src/proxy-settings-lib/proxy_record.h"

namespace quor::fuzz::proxy_url {

int TestOneInput(const std::uint8_t* data, std::size_t size) {
  // The environment holds no NUL: a value ends at the first one.
  const std::string value(reinterpret_cast<const char*>(data), size);
  ::setenv("HTTP_PROXY", value.c_str(), 1);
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
