// The client of ws:// connections.
#include "websocket/client_impl.h"

namespace quor::websocket {

template class ClientImpl<PlainClient>;

std::unique_ptr<IClient> MakePlainClient(EnumFlags<ClientModFlag> flags) {
  return std::make_unique<ClientImpl<PlainClient>>(flags);
}

bool detail::IsSecureUrl(const std::string& url) {
  const websocketpp::uri parsed(url);
  return parsed.get_valid() && parsed.get_secure();
}

}  // namespace quor::websocket
