/*
 * Turns response bytes into a root reader and checks its shape before handing it out. A content
 * type containing "multipart" sends the undecoded bytes to the multipart root, which splits them
 * and picks a character set per part; any other body is first decoded as a whole into a
 * MemoryBuffer. Both paths end in CheckJsonRpcResponse, so a returned root is an object with
 * "result" or "error".
 */
#include "data/serialization/json_rpc_response.h"

#include "core/runtime/memory_buffer.h"
#include "core/runtime/rpc_exception.h"
#include "core/text/encoding.h"
#include "data/serialization/header_parameters.h"
#include "data/serialization/json_object_reader.h"
#include "data/serialization/multipart_object_reader.h"

namespace quor::rpc {

namespace {

// JSON is UTF-8 (RFC 8259); only a charset that names Windows-1251 says otherwise.
bool IsWindows1251(std::wstring_view content_type) {
  const std::optional<std::wstring_view> charset =
      FindHeaderParameter(content_type, std::wstring_view(L"charset"));
  return charset && (EqualsAsciiNoCase(*charset, std::wstring_view(L"windows-1251")) ||
                     EqualsAsciiNoCase(*charset, std::wstring_view(L"cp1251")));
}

}  // namespace

void CheckJsonRpcResponse(JsonObjectReader& root, bool& is_error) {
  // The plain reader's view: a multipart root that looks like a file reference is still an object.
  JsonObjectReader plain(root.Value(), root.ProtocolVersion());
  if (plain.ValueKind() != IObjectReader::kObject) {
    throw ParseError(L"The response is not a json object.", 0, false);
  }
  if (!plain.HasMember(L"result")) {
    if (!plain.HasMember(L"error")) {
      throw ParseError(L"The response has neither result nor error members.", 0, false);
    }
    // The flag is only raised here and not cleared, so the caller must pass it in as false. A
    // response with both members counts as a result.
    is_error = true;
  }
  ReadProtocolArgument(root);
}

std::unique_ptr<IObjectReader> ParseJsonRpcResponse(const char* body, std::size_t length,
                                                    std::wstring_view content_type,
                                                    bool& is_error) {
  if (content_type.find(L"multipart") != std::wstring_view::npos) {
    auto root = std::make_unique<RootJsonMultipartObjectReader>(
        content_type, std::string_view(body != nullptr ? body : "", length));
    CheckJsonRpcResponse(*root, is_error);
    return root;
  }
  std::unique_ptr<MemoryBuffer> text = MemoryBuffer::Create();
  try {
    if (IsWindows1251(content_type)) {
      MemoryBuffer::AssignConverted2(text, body, length);
    } else {
      MemoryBuffer::AssignConverted(text, body, length);
    }
  } catch (const EncodeException&) {
    throw ParseError(L"Error while decoding the response", 0, false);
  }
  // Built outside the try block, so the parser's own errors keep their text instead of becoming
  // the decoding error.
  auto root = std::make_unique<RootJsonObjectReader>(std::move(text));
  CheckJsonRpcResponse(*root, is_error);
  return root;
}

}  // namespace quor::rpc
