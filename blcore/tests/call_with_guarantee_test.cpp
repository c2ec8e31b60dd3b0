// Calls with guarantee through the call path, with a recording sender registered for the stand-in
// default protocol and stand-ins in both business-logic slots.
#include "blcore/call_with_guarantee.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "blcore/tests/support/record_capture.h"
#include "core/config/config.h"
#include "core/runtime/http_headers_pack.h"
#include "core/runtime/object_writer.h"
#include "core/text/exception.h"
#include "core/text/uuid.h"
#include "rpc/call_params.h"
#include "rpc/remote_call.h"
#include "rpc/rpc_protocol.h"

namespace quor::rpc::amqp {
namespace {

constexpr wchar_t kGuaranteeProtocol[] = L"GuaranteeTestTransport";
constexpr wchar_t kGuaranteeNoProtocolText[] =
    L"Невозможно выполнить вызов, т. к. для текущего сервиса не определён протокол по умолчанию "
    L"для асинхронных вызовов с гарантией";

class GuaranteeCaller : public BaseRemoteFuncCaller {
 public:
  GuaranteeCaller() : BaseRemoteFuncCaller(GetJsonRpcProtocol(3), L"Событие.Отправить") {}
  void WriteParams(IObjectWriter& writer) override {
    writer.BeginMember(L"Имя");
    writer.WriteString(L"значение");
    writer.EndMember(L"Имя");
  }
  void ReadResult(IObjectReader&) override {}
  std::uint64_t CallContext() override { return 0; }
};

struct GuaranteeSentRequest {
  std::wstring url;
  int kind = -1;
  std::wstring transport;
  HttpHeadersPack headers;
  std::string body;
};

// What the recording sender saw, for the test that registered it.
struct GuaranteeRecorder {
  std::mutex mutex;
  std::vector<GuaranteeSentRequest> sent;
};

class GuaranteeRecordingSender : public ISyncRequestSender {
 public:
  explicit GuaranteeRecordingSender(std::shared_ptr<GuaranteeRecorder> recorder)
      : recorder_(std::move(recorder)) {}
  void Attach(BaseRemoteFuncCaller&) override {}
  int ResponseIntValue() const override { return 0; }
  bool IsSecure() const override { return false; }
  Reply Send(const std::optional<std::wstring>&, std::istream& body) override {
    GuaranteeSentRequest request;
    request.url = Params().Url();
    request.kind = Params().CallKind();
    request.transport = Params().TransportProtocolName().str();
    request.headers = Params().Headers();
    std::ostringstream bytes;
    bytes << body.rdbuf();
    request.body = bytes.str();
    {
      std::lock_guard lock(recorder_->mutex);
      recorder_->sent.push_back(std::move(request));
    }
    // An accepted message: success with an empty body.
    return Reply{HttpStatus::kOk, std::make_unique<std::istringstream>(std::string())};
  }

 private:
  std::shared_ptr<GuaranteeRecorder> recorder_;
};

// Fills both slots with stand-ins while it lives; the asynchronous-call headers name the options
// pointer they were given.
class GuaranteeSlots {
 public:
  explicit GuaranteeSlots(std::optional<std::wstring> protocol) {
    previousProtocol_ = SetDefaultProtocolSource([this, protocol](int kind) {
      askedKinds.push_back(kind);
      return protocol;
    });
    previousHeaders_ =
        SetAsyncCallHeadersWriter([](CallParams& params, const blcore::Callbacks* options) {
          params.AddHeader(L"X-AsyncCallback", options ? L"given" : L"none");
        });
  }
  ~GuaranteeSlots() {
    SetDefaultProtocolSource(std::move(previousProtocol_));
    SetAsyncCallHeadersWriter(std::move(previousHeaders_));
  }
  std::vector<int> askedKinds;

 private:
  DefaultProtocolSource previousProtocol_;
  AsyncCallHeadersWriter previousHeaders_;
};

std::wstring GuaranteeHeader(const HttpHeadersPack& headers, const wchar_t* name) {
  const auto value = headers.Find(name);
  return value ? value->str() : L"(absent)";
}

TEST(CallWithGuaranteeTest, WithoutADefaultProtocolTheCallIsRefusedAndNothingIsSent) {
  auto recorder = std::make_shared<GuaranteeRecorder>();
  auto registration = RegisterSyncRequestSender(kGuaranteedCallKind, kGuaranteeProtocol, [=] {
    return std::make_unique<GuaranteeRecordingSender>(recorder);
  });
  GuaranteeCaller caller;
  // The slot empty, then filled by a service without such a protocol.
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
      EXPECT_EQ(slots->askedKinds, std::vector<int>{2});
    }
  }
  EXPECT_TRUE(recorder->sent.empty());
}

TEST(CallWithGuaranteeTest, TheRequestCarriesTheCallersHeadersTheCallPathAndANewRequestId) {
  auto recorder = std::make_shared<GuaranteeRecorder>();
  auto registration = RegisterSyncRequestSender(kGuaranteedCallKind, kGuaranteeProtocol, [=] {
    return std::make_unique<GuaranteeRecordingSender>(recorder);
  });
  GuaranteeSlots slots(kGuaranteeProtocol);
  GuaranteeCaller caller;
  HttpHeadersPack headers;
  headers.Add(L"X-Trace", L"42");
  const std::wstring id = CallWithGuarantee(L"events.exchange", caller, headers, nullptr);

  ASSERT_EQ(recorder->sent.size(), 1u);
  const GuaranteeSentRequest& request = recorder->sent[0];
  EXPECT_EQ(request.url, L"events.exchange");
  EXPECT_EQ(request.kind, 2);
  EXPECT_EQ(request.transport, kGuaranteeProtocol);
  EXPECT_EQ(GuaranteeHeader(request.headers, L"X-Trace"), L"42");
  EXPECT_EQ(GuaranteeHeader(request.headers, L"X-CallPath"), L"");
  EXPECT_EQ(GuaranteeHeader(request.headers, L"X-AsyncCallback"), L"none");
  EXPECT_EQ(GuaranteeHeader(request.headers, L"X-RequestUUID"), id);
  EXPECT_NE(request.body.find("\"Событие.Отправить\""), std::string::npos) << request.body;
  // A time-ordered uuid, fresh for every call.
  const boost::uuids::uuid parsed = ParseUuid(id);
  EXPECT_EQ(parsed.data[6] >> 4, 7);
  EXPECT_EQ(ToWString(parsed), id);
  EXPECT_NE(CallWithGuarantee(L"events.exchange", caller, headers, nullptr), id);
  // The caller's pack is left as it was.
  EXPECT_FALSE(headers.Contains(L"X-RequestUUID"));
  EXPECT_FALSE(headers.Contains(L"X-CallPath"));
}

TEST(CallWithGuaranteeTest, TheCallersOwnRequestIdIsSentUnchangedAndReturned) {
  auto recorder = std::make_shared<GuaranteeRecorder>();
  auto registration = RegisterSyncRequestSender(kGuaranteedCallKind, kGuaranteeProtocol, [=] {
    return std::make_unique<GuaranteeRecordingSender>(recorder);
  });
  GuaranteeSlots slots(kGuaranteeProtocol);
  GuaranteeCaller caller;
  HttpHeadersPack headers;
  headers.Add(L"X-RequestUUID", L"caller-chosen-id");
  // Only compared by the stand-in, never read: the options record belongs to a later layer.
  const int optionsMarker = 0;
  const auto* options = reinterpret_cast<const blcore::Callbacks*>(&optionsMarker);
  EXPECT_EQ(CallWithGuarantee(L"x", caller, headers, options), L"caller-chosen-id");
  ASSERT_EQ(recorder->sent.size(), 1u);
  const HttpHeadersPack& sent = recorder->sent[0].headers;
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
  GuaranteeSlots slots(std::wstring(L"GuaranteeTransportWithoutSender"));
  GuaranteeCaller caller;
  Config::Instance().Set(kIgnore, L"false", ConfigLayer::Runtime);
  try {
    CallWithGuarantee(L"x", caller, HttpHeadersPack(), nullptr);
    ADD_FAILURE() << "sent without a sender";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Details(),
              L"Sync request sender not found for protocol GuaranteeTransportWithoutSender");
  }
  Config::Instance().Set(kIgnore, L"true", ConfigLayer::Runtime);
  HttpHeadersPack headers;
  headers.Add(L"X-RequestUUID", L"kept-despite-failure");
  blcore::testing::RecordCapture capture(4);
  EXPECT_EQ(CallWithGuarantee(L"x", caller, headers, nullptr), L"kept-despite-failure");
  // The call log still tells of the failure, with the request id.
  int logged = 0;
  for (const auto& record : capture.All()) {
    if (record.text.find(L"ruuid:kept-despite-failure") != std::wstring::npos &&
        record.text.find(L"Sync request sender not found") != std::wstring::npos) {
      ++logged;
    }
  }
  EXPECT_EQ(logged, 1);
  Config::Instance().Set(kIgnore, L"false", ConfigLayer::Runtime);
}

}  // namespace
}  // namespace quor::rpc::amqp
