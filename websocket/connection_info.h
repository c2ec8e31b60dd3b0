// The description of one WebSocket connection to open (IClient::Connect).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/runtime/http_headers_pack.h"
#include "rpc/http/internet_proxy.h"
#include "websocket/client.h"

namespace quor::websocket {

// One connection to open. The six limits in milliseconds; -1 takes the client's value.
struct ConnectionInfo {
  std::wstring Url;  // ws:// or wss:// (also http:// and https://)
  std::optional<communication::InternetProxy> Proxy;
  HttpHeadersPack Headers;  // extra headers of the opening handshake request
  std::vector<std::wstring> Subprotocols;
  std::int64_t PongTimeout = -1;
  std::int64_t ProxyTimeout = -1;
  std::int64_t SocketPostInitTimeout = -1;
  std::int64_t OpenHandshakeTimeout = -1;
  std::int64_t CloseHandshakeTimeout = -1;
  std::int64_t SocketShutdownTimeout = -1;
};

}  // namespace quor::websocket
