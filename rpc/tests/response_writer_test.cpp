// The JSON-RPC response writer: bodies read back by python3's json with their member order, the
// error object's optional members, the content types and lengths, and the log copy with its
// limit and its hidden values.
#include "rpc/server/response_writer.h"

#include <cstdio>
#include <sstream>

#include "core/runtime/rpc_exception.h"
#include "core/text/encoding.h"
#include "core/text/error_context.h"
#include "core/text/tests/support/python_oracle.h"
#include "core/text/uuid.h"
#include "core/values/hash_table.h"
#include "data/records/record.h"
#include "data/records/record_format.h"
#include "data/serialization/object_values.h"
#include "data/serialization/record_writer.h"

namespace {

using quor::Encoding;
using quor::rpc::JsonResponseWriter;

constexpr char kInvalidParamsClassId[] = "{7b466566-1365-42c2-8b23-afb84d8d241e}";

// Drains the stream in chunks until ReadSome returns 0, then holds the count of bytes read against
// the size the writer announced. A body longer or shorter than its size fails here, in whichever
// test called.
std::string BodyBytes(JsonResponseWriter& writer) {
  quor::rpc::ResponseBody body = writer.TakeBody();
  EXPECT_EQ(body.reserved, 0);
  std::string bytes;
  char chunk[256];
  while (const std::size_t got = body.stream->ReadSome(chunk, sizeof chunk)) bytes.append(chunk, got);
  EXPECT_EQ(static_cast<std::int64_t>(bytes.size()), body.size);
  return bytes;
}

std::string ToHex(const std::string& bytes) {
  std::string hex;
  // Two hex digits and the terminating zero that snprintf writes.
  char two[3];
  // The bytes are read as unsigned char because a signed char would be sign-extended: 0xD0 has to
  // print as "d0", not as "ffffffd0".
  for (unsigned char c : bytes) {
    std::snprintf(two, sizeof two, "%02x", c);
    hex += two;
  }
  return hex;
}

// python3's reading of bodies (hex, with their codec), each object printed as its list of
// [name, value] pairs, so that the member order shows.
std::vector<std::string> ReadPairs(const std::vector<std::pair<std::string, std::string>>& bodies) {
  std::vector<std::string> lines;
  // Python reads one body per line, as the codec, a space and the hex digits; "{}" in UTF-8
  // becomes "utf-8 7b7d". Hex keeps bytes of other encodings, spaces and line breaks in a body
  // from upsetting the split.
  for (const auto& [codec, bytes] : bodies) lines.push_back(codec + " " + ToHex(bytes));
  return quor::testing_support::RunPython(
      "import json,sys\n"
      "for line in sys.stdin:\n"
      "  codec, data = line.split()\n"
      "  value = json.loads(bytes.fromhex(data).decode(codec), object_pairs_hook=lambda p: [list(x) for x in p])\n"
      "  print(json.dumps(value, ensure_ascii=False, separators=(',',':')))\n",
      lines);
}

std::string ReadPairs(const std::string& utf8_body) { return ReadPairs({{"utf-8", utf8_body}}).at(0); }

std::string Utf8(const std::wstring& text) { return quor::ToUtf8(text); }

TEST(JsonResponseWriter, ResultMembersInOrderAtProtocolsOneAndFive) {
  struct Case {
    int protocol;
    quor::AnyValue id;
    std::string expected;
  };
  // Protocol 1 writes no "protocol" member, while 2 and 5 add it after the id. Text and integer
  // ids come back as they were given; an id of 2.5 is answered with null, just like an empty one.
  const Case cases[] = {
      {1, quor::AnyValue(), R"([["jsonrpc","2.0"],["result",42],["id",null]])"},
      {5, quor::AnyValue(), R"([["jsonrpc","2.0"],["result",42],["id",null],["protocol",5]])"},
      {2, quor::AnyValue(L"req-7"), R"([["jsonrpc","2.0"],["result",42],["id","req-7"],["protocol",2]])"},
      {1, quor::AnyValue(-9), R"([["jsonrpc","2.0"],["result",42],["id",-9]])"},
      {1, quor::AnyValue(2.5), R"([["jsonrpc","2.0"],["result",42],["id",null]])"},
  };
  std::vector<std::pair<std::string, std::string>> bodies;
  for (const Case& c : cases) {
    JsonResponseWriter writer(L"application/json; charset=UTF-8", Encoding::Utf8);
    writer.SetProtocolVersion(c.protocol);
    writer.SetId(c.id);
    // There is no log writer until EnableLog has been called, so callers have to test the pointer
    // before they write to it.
    EXPECT_EQ(writer.LogWriter(), nullptr);
    // The result is written between BeginResult and EndResult; the latter closes the answer with
    // the id and, from protocol 2, the version.
    writer.BeginResult();
    writer.ResultWriter().WriteInt64(42);
    writer.EndResult();
    bodies.emplace_back("utf-8", BodyBytes(writer));
  }
  // The raw text is compared once because Python's parsing drops white space between members, so
  // the comparisons below would not notice it.
  EXPECT_EQ(bodies[0].second, R"({"jsonrpc":"2.0","result":42,"id":null})");  // no white space
  const auto read = ReadPairs(bodies);
  // The loop below indexes both lists with one counter, so a differing length has to stop the test
  // first.
  ASSERT_EQ(read.size(), std::size(cases));
  for (std::size_t i = 0; i < read.size(); ++i) EXPECT_EQ(read[i], cases[i].expected);
}

TEST(JsonResponseWriter, ErrorMembersInOrderAtProtocolsOneAndFive) {
  // The constructor takes the details first and the message second, the reverse of their order in
  // the answer.
  quor::rpc::InvalidParams plain(L"Параметр a не задан", L"Неверные параметры");
  quor::rpc::AbstractError hinted(12, L"details", L"message", L"подсказка");
  hinted.SetStoredSignature({quor::ParseUuid(L"6a619755-90b4-4403-83ff-8fbea08f5ada")});
  hinted.SetErrorType(7);  // neither error nor warning: an empty type name
  struct Case {
    const quor::rpc::BaseSerializableException* error;
    int protocol;
    std::string expected;
  };
  // An error without a hint has no "user_hint" member, whereas "addinfo" is written even when it
  // is null. The outer code is -32602 although the error's own code, inside data, is -1.
  const std::string plain_error =
      Utf8(L"[\"error\",[[\"code\",-32602],[\"message\",\"Неверные параметры\"],"
           L"[\"details\",\"Параметр a не задан\"],[\"type\",\"error\"],"
           L"[\"data\",[[\"classid\",\"") +
      kInvalidParamsClassId + R"("],["error_code",-1],["addinfo",null]]]]])";
  // The outer code is derived from the error's own: 12 gives -32000 - 12 = -32012, and the plain
  // 12 stays in "error_code". The hint stands between message and details, and the signature
  // closes the data object.
  const std::string hinted_error =
      Utf8(L"[\"error\",[[\"code\",-32012],[\"message\",\"message\"],"
           L"[\"user_hint\",\"подсказка\"],[\"details\",\"details\"],[\"type\",\"\"],"
           L"[\"data\",[[\"classid\",\"{afd28339-dc44-4ad9-96dc-55a9789c743a}\"],"
           L"[\"error_code\",12],[\"addinfo\",null],"
           L"[\"signature\",[\"6a619755-90b4-4403-83ff-8fbea08f5ada\"]]]]]]");
  // The error object is the same text at both protocols; just the tail after the id differs, by
  // the "protocol" member.
  const Case cases[] = {
      {&plain, 1, R"([["jsonrpc","2.0"],)" + plain_error + R"(,["id",null]])"},
      {&plain, 5, R"([["jsonrpc","2.0"],)" + plain_error + R"(,["id",null],["protocol",5]])"},
      {&hinted, 1, R"([["jsonrpc","2.0"],)" + hinted_error + R"(,["id",null]])"},
      {&hinted, 5, R"([["jsonrpc","2.0"],)" + hinted_error + R"(,["id",null],["protocol",5]])"},
  };
  std::vector<std::pair<std::string, std::string>> bodies;
  for (const Case& c : cases) {
    JsonResponseWriter writer(L"application/json", Encoding::Utf8);
    writer.SetProtocolVersion(c.protocol);
    writer.WriteError(*c.error);
    bodies.emplace_back("utf-8", BodyBytes(writer));
  }
  const auto read = ReadPairs(bodies);
  ASSERT_EQ(read.size(), std::size(cases));
  for (std::size_t i = 0; i < read.size(); ++i) EXPECT_EQ(read[i], cases[i].expected);
}

// The "cause" member of each error's data at its protocol, as python3 reads it; "none" when absent.
std::vector<std::string> CausesOf(
    const std::vector<std::pair<const quor::rpc::BaseSerializableException*, int>>& errors) {
  std::vector<std::string> bodies;
  for (const auto& [error, protocol] : errors) {
    JsonResponseWriter writer(L"application/json", Encoding::Utf8);
    writer.SetProtocolVersion(protocol);
    writer.WriteError(*error);
    // The bodies go to Python as they are, one per line, which works because the writer puts no
    // line breaks between members and the texts used here are plain ASCII.
    bodies.push_back(BodyBytes(writer));
  }
  return quor::testing_support::RunPython(
      "import json,sys\n"
      "for line in sys.stdin:\n"
      "  data = json.loads(line)['error']['data']\n"
      "  print(json.dumps(data['cause'], separators=(',',':')) if 'cause' in data else 'none')\n",
      bodies);
}

TEST(JsonResponseWriter, CausesAndTheErrorSourceRecord) {
  quor::rpc::InvalidParams bare(L"bare");
  quor::rpc::InvalidParams sourced(L"sourced");
  quor::AttachErrorSource(sourced, {L"Inner.C/1@prod", L"C failed"});
  quor::rpc::InvalidParams both(L"both");
  const quor::rpc::RpcCause causes[] = {{L"Remote.A", L"first"}, {L"Remote.B", L"second"}};
  both.SetCauses(std::begin(causes), std::end(causes));
  quor::AttachErrorSource(both, {L"Inner.C/1", L"C failed"});
  quor::rpc::InvalidParams listed(L"listed");
  // The end of the range is one past its start, so this error carries just the first cause.
  listed.SetCauses(std::begin(causes), std::begin(causes) + 1);

  // The source record alone is written from protocol 4, so the same error gives "none" at 3 and
  // one cause at 4. Beside a cause list it is written even at protocol 1, as the last entry. A
  // list without a record needs no newer protocol: one cause shows at 3.
  const auto read = CausesOf({{&bare, 5}, {&sourced, 3}, {&sourced, 4}, {&both, 1}, {&listed, 3}});
  ASSERT_EQ(read.size(), 5u);
  EXPECT_EQ(read[0], "none");
  EXPECT_EQ(read[1], "none");
  EXPECT_EQ(read[2], R"([{"method":"Inner.C/1@prod","message":"C failed"}])");
  EXPECT_EQ(read[3],
            R"([{"method":"Remote.A","message":"first"},{"method":"Remote.B","message":"second"},)"
            R"({"method":"Inner.C/1","message":"C failed"}])");
  EXPECT_EQ(read[4], R"([{"method":"Remote.A","message":"first"}])");
}

TEST(JsonResponseWriter, AnErrorAfterABegunResultLeavesOnlyTheError) {
  JsonResponseWriter writer(L"application/json", Encoding::Utf8);
  writer.SetProtocolVersion(1);
  writer.EnableLog(0, {});
  writer.BeginResult();
  // The object and its member are left open on purpose: WriteError has to cope with a result
  // broken off at any depth, as when a method fails while its result is being written.
  writer.ResultWriter().BeginObject();
  writer.ResultWriter().BeginMember(L"partial");
  writer.ResultWriter().WriteString(std::wstring(5000, L'x'));  // past the writer's buffer
  // The text given to ParseError arrives as the details, and the message stays empty.
  writer.WriteError(quor::rpc::ParseError(L"Parse error", 3, true));
  const std::string body = BodyBytes(writer);
  // The 5000 characters were more than the writer buffers, so output already passed on has to be
  // discarded too, not just what was still waiting in the buffer.
  EXPECT_EQ(body.find("partial"), std::string::npos);
  EXPECT_EQ(ReadPairs(body),
            R"([["jsonrpc","2.0"],["error",[["code",-32700],["message",""],["details","Parse error"],)"
            R"(["type","error"],["data",[["classid","{f4101a18-9ea7-447d-9f98-9a951643f9f0}"],)"
            R"(["error_code",-1],["addinfo",null]]]]],["id",null]])");
  EXPECT_EQ(writer.LogText(), L"");  // the log copy stays empty for errors
}

TEST(JsonResponseWriter, ContentTypesAndLengthInTheHeaders) {
  struct Case {
    const wchar_t* request;
    Encoding::Type encoding;
    const wchar_t* expected;
    const char* codec;
  };
  // The first two rows show that the match on multipart/form-data respects case: the upper-case
  // spelling gets application/json. The charset follows the encoding given to the constructor, so
  // a request without a charset is still answered in windows-1251.
  const Case cases[] = {
      {L"multipart/form-data; boundary=xyz", Encoding::Utf8, L"text/html; charset=utf-8", "utf-8"},
      {L"MULTIPART/FORM-DATA; boundary=xyz", Encoding::Utf8, L"application/json; charset=utf-8",
       "utf-8"},
      {L"application/json; charset=UTF-8", Encoding::Utf8, L"application/json; charset=utf-8",
       "utf-8"},
      {L"multipart/form-data", Encoding::Windows1251, L"text/html; charset=windows-1251", "cp1251"},
      {L"application/json", Encoding::Windows1251, L"application/json; charset=windows-1251",
       "cp1251"},
  };
  std::vector<std::pair<std::string, std::string>> bodies;
  for (const Case& c : cases) {
    JsonResponseWriter writer(c.request, c.encoding);
    writer.BeginResult();
    writer.ResultWriter().WriteString(L"Готово");
    writer.EndResult();
    EXPECT_EQ(writer.ContentType(), quor::StringView(c.expected));
    quor::WellKnownHttpHeaders headers;
    writer.FillHeaders(headers);
    ASSERT_TRUE(headers.Find(quor::kHttpHeaderContentType).has_value());
    EXPECT_EQ(*headers.Find(quor::kHttpHeaderContentType), quor::StringView(c.expected));
    const std::string body = BodyBytes(writer);
    ASSERT_TRUE(headers.Find(quor::kHttpHeaderContentLength).has_value());
    // The length has to count encoded bytes, not characters, so it is compared with the size of
    // the bytes actually read.
    EXPECT_EQ(headers.Find(quor::kHttpHeaderContentLength)->str(), std::to_wstring(body.size()));
    bodies.emplace_back(c.codec, body);
  }
  // Decoded with its own codec, each body must give the same text, which shows that the charset
  // named in the header is the one the bytes are written in.
  for (const std::string& read : ReadPairs(bodies)) {
    EXPECT_EQ(read, Utf8(L"[[\"jsonrpc\",\"2.0\"],[\"result\",\"Готово\"],[\"id\",null]]"));
  }
}

TEST(JsonResponseWriter, TheBodyOutlivesTheWriterAndReadsFromItsStart) {
  // Declared outside the inner block, so that the writer is destroyed before the stream is read.
  quor::rpc::ResponseBody body;
  {
    JsonResponseWriter writer(L"application/json", Encoding::Utf8);
    writer.BeginResult();
    writer.ResultWriter().WriteBool(true);
    writer.EndResult();
    // 41 is the length of the text compared below: 26 characters up to the value, 4 for true and
    // 11 for the id and the closing brace.
    EXPECT_EQ(writer.BodySize(), 41);
    body = writer.TakeBody();
    // Handing over the body does not reset the size the writer reports.
    EXPECT_EQ(writer.BodySize(), 41);
  }
  char bytes[41];
  body.stream->Read(bytes, sizeof bytes);
  EXPECT_EQ(std::string(bytes, sizeof bytes), R"({"jsonrpc":"2.0","result":true,"id":null})");
  // The read above used up all 41 bytes, so the next byte can be the opening brace only if Rewind
  // really went back to the start.
  ASSERT_TRUE(body.stream->Rewind());
  char first = 0;
  body.stream->Read(&first, 1);
  EXPECT_EQ(first, '{');
}

TEST(JsonResponseWriter, TheLogCopysLimitEndsInDotsAndIsTakenOnce) {
  JsonResponseWriter writer(L"application/json", Encoding::Utf8);
  writer.SetProtocolVersion(5);
  EXPECT_EQ(writer.LogText(), L"");  // no log copy yet
  // A limit of 31 is refused, while 40 and, in other tests, 0 are accepted. The refusal leaves the
  // writer usable, as the next call shows.
  EXPECT_THROW(writer.EnableLog(31, {}), quor::Exception);
  writer.EnableLog(40, {});
  ASSERT_NE(writer.LogWriter(), nullptr);
  // The log writer takes over the version set on the response writer, so both write their values
  // by the same protocol.
  EXPECT_EQ(writer.LogWriter()->ProtocolVersion(), 5);
  writer.BeginResult();
  writer.ResultWriter().WriteString(std::wstring(100, L'r'));
  // The value is written twice because the response writer does not copy it to the log; it adds
  // just the surrounding members to both texts.
  writer.LogWriter()->WriteString(std::wstring(100, L'r'));
  // The log copy is past its limit by now, and that must not disturb the real answer, so EndResult
  // has to close both without throwing.
  EXPECT_NO_THROW(writer.EndResult());
  const std::wstring log = writer.LogText();
  ASSERT_EQ(log.size(), 40u);
  // The limit includes the dots: 27 characters up to the opening quote of the value, 10 letters
  // and 3 dots make 40. The cut copy is therefore not valid JSON.
  EXPECT_EQ(log, L"{\"jsonrpc\":\"2.0\",\"result\":\"rrrrrrrrrr...");
  // LogText hands the copy over, so a second call returns an empty text.
  EXPECT_EQ(writer.LogText(), L"");
  // The body is whole.
  EXPECT_NE(BodyBytes(writer).find(std::string(100, 'r') + "\",\"id\":null,\"protocol\":5}"),
            std::string::npos);

  // A copy within its limit is the same text as the body.
  JsonResponseWriter roomy(L"application/json", Encoding::Utf8);
  // A limit of 0 does not mean an empty copy: the whole text comes back.
  roomy.EnableLog(0, {});
  roomy.BeginResult();
  roomy.ResultWriter().WriteInt64(1);
  roomy.LogWriter()->WriteInt64(1);
  roomy.EndResult();
  EXPECT_EQ(roomy.LogText(), L"{\"jsonrpc\":\"2.0\",\"result\":1,\"id\":null}");
}

TEST(JsonResponseWriter, ConfidentialValuesAreHiddenInTheLogCopyOnly) {
  auto format = std::make_shared<quor::RecordFormat>();
  format->AddField(L"login", quor::FieldType::String, 0);
  format->AddField(L"password", quor::FieldType::String, 0);
  quor::Record record(format);
  record.GetMutableField(L"login").SetString(L"user");
  record.GetMutableField(L"password").SetString(L"s3cr3t");
  quor::HashTable table;
  table.Set(std::wstring(L"name"), quor::AnyValue(L"proxy"));
  table.Set(std::wstring(L"password"), quor::AnyValue(L"hunter2"));

  JsonResponseWriter writer(L"application/json", Encoding::Utf8);
  writer.SetProtocolVersion(1);
  // Names are listed here, not values. The one entry covers both the record's field and the
  // table's key of that name.
  writer.EnableLog(0, {L"password"});
  writer.BeginResult();
  // Both targets get the same calls with the same data, so a difference between the two texts can
  // come only from the writers themselves.
  for (quor::IObjectWriter* target : {&writer.ResultWriter(), writer.LogWriter()}) {
    target->BeginArray();
    // SerializeRecord is the fallback for a record that no custom writer has handled; calling both
    // without the test could write the record twice and shift the array positions read below.
    if (!quor::WriteThroughCustomWriter(*target, record)) quor::SerializeRecord(*target, record);
    quor::WriteHashTable(*target, table);
    target->EndArray();
  }
  writer.EndResult();
  const std::wstring log = writer.LogText();
  const std::string body = BodyBytes(writer);
  // The record is read through its "d" object, which maps field names to values, and the table
  // directly by its keys. The log has to be complete JSON to get this far, which the limit of 0
  // allows.
  const auto read = quor::testing_support::RunPython(
      "import json,sys\n"
      "for line in sys.stdin:\n"
      "  r = json.loads(line)['result']\n"
      "  print(json.dumps([r[0]['d']['login'], r[0]['d']['password'], r[1]['name'], r[1]['password']],"
      " ensure_ascii=False))\n",
      {body, quor::ToUtf8(log)});
  ASSERT_EQ(read.size(), 2u);
  // The first line is the body, which must carry the real values, since hiding them there would
  // corrupt the answer for the caller.
  EXPECT_EQ(read[0], R"(["user", "s3cr3t", "proxy", "hunter2"])");
  EXPECT_EQ(read[1], Utf8(L"[\"user\", \"Конфиденциальные данные\", \"proxy\", "
                          L"\"Конфиденциальные данные\"]"));
}

}  // namespace
