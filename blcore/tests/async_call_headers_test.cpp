// The headers of guaranteed asynchronous calls, with a test provider describing the current
// service: callbacks and errbacks, the explicit protocol, the session and database headers. The
// configured override's precedence is tested with the override, which must first see its
// parameter absent.
#include "blcore/brokers/async_call_headers.h"

#include <gtest/gtest.h>

#include <cwctype>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "blcore/brokers/call_with_guarantee.h"
#include "blcore/brokers/default_transport_protocol.h"
#include "blcore/services/remote_service_cache.h"
#include "blcore/tests/support/current_service_provider.h"
#include "core/config/config.h"
#include "core/runtime/http_headers_pack.h"
#include "core/runtime/session.h"
#include "rpc/client/call_params.h"

namespace quor::blcore {
namespace {

using HeaderList = std::vector<std::pair<std::wstring, std::wstring>>;

// Applied to both sides of a comparison, so the lists can spell header names in their usual mixed
// case.
std::wstring UpperName(std::wstring name) {
  for (wchar_t& c : name) c = static_cast<wchar_t>(std::towupper(c));
  return name;
}

HeaderList UpperNames(HeaderList list) {
  for (auto& header : list) header.first = UpperName(header.first);
  return list;
}

class AsyncHeadersTest : public ::testing::Test {
 protected:
  // The cache is cleared before the provider is added, so that a description cached by an earlier
  // test does not answer in its place.
  void SetUp() override {
    ClearRemoteServiceCache();
    AddServiceInformationProvider(service_);
  }
  // The context values 0 and 41 are set by the session test and would otherwise add headers to the
  // tests that follow. The cache is cleared after the provider is removed, so its description does
  // not linger.
  void TearDown() override {
    RemoveServiceInformationProvider(service_);
    ClearRemoteServiceCache();
    CurrentContext().SetValue(0, nullptr);
    CurrentContext().SetValue(41, nullptr);
  }
  // The pack hands names back upper-cased; the expected lists are compared in that form.
  static HeaderList Headers(const rpc::CallParams& params) {
    HeaderList list;
    detail::HttpHeadersTemplateIterator each([&](StringView name, StringView value) {
      list.emplace_back(UpperName(name.str()), value.str());
    });
    params.Headers().ForEach(each);
    return list;
  }
  // Kept as a member so that a test can change what the service describes; it must then clear the
  // cache for the change to be seen.
  std::shared_ptr<testing::CurrentServiceProvider> service_ = std::make_shared<testing::CurrentServiceProvider>();
};

TEST_F(AsyncHeadersTest, CallbackHeadersFollowTheOptions) {
  struct Case {
    const char* name;
    const wchar_t* callback;
    const wchar_t* errback;
    std::wstring context, callbackPool, errbackPool, protocol;
    HeaderList expected;
  };
  // Callback, errback and context values travel as Base64 of their UTF-8 bytes, so "ctx" becomes
  // Y3R4, while pools, protocol and queue are sent as plain text. A pool is sent only along with
  // its own function: "epool" in the first case and "p" in the last are dropped. The lists are
  // compared in order, so the sequence of the headers matters too.
  const std::vector<Case> cases = {
      {"callback with pool and context", L"Svc.Done", nullptr, L"ctx", L"pool", L"epool", L"",
       {{L"X-AsyncCallback", L"U3ZjLkRvbmU="},
        {L"X-AsyncCallbackPool", L"pool"},
        {L"X-AsyncContext", L"Y3R4"},
        {L"X-AsyncTransport", L"HTTP"},
        {L"X-AsyncQueue", L"http-queue"}}},
      {"errback only, empty callback pool", nullptr, L"Сбой", L"", L"", L"", L"",
       {{L"X-AsyncErrback", L"0KHQsdC+0Lk="},
        {L"X-AsyncTransport", L"HTTP"},
        {L"X-AsyncQueue", L"http-queue"}}},
      {"explicit protocol over the service default", L"A", nullptr, L"", L"", L"", L"Mine",
       {{L"X-AsyncCallback", L"QQ=="},
        {L"X-AsyncTransport", L"Mine"},
        {L"X-AsyncQueue", L"mine-queue"}}},
      {"context alone consults no service", nullptr, nullptr, L"c", L"p", L"", L"",
       {{L"X-AsyncContext", L"Yw=="}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Callbacks options(c.callback, c.errback, c.context, c.callbackPool, c.errbackPool, c.protocol);
    rpc::CallParams params(0);
    params.SetCallKind(2);
    SetAsyncCallHeaders(params, &options);
    EXPECT_EQ(Headers(params), UpperNames(c.expected));
  }
}

TEST_F(AsyncHeadersTest, WithoutAnyProtocolTheCallStopsBeforeTheTransport) {
  service_->withDefault = false;
  // The cached description could still name a default protocol, so it has to go after the provider
  // is changed.
  ClearRemoteServiceCache();
  Callbacks options(L"A", nullptr, L"", L"", L"", L"");
  rpc::CallParams params(0);
  params.SetCallKind(2);
  try {
    SetAsyncCallHeaders(params, &options);
    ADD_FAILURE() << "no error";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Details(),
              L"Невозможно назначить callback-функции на асинхронный вызов, т. к. для текущего "
              L"сервиса не определён протокол по умолчанию для асинхронных вызовов с гарантией");
  }
  // The callback header was written before the protocol was looked up and stays there after the
  // error, so the parameters are not rolled back.
  EXPECT_EQ(Headers(params), UpperNames({{L"X-AsyncCallback", L"QQ=="}}));
}

TEST_F(AsyncHeadersTest, SessionAndDatabaseHeaders) {
  // With no options and no context values there is nothing to add.
  rpc::CallParams none(0);
  SetAsyncCallHeaders(none, nullptr);
  EXPECT_TRUE(Headers(none).empty());

  // The platform reads the ids after the identifier's first character.
  CurrentContext().SetValue(0, L"{0000001a-0000002b-0001-0123456789abcdef}");
  CurrentContext().SetValue(41, L"db-7");
  rpc::CallParams params(0);
  SetAsyncCallHeaders(params, nullptr);
  // The first two groups of the identifier are kept. The third changes from 0001 to 000a and the
  // last becomes zeros, so the session's own final part is not sent.
  EXPECT_EQ(Headers(params), UpperNames({{L"X-AsyncSid", L"0000001a-0000002b-000a-0000000000000000"},
                                         {L"X-AsyncDBID", L"db-7"}}));

  rpc::CallParams kept(0);
  kept.AddHeader(L"X-AsyncSid", L"given");
  SetAsyncCallHeaders(kept, nullptr);
  // A session header supplied by the caller is neither replaced nor doubled, and the database
  // header is still added independently of it.
  EXPECT_EQ(Headers(kept), UpperNames({{L"X-AsyncSid", L"given"}, {L"X-AsyncDBID", L"db-7"}}));
}

}  // namespace
}  // namespace quor::blcore
