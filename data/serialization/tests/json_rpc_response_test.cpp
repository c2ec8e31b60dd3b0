// JSON-RPC response bodies by Content-Type: which reader reads them, how they are decoded, and
// whether they carry a result, an error or a fault.
#include <memory>
#include <string>

#include "core/runtime/rpc_exception.h"
#include "data/serialization/json_rpc_response.h"
#include "data/serialization/multipart_object_reader.h"
#include "gtest/gtest.h"

namespace {

using quor::IObjectReader;

TEST(JsonRpcResponse, ContentTypeAndBodyDecideReaderDecodingAndErrorFlag) {
  // One byte per letter. These bytes are not valid UTF-8, since CF opens a two-byte sequence and
  // F0 can't continue it, which is why the same body is refused when no charset is given.
  const std::string cp1251_result = "{\"result\":\"\xCF\xF0\xE8\xE2\xE5\xF2\"}";  // "Привет"
  const std::string utf8_result = "{\"result\":\"Привет\"}";
  // The JSON sits in the part named "Запрос"; a body without such a part is refused.
  const std::string multipart =
      "--b\r\nContent-Disposition: form-data; name=\"Запрос\"\r\n\r\n"
      "{\"result\":\"Привет\",\"protocol\":6}\r\n--b--";
  // The result field has two roles, and is_error is not compared in rows that fail to parse.
  struct Case {
    const char* title;
    std::wstring content_type;
    std::string body;
    const char* kind;     // "plain", "multipart" or "" on failure
    bool is_error;
    std::wstring result;  // the text of "result", or the ParseError's details
  };
  // The charset value may be quoted and in capitals, but multipart is recognised only in lower
  // case. MULTIPART is therefore parsed as plain JSON: in "--b" the first dash could begin a
  // number, so the error is at offset 1. A result wins over an error beside it, and "error":null
  // still counts as an error because the member is present.
  const Case cases[] = {
      {"no content type is UTF-8", L"", utf8_result, "plain", false, L"Привет"},
      {"json without charset is UTF-8", L"application/json", utf8_result, "plain", false,
       L"Привет"},
      {"utf-8 charset", L"application/json; charset=utf-8", utf8_result, "plain", false,
       L"Привет"},
      {"windows-1251 charset", L"application/json; charset=windows-1251", cp1251_result,
       "plain", false, L"Привет"},
      {"cp1251 charset in capitals", L"application/json; charset=\"CP1251\"", cp1251_result,
       "plain", false, L"Привет"},
      {"Windows-1251 body without charset does not decode", L"application/json", cp1251_result,
       "", false, L"Error while decoding the response"},
      {"text that names 1251 elsewhere is not a charset", L"text/x-1251", utf8_result, "plain",
       false, L"Привет"},
      {"multipart", L"multipart/related; boundary=b", multipart, "multipart", false, L"Привет"},
      {"upper-case MULTIPART is not multipart", L"MULTIPART/related; boundary=b", multipart, "",
       false, L"Parse error (offset 1): Invalid value."},
      {"error only", L"application/json", "{\"error\":null}", "plain", true, L""},
      {"result and error is a result", L"application/json",
       "{\"error\":{\"code\":1},\"result\":\"Привет\"}", "plain", false, L"Привет"},
      {"array", L"application/json", "[1]", "", false, L"The response is not a json object."},
      {"scalar", L"application/json", "\"result\"", "", false,
       L"The response is not a json object."},
      {"empty object", L"application/json", "{}", "", false,
       L"The response has neither result nor error members."},
      {"multipart without a request part", L"multipart/form-data; boundary=b",
       "--b\r\nContent-Disposition: form-data; name=x\r\n\r\n{}\r\n--b--", "", false,
       L"Среди частей не найден запрос"},
      {"multipart request that is an array", L"multipart/form-data; boundary=b",
       "--b\r\nContent-Disposition: form-data; name=\"Запрос\"\r\n\r\n[]\r\n--b--", "", false,
       L"The response is not a json object."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    bool is_error = false;
    std::unique_ptr<IObjectReader> root;
    try {
      root = quor::rpc::ParseJsonRpcResponse(c.body.data(), c.body.size(), c.content_type,
                                             is_error);
    } catch (const quor::rpc::ParseError& e) {
      // A row that should have been read fails here, as its kind is not empty.
      EXPECT_STREQ(c.kind, "");
      EXPECT_EQ(e.Details(), c.result);
      continue;
    }
    // Stops the whole test if a row that must be refused was parsed.
    ASSERT_STRNE(c.kind, "");
    // The dynamic type of the root tells which reader was chosen.
    const bool multipart_root =
        dynamic_cast<quor::rpc::RootJsonMultipartObjectReader*>(root.get()) != nullptr;
    EXPECT_EQ(multipart_root ? "multipart" : "plain", std::string(c.kind));
    EXPECT_EQ(is_error, c.is_error);
    // The row flagged as an error has no "result" member to read.
    if (!c.is_error) {
      std::wstring result;
      root->DoReadMember(L"result", [&](IObjectReader& value) { value.Read(result); });
      EXPECT_EQ(result, c.result);
    }
  }
}

TEST(JsonRpcResponse, ProtocolMemberSetsTheVersionOfBothRoots) {
  bool is_error = false;
  // The version may be given as a string; "7" is read as 7.
  const std::string plain = "{\"result\":1,\"protocol\":\"7\"}";
  EXPECT_EQ(quor::rpc::ParseJsonRpcResponse(plain.data(), plain.size(), L"", is_error)
                ->ProtocolVersion(),
            7);
  // An array can't be read as a number, so the version falls back to 1 and the response is still
  // accepted.
  const std::string without = "{\"result\":1,\"protocol\":[]}";
  EXPECT_EQ(quor::rpc::ParseJsonRpcResponse(without.data(), without.size(), L"", is_error)
                ->ProtocolVersion(),
            1);
  // The version is taken from inside the request part, and an empty error object is enough to make
  // the response an error.
  const std::string multipart =
      "--b\r\nContent-Disposition: form-data; name=\"Запрос\"\r\n\r\n"
      "{\"error\":{},\"protocol\":6}\r\n--b--";
  auto root = quor::rpc::ParseJsonRpcResponse(multipart.data(), multipart.size(),
                                              L"multipart/related; boundary=b", is_error);
  EXPECT_EQ(root->ProtocolVersion(), 6);
  // The two calls before had a result, so the flag is true because of this last call.
  EXPECT_TRUE(is_error);
}

}  // namespace
