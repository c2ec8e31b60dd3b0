// The body of a JSON-RPC response turned into a root object reader: plain JSON or a multipart
// body, decoded by the Content-Type's charset, checked to carry "result" or "error".
//   bool is_error = false;
//   auto root = ParseJsonRpcResponse(body.data(), body.size(), L"application/json", is_error);
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>

#include "core/runtime/object_reader.h"

namespace quor::rpc {

class JsonObjectReader;

// A content type holding "multipart" gives the multipart reader; any other body is decoded as
// UTF-8 unless the charset parameter is windows-1251 or cp1251 (any case). Sets is_error when
// the response has "error" and no "result". Failures are ParseError without an offset: "Error
// while decoding the response", "The response is not a json object.", "The response has neither
// result nor error members.", the parser's and the multipart split's texts.
std::unique_ptr<IObjectReader> ParseJsonRpcResponse(const char* body, std::size_t length,
                                                    std::wstring_view content_type,
                                                    bool& is_error);

// The checks above on a parsed root (plain or multipart), then its "protocol" member.
void CheckJsonRpcResponse(JsonObjectReader& root, bool& is_error);

}  // namespace quor::rpc
