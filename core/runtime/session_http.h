// The HTTP pieces a session carries: its header pack, the cookie record and the parsing of
// "Cookie" header values, and the method registry's call-depth counter.
#pragma once

#include "core/runtime/cookie_list.h"
#include "core/runtime/http_headers_pack.h"

namespace quor::detail {

// The method registry's call-depth counter of the current execution context (per thread here).
int& CurrentCallDepth();

}  // namespace quor::detail
