// Reading a Proxy-Authenticate value into challenges and writing a Proxy-Authorization value
// (RFC 7235's challenge and credentials, RFC 7230's token and quoted-string).
//   auto [list, ec] = parse_challenges(v.begin(), v.end());  // v = "Basic realm=\"proxy\""
//   // list[0].scheme == "Basic", list[0].params[0] == {"realm", "proxy"}
//   format_auth_param({"realm", "a b"}) == "realm=\"a b\""
#pragma once

#include <string>
#include <utility>
#include <vector>

#include <boost/system/error_code.hpp>

#include "websocket/proxy/auth.h"

namespace websocketpp::proxy {

using text_iterator = std::string::const_iterator;

// The challenges in order, or invalid_response (then the list is empty).
std::pair<std::vector<challenge>, boost::system::error_code> parse_challenges(text_iterator begin,
                                                                              text_iterator end);

std::string quote_value(const std::string& value);
// The value bare when it is a token, else quoted.
std::string format_auth_param(const auth_param& param);
std::string format_auth_params(const std::vector<auth_param>& params);
// The Proxy-Authorization value of a provider's credentials: the scheme, then the token68 or the
// params after one space.
std::string format_authorization(const challenge& credentials);

// The steps of the reader; each returns the position it was given when it reads nothing.
namespace detail {
struct separators_result {
  text_iterator pos;
  bool comma_seen;
};
separators_result skip_separators(text_iterator pos, text_iterator end);
std::pair<challenge, text_iterator> parse_challenge(text_iterator pos, text_iterator end);
std::pair<std::string, text_iterator> parse_token68(text_iterator pos, text_iterator end);
text_iterator parse_auth_params(text_iterator pos, text_iterator end,
                                std::vector<auth_param>& params);
// `read` is false when nothing could be read.
struct auth_param_result {
  auth_param param;
  text_iterator pos;
  bool read;
};
auth_param_result parse_auth_param(text_iterator pos, text_iterator end);
}  // namespace detail

}  // namespace websocketpp::proxy
