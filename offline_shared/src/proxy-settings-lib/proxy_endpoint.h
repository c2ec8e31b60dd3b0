// The check of a proxy server address and port as the user types them, shared by the proxy menu
// (which marks a bad field) and the window controller (which builds no proxy from one).
//   IsProxyHost("proxy.example") && IsProxyHost("10.0.0.1") && IsProxyHost("[::1]")
//   !IsProxyHost("a_b") && !IsProxyHost("1.2.3.256")
//   IsProxyPort("3128") && !IsProxyPort("0") && !IsProxyPort("65536")
#pragma once

#include <string_view>

namespace quor::proxy_settings {

// A DNS name, a dotted IPv4 address or an IPv6 literal in brackets.
bool IsProxyHost(std::string_view host);
// A decimal number from 1 to 65535, digits only.
bool IsProxyPort(std::string_view port);

}  // namespace quor::proxy_settings
