// The update client reaches a SOCKS5 proxy through a local HTTP-to-SOCKS5 bridge; the installer
// registers the factory that makes one at start-up.
#pragma once

#include <optional>

#include "installer/stages/download_manager.h"

namespace web {

// For a SOCKS5 proxy (type 5 or 7, or a socks5/socks5h URL; "host:port" of such a type is taken
// as socks5://host:port), a new bridge to it, with the proxy's login and password when it has a
// login: its local URL, its client login and token, and the bridge itself as the keeper. Nothing
// for any other proxy.
std::optional<quor::shared::setup::web::BridgeEndpoint> MakeSocks5Bridge(
    const quor::communication::InternetProxy& proxy);

// Makes MakeSocks5Bridge the download manager's bridge factory.
void RegisterSocks5Bridge();

}  // namespace web
