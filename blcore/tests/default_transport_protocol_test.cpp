// The configured override of the callbacks' transport protocol: absent, known, unknown and empty
// values, and views that outlive a change.
#include "blcore/brokers/default_transport_protocol.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "blcore/brokers/async_call_headers.h"
#include "blcore/services/remote_service_cache.h"
#include "blcore/tests/support/current_service_provider.h"
#include "blcore/tests/support/record_capture.h"
#include "core/runtime/http_headers_pack.h"
#include "rpc/client/call_params.h"
#include "core/config/config.h"
#include "core/log/log_record.h"

namespace quor::blcore {
namespace {

std::wstring OverrideText() {
  const std::optional<StringView> value = GetDefaultTransportProtocolOverride();
  return value ? value->str() : L"(none)";
}

TEST(DefaultTransportProtocolTest, FollowsTheParameterAndWarnsAboutUnusableValues) {
  // Nothing else in these tests sets the parameter, so it starts absent.
  ASSERT_FALSE(Config::Instance().Has(kDefaultTransportProtocolParameter));
  EXPECT_EQ(OverrideText(), L"(none)");

  const std::wstring quotedName =
      std::wstring(L"\"") + kDefaultTransportProtocolParameter + L"\"";
  struct Case {
    std::wstring value;
    std::wstring expected;
    std::wstring warning;  // empty: none
  };
  const std::vector<Case> cases = {
      {L"AMQP", L"AMQP", L""},
      {L"amqp", L"amqp",
       L"Для параметра " + quotedName + L" установлено недопустимое значение: \"amqp\""},
      {L"Async Request Broker", L"Async Request Broker", L""},
      {L"HTTP", L"HTTP", L""},
      {L"", L"(none)", L"Для параметра " + quotedName + L" установлено пустое значение"},
  };
  std::optional<StringView> earlier;
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.value));
    testing::RecordCapture capture(4);
    Config::Instance().Set(kDefaultTransportProtocolParameter, c.value, ConfigLayer::Runtime);
    EXPECT_EQ(OverrideText(), c.expected);
    std::vector<testing::CapturedRecord> warnings;
    for (const auto& record : capture.All()) {
      if (record.text.find(kDefaultTransportProtocolParameter) != std::wstring::npos &&
          record.text.starts_with(L"Для параметра")) {
        warnings.push_back(record);
      }
    }
    if (c.warning.empty()) {
      EXPECT_TRUE(warnings.empty());
    } else {
      ASSERT_EQ(warnings.size(), 1u);
      EXPECT_EQ(warnings[0].text, c.warning);
      EXPECT_EQ(warnings[0].level, 1);
    }
    if (c.value == L"amqp") earlier = GetDefaultTransportProtocolOverride();
  }
  // The view taken before the changes still reads its interned text.
  ASSERT_TRUE(earlier);
  EXPECT_EQ(earlier->str(), L"amqp");
}

// Runs after the test above, which needs the parameter absent at first.
TEST(DefaultTransportProtocolTest, CallbacksTakeTheOverrideBeforeTheServiceDefault) {
  const auto service = std::make_shared<testing::CurrentServiceProvider>();
  ClearRemoteServiceCache();
  AddServiceInformationProvider(service);
  struct Case {
    std::wstring configured;
    std::wstring explicitProtocol;
    std::wstring transport;
    std::wstring queue;
  };
  const std::vector<Case> cases = {
      {L"AMQP", L"", L"AMQP", L"amqp-queue"},
      {L"AMQP", L"Mine", L"Mine", L"mine-queue"},
      {L"", L"", L"HTTP", L"http-queue"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.configured + L"/" + c.explicitProtocol));
    Config::Instance().Set(kDefaultTransportProtocolParameter, c.configured, ConfigLayer::Runtime);
    testing::RecordCapture capture(4);
    Callbacks options(L"A", nullptr, L"", L"", L"", c.explicitProtocol);
    rpc::CallParams params(0);
    params.SetCallKind(2);
    SetAsyncCallHeaders(params, &options);
    EXPECT_EQ(params.Headers().Find(L"X-AsyncTransport"), std::optional<StringView>(c.transport));
    EXPECT_EQ(params.Headers().Find(L"X-AsyncQueue"), std::optional<StringView>(c.queue));
    const bool overrideUsed = c.explicitProtocol.empty() && !c.configured.empty();
    EXPECT_EQ(capture
                  .WithText(L"Переопределенный в конфигурации траспортный протокол \"" +
                            c.configured + L"\" установлен для колбэков")
                  .size(),
              overrideUsed ? 1u : 0u);
  }
  RemoveServiceInformationProvider(service);
  ClearRemoteServiceCache();
}

}  // namespace
}  // namespace quor::blcore
