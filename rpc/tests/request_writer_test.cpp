// The request writers: bodies read back by python3's json, email (multipart) and xml.etree, file
// queries by urllib.parse and base64; the exact bytes of small calls as one table; headers,
// boundaries and the SOAP texts the writer refuses.
#include <functional>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "core/runtime/rpc_exception.h"
#include "core/text/encoding.h"
#include "core/text/exception.h"
#include "core/text/hex.h"
#include "core/text/tests/support/python_oracle.h"
#include "rpc/client/request_writer.h"
#include "rpc/client/rpc_protocol.h"
#include "gtest/gtest.h"

namespace {

using quor::Encoding;
using quor::HttpHeadersPack;
using quor::IObjectWriter;
using quor::rpc::IRequestWriter;

using RwParams = std::function<void(IObjectWriter&)>;

void RwNoParams(IObjectWriter&) {}

// Two members: a text with Cyrillic, a quote and a backslash; a number.
void RwTwoParams(IObjectWriter& writer) {
  // Each name is passed to both ends of its member, and the order of the calls is the order in the
  // body: the exact-bytes table has Имя before n. Both are valid XML names, which the SOAP tests
  // need because a member becomes an element there.
  writer.BeginMember(L"Имя");
  writer.WriteString(L"Да \"x\" \\ y");
  writer.EndMember(L"Имя");
  writer.BeginMember(L"n");
  writer.WriteInt64(42);
  writer.EndMember(L"n");
}

// The protocols split a call differently over these fields: JSON_RPC puts it in the body, while
// FILE puts all of it in the URL suffix and leaves body and headers empty.
struct RwOutput {
  std::string body;
  HttpHeadersPack headers;
  std::optional<std::wstring> suffix;
};

// Runs a writer through a whole call. The parameters must go between WriteBegin and WriteEnd,
// since these write what surrounds them, and the body is copied after WriteEnd so that the closing
// text is in it. The stream has to be the one the writer was created with; otherwise the copied
// body has nothing of the call.
RwOutput RwDrive(IRequestWriter& writer, std::ostringstream& body, const RwParams& params) {
  writer.WriteBegin();
  params(writer.ParamsWriter());
  writer.WriteEnd();
  RwOutput out;
  writer.FillHeaders(out.headers);
  out.suffix = writer.UrlSuffix();
  out.body = body.str();
  return out;
}

RwOutput RwWrite(const quor::rpc::IRpcProtocol& protocol, const std::wstring& method,
                 const RwParams& params, Encoding::Type encoding = Encoding::Utf8) {
  std::ostringstream body;
  auto writer = protocol.CreateRequestWriter(method, body, encoding);
  return RwDrive(*writer, body, params);
}

// Name and version must both match, because the table holds several versions under one name, such
// as JSON_RPC 1 and 7. The result refers to an object the table owns, so it relies on the table
// outliving the call.
const quor::rpc::IRpcProtocol& RwProtocol(const std::wstring& name, int version) {
  for (const auto& protocol : quor::rpc::ProtocolTable()) {
    if (protocol->Name() == name && protocol->Version() == version) return *protocol;
  }
  throw std::logic_error("no such protocol");
}

// Turns a missing header into a fixed text, so that a table can state presence and absence in one
// column and one comparison covers both.
std::string RwHeader(const HttpHeadersPack& headers, const wchar_t* name) {
  const auto value = headers.Find(name);
  return value ? quor::ToUtf8(*value) : std::string("<none>");
}

TEST(RequestWriterTest, PlainBodiesParseAsJsonRpcWithTheMethodUnchanged) {
  // The first name has letters of more than one byte in UTF-8, the second a quote and a backslash,
  // the third a tab, which JSON forbids as a raw character inside a string.
  const std::wstring methods[] = {L"Файл.Прочитать", L"Quo\"te\\Back.Слэш", L"tab\tname"};
  std::vector<std::string> lines;
  for (const std::wstring& method : methods) {
    for (int version : {1, 7}) {
      const RwOutput out = RwWrite(RwProtocol(L"JSON_RPC", version), method, RwTwoParams);
      lines.push_back(quor::LowerHex(out.body));
    }
  }
  // The script prints the method as hex again, so that quotes and tabs in it need no escaping in
  // the expected text, and list(o) gives the members in the order they stood in the body. A
  // missing protocol comes back from o.get as None and is printed as null.
  const std::vector<std::string> parsed = quor::testing_support::RunPython(
      "import sys, json\n"
      "for line in sys.stdin:\n"
      "    o = json.loads(bytes.fromhex(line.strip()).decode('utf-8'))\n"
      "    print(json.dumps([o['jsonrpc'], o['method'].encode('utf-8').hex(), o.get('protocol'),\n"
      "                      o['id'], o['params']['Имя'], o['params']['n'], list(o)],\n"
      "                     ensure_ascii=True))\n",
      lines);
  ASSERT_EQ(parsed.size(), 6u);
  for (std::size_t i = 0; i < parsed.size(); ++i) {
    // Undoes the nesting of the loops that filled lines: i / 2 is the method and i % 2 the
    // version. For i = 3 that is the second method with version 7.
    const std::string method_hex = quor::LowerHex(quor::ToUtf8(methods[i / 2]));
    const std::string protocol = i % 2 == 0 ? "null" : "7";
    const std::string keys = i % 2 == 0 ? R"(["jsonrpc", "method", "params", "id"])"
                                        : R"(["jsonrpc", "method", "params", "protocol", "id"])";
    EXPECT_EQ(parsed[i], "[\"2.0\", \"" + method_hex + "\", " + protocol +
                             ", 0, \"\\u0414\\u0430 \\\"x\\\" \\\\ y\", 42, " + keys + "]")
        << i;
  }
}

TEST(RequestWriterTest, ExactBytesOfSmallCalls) {
  struct Row {
    const wchar_t* protocol;
    int version;
    const wchar_t* method;
    RwParams params;
    std::string body;
  };
  const std::vector<Row> rows = {
      {L"JSON_RPC", 1, L"M", RwNoParams, R"({"jsonrpc":"2.0","method":"M","params":{},"id":0})"},
      {L"JSON_RPC", 7, L"M", RwNoParams,
       R"({"jsonrpc":"2.0","method":"M","params":{},"protocol":7,"id":0})"},
      {L"JSON_RPC", 2, L"A.B", RwTwoParams,
       "{\"jsonrpc\":\"2.0\",\"method\":\"A.B\",\"params\":{\"\xD0\x98\xD0\xBC\xD1\x8F\":"
       "\"\xD0\x94\xD0\xB0 \\\"x\\\" \\\\ y\",\"n\":42},\"protocol\":2,\"id\":0}"},
      // A quote in the method name is escaped, so it cannot end the string early.
      {L"JSON_RPC", 1, L"a\"b", RwNoParams,
       R"({"jsonrpc":"2.0","method":"a\"b","params":{},"id":0})"},
      {L"RAW_FILE_RESPONSE", 3, L"M", RwNoParams,
       R"({"jsonrpc":"2.0","method":"M","params":{},"protocol":3,"id":0})"},
      {L"SOAP", 1, L"Get", RwNoParams,
       "<?xml version=\"1.0\" encoding=\"utf-8\"?><soap:Envelope"
       " xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\""
       " xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\""
       " xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"><soap:Body><Get></Get>"
       "</soap:Body></soap:Envelope>"},
      {L"SOAP", 1, L"Get xmlns=\"urn:s\"", RwNoParams,
       "<?xml version=\"1.0\" encoding=\"utf-8\"?><soap:Envelope"
       " xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\""
       " xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\""
       " xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"><soap:Body>"
       "<Get xmlns=\"urn:s\"></Get></soap:Body></soap:Envelope>"},
      {L"FILE", 1, L"M", RwNoParams, ""},
  };
  for (const Row& row : rows) {
    const RwOutput out = RwWrite(RwProtocol(row.protocol, row.version), row.method, row.params);
    EXPECT_EQ(out.body, row.body) << quor::ToUtf8(row.protocol) << " " << row.version;
  }
}

TEST(RequestWriterTest, PlainHeadersAndRawFileSuffix) {
  const RwOutput plain = RwWrite(RwProtocol(L"JSON_RPC", 1), L"M", RwTwoParams);
  const RwOutput raw = RwWrite(RwProtocol(L"RAW_FILE_RESPONSE", 1), L"M", RwTwoParams);
  EXPECT_EQ(plain.body, raw.body);
  EXPECT_EQ(RwHeader(plain.headers, L"Content-Type"), "application/json;charset=utf-8");
  EXPECT_EQ(RwHeader(plain.headers, L"Accept"), "application/json");
  EXPECT_EQ(RwHeader(raw.headers, L"Content-Type"), "application/json;charset=utf-8");
  EXPECT_FALSE(plain.suffix.has_value());
  ASSERT_TRUE(raw.suffix.has_value());
  EXPECT_EQ(*raw.suffix, L"?raw_file_result");

  std::ostringstream cp1251;
  quor::rpc::JsonRequestWriter windows(L"Метод", cp1251, Encoding::Windows1251);
  const RwOutput out = RwDrive(windows, cp1251, RwNoParams);
  EXPECT_EQ(RwHeader(out.headers, L"Content-Type"), "application/json;charset=windows-1251");
  // The bytes are Метод in windows-1251, one byte a letter; in UTF-8 the same name would take ten.
  // They have to agree with the charset in the header.
  EXPECT_NE(out.body.find("\"\xCC\xE5\xF2\xEE\xE4\""), std::string::npos);

  // A header the caller set keeps its value.
  std::ostringstream body;
  quor::rpc::JsonRequestWriter writer(L"M", body, Encoding::Utf8);
  HttpHeadersPack preset;
  preset.Add(L"Accept", L"text/plain");
  writer.FillHeaders(preset);
  EXPECT_EQ(RwHeader(preset, L"Accept"), "text/plain");
  // One is the preset Accept, the other the Content-Type that FillHeaders added; a second Accept
  // would make it three.
  EXPECT_EQ(preset.Count(), 2u);
}

TEST(RequestWriterTest, PlainWriterRefusesEncodingsItCannotLabel) {
  std::ostringstream body;
  // The constructor takes Cp866 without complaint; the refusal comes from FillHeaders, where the
  // charset label is made.
  quor::rpc::JsonRequestWriter writer(L"M", body, Encoding::Cp866);
  HttpHeadersPack headers;
  try {
    writer.FillHeaders(headers);
    ADD_FAILURE() << "no error";
  } catch (const quor::Exception& error) {
    EXPECT_EQ(error.Details(), L"При формировании запроса указана неподдерживаемая кодировка: 2");
    EXPECT_EQ(error.ErrorCode(), -1);
  }
  EXPECT_TRUE(headers.Empty());
  EXPECT_THROW(quor::rpc::JsonRequestWriter(L"M", body, static_cast<Encoding::Type>(9)),
               std::logic_error);
  // A name the encoding cannot carry fails before anything is written.
  std::ostringstream narrow;
  EXPECT_ANY_THROW(quor::rpc::JsonRequestWriter(L"名前", narrow, Encoding::Windows1251));
  EXPECT_TRUE(narrow.str().empty());
}

TEST(RequestWriterTest, MultipartBodiesParseWithPythonEmail) {
  std::vector<std::string> lines;
  std::vector<std::wstring> boundaries;
  for (int version : {1, 4}) {
    std::ostringstream body;
    auto writer = RwProtocol(L"JSON_RPC_MULTIPART", version)
                      .CreateRequestWriter(L"Файл.Записать", body, Encoding::Utf8);
    // A binary member leaves two traces: an object with href in the JSON, and a part of its own
    // whose name is that href. They are numbered from 1 in the order written, so first gets "1"
    // and second "2", while the text stays in the JSON.
    const RwOutput out = RwDrive(*writer, body, [](IObjectWriter& params) {
      params.BeginMember(L"name");
      params.WriteString(L"отчёт");
      params.EndMember(L"name");
      // The length 7 is given because the text starts with a zero byte, at which a constructor
      // from a C string would stop. The CRLF followed by two dashes looks like the start of a
      // delimiter, so the parser must tell data from boundary.
      std::istringstream first(std::string("\x00\x01\r\n--\xFF", 7));
      params.BeginMember(L"first");
      // The stream is a local of this lambda and is gone before RwDrive calls WriteEnd, so
      // WriteBinary has to take the bytes during the call.
      params.WriteBinary(first);
      params.EndMember(L"first");
      std::istringstream second("second part");
      params.BeginMember(L"second");
      params.WriteBinary(second);
      params.EndMember(L"second");
    });
    const std::wstring type = out.headers.Find(L"Content-Type")->str();
    // Skips the nine characters of boundary= and takes the rest of the header, which works because
    // boundary is the last parameter and is not quoted.
    boundaries.push_back(type.substr(type.find(L"boundary=") + 9));
    EXPECT_EQ(RwHeader(out.headers, L"Accept"), "multipart/related, application/json");
    // The email parser expects a whole message, so the header line and a blank line go in front;
    // without them it would not know the boundary.
    lines.push_back(quor::LowerHex("Content-Type: " + quor::ToUtf8(type) + "\r\n\r\n" + out.body));
  }
  const std::vector<std::string> parsed = quor::testing_support::RunPython(
      "import sys, json, email\n"
      "from email import policy\n"
      "for line in sys.stdin:\n"
      "    m = email.message_from_bytes(bytes.fromhex(line.strip()), policy=policy.HTTP)\n"
      "    parts = list(m.iter_parts())\n"
      "    first = parts[0]\n"
      "    o = json.loads(first.get_payload(decode=True).decode('utf-8'))\n"
      "    print(m.get_content_type(), m.get_param('boundary'), len(parts),\n"
      "          first.get_content_type(), first.get_param('name', header='content-disposition'),\n"
      "          json.dumps(o, ensure_ascii=True, sort_keys=True),\n"
      "          *[p.get_payload(decode=True).hex() + '@' +\n"
      "            p.get_param('name', header='content-disposition') for p in parts[1:]])\n",
      lines);
  ASSERT_EQ(parsed.size(), 2u);
  const std::string parts = " 00010d0a2d2dff@1 7365636f6e642070617274@2";
  const std::string json_v1 =
      R"({"id": 0, "jsonrpc": "2.0", "method": "\u0424\u0430\u0439\u043b.\u0417\u0430\u043f\u0438\u0441\u0430\u0442\u044c", )"
      R"("params": {"first": {"href": "1"}, "name": "\u043e\u0442\u0447\u0451\u0442", "second": {"href": "2"}}})";
  std::string json_v4 = json_v1;
  json_v4.replace(json_v4.find("\"params\""), 0, "");
  // Drops the closing brace and appends the protocol. It goes last because the script sorts the
  // keys and protocol comes after params.
  json_v4 = json_v4.substr(0, json_v4.size() - 1) + ", \"protocol\": 4}";
  EXPECT_EQ(parsed[0], "multipart/related " + quor::ToUtf8(boundaries[0]) +
                           " 3 application/json Запрос " + json_v1 + parts);
  EXPECT_EQ(parsed[1], "multipart/related " + quor::ToUtf8(boundaries[1]) +
                           " 3 application/json Запрос " + json_v4 + parts);
}

TEST(RequestWriterTest, MultipartFormAndBoundaries) {
  // Twenty-eight dashes, then three decimal numbers with no separator and no leading zeros, so a
  // digit run such as 70512 fits.
  const std::wregex form(L"-{28}(0|[1-9][0-9]*){3}");
  std::ostringstream body;
  quor::rpc::JsonMultipartRequestWriter zero(L"M", body, Encoding::FileSystem);
  zero.SetProtocolVersion(1);
  const RwOutput out = RwDrive(zero, body, RwNoParams);
  EXPECT_TRUE(std::regex_match(zero.Boundary(), form)) << quor::ToUtf8(zero.Boundary());
  const std::string boundary = quor::ToUtf8(zero.Boundary());
  EXPECT_EQ(RwHeader(out.headers, L"Content-Type"),
            "multipart/related;type=application/json;charset=utf-8;boundary=" + boundary);
  // The multipart writer's JSON starts with a brace and a blank, unlike the plain writer's. An
  // empty line separates the JSON from the closing delimiter, which is the boundary between two
  // pairs of dashes with no line end after it.
  EXPECT_EQ(out.body, "--" + boundary +
                          "\r\nContent-Disposition: form-data; name=\"\xD0\x97\xD0\xB0\xD0\xBF"
                          "\xD1\x80\xD0\xBE\xD1\x81\"\r\nContent-Type: application/json;charset="
                          "utf-8\r\n\r\n{ \"jsonrpc\":\"2.0\",\"method\":\"M\",\"params\":{},"
                          "\"id\":0}\r\n\r\n--" +
                          boundary + "--");
  quor::rpc::JsonMultipartRequestWriter other(L"M", body, Encoding::Utf8);
  EXPECT_NE(zero.Boundary(), other.Boundary());

  std::ostringstream windows_body;
  quor::rpc::JsonMultipartRequestWriter windows(L"M", windows_body, Encoding::Windows1251);
  windows.SetProtocolVersion(3);
  const RwOutput windows_out = RwDrive(windows, windows_body, RwNoParams);
  EXPECT_NE(RwHeader(windows_out.headers, L"Content-Type").find("charset=windows-1251;"),
            std::string::npos);
  // Here protocol stands before method, while the plain writer puts it after params. The bytes in
  // name are Запрос in windows-1251.
  EXPECT_NE(windows_out.body.find("name=\"\xC7\xE0\xEF\xF0\xEE\xF1\"\r\nContent-Type: "
                                  "application/json;charset=windows-1251\r\n\r\n{ \"jsonrpc\":"
                                  "\"2.0\",\"protocol\":3,\"method\":\"M\""),
            std::string::npos);
}

TEST(RequestWriterTest, SoapEnvelopesParseWithXmlEtree) {
  struct Case {
    std::wstring method;
    std::string action;  // the SOAPAction header, or "<none>"
  };
  // The SOAPAction= word and its value are taken out of the method text and sent as a header; the
  // rest, with its attributes, becomes the element. An empty action gives no header at all instead
  // of an empty one.
  const std::vector<Case> cases = {
      {L"Получить", "<none>"},
      {L"Get xmlns=\"urn:svc\" SOAPAction=urn:svc#Get", "urn:svc#Get"},
      {L"Get xmlns=\"urn:svc\" SOAPAction=", "<none>"},
      // The action ends at the blank; what follows stays with the element.
      {L"Get SOAPAction=urn:a b=\"1\"", "urn:a"},
  };
  std::vector<std::string> lines;
  for (const Case& c : cases) {
    const RwOutput out = RwWrite(RwProtocol(L"SOAP", 1), c.method, RwTwoParams);
    EXPECT_EQ(RwHeader(out.headers, L"Content-Type"), "text/xml;charset=utf-8");
    EXPECT_EQ(RwHeader(out.headers, L"SOAPAction"), c.action) << quor::ToUtf8(c.method);
    lines.push_back(quor::LowerHex(out.body));
  }
  // ElementTree writes a namespaced tag as {namespace}name and does not list xmlns among the
  // attributes, so the namespace shows in the tag and the attribute list holds the others.
  const std::vector<std::string> parsed = quor::testing_support::RunPython(
      "import sys\n"
      "import xml.etree.ElementTree as ET\n"
      "for line in sys.stdin:\n"
      "    root = ET.fromstring(bytes.fromhex(line.strip()))\n"
      "    body = root[0]\n"
      "    call = body[0]\n"
      "    print(root.tag, body.tag, call.tag, sorted(call.attrib.items()),\n"
      "          [(c.tag, c.text) for c in call])\n",
      lines);
  ASSERT_EQ(parsed.size(), 4u);
  const std::string envelope =
      "{http://schemas.xmlsoap.org/soap/envelope/}Envelope "
      "{http://schemas.xmlsoap.org/soap/envelope/}Body ";
  // Python's repr doubles the backslash, and 42 is in quotes because XML text has no number type.
  const std::string members = " [('Имя', 'Да \"x\" \\\\ y'), ('n', '42')]";
  EXPECT_EQ(parsed[0], envelope + "Получить []" + members);
  // The service's default namespace reaches the parameters too.
  const std::string namespaced = " [('{urn:svc}Имя', 'Да \"x\" \\\\ y'), ('{urn:svc}n', '42')]";
  EXPECT_EQ(parsed[1], envelope + "{urn:svc}Get []" + namespaced);
  EXPECT_EQ(parsed[2], envelope + "{urn:svc}Get []" + namespaced);
  EXPECT_EQ(parsed[3], envelope + "Get [('b', '1')]" + members);
}

TEST(RequestWriterTest, SoapRefusesTextsThatWouldChangeTheDocument) {
  const std::wstring refused[] = {
      L"1Get",                            // not an XML name
      L"a><b",                            // a second element
      L"Get x=\"1\"><evil/",              // markup after the attributes
      L"Get x=\"a&b\"",                   // an entity in a value
      L"Get x=1",                         // an unquoted value
      L"",                                // no element at all
      L"Get SOAPAction=urn:a\r\nX-Evil:1"  // a header line inside the action
  };
  for (const std::wstring& method : refused) {
    std::ostringstream body;
    // The check is in the constructor, before there is anything to write, so a refused text leaves
    // the stream empty.
    EXPECT_THROW(quor::rpc::SoapRequestWriter(method, body), quor::rpc::InvalidParams)
        << quor::ToUtf8(method);
    EXPECT_TRUE(body.str().empty());
  }
  // A text ending in the word itself: no action, the text cut before it.
  std::ostringstream body;
  quor::rpc::SoapRequestWriter ends(L"Get SOAPAction", body);
  EXPECT_EQ(ends.MethodText(), L"Get ");
  EXPECT_FALSE(ends.SoapAction().has_value());
  // Texts shorter than the word are not searched.
  quor::rpc::SoapRequestWriter shorter(L"Get", body);
  EXPECT_EQ(shorter.MethodText(), L"Get");
}

TEST(RequestWriterTest, FileQueriesDecodeToTheParameters) {
  struct Case {
    int version;
    std::wstring method;
    RwParams params;
  };
  // Versions 5 and 6 lie on either side of the change of the query key from params to args.
  const std::vector<Case> cases = {
      {1, L"Файл.Get", RwNoParams},
      {5, L"a b/c", RwTwoParams},
      {6, L"M", RwTwoParams},
      {7, L"M", [](IObjectWriter& w) {
         // Bytes whose Base64 holds '+' and '/'.
         w.BeginMember(L"s");
         w.WriteString(L"~~~???");
         w.EndMember(L"s");
       }},
  };
  std::vector<std::string> lines;
  for (const Case& c : cases) {
    const RwOutput out = RwWrite(RwProtocol(L"FILE", 1), c.method, c.params);
    // The version reaches the query through the writer.
    std::ostringstream unused;
    auto writer = RwProtocol(L"FILE", 1).CreateRequestWriter(c.method, unused, Encoding::Utf8);
    writer->SetProtocolVersion(c.version);
    const RwOutput versioned = RwDrive(*writer, unused, c.params);
    EXPECT_TRUE(versioned.body.empty());
    EXPECT_TRUE(versioned.headers.Empty());
    ASSERT_TRUE(versioned.suffix.has_value());
    lines.push_back(quor::ToUtf8(*versioned.suffix));
    if (c.version == 1) {
      EXPECT_EQ(*out.suffix, *versioned.suffix);
    }
  }
  // e30= is the Base64 of {}, with the equals sign escaped as %3D; the letters of Файл are escaped
  // byte by byte in UTF-8.
  EXPECT_EQ(lines[0],
            "?id=0&method=%D0%A4%D0%B0%D0%B9%D0%BB.Get&protocol=1&params=e30%3D");
  // The [1:] drops the question mark. With strict_parsing and validate=True python raises on a
  // broken query or on characters outside the Base64 alphabet instead of skipping them.
  const std::vector<std::string> parsed = quor::testing_support::RunPython(
      "import sys, json, base64\n"
      "from urllib.parse import parse_qs\n"
      "for line in sys.stdin:\n"
      "    q = parse_qs(line.strip()[1:], keep_blank_values=True, strict_parsing=True)\n"
      "    key = 'args' if 'args' in q else 'params'\n"
      "    p = json.loads(base64.b64decode(q[key][0], validate=True).decode('utf-8'))\n"
      "    print(q['id'][0], q['method'][0], q['protocol'][0], key,\n"
      "          json.dumps(p, ensure_ascii=False, sort_keys=True))\n",
      lines);
  ASSERT_EQ(parsed.size(), 4u);
  EXPECT_EQ(parsed[0], "0 Файл.Get 1 params {}");
  EXPECT_EQ(parsed[1], "0 a b/c 5 params {\"n\": 42, \"Имя\": \"Да \\\"x\\\" \\\\ y\"}");
  EXPECT_EQ(parsed[2], "0 M 6 args {\"n\": 42, \"Имя\": \"Да \\\"x\\\" \\\\ y\"}");
  EXPECT_EQ(parsed[3], "0 M 7 args {\"s\": \"~~~???\"}");
  // parse_qs turns a bare + into a blank, which would spoil the Base64, so the writer must escape
  // it; the slash is escaped as well.
  EXPECT_NE(lines[3].find("%2B"), std::string::npos);
  EXPECT_NE(lines[3].find("%2F"), std::string::npos);
}

}  // namespace
