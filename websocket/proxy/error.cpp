/*
 * Supplies the message texts and the one category object that the proxy error codes carry.
 */
#include "websocket/proxy/error.h"

namespace websocketpp::proxy::error {

const char* category::name() const noexcept { return "websocketpp.proxy"; }

std::string category::message(int value) const {
  switch (value) {
    case general:
      return "Generic proxy error";
    case connection_failed:
      return "Proxy connection failed";
    case authentication_required:
      return "Proxy requires authentication";
    case invalid_response:
      return "Could not parse proxy server response";
    default:
      return "Unknown";
  }
}

const boost::system::error_category& get_category() {
  // Boost compares categories without an id by address, so a second instance would make codes with
  // equal values unequal.
  static const category instance;
  return instance;
}

}  // namespace websocketpp::proxy::error
