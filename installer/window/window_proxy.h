// The proxy menu's fields in the window model and the proxy they describe, both ways.
//   model.ProxyServer = "proxy.example"; model.ProxyPort = "3128";
//   ProxyFromFields(model)->url == L"http://proxy.example:3128"
//   LoadProxyFields(model, stored);   // the stored choice shown in the menu
#pragma once

#include <optional>

#include "rpc/http/internet_proxy.h"

namespace quor::shared {
struct ProxySettingsStorage;
}

namespace quor::shared::setup::web::installer {

struct WindowModel;

// "http" (type 0) or, for any other ProxyType, "socks5" (type 5), with the server, the port and
// the credentials as typed. Nothing when the server or the port is empty or not a valid one: a
// typed text never makes a proxy address that means something else.
std::optional<communication::InternetProxy> ProxyFromFields(const WindowModel& model);

// Shows a stored choice: the option (0 proxy, 1 none, 2 system) and, for a proxy, its type,
// server, port and credentials with the inputs enabled. A proxy address that cannot be read
// leaves server and port as they were (after an ERROR line).
void LoadProxyFields(WindowModel& model, const ProxySettingsStorage& stored);

}  // namespace quor::shared::setup::web::installer
