// The completion of a remote call's request headers from the call the current session serves
// (its inbound headers), the execution context's values, the configuration and generated values
// (new UUIDs, the body size, the product version, the method). A header the request already
// holds keeps its value.
//   FillRequestHeaders(headers, L"Файл.Прочитать", body_size);
//   // headers now hold X-OriginalMethodName, X-RequestUUID, Content-Length, ...
#pragma once

#include <cstdint>
#include <string>

#include "core/runtime/http_headers_pack.h"

namespace quor::rpc {

void FillRequestHeaders(HttpHeadersPack& headers, const std::wstring& method,
                        std::int64_t body_size);

}  // namespace quor::rpc
