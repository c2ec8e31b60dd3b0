// Errors answered by the JSON-RPC response writer and read back by the JSON response reader come
// back with their class identifier, codes, texts and causes.
#include <memory>
#include <sstream>

#include "core/runtime/rpc_exception.h"
#include "core/text/encoding.h"
#include "core/text/error_context.h"
#include "core/text/uuid.h"
#include "rpc/client/response_reader.h"
#include "rpc/server/response_writer.h"

namespace {

using quor::rpc::BaseSerializableException;
using quor::rpc::RpcCause;

// A class the reading side has never heard of.
class RoundTripLocalError final : public BaseSerializableException {
 public:
  // Details and message get different texts, so an answer that swapped the two would fail the
  // comparisons in ReadBack.
  RoundTripLocalError() : BaseSerializableException(5, L"local details", L"local message") {}
  // The caller gets a pointer, so the id has to outlive the call; the function-local static is
  // parsed on the first call and then kept.
  const boost::uuids::uuid* ClassId() const override {
    static const boost::uuids::uuid id = quor::ParseUuid(L"0f1e2d3c-4b5a-4697-8899-aabbccddeeff");
    return &id;
  }
  void WriteAddInfo(quor::IObjectWriter& writer) const override { writer.WriteNull(); }
  void ReadAddInfo(quor::IObjectReader&) override {}
};

// The error the reader raises for the writer's answer to error.
template <class Check>
void ReadBack(const BaseSerializableException& error, int protocol, Check check) {
  quor::rpc::JsonResponseWriter writer(L"application/json; charset=UTF-8", quor::Encoding::Utf8);
  // The version is set before WriteError because it decides what the answer holds: an error-source
  // record on its own is left out at 3 and written at 4.
  writer.SetProtocolVersion(protocol);
  writer.WriteError(error);
  quor::WellKnownHttpHeaders headers;
  writer.FillHeaders(headers);
  quor::rpc::ResponseBody body = writer.TakeBody();
  // The string is sized from body.size first, so that a single Read can fill it.
  std::string bytes(static_cast<std::size_t>(body.size), '\0');
  body.stream->Read(bytes.data(), bytes.size());

  quor::rpc::JsonResponseReader reader;
  // The error travels inside an answer with status OK, so the reader has to recognise it from the
  // body and not from the HTTP status.
  reader.SetStatus(quor::HttpStatus::kOk);
  reader.ResponseHeaders().Add(L"Content-Type", *headers.Find(quor::kHttpHeaderContentType));
  // The method name, the context and the service name come back joined in the reader's own cause
  // as "Remote.Method/2@svc"; the address does not appear in it.
  reader.SetMethodName(L"Remote.Method");
  reader.SetCallContext(2);
  reader.SetServiceName(L"svc");
  reader.SetServiceAddress(L"https://127.0.0.1/rpc");
  reader.SetBody(std::move(bytes));
  try {
    reader.Read();
    // Without this line a Read that returned normally would skip the comparisons and let the test
    // pass.
    ADD_FAILURE() << "the error answer was read as a result";
  } catch (const BaseSerializableException& received) {
    // The two ids are compared by value, since the exceptions may point to different uuid objects.
    EXPECT_EQ(*received.ClassId(), *error.ClassId());
    EXPECT_EQ(received.ErrorCode(), error.ErrorCode());
    EXPECT_EQ(received.Details(), error.Details());
    EXPECT_EQ(received.Message(), error.Message());
    EXPECT_EQ(received.UserHint(), error.UserHint());
    EXPECT_EQ(received.ErrorType(), error.ErrorType());
    check(received);
  }
}

// The reading side adds the call it made as the last cause.
std::vector<RpcCause> WithReadersCause(std::vector<RpcCause> causes, const std::wstring& details) {
  // The entry is built from the values ReadBack gives the reader, so the two places must change
  // together. An empty list becomes one entry, and the three causes of the longest case become
  // four.
  causes.push_back({L"Remote.Method/2@svc", details});
  return causes;
}

TEST(ResponseRoundTrip, ErrorsComeBackWithTheirClassCodesTextsAndCauses) {
  // The Cyrillic letters and the inner quotes make the texts depend on both the encoding and the
  // JSON escaping.
  quor::rpc::InvalidParams invalid(L"Параметр \"a\" не задан", L"Неверные параметры");
  ReadBack(invalid, 5, [&](const BaseSerializableException& received) {
    EXPECT_EQ(received.Causes(), WithReadersCause({}, invalid.Details()));
  });

  quor::rpc::ParseError parse(L"Parse error (offset 3): Invalid value.", 3, true);
  ReadBack(parse, 1, [&](const BaseSerializableException& received) {
    EXPECT_EQ(received.Causes(), WithReadersCause({}, parse.Details()));
  });

  quor::rpc::InvalidParams caused(L"outer failure");
  const RpcCause causes[] = {{L"Remote.A/1", L"first"}, {L"Remote.B", L"второй"}};
  caused.SetCauses(std::begin(causes), std::end(causes));
  quor::AttachErrorSource(caused, {L"Inner.C/1@prod", L"C failed"});
  // The error has a cause list of its own, so the attached source record follows that list at
  // protocol 3 as well as at 5: two listed causes, then Inner.C, then the reader's call.
  for (int protocol : {3, 5}) {
    ReadBack(caused, protocol, [&](const BaseSerializableException& received) {
      EXPECT_EQ(received.Causes(),
                WithReadersCause({causes[0], causes[1], {L"Inner.C/1@prod", L"C failed"}},
                                 caused.Details()));
    });
  }

  // An error-source record alone travels from protocol 4.
  quor::rpc::InvalidParams sourced(L"nested failure");
  quor::AttachErrorSource(sourced, {L"Inner.C/1", L"C failed"});
  // With no listed causes the record is dropped at protocol 3, which leaves the reader's call as
  // the single cause.
  ReadBack(sourced, 3, [&](const BaseSerializableException& received) {
    EXPECT_EQ(received.Causes(), WithReadersCause({}, sourced.Details()));
  });
  ReadBack(sourced, 4, [&](const BaseSerializableException& received) {
    EXPECT_EQ(received.Causes(),
              WithReadersCause({{L"Inner.C/1", L"C failed"}}, sourced.Details()));
  });

  // This case fills the hint, a warning type and a signature together. ReadBack compares the first
  // two, and the check below adds the signature.
  quor::rpc::AbstractError hinted(42, L"details", L"message", L"подсказка");
  hinted.SetErrorType(quor::kErrorTypeWarning);
  hinted.SetStoredSignature({quor::ParseUuid(L"6a619755-90b4-4403-83ff-8fbea08f5ada")});
  ReadBack(hinted, 5, [&](const BaseSerializableException& received) {
    EXPECT_EQ(received.SignatureToWrite(), hinted.SignatureToWrite());
  });
}

TEST(ResponseRoundTrip, AnUnknownClassComesBackAsTheGenericErrorWithItsClassId) {
  // The error has an id the reader cannot map to a class, so the reader falls back to
  // AbstractError yet must keep the id it received.
  const RoundTripLocalError local;
  ReadBack(local, 5, [](const BaseSerializableException& received) {
    EXPECT_TRUE(received.IsAbstractError());
    EXPECT_NE(dynamic_cast<const quor::rpc::AbstractError*>(&received), nullptr);
    EXPECT_EQ(quor::ToUtf8(quor::ToWString(*received.ClassId())),
              "0f1e2d3c-4b5a-4697-8899-aabbccddeeff");
  });
}

}  // namespace
