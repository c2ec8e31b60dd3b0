// The response readers: canned replies (status, headers, body) read through the JSON and SOAP
// readers and the exception each gives (class, code, details, user text, causes, class id); the
// results of good replies; raw files; the cap on bodies read into memory.
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <typeinfo>
#include <vector>

#include "core/runtime/rpc_exception.h"
#include "core/runtime/stop_token.h"
#include "core/text/exception.h"
#include "core/text/encoding.h"
#include "core/text/internal_error_core.h"
#include "core/text/tests/support/python_oracle.h"
#include "core/text/uuid.h"
#include "core/values/rpc_file.h"
#include "rpc/http/network_exception.h"
#include "rpc/client/response_reader.h"
#include "gtest/gtest.h"

namespace {

using quor::HttpStatus;
using quor::IObjectReader;
using quor::rpc::RpcCause;

constexpr wchar_t kRrAddress[] = L"https://host/api";
// The cause source a reader is expected to build from what RrFill sets: the method name, a slash,
// the call context 7, an @ and the service name files. Changing one of those setters changes this
// text.
constexpr wchar_t kRrSource[] = L"Файл.Прочитать/7@files";
constexpr wchar_t kRrClassId[] = L"0c0a1a9c-7c1d-4d0e-9b3e-2a5b8f6d4e21";
// The class id expected when an error object brings no data, as in the rows with codes 1 and
// -32000; code -32601 has an id of its own.
constexpr wchar_t kRrGenericId[] = L"afd28339-dc44-4ad9-96dc-55a9789c743a";

enum class RrKind { kJson, kSoap };

// The constructor lets a table row leave out the last field, so a row with a body need not mention
// the transport's text.
struct RrReply {
  RrReply(int status_value, std::vector<std::pair<std::wstring, std::wstring>> header_list,
          std::optional<std::string> body_bytes,
          std::optional<std::wstring> transport_text = std::nullopt)
      : status(status_value),
        headers(std::move(header_list)),
        body(std::move(body_bytes)),
        error_text(std::move(transport_text)) {}

  // Two ranges share this number: from 100 up it is an HTTP code, below 100 a HttpStatus value of
  // the transport itself. A row with 0 reads as success and appears in the expected texts as 200
  // OK.
  int status;
  std::vector<std::pair<std::wstring, std::wstring>> headers;
  std::optional<std::string> body;  // none: the sender delivered no stream
  std::optional<std::wstring> error_text;
};

// Loads a fresh reader in place of the call path. The address, service, method and context must be
// set before Read, because the expected causes and messages are made of them: Файл.Прочитать, 7
// and files make up kRrSource, and the address ends the auxiliary text.
void RrFill(quor::rpc::AbstractResponseReader& reader, const RrReply& reply) {
  reader.SetServiceAddress(kRrAddress);
  reader.SetServiceName(L"files");
  reader.SetMethodName(L"Файл.Прочитать");
  reader.SetCallContext(7);
  for (const auto& [name, value] : reply.headers) reader.ResponseHeaders().Add(name, value);
  // HTTP codes by their number, the transport's own outcomes (below 100) by their value.
  reader.SetStatus(reply.status >= 100 ? quor::HttpStatusFromCode(reply.status)
                                       : static_cast<HttpStatus>(reply.status));
  // The call path hands over either the transport's error text or the response stream.
  if (reply.error_text) {
    reader.SetErrorText(*reply.error_text);
  } else if (reply.body) {
    reader.SetBody(std::make_unique<std::istringstream>(*reply.body));
  } else {
    // The null stream is handed over on purpose: with status 0 it leads to the row where the
    // status passes but there is no data to read.
    reader.SetBody(std::unique_ptr<std::istream>());
  }
}

// What a failed read raised.
struct RrOutcome {
  // Null means that nothing was raised. A type_info lives until the program ends, so the pointer
  // stays good after the exception is gone.
  const std::type_info* type = nullptr;
  int code = 0;
  std::wstring details;
  std::wstring message;
  std::vector<RpcCause> causes;
  std::wstring class_id;  // of a serialisable error, else empty
  // Becomes 1 when the reply's type is exactly warning; ExecutionInterruptedException gives 1 as
  // well, without a reply body.
  int error_type = 0;
  std::wstring auxiliary;
};

// Flattens an exception into values that outlive it, as the caught object may be destroyed when
// the handler ends. The table also uses it on exceptions built on the spot, so that those rows
// expect whatever the class itself gives instead of repeating its texts. On this reference typeid
// yields the thrown class, not quor::Exception.
RrOutcome RrOutcomeOf(const quor::Exception& e) {
  RrOutcome outcome;
  outcome.type = &typeid(e);
  outcome.code = e.ErrorCode();
  outcome.details = e.Details();
  outcome.message = e.Message();
  outcome.error_type = e.ErrorType();
  if (const auto* rpc = dynamic_cast<const quor::rpc::RpcException*>(&e)) {
    outcome.causes = rpc->Causes();
  }
  if (const auto* serializable = dynamic_cast<const quor::rpc::BaseSerializableException*>(&e)) {
    outcome.class_id = quor::ToWString(*serializable->ClassId());
  }
  if (const auto* aux = e.FindErrorInfo<quor::rpc::AuxillaryLogData>()) {
    outcome.auxiliary = aux->Value();
  }
  return outcome;
}

// Returns a default outcome, with a null type, if Read succeeds. The handler takes quor::Exception
// and its descendants; anything else leaves the function and fails the test directly.
RrOutcome RrRead(quor::rpc::AbstractResponseReader& reader) {
  try {
    reader.Read();
  } catch (const quor::Exception& e) {
    return RrOutcomeOf(e);
  }
  return {};
}

std::unique_ptr<quor::rpc::AbstractResponseReader> RrMake(RrKind kind) {
  if (kind == RrKind::kSoap) return std::make_unique<quor::rpc::SoapResponseReader>();
  return std::make_unique<quor::rpc::JsonResponseReader>();
}

std::string RrJsonError(const std::string& error) { return "{\"error\":" + error + ",\"id\":1}"; }

const std::vector<std::pair<std::wstring, std::wstring>> kRrJson = {
    {L"Content-Type", L"application/json; charset=utf-8"}};

// In SOAP 1.1 the user text is in faultstring, and the service's own fields sit in detail/data
// without a namespace prefix. Everything is on one line, as the well-formedness test sends one
// document per line.
std::string RrSoap11Fault(const std::string& data) {
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?>"
         "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"><soap:Body>"
         "<soap:Fault><faultcode>soap:Server</faultcode><faultstring>Ошибка сервиса</faultstring>"
         "<detail><data>" + data + "</data></detail></soap:Fault></soap:Body></soap:Envelope>";
}

// SOAP 1.2 moves the text to Reason/Text and names the block Detail in the envelope's namespace.
// The data inside is the same, so both versions are expected to differ in the message alone.
std::string RrSoap12Fault(const std::string& data) {
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?>"
         "<env:Envelope xmlns:env=\"http://www.w3.org/2003/05/soap-envelope\"><env:Body>"
         "<env:Fault><env:Code><env:Value>env:Receiver</env:Value></env:Code>"
         "<env:Reason><env:Text xml:lang=\"ru\">Сбой версии 1.2</env:Text></env:Reason>"
         "<env:Detail><data>" + data + "</data></env:Detail></env:Fault></env:Body></env:Envelope>";
}

// Here message becomes the details, while the user text comes from the fault around it; error_code
// gives the code 42, type gives 1, and the inner cause is followed by the call's own. The id is
// spelled out again because kRrClassId is a wide string.
const std::string kRrSoapData = std::string("<classid>") + "0c0a1a9c-7c1d-4d0e-9b3e-2a5b8f6d4e21" +
                                "</classid><addinfo/><message>Подробности</message>"
                                "<user_hint>Подсказка</user_hint><type>warning</type>"
                                "<cause><item><method>Внутренний</method><message>Причина</message>"
                                "</item></cause><error_code>42</error_code>";

struct RrCase {
  const char* title;
  RrKind kind;
  RrReply reply;
  RrOutcome expected;
};

// Some outcomes are settled by the status or a header before the body matters: 502 wins over a
// complete error object, and x-reason-rc 2048 wins over 502. That header value must match as a
// whole, so 20480 is passed over and the 504 decides. HTTP 408 is not treated as a timeout, while
// 504 and the transport's own 33 give a TimeoutError with code 408.
std::vector<RrCase> RrCases() {
  using quor::rpc::AbstractError;
  // Rows settled by the status, such as 502 and 33, expect no such text, nor does the malformed
  // class id, whose exception leaves the reader unchanged.
  const std::wstring aux = std::wstring(L" при запросе url ") + kRrAddress;
  // The reader adds a cause for the call itself. It carries the error's details when the reply has
  // that field, as in the first row, and otherwise the status text.
  const RpcCause source_500{kRrSource, L"500 Internal Server Error"};
  // In the first row error_code 17 becomes the code and the outer -32000 is ignored; without
  // error_code the code is -1. The reply's causes come first, the call's own last. If data has a
  // classid but no addinfo, the result is a TransportError with code 300 whose details are the
  // message; an addinfo of null is enough. A cause that is no object, such as 5, is skipped. The
  // type must be the exact text warning, so Warning gives 0. The id nope fails to parse before the
  // missing addinfo is noticed.
  return {
      {"server error with classid", RrKind::kJson,
       {0, kRrJson,
        RrJsonError("{\"code\":-32000,\"message\":\"Нет файла\",\"details\":\"Файл 1 удалён\","
                    "\"user_hint\":\"Обновите список\",\"data\":{\"classid\":\"" +
                    quor::ToUtf8(kRrClassId) +
                    "\",\"addinfo\":null,\"error_code\":17,\"signature\":[\"" +
                    quor::ToUtf8(kRrClassId) + "\"],\"cause\":[{\"method\":\"Внутренний\","
                    "\"message\":\"Причина\"}]}}")},
       {&typeid(AbstractError), 17, L"Файл 1 удалён", L"Нет файла",
        {{L"Внутренний", L"Причина"}, {kRrSource, L"Файл 1 удалён"}}, kRrClassId, 0, aux}},
      {"code -32601 without data is method not found", RrKind::kJson,
       {0, kRrJson, RrJsonError("{\"code\":-32601,\"message\":\"Метод не найден\"}")},
       {&typeid(AbstractError), -1, L"200 OK", L"Метод не найден", {{kRrSource, L"200 OK"}},
        L"1b4dbb13-ce61-483f-b1dd-03558672d15a", 0, aux}},
      {"code -32000 without data has no class", RrKind::kJson,
       {500, kRrJson, RrJsonError("{\"code\":-32000,\"message\":\"m\",\"type\":\"warning\"}")},
       {&typeid(AbstractError), -1, L"500 Internal Server Error", L"m", {source_500},
        kRrGenericId, 1, aux}},
      {"data without addinfo", RrKind::kJson,
       {0, kRrJson,
        RrJsonError("{\"code\":1,\"message\":\"Сообщение\",\"data\":{\"classid\":\"" +
                    quor::ToUtf8(kRrClassId) + "\"}}")},
       {&typeid(quor::rpc::TransportError), 300, L"Сообщение", quor::kInternalErrorMessage,
        {{kRrSource, L"200 OK"}}, L"", 0, aux}},
      {"cause array with a non-object element", RrKind::kJson,
       {0, kRrJson,
        RrJsonError("{\"code\":1,\"message\":\"m\",\"data\":{\"classid\":\"" +
                    quor::ToUtf8(kRrClassId) + "\",\"addinfo\":{},\"cause\":[5,{\"method\":"
                    "\"A\",\"message\":\"B\"}]}}")},
       {&typeid(AbstractError), -1, L"200 OK", L"m", {{L"A", L"B"}, {kRrSource, L"200 OK"}},
        kRrClassId, 0, aux}},
      {"type error", RrKind::kJson,
       {0, kRrJson, RrJsonError("{\"code\":1,\"message\":\"m\",\"type\":\"error\"}")},
       {&typeid(AbstractError), -1, L"200 OK", L"m", {{kRrSource, L"200 OK"}}, kRrGenericId, 0,
        aux}},
      {"type empty", RrKind::kJson,
       {0, kRrJson, RrJsonError("{\"code\":1,\"message\":\"m\",\"type\":\"\"}")},
       {&typeid(AbstractError), -1, L"200 OK", L"m", {{kRrSource, L"200 OK"}}, kRrGenericId, 0,
        aux}},
      {"type of another text", RrKind::kJson,
       {0, kRrJson, RrJsonError("{\"code\":1,\"message\":\"m\",\"type\":\"Warning\"}")},
       {&typeid(AbstractError), -1, L"200 OK", L"m", {{kRrSource, L"200 OK"}}, kRrGenericId, 0,
        aux}},
      {"error without message", RrKind::kJson,
       {0, kRrJson, RrJsonError("{\"code\":1}")},
       {&typeid(quor::rpc::TransportError), 300, L"200 OK", quor::kInternalErrorMessage,
        {{kRrSource, L"200 OK"}}, L"", 0, aux}},
      {"malformed classid passes through", RrKind::kJson,
       {0, kRrJson,
        RrJsonError("{\"code\":1,\"message\":\"m\",\"data\":{\"classid\":\"nope\"}}")},
       {&typeid(quor::Exception), -1, L"invalid uuid string: nope", L"", {}, L"", 0, L""}},
      {"304", RrKind::kJson, {304, {}, ""},
       RrOutcomeOf(quor::rpc::NotModified())},
      {"401", RrKind::kJson, {401, {}, ""},
       RrOutcomeOf(quor::rpc::UserUnauthorized(
           std::wstring(L"Ошибка авторизации при вызове RPC-функции \"Файл.Прочитать\" на "
                        L"сервисе ") +
           kRrAddress))},
      {"407 with the transport's text", RrKind::kJson,
       {407, {}, std::nullopt, L"proxy says no"},
       RrOutcomeOf(quor::rpc::ProxyAuthorizationException(L"proxy says no"))},
      {"502 even with an error body", RrKind::kJson,
       {502, kRrJson, RrJsonError("{\"code\":1,\"message\":\"m\"}")},
       {&typeid(quor::rpc::BadGatewayException), 502,
        std::wstring(L"Сервис \"") + kRrAddress +
            L"\" временно недоступен. Метод \"Файл.Прочитать\" не был вызван. Повторите "
            L"попытку позже.",
        L"Извините, мы на техническом обслуживании.", {}, L"", 0, L""}},
      {"503", RrKind::kJson, {503, {{L"X-REASON", L"ERR: Exclusive JSON bloc"}}, ""},
       {&typeid(quor::rpc::ServiceUnavailableException), 503,
        std::wstring(L"Сервис \"") + kRrAddress +
            L"\" недоступен. Метод \"Файл.Прочитать\" не был вызван. Повторите попытку позже.",
        L"Извините, мы на техническом обслуживании.", {}, L"", 0, L""}},
      {"x-reason-rc 2048 before any status", RrKind::kJson,
       {502, {{L"X-Reason-RC", L"2048"}}, ""},
       RrOutcomeOf(quor::rpc::NotInDomain())},
      {"x-reason-rc 20480 is not", RrKind::kJson, {504, {{L"x-reason-rc", L"20480"}}, ""},
       {&typeid(quor::rpc::TimeoutError), 408, L"Request timeout",
        L"Failed to receive a response within the allotted time.", {}, L"", 0, L""}},
      {"status 33", RrKind::kJson, {33, {}, std::nullopt},
       {&typeid(quor::rpc::TimeoutError), 408, L"Request timeout",
        L"Failed to receive a response within the allotted time.", {}, L"", 0, L""}},
      {"status 38", RrKind::kJson, {38, {}, std::nullopt, L"stopped"},
       {&typeid(quor::ExecutionInterruptedException), -1, L"stopped", L"", {}, L"", 1, L""}},
      {"status 40", RrKind::kJson, {40, {}, std::nullopt, L"handshake failed"},
       {&typeid(quor::rpc::SslConnectError), 525, L"handshake failed",
        L"Check your network settings or contact your system administrator.", {}, L"", 0, L""}},
      {"408 is not a timeout", RrKind::kJson, {408, {}, ""},
       {&typeid(quor::rpc::TransportError), 300, L"408 Request Timeout",
        quor::kInternalErrorMessage, {{kRrSource, L"408 Request Timeout"}}, L"", 0, aux}},
      {"transport failure keeps code 300", RrKind::kJson,
       {3, {}, std::nullopt, L"connection refused"},
       {&typeid(quor::rpc::TransportError), 300, L"connection refused",
        quor::kInternalErrorMessage, {}, L"", 0, L""}},
      {"unparsable error body", RrKind::kJson, {500, kRrJson, "<html>oops</html>"},
       {&typeid(quor::rpc::TransportError), 300, L"500 Internal Server Error",
        quor::kInternalErrorMessage, {source_500}, L"", 0, aux}},
      {"status 0 without a body stream", RrKind::kJson, {0, {}, std::nullopt},
       {&typeid(quor::rpc::TransportError), 300,
        L"Response data not specified, but protocol validation succeeded",
        quor::kInternalErrorMessage,
        {{kRrSource, L"Response data not specified, but protocol validation succeeded"}}, L"",
        0, aux}},
      {"SOAP 1.1 fault", RrKind::kSoap,
       {500, {{L"Content-Type", L"text/xml; charset=utf-8"}}, RrSoap11Fault(kRrSoapData)},
       {&typeid(AbstractError), 42, L"Подробности", L"Ошибка сервиса",
        {{L"Внутренний", L"Причина"}, {kRrSource, L"Подробности"}}, kRrClassId, 1, aux}},
      {"SOAP 1.2 fault", RrKind::kSoap,
       {0, {{L"Content-Type", L"Application/SOAP+xml; charset=UTF-8"}},
        RrSoap12Fault(kRrSoapData)},
       {&typeid(AbstractError), 42, L"Подробности", L"Сбой версии 1.2",
        {{L"Внутренний", L"Причина"}, {kRrSource, L"Подробности"}}, kRrClassId, 1, aux}},
      {"SOAP fault as the second child", RrKind::kSoap,
       {0, {{L"Content-Type", L"text/xml"}},
        "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body>"
        "<Answer>1</Answer><s:Fault><faultstring>Второй</faultstring><detail><data><classid>" +
            quor::ToUtf8(kRrClassId) +
            "</classid><addinfo/></data></detail></s:Fault></s:Body></s:Envelope>"},
       {&typeid(AbstractError), -1, L"200 OK", L"Второй", {{kRrSource, L"200 OK"}}, kRrClassId,
        0, aux}},
      {"SOAP fault without its data", RrKind::kSoap,
       {0, {{L"Content-Type", L"text/xml"}},
        "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body><s:Fault>"
        "<faultstring>Без данных</faultstring><detail/></s:Fault></s:Body></s:Envelope>"},
       {&typeid(quor::rpc::TransportError), 300, L"Без данных", quor::kInternalErrorMessage,
        {{kRrSource, L"200 OK"}}, L"", 0, aux}},
  };
}

TEST(ResponseReader, CannedRepliesGiveTheirExceptions) {
  for (const RrCase& c : RrCases()) {
    SCOPED_TRACE(c.title);
    auto reader = RrMake(c.kind);
    RrFill(*reader, c.reply);
    const RrOutcome got = RrRead(*reader);
    // Ends the whole test, not just this row, because the next line dereferences the type.
    ASSERT_NE(got.type, nullptr) << "nothing raised";
    EXPECT_EQ(got.type->name(), c.expected.type->name());
    EXPECT_EQ(got.code, c.expected.code);
    EXPECT_EQ(got.details, c.expected.details);
    EXPECT_EQ(got.message, c.expected.message);
    EXPECT_EQ(got.causes, c.expected.causes);
    // An empty class id in a row means that the row states none, and the field is then not
    // compared.
    if (!c.expected.class_id.empty()) {
      EXPECT_EQ(got.class_id, c.expected.class_id);
    }
    EXPECT_EQ(got.error_type, c.expected.error_type);
    EXPECT_EQ(got.auxiliary, c.expected.auxiliary);
  }
}

TEST(ResponseReader, ServiceUnavailableFlagAndTarget) {
  // The flag is set when the reason starts with one of two 25-character texts, for JSON or HTML,
  // in exact letter case. The first row lacks just the last letter and gives 0; the HTML row shows
  // that text after the prefix does not matter.
  const struct {
    std::wstring reason;
    int flag;
  } cases[] = {
      {L"ERR: Exclusive JSON bloc", 0},    // 24 characters
      {L"ERR: Exclusive JSON block", 1},   // 25
      {L"ERR: Exclusive HTML block: nightly", 1},
      {L"err: exclusive json block", 0},
      {L"", 0},
  };
  for (const auto& c : cases) {
    quor::rpc::JsonResponseReader reader;
    RrFill(reader, {503, {{L"X-REASON", c.reason}, {L"x-target", L"node-2"}}, ""});
    try {
      reader.Read();
      FAIL() << "503 was read";
    } catch (const quor::rpc::ServiceUnavailableException& e) {
      EXPECT_EQ(e.ExclusiveBlock(), c.flag) << quor::ToUtf8(c.reason);
      EXPECT_EQ(e.Target(), L"node-2");
      EXPECT_EQ(e.MethodName(), L"Файл.Прочитать");
      EXPECT_EQ(e.ServiceAddress(), kRrAddress);
    }
  }
}

TEST(ResponseReader, SoapFixturesAreWellFormedXml) {
  std::vector<std::string> lines;
  for (const RrCase& c : RrCases()) {
    if (c.kind == RrKind::kSoap) lines.push_back(*c.reply.body);
  }
  lines.push_back(RrSoap11Fault("<classid/>"));
  // Each line is one XML document, and [:-1] drops the empty piece after the last line end. A
  // document that does not parse raises, so its ok is missing from the verdicts.
  const std::vector<std::string> verdicts = quor::testing_support::RunPython(
      "import sys, xml.etree.ElementTree as ET\n"
      "for line in sys.stdin.read().split('\\n')[:-1]:\n"
      "    ET.fromstring(line.encode('utf-8'))\n"
      "    print('ok')\n",
      lines);
  EXPECT_EQ(verdicts, std::vector<std::string>(lines.size(), "ok"));
}

TEST(ResponseReader, ExceptionFamilyTypes) {
  const quor::rpc::TransportError transport(L"t");
  // The list runs from the base to the most derived class, so the back() used below is the class
  // of the object itself.
  const auto hierarchy = transport.TypeHierarchy();
  ASSERT_EQ(hierarchy.size(), 4u);
  EXPECT_EQ(*hierarchy[0], typeid(quor::Exception));
  EXPECT_EQ(*hierarchy[1], typeid(quor::rpc::RpcException));
  EXPECT_EQ(*hierarchy[2], typeid(quor::rpc::NetworkException));
  EXPECT_EQ(*hierarchy[3], typeid(quor::rpc::TransportError));
  EXPECT_EQ(quor::rpc::BadGatewayException(L"m", L"a").TypeHierarchy().back()->name(),
            typeid(quor::rpc::BadGatewayException).name());
  EXPECT_EQ(quor::rpc::SslConnectError(L"s").TypeHierarchy().size(), 4u);
  EXPECT_EQ(quor::rpc::NetworkException(L"d", L"m").ErrorCode(), 300);
  EXPECT_EQ(quor::rpc::NetworkException(7, L"d", L"m").ErrorCode(), 7);

  quor::rpc::TransportError attached(L"x");
  quor::rpc::AttachAuxillaryLogData(attached, L"first");
  // The second attachment does not replace the first, so when several layers attach a text, the
  // one nearest to the origin survives.
  quor::rpc::AttachAuxillaryLogData(attached, L"second");
  EXPECT_EQ(attached.FindErrorInfo<quor::rpc::AuxillaryLogData>()->Value(), L"first");
}

TEST(ResponseReader, GoodRepliesGiveTheirResults) {
  quor::rpc::JsonResponseReader json;
  // An error member that is null counts as no error, so the result is read.
  RrFill(json, {0, {}, "{\"result\":{\"name\":\"Привет\"},\"error\":null}"});
  json.Read();
  std::wstring name;
  json.ResultReader()->DoReadMember(L"name", [&](IObjectReader& value) { value.Read(name); });
  EXPECT_EQ(name, L"Привет");

  quor::rpc::JsonResponseReader cp1251;
  // The status is 204, yet the body is read. The six bytes are Привет in windows-1251 and not
  // valid UTF-8, so the charset in the header must be followed.
  RrFill(cp1251, {204, {{L"Content-Type", L"application/json; charset=Windows-1251"}},
                  "{\"result\":\"\xCF\xF0\xE8\xE2\xE5\xF2\"}"});
  cp1251.Read();
  std::wstring text;
  cp1251.ResultReader()->Read(text);
  EXPECT_EQ(text, L"Привет");

  quor::rpc::JsonResponseReader multipart;
  // The header says XyZ and the body xyz, so the delimiter is matched without regard to case. The
  // first part is named Запрос in percent-encoded form, and its JSON points to the part f by href.
  RrFill(multipart, {0, {{L"Content-Type", L"Multipart/Related; boundary=XyZ"}},
                     "--xyz\r\nContent-Disposition: form-data; name*=UTF-8''%D0%97%D0%B0%D0%BF"
                     "%D1%80%D0%BE%D1%81\r\n\r\n{\"result\":{\"href\":\"f\"}}\r\n--xyz\r\n"
                     "Content-Disposition: form-data; name=f\r\n\r\nbytes\r\n--xyz--"});
  multipart.Read();
  std::ostringstream bytes;
  // Reading the result into a stream follows the href to that part and gives its data without the
  // line end before the next delimiter.
  multipart.ResultReader()->Read(bytes);
  EXPECT_EQ(bytes.str(), "bytes");

  // SOAP: UTF-8 unless the charset says otherwise; the Body's first element is the result.
  const std::string envelope =
      "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body>"
      "<Первый>один</Первый><Второй>два</Второй></s:Body></s:Envelope>";
  quor::rpc::SoapResponseReader soap;
  RrFill(soap, {0, {{L"Content-Type", L"text/xml"}}, envelope});
  soap.Read();
  soap.ResultReader()->Read(text);
  EXPECT_EQ(text, L"один");

  quor::rpc::SoapResponseReader soap1251;
  // The charset cp1251 is taken as a name for windows-1251. The envelope's namespace is urn:s, not
  // the SOAP one, and the Body is still found.
  RrFill(soap1251, {0, {{L"Content-Type", L"text/xml; charset=cp1251"}},
                    "<s:Envelope xmlns:s=\"urn:s\"><s:Body><a>\xCF\xF0\xE8\xE2\xE5\xF2</a>"
                    "</s:Body></s:Envelope>"});
  soap1251.Read();
  soap1251.ResultReader()->Read(text);
  EXPECT_EQ(text, L"Привет");

  quor::rpc::SoapResponseReader no_body;
  // An envelope with no Body has no place for a result, so Read itself raises instead of leaving
  // an empty result reader.
  RrFill(no_body, {0, {}, "<s:Envelope xmlns:s=\"urn:s\"><x/></s:Envelope>"});
  EXPECT_THROW(no_body.Read(), quor::rpc::ParseError);
}

TEST(ResponseReader, RawFilesFromStreamsAndBytes) {
  quor::rpc::FileResponseReader from_stream;
  auto stream = std::make_unique<std::istringstream>(std::string("0123456789"));
  // Moves the stream to its middle, then sets eofbit; in the other order seekg would clear the
  // bit. The reader must cope with both, as the size and data below are those of the whole file.
  stream->seekg(5);
  stream->setstate(std::ios::eofbit);
  // The name is cut to its last part, so ../a.txt becomes a.txt, while the entity tag keeps its
  // quotes.
  from_stream.ResponseHeaders().Add(L"Content-Disposition", L"attachment; filename=\"../a.txt\"");
  from_stream.ResponseHeaders().Add(L"ETag", L"\"v2\"");
  from_stream.SetStatus(HttpStatus::kOk);
  from_stream.SetBody(std::move(stream));
  from_stream.Read();
  quor::RpcFile file;
  from_stream.ResultReader()->Read(file);
  EXPECT_EQ(file.Name(), L"a.txt");
  EXPECT_EQ(file.EntityTag(), L"\"v2\"");
  EXPECT_EQ(file.Size(), 10u);
  EXPECT_EQ(file.GetData(), "0123456789");

  quor::rpc::FileResponseReader from_bytes;
  from_bytes.SetStatus(HttpStatus::kOk);
  from_bytes.SetBody(std::string("abc"));
  from_bytes.Read();
  quor::RpcFile bytes_file;
  from_bytes.ResultReader()->Read(bytes_file);
  EXPECT_EQ(bytes_file.GetData(), "abc");
  std::string first(3, '\0');
  // Comes after GetData has returned the whole content, so getting the data does not use up the
  // stream.
  bytes_file.Stream()->read(first.data(), 3);
  EXPECT_EQ(first, "abc");

  // A raw-file reader has no error object: a failed status is a transport error.
  quor::rpc::FileResponseReader failed;
  RrFill(failed, {500, {}, "server error page"});
  const RrOutcome outcome = RrRead(failed);
  // The 500 gives an AbstractError whose details are the status text; the text of the page does
  // not appear in them.
  EXPECT_EQ(outcome.type->name(), typeid(quor::rpc::AbstractError).name());
  EXPECT_EQ(outcome.details, L"500 Internal Server Error");
}

TEST(ResponseReader, BodiesAboveTheLimitAreRefusedBeforeReading) {
  quor::rpc::JsonResponseReader reader;
  // The body is the 11 bytes of {"result":", a hundred x and the 2 bytes of "}, so 113 in all.
  RrFill(reader, {0, {}, "{\"result\":\"" + std::string(100, 'x') + "\"}"});
  // Set after the body was handed over, so the limit is applied in Read. The message can give the
  // full length, 113, because the size is found before the body is loaded.
  reader.SetBodyLimit(64);
  const RrOutcome outcome = RrRead(reader);
  EXPECT_EQ(outcome.type->name(), typeid(quor::rpc::TransportError).name());
  EXPECT_EQ(outcome.details, L"Response body of 113 bytes exceeds the limit of 64 bytes");

  quor::rpc::JsonResponseReader fits;
  RrFill(fits, {0, {}, "{\"result\":\"" + std::string(5000, 'x') + "\"}"});
  // The body is 5000 + 13 bytes, exactly the limit, so a body of equal length still passes.
  fits.SetBodyLimit(5013);
  fits.Read();
  std::wstring text;
  fits.ResultReader()->Read(text);
  EXPECT_EQ(text.size(), 5000u);
  EXPECT_EQ(quor::rpc::AbstractResponseReader::kMaxBodySize, 32u << 20);
}

}  // namespace
