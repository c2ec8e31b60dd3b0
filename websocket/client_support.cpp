// Built as C++20 inside the C++17 library: it reaches the platform's headers that need it.
#include "websocket/client_support.h"

#include "core/log/log.h"
#include "core/log/log_level.h"
#include "core/text/encoding.h"
#include "core/text/exception.h"
#include "websocket/connection_info.h"

namespace quor::websocket::detail {

namespace {

// Turns a ConnectionInfo into encoded strings and plain numbers, and wraps the logging and the
// connect error for the client. PrepareConnection passes the texts through two encoders that
// throw, so a text that cannot be encoded ends the call and no half-filled result gets out.
// Nothing is kept between calls.
std::string Utf8Of(StringView text) {
  return EncodeToString<Encoding::Utf8>(text, ExceptionThrowPolicy{});
}
std::string AsciiOf(StringView text) {
  return EncodeToString<Encoding::Ascii>(text, ExceptionThrowPolicy{});
}

}  // namespace

PreparedConnection PrepareConnection(const ConnectionInfo& info) {
  PreparedConnection prepared;
  prepared.wideUrl = info.Url;
  prepared.url = Utf8Of(info.Url);
  quor::detail::HttpHeadersTemplateIterator each([&](StringView name, StringView value) {
    prepared.headers.emplace_back(AsciiOf(name), AsciiOf(value));
  });
  info.Headers.ForEach(each);
  for (const std::wstring& subprotocol : info.Subprotocols) {
    prepared.subprotocols.push_back(Utf8Of(subprotocol));
  }
  // Without a proxy, hasProxy stays false and the type, URL, login and password keep their
  // defaults.
  if (info.Proxy) {
    prepared.hasProxy = true;
    prepared.proxyType = info.Proxy->type;
    prepared.proxyUrl = Utf8Of(info.Proxy->url);
    if (prepared.proxyUrl.find("://") == std::string::npos) {
      prepared.proxyUrl = "http://" + prepared.proxyUrl;
    }
    prepared.proxyLogin = Utf8Of(info.Proxy->login);
    prepared.proxyPassword = Utf8Of(info.Proxy->password);
  }
  prepared.pongTimeout = info.PongTimeout;
  prepared.proxyTimeout = info.ProxyTimeout;
  prepared.socketPostInitTimeout = info.SocketPostInitTimeout;
  prepared.openHandshakeTimeout = info.OpenHandshakeTimeout;
  prepared.closeHandshakeTimeout = info.CloseHandshakeTimeout;
  prepared.socketShutdownTimeout = info.SocketShutdownTimeout;
  return prepared;
}

void ThrowConnectError(const std::wstring& url, const std::string& libraryText) {
  throw Exception(-1, L"Клиент WebSocket не может установить соединение с \"" + url +
                          L"\". Текст ошибки: " + FromUtf8(libraryText));
}

void LogInfo(int level, const std::wstring& text) {
  // The caller has already built the text, so a disabled level saves only the call to Log.
  if (log::IsLevelEnabled(level)) log::Log(level, text);
}

}  // namespace quor::websocket::detail
