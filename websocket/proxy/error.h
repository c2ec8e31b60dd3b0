// The error category of proxy failures on the CONNECT exchange ("websocketpp.proxy").
#pragma once

#include <string>
#include <type_traits>

#include <boost/system/error_code.hpp>

namespace websocketpp::proxy::error {

enum value {
  general = 1,                  // the bytes read do not make a complete response head
  connection_failed = 2,        // the proxy answered with a status other than 200 and 407
  authentication_required = 3,  // a 407 that cannot be answered, or one that ends the connection
  invalid_response = 4,         // an unreadable response or Proxy-Authenticate value
};

class category : public boost::system::error_category {
 public:
  const char* name() const noexcept override;
  // "Unknown" for every value outside the table, 0 included.
  std::string message(int value) const override;
};

// The one process-wide instance.
const boost::system::error_category& get_category();

inline boost::system::error_code make_error_code(value e) {
  return boost::system::error_code(static_cast<int>(e), get_category());
}

}  // namespace websocketpp::proxy::error

namespace boost::system {
template <>
struct is_error_code_enum<websocketpp::proxy::error::value> : std::true_type {};
}  // namespace boost::system
