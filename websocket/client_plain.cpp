// The client of ws:// connections.
#include "websocket/client_impl.h"

namespace quor::websocket {

template class ClientImpl<PlainClient>;

std::unique_ptr<IClient> MakePlainClient(EnumFlags<ClientModFlag> flags) {
  return std::make_unique<ClientImpl<PlainClient>>(flags);
}

}  // namespace quor::websocket
