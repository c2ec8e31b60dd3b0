// What the client over the WebSocket library needs from the platform's C++20 side (texts in
// their encodings, the handshake headers, log records, the connect error), in a form the
// library's C++17 translation units can include.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "websocket/client.h"

namespace quor::websocket::detail {

// A ConnectionInfo with its texts encoded for the library: the URL, subprotocols and proxy as
// UTF-8, the headers as ASCII.
struct PreparedConnection {
  std::wstring wideUrl;
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;  // in the pack's order
  std::vector<std::string> subprotocols;
  bool hasProxy = false;
  int proxyType = 0;
  std::string proxyUrl;  // "http://" in front when it named no scheme
  std::string proxyLogin, proxyPassword;
  std::int64_t pongTimeout = -1, proxyTimeout = -1, socketPostInitTimeout = -1,
               openHandshakeTimeout = -1, closeHandshakeTimeout = -1, socketShutdownTimeout = -1;
};

// The proxy limit of a connection in ms: its own, else the client's; -1 leaves the library's.
constexpr std::int64_t ProxyTimeoutInForce(std::int64_t connection, std::int64_t client) noexcept {
  return connection != -1 ? connection : client;
}

// Throws the encoders' errors: a URL, subprotocol or proxy text UTF-8 cannot carry, a header
// text beyond ASCII.
PreparedConnection PrepareConnection(const ConnectionInfo& info);

// quor::Exception (code -1): "Клиент WebSocket не может установить соединение с "<url>". Текст
// ошибки: <the library's text>".
[[noreturn]] void ThrowConnectError(const std::wstring& url, const std::string& libraryText);

// Whether the library's URI parser reads the UTF-8 URL as a secure one (wss, https); false for a
// URL it rejects.
bool IsSecureUrl(const std::string& url);

// One INFO record at the level, when that level is logged.
void LogInfo(int level, const std::wstring& text);

}  // namespace quor::websocket::detail
