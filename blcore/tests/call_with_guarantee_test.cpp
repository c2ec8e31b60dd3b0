// Calls with guarantee through the call path, with stand-ins in both business-logic slots: an
// in-process sender registered for the stand-in default protocol, and end to end the HTTP test
// sender with the recording python3 server, python3 reading what arrived.
#include "blcore/brokers/call_with_guarantee.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "blcore/brokers/async_call_headers.h"
#include "blcore/services/remote_service_cache.h"
#include "blcore/tests/support/current_service_provider.h"
#include "blcore/tests/support/record_capture.h"
#include "core/config/config.h"
#include "core/runtime/http_headers_pack.h"
#include "core/runtime/object_writer.h"
#include "core/text/encoding.h"
#include "core/text/exception.h"
#include "core/text/tests/support/python_oracle.h"
#include "core/text/uuid.h"
#include "rpc/client/call_params.h"
#include "rpc/client/remote_call.h"
#include "rpc/client/rpc_protocol.h"
#include "rpc/tests/support/canned_sender.h"
#include "rpc/tests/support/http_test_sender.h"

namespace quor::rpc::amqp {
namespace {

constexpr wchar_t kGuaranteeProtocol[] = L"GuaranteeTestTransport";
using rpc_testing::CannedReply;
using rpc_testing::SeenRequest;

constexpr wchar_t kGuaranteeNoProtocolText[] =
    L"Невозможно выполнить вызов, т. к. для текущего сервиса не определён протокол по умолчанию "
    L"для асинхронных вызовов с гарантией";

// Fills both slots with stand-ins while it lives; the asynchronous-call headers name the options
// pointer they were given.
class GuaranteeSlots {
 public:
  // The protocol is copied into the lambda, but the lambda also holds this object's address, so
  // the object must stay where it was built. The sources that were in place are kept for the
  // destructor.
  explicit GuaranteeSlots(std::optional<std::wstring> protocol) {
    previousProtocol_ = SetDefaultProtocolSource([this, protocol](int kind) {
      askedKinds.push_back(kind);
      return protocol;
    });
    previousHeaders_ =
        SetAsyncCallHeadersWriter([](CallParams& params, const blcore::Callbacks* options) {
          // Records only whether a pointer was passed, so the options are never read through it.
          params.AddHeader(L"X-AsyncCallback", options ? L"given" : L"none");
        });
  }
  // Puts both earlier functions back. The installed lambda points into this object and must not
  // stay in the slot after the object is gone.
  ~GuaranteeSlots() {
    SetDefaultProtocolSource(std::move(previousProtocol_));
    SetAsyncCallHeadersWriter(std::move(previousHeaders_));
  }
  // The call kinds for which a default protocol was requested, in order.
  std::vector<int> askedKinds;

 private:
  DefaultProtocolSource previousProtocol_;
  AsyncCallHeadersWriter previousHeaders_;
};

using GuaranteeCaller = rpc_testing::TestCaller;

// A missing header gives "(absent)", which keeps it distinct from one that is present with an
// empty value, as X-CallPath is below.
std::wstring GuaranteeHeader(const HttpHeadersPack& headers, const wchar_t* name) {
  const auto value = headers.Find(name);
  return value ? value->str() : L"(absent)";
}

TEST(CallWithGuaranteeTest, WithoutADefaultProtocolTheCallIsRefusedAndNothingIsSent) {
  auto seen = std::make_shared<std::vector<SeenRequest>>();
  // A working sender is registered, so the empty list at the end shows that the call stopped for
  // want of a protocol, not of a sender.
  auto registration = rpc_testing::RegisterCannedSender(kGuaranteedCallKind, kGuaranteeProtocol,
                                                        std::make_shared<CannedReply>(), seen);
  GuaranteeCaller caller(GetJsonRpcProtocol(3), L"Событие.Отправить");
  // The current service's own description (no provider describes it, so it names no protocol),
  // then a stand-in service without such a protocol.
  for (bool filled : {false, true}) {
    std::optional<GuaranteeSlots> slots;
    if (filled) slots.emplace(std::nullopt);
    try {
      CallWithGuarantee(L"exchange", caller, HttpHeadersPack(), nullptr);
      ADD_FAILURE() << "called without a protocol";
    } catch (const Exception& e) {
      EXPECT_EQ(e.Details(), kGuaranteeNoProtocolText);
      EXPECT_EQ(e.ErrorCode(), -1);
    }
    if (filled) {
      // The source is asked exactly once, for kind 2, and a missing protocol is not looked up
      // again under another kind.
      EXPECT_EQ(slots->askedKinds, std::vector<int>{2});
    }
  }
  EXPECT_TRUE((*seen).empty());
}

// No slots are replaced here, so the protocol and the headers both come from the provider's
// description of the current service.
TEST(CallWithGuaranteeTest, TheCurrentServiceGivesTheProtocolAndTheCallbackQueue) {
  const auto service = std::make_shared<blcore::testing::CurrentServiceProvider>();
  blcore::ClearRemoteServiceCache();
  blcore::AddServiceInformationProvider(service);
  auto seen = std::make_shared<std::vector<SeenRequest>>();
  // The sender is registered for "HTTP" because that is the default protocol the provider names.
  auto registration = rpc_testing::RegisterCannedSender(kGuaranteedCallKind, L"HTTP",
                                                        std::make_shared<CannedReply>(), seen);
  GuaranteeCaller caller(GetJsonRpcProtocol(3), L"Событие.Отправить");
  const blcore::Callbacks options(L"Svc.Done", nullptr, L"", L"", L"", L"");
  CallWithGuarantee(L"events.exchange", caller, HttpHeadersPack(), &options);
  // The provider is removed before the assertions, because a failed ASSERT leaves the test at once
  // and would keep it registered for later tests.
  blcore::RemoveServiceInformationProvider(service);
  blcore::ClearRemoteServiceCache();

  ASSERT_EQ((*seen).size(), 1u);
  const SeenRequest& request = (*seen)[0];
  EXPECT_EQ(GuaranteeHeader(request.headers, L"X-AsyncCallback"), L"U3ZjLkRvbmU=");
  EXPECT_EQ(GuaranteeHeader(request.headers, L"X-AsyncTransport"), L"HTTP");
  EXPECT_EQ(GuaranteeHeader(request.headers, L"X-AsyncQueue"), L"http-queue");
}

TEST(CallWithGuaranteeTest, TheRequestCarriesTheCallersHeadersTheCallPathAndANewRequestId) {
  auto seen = std::make_shared<std::vector<SeenRequest>>();
  auto registration = rpc_testing::RegisterCannedSender(kGuaranteedCallKind, kGuaranteeProtocol,
                                                        std::make_shared<CannedReply>(), seen);
  GuaranteeSlots slots(kGuaranteeProtocol);
  GuaranteeCaller caller(GetJsonRpcProtocol(3), L"Событие.Отправить");
  HttpHeadersPack headers;
  headers.Add(L"X-Trace", L"42");
  const std::wstring id = CallWithGuarantee(L"events.exchange", caller, headers, nullptr);

  ASSERT_EQ((*seen).size(), 1u);
  const SeenRequest& request = (*seen)[0];
  EXPECT_EQ(request.url, L"events.exchange");
  EXPECT_EQ(request.kind, 2);
  EXPECT_EQ(GuaranteeHeader(request.headers, L"X-Trace"), L"42");
  // The header is present but empty, as the call was not made from within another one; a missing
  // header would read "(absent)".
  EXPECT_EQ(GuaranteeHeader(request.headers, L"X-CallPath"), L"");
  EXPECT_EQ(GuaranteeHeader(request.headers, L"X-AsyncCallback"), L"none");
  EXPECT_EQ(GuaranteeHeader(request.headers, L"X-RequestUUID"), id);
  EXPECT_NE(request.body.find("\"Событие.Отправить\""), std::string::npos) << request.body;
  // A time-ordered uuid, fresh for every call.
  const boost::uuids::uuid parsed = ParseUuid(id);
  // The upper four bits of byte 6 hold the uuid version. A byte of 0x7e, for instance, gives 7,
  // the time-ordered kind.
  EXPECT_EQ(parsed.data[6] >> 4, 7);
  // Parsing and printing must give back the same text, so the id is sent in the form that
  // ToWString produces.
  EXPECT_EQ(ToWString(parsed), id);
  // The same pack is used again. Had the first call stored its id in it, this call would have
  // taken that id for the caller's own and returned it unchanged.
  EXPECT_NE(CallWithGuarantee(L"events.exchange", caller, headers, nullptr), id);
  // The caller's pack is left as it was.
  EXPECT_FALSE(headers.Contains(L"X-RequestUUID"));
  EXPECT_FALSE(headers.Contains(L"X-CallPath"));
}

TEST(CallWithGuaranteeTest, TheCallersOwnRequestIdIsSentUnchangedAndReturned) {
  auto seen = std::make_shared<std::vector<SeenRequest>>();
  auto registration = rpc_testing::RegisterCannedSender(kGuaranteedCallKind, kGuaranteeProtocol,
                                                        std::make_shared<CannedReply>(), seen);
  GuaranteeSlots slots(kGuaranteeProtocol);
  GuaranteeCaller caller(GetJsonRpcProtocol(3), L"Событие.Отправить");
  HttpHeadersPack headers;
  headers.Add(L"X-RequestUUID", L"caller-chosen-id");
  // Only compared by the stand-in, never read: the options record belongs to a later layer.
  const int optionsMarker = 0;
  const auto* options = reinterpret_cast<const blcore::Callbacks*>(&optionsMarker);
  // An id supplied by the caller is returned as it is, with no check that it is a uuid: this one
  // is plain text.
  EXPECT_EQ(CallWithGuarantee(L"x", caller, headers, options), L"caller-chosen-id");
  ASSERT_EQ((*seen).size(), 1u);
  const HttpHeadersPack& sent = (*seen)[0].headers;
  EXPECT_EQ(GuaranteeHeader(sent, L"X-RequestUUID"), L"caller-chosen-id");
  EXPECT_EQ(GuaranteeHeader(sent, L"X-AsyncCallback"), L"given");
  int requestIds = 0;
  for (std::size_t i = 0; i < 64; ++i) {
    if (sent.Contains(L"X-RequestUUID", i + 1) != sent.Contains(L"X-RequestUUID", i)) ++requestIds;
  }
  EXPECT_EQ(requestIds, 1);
}

TEST(CallWithGuaranteeTest, AFailedSendReturnsTheIdOnlyWhenSendErrorsAreIgnored) {
  constexpr wchar_t kIgnore[] = L"Ядро.Асинхронные сообщения.ИгнорироватьОшибкиОтправки";
  // The protocol is known but has no sender, so the call passes the protocol check and fails only
  // when it is about to send.
  GuaranteeSlots slots(std::wstring(L"GuaranteeTransportWithoutSender"));
  GuaranteeCaller caller(GetJsonRpcProtocol(3), L"Событие.Отправить");
  Config::Instance().Set(kIgnore, L"false", ConfigLayer::Runtime);
  try {
    CallWithGuarantee(L"x", caller, HttpHeadersPack(), nullptr);
    ADD_FAILURE() << "sent without a sender";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Details(),
              L"Sync request sender not found for protocol GuaranteeTransportWithoutSender");
  }
  // From here the same failure must be swallowed and the caller gets the id back as if the call
  // had been sent.
  Config::Instance().Set(kIgnore, L"true", ConfigLayer::Runtime);
  HttpHeadersPack headers;
  headers.Add(L"X-RequestUUID", L"kept-despite-failure");
  blcore::testing::RecordCapture capture(4);
  EXPECT_EQ(CallWithGuarantee(L"x", caller, headers, nullptr), L"kept-despite-failure");
  // The call log still tells of the failure, with the request id.
  int logged = 0;
  // Both texts must be in the same record: the id alone would not show the failure, and the error
  // alone could not be tied to this call.
  for (const auto& record : capture.All()) {
    if (record.text.find(L"ruuid:kept-despite-failure") != std::wstring::npos &&
        record.text.find(L"Sync request sender not found") != std::wstring::npos) {
      ++logged;
    }
  }
  EXPECT_EQ(logged, 1);
  // The setting outlives the test, and left at true it would hide send errors from later ones.
  Config::Instance().Set(kIgnore, L"false", ConfigLayer::Runtime);
}

TEST(CallWithGuaranteeTest, EndToEndTheServerReceivesTheCallPathTheAsyncHeadersAndTheRequestId) {
  rpc_testing::RecordingHttpServer server(false);
  ASSERT_TRUE(server.Started());
  server.SetReply("/exchange", {200, {}, "", 0});
  auto registration = rpc_testing::RegisterHttpTestSender(kGuaranteedCallKind, L"HTTP");
  GuaranteeSlots slots(std::wstring(L"HTTP"));
  // Writes one parameter, n with the value 5, which arrives as {"n": 5}.
  GuaranteeCaller caller(GetJsonRpcProtocol(3), L"События.Опубликовать", [](IObjectWriter& w) {
    w.BeginMember(L"n");
    w.WriteInt64(5);
    w.EndMember(L"n");
  });
  HttpHeadersPack headers;
  headers.Add(L"X-Trace", L"t1");
  const std::wstring fresh = CallWithGuarantee(server.Url("/exchange"), caller, headers, nullptr);
  // The id can be added to the same pack because the first call left the pack alone. The second
  // request therefore carries one id, the caller's.
  headers.Add(L"X-RequestUUID", L"0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b");
  const std::wstring own = CallWithGuarantee(server.Url("/exchange"), caller, headers, nullptr);
  EXPECT_EQ(own, L"0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b");

  // Per request: path, the call path header's value in brackets, the stand-in's header, the trace
  // header, how many request ids, the id, its uuid version, and the JSON-RPC method and parameters.
  const std::vector<std::string> arrived = testing_support::RunPython(
      "import sys, json, base64, uuid\n"
      "for line in sys.stdin:\n"
      "    r = json.loads(line)\n"
      "    h = {}\n"
      "    for k, v in r['headers']: h.setdefault(k.lower(), []).append(v)\n"
      "    body = json.loads(base64.b64decode(r['body']))\n"
      "    rid = h['x-requestuuid']\n"
      "    print(r['path'], '[' + h['x-callpath'][0] + ']', h['x-asynccallback'][0],\n"
      "          h['x-trace'][0], len(rid), rid[0], uuid.UUID(rid[0]).version,\n"
      "          body['method'], json.dumps(body['params']))\n",
      server.Requests());
  ASSERT_EQ(arrived.size(), 2u);
  const std::string method = ToUtf8(StringView(L"События.Опубликовать"));
  // The third group of the caller's id begins with 7, so both requests are expected to show uuid
  // version 7. The method is compared as UTF-8, the form in which the script prints it.
  EXPECT_EQ(arrived[0],
            "/exchange [] none t1 1 " + ToUtf8(StringView(fresh)) + " 7 " + method + " {\"n\": 5}");
  EXPECT_EQ(arrived[1], "/exchange [] none t1 1 0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b 7 " + method +
                            " {\"n\": 5}");
}

}  // namespace
}  // namespace quor::rpc::amqp
