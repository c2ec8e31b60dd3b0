// The RPC errors written through the JSON writer (their error data as a response writer puts it
// together) and read back by python3; the raising of received errors.
#include <gtest/gtest.h>

#include <sstream>

#include "core/runtime/rpc_exception.h"
#include "core/text/tests/support/python_oracle.h"
#include "core/text/uuid.h"
#include "data/serialization/tests/writer_test_support.h"

namespace {

using namespace quor::rpc;
using quor::testing_support::RunPython;

// A JSON writer without custom writers: identifiers go the string way.
class PlainWriter : public JsonObjectWriter {
 public:
  using JsonObjectWriter::JsonObjectWriter;
  // Null for every type, uuid included, so the signature's identifiers are written as plain
  // strings without braces.
  quor::ICustomWriterBase* GetCustomWriter(const std::type_info&) override { return nullptr; }
};

// A JSON writer whose identifier writer brackets the text, to see which way was taken.
class BracketingWriter : public JsonObjectWriter {
 public:
  // brackets_ receives *this while the outer writer is still being built; that works because its
  // constructor stores the reference and writes nothing through it.
  BracketingWriter(std::ostream& out, quor::Encoding::Type encoding)
      : JsonObjectWriter(out, encoding), brackets_(*this) {}
  quor::ICustomWriterBase* GetCustomWriter(const std::type_info& type) override {
    // Only uuid is diverted. The other types keep the base class's answer, so the output differs
    // from a JsonObjectWriter's in the identifiers alone.
    if (type == typeid(boost::uuids::uuid)) return &brackets_;
    return JsonObjectWriter::GetCustomWriter(type);
  }

 private:
  class Brackets : public quor::ICustomWriter<boost::uuids::uuid> {
   public:
    explicit Brackets(quor::IObjectWriter& writer) : writer_(writer) {}
    void Write(const boost::uuids::uuid& id) override {
      // 32 hex digits and 4 hyphens fill the array exactly, leaving no room for a terminating
      // null. The text is therefore taken from what ToString returns, and the array must stay
      // alive until str() has copied it.
      wchar_t text[36];
      writer_.WriteString(L"{" + quor::ToString(id, text).str() + L"}");
    }

   private:
    quor::IObjectWriter& writer_;
  };
  Brackets brackets_;
};

// "addinfo", "signature" and "cause" of one error, as a response writer's "data" holds them.
template <class Writer>
std::string ErrorData(const BaseSerializableException& error) {
  // A fresh stream and writer for each call make each result one complete document, which the test
  // then sends to python as a single line.
  std::ostringstream out;
  Writer w(out, quor::Encoding::Utf8);
  w.BeginObject();
  // The three members keep this order because the test compares printed text, where a change of
  // order would show as a difference.
  w.BeginMember(L"addinfo");
  error.WriteAddInfo(w);
  w.EndMember(L"addinfo");
  w.BeginMember(L"signature");
  error.WriteSignature(w);
  w.EndMember(L"signature");
  w.BeginMember(L"cause");
  // The array is opened here because WriteCause writes one cause at a time, whereas WriteSignature
  // above writes its whole array itself.
  w.BeginArray();
  for (const RpcCause& cause : error.Causes()) WriteCause(cause, w);
  w.EndArray();
  w.EndMember(L"cause");
  w.EndObject();
  return out.str();
}

TEST(RpcErrorWriting, EveryClassWritesItsErrorData) {
  // The explicit lengths keep the null characters in the texts: 5 letters, the null and 5 more
  // letters make 11. The writer is expected to stop at the null, giving "Метод" and, for the lone
  // null, an empty message. The third cause needs its quotes and newline escaped; a raw newline
  // would split the document over two input lines.
  const RpcCause causes[] = {{std::wstring(L"Метод\0хвост", 11), L"ошибка"},
                             {L"m", std::wstring(L"\0", 1)},
                             {L"\"q\"", L"строка\nдва"}};
  const auto a = quor::ParseUuid(L"c403e3a2-9842-40a4-b56f-9131a369ca5d");
  const auto b = quor::ParseUuid(L"afd28339-dc44-4ad9-96dc-55a9789c743a");

  InvalidParams invalid_params(L"p");
  ParseError parse_error(L"t", 1, true);
  InvalidRequest invalid_request;
  UserUnauthorized unauthorized(L"u");
  NotModified not_modified;
  ProxyAuthorizationException proxy(L"x");
  NotInDomain not_in_domain;
  AbstractError abstract(5, L"d", L"m", L"h");
  BaseSerializableException* errors[] = {&invalid_params, &parse_error,   &invalid_request,
                                         &unauthorized,   &not_modified,  &proxy,
                                         &not_in_domain,  &abstract};
  std::vector<std::string> lines;
  for (BaseSerializableException* error : errors) {
    // The end pointer must match the size of the causes array above.
    error->SetCauses(causes, causes + 3);
    // Written before a signature is stored, so this line expects an empty one. Setting the
    // signature earlier would break the first of the three lines that each error adds.
    lines.push_back(ErrorData<JsonObjectWriter>(*error));
    error->SetStoredSignature({a, b});
    lines.push_back(ErrorData<PlainWriter>(*error));
    lines.push_back(ErrorData<BracketingWriter>(*error));
  }
  const auto read = RunPython(
      "import json,sys\n"
      "for line in sys.stdin:\n"
      "  d=json.loads(line, object_pairs_hook=lambda p: p)\n"
      "  print(json.dumps(d, ensure_ascii=False))\n",
      lines);
  // Raw strings: the backslashes before the quotes and the n are part of the expected text, as
  // json.dumps escapes them again on printing.
  const std::string cause_list =
      R"(["cause", [[["method", "Метод"], ["message", "ошибка"]], )"
      R"([["method", "m"], ["message", ""]], )"
      R"([["method", "\"q\""], ["message", "строка\nдва"]]]])";
  // Eight errors with three lines each give 24. The loop reads i + 1 and i + 2, so a short answer
  // has to stop the test here.
  ASSERT_EQ(read.size(), lines.size());
  // i / 3 is the position in errors: a failure reported at 9 belongs to the fourth, unauthorized.
  for (std::size_t i = 0; i < read.size(); i += 3) {
    EXPECT_EQ(read[i], R"([["addinfo", null], ["signature", []], )" + cause_list + "]") << i;
    EXPECT_EQ(read[i + 1],
              R"([["addinfo", null], ["signature", ["c403e3a2-9842-40a4-b56f-9131a369ca5d", )"
              R"("afd28339-dc44-4ad9-96dc-55a9789c743a"]], )" +
                  cause_list + "]")
        << i;
    EXPECT_EQ(read[i + 2],
              R"([["addinfo", null], ["signature", ["{c403e3a2-9842-40a4-b56f-9131a369ca5d}", )"
              R"("{afd28339-dc44-4ad9-96dc-55a9789c743a}"]], )" +
                  cause_list + "]")
        << i;
  }
}

TEST(RpcErrorWriting, JsonRpcCodesAndClassIdentifiers) {
  // Codes 1 to 99 map to -32000 minus the code, so 5 gives -32005 and 99 gives -32099. Codes
  // outside that range, here 100, 0 and -1, all fall back to -32000.
  const struct {
    int code;
    int json_rpc;
  } cases[] = {{1, -32001}, {5, -32005}, {99, -32099}, {100, -32000}, {0, -32000}, {-1, -32000}};
  for (const auto& c : cases) {
    EXPECT_EQ(AbstractError(c.code, L"", L"", L"").JsonRpcCode(), c.json_rpc) << c.code;
  }
  EXPECT_EQ(InvalidRequest().JsonRpcCode(), -32600);
  EXPECT_EQ(UserUnauthorized(L"").JsonRpcCode(), -32000);
  EXPECT_EQ(NotModified().JsonRpcCode(), -32000);
  EXPECT_EQ(ProxyAuthorizationException(L"").JsonRpcCode(), -32000);
  EXPECT_EQ(NotInDomain().JsonRpcCode(), -32000);
  EXPECT_EQ(*AbstractError(0, L"", L"", L"").ClassId(),
            quor::ParseUuid(L"afd28339-dc44-4ad9-96dc-55a9789c743a"));
  // The hierarchy ends with the object's own class, which is the last of its four entries.
  EXPECT_EQ(NotInDomain().TypeHierarchy().size(), 4u);
  EXPECT_EQ(*NotInDomain().TypeHierarchy().back(), typeid(NotInDomain));
}

TEST(RpcErrorWriting, ReceivedErrorsAreRaisedWithCausesTypeAndTheUrl) {
  // Every field gets a value of its own here and in the call below, so two swapped arguments
  // cannot pass unnoticed.
  const std::vector<RpcCause> causes = {{L"a", L"1"}, {L"b", L"2"}};
  try {
    ThrowReceivedError(L"details", L"message", L"hint", 7, quor::kErrorTypeWarning, causes,
                       L"/service/");
    ADD_FAILURE() << "no error";
  } catch (const AbstractError& e) {
    EXPECT_EQ(e.Details(), L"details");
    EXPECT_EQ(e.Message(), L"message");
    EXPECT_EQ(e.UserHint(), L"hint");
    EXPECT_EQ(e.ErrorCode(), 7);
    // Error code 7 lies within 1 to 99, hence -32000 - 7.
    EXPECT_EQ(e.JsonRpcCode(), -32007);
    EXPECT_EQ(e.ErrorType(), quor::kErrorTypeWarning);
    EXPECT_EQ(e.Causes(), causes);
    const AuxillaryLogData* url = e.FindErrorInfo<AuxillaryLogData>();
    // Stops the test on null, because the next line dereferences the pointer.
    ASSERT_NE(url, nullptr);
    EXPECT_EQ(url->Value(), L" при запросе url /service/");
    EXPECT_EQ(*e.ClassId(), quor::ParseUuid(L"afd28339-dc44-4ad9-96dc-55a9789c743a"));
    // This overload takes no signature, and the error must report that none was stored instead of
    // holding an empty list.
    EXPECT_FALSE(e.StoredSignature().has_value());
    // Copies share the items.
    const AbstractError copy = e;
    // Compares addresses, not values: the copy has to refer to the very same item.
    EXPECT_EQ(copy.FindErrorInfo<AuxillaryLogData>(), url);
  }

  const auto received = quor::ParseUuid(L"11111111-2222-3333-4444-555555555555");
  try {
    // The overload with a class identifier and a signature. ClassId then returns the received
    // identifier in place of AbstractError's own, although the error still counts as abstract, and
    // the url is attached here too.
    ThrowReceivedError(received, L"d", L"m", L"", -1, quor::kErrorTypeError, {}, L"/x", {{received}});
    ADD_FAILURE() << "no error";
  } catch (const BaseSerializableException& e) {
    EXPECT_TRUE(e.IsAbstractError());
    EXPECT_EQ(*e.ClassId(), received);
    EXPECT_EQ(e.SignatureToWrite(), std::vector<boost::uuids::uuid>{received});
    EXPECT_EQ(e.FindErrorInfo<AuxillaryLogData>()->Value(), L" при запросе url /x");
  }
}

}  // namespace
