// The process-wide apply: the setting of the communication layer, the change line, the local
// event and the daemon push, with a recording event function and a recording endpoint factory.
#include "offline_shared/src/proxy-settings-lib/process_proxy.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "appcore/framework/tests/framework_test_support.h"
#include "blcore/services/endpoint.h"
#include "blcore/tests/support/local_subscriber_methods.h"
#include "core/config/config.h"
#include "core/text/exception.h"
#include "data/serialization/json_object_writer.h"
#include "rpc/server/call_param.h"

namespace quor::proxy_settings {
namespace {

// One remote call as the endpoint received it.
struct Push {
  std::wstring service;
  std::wstring method;
  std::string parameters;  // JSON text of each argument, one after another
  std::vector<std::pair<int, int>> options;
};

// Endpoints that add a push for every call, with the call options set before it; `fail`, when
// set, runs in place of the call.
class ProxyPushEndPoint final : public blcore::AbstractEndPoint {
 public:
  // The list is held by reference and must outlive the endpoint; in these tests it belongs to the
  // fixture.
  ProxyPushEndPoint(std::wstring service, std::vector<Push>& pushes, std::function<void()> fail)
      : service_(std::move(service)), pushes_(pushes), fail_(std::move(fail)) {}
  void InvokeMethod(const std::wstring& fullName, IContext*, std::shared_ptr<IContext>,
                    const blcore::ParamList& params, detail::IParam&) override {
    // A throwing function leaves before anything is recorded, so a failed call adds no entry to
    // the list.
    if (fail_) fail_();
    std::ostringstream out;
    for (detail::IParam* param : params) {
      // Each argument gets a writer of its own on the same stream, so several texts would follow
      // one another without a separator.
      rpc::JsonObjectWriter writer(out, Encoding::Utf8);
      param->WriteTo(writer);
    }
    // The options are copied and not reset, so a second call through the same endpoint would show
    // them again.
    pushes_.push_back({service_, fullName, out.str(), options_});
  }
  void SetCallOption(int first, int second) override { options_.emplace_back(first, second); }

 private:
  std::wstring service_;
  std::vector<Push>& pushes_;
  std::function<void()> fail_;
  std::vector<std::pair<int, int>> options_;
};

// Every Create returns a new endpoint with no options set, so options never leak from one service
// connection to the next. The factory keeps no pointer to what it creates.
class ProxyPushFactory final : public blcore::IEndPointFactory {
 public:
  ProxyPushFactory(std::vector<Push>& pushes, std::function<void()> fail = {})
      : pushes_(pushes), fail_(std::move(fail)) {}
  blcore::AbstractEndPoint* Create(const std::wstring& service, bool,
                                   const std::shared_ptr<const rpc::SidAuthData>&) override {
    return new ProxyPushEndPoint(service, pushes_, fail_);
  }

 private:
  std::vector<Push>& pushes_;
  std::function<void()> fail_;
};

// The proxy, the configuration, the endpoint factory and the push state are process-wide, so the
// fixture sets them before each test and puts them back afterwards. Without that, the expected
// counts would depend on which tests ran earlier.
class ProcessProxyTest : public appcore::testing::LogCaptureTest {
 protected:
  void SetUp() override {
    LogCaptureTest::SetUp();
    // Changes are counted from a direct connection: the first SetProcessProxy of a test is a
    // change, while a first ClearProcessProxy is not.
    communication::SetDirectConnection();
    testing::ForgetFirstPush();
    SetParameter(L"Ядро.Логирование.Уровень", L"расширенный");
    SetParameter(L"Proxy.SetAppProxyToDaemon", L"true");
    // Only this event name is given to the recorder, so Events() says nothing about others.
    recorder_ = std::make_unique<blcore::testing::LocalEventRecorder>(
        std::vector<std::wstring>{L"http.proxy_changed"});
    // The replaced factory is kept so that TearDown can register it again.
    previousRemote_ = blcore::SetRemoteEndPointFactory(std::make_shared<ProxyPushFactory>(pushes_));
  }
  void TearDown() override {
    // The recording factory refers to pushes_, a member of this fixture, so it has to be
    // unregistered before the fixture is destroyed.
    blcore::SetRemoteEndPointFactory(previousRemote_);
    recorder_.reset();
    // A test may leave either switch on, even when an assertion ends it early, because both are
    // turned off here.
    for (const wchar_t* name : {L"Proxy.SetAppProxyToDaemon", L"РабочийПроцесс"}) {
      SetParameter(name, L"false");
    }
    SetParameter(L"Ядро.Логирование.Уровень", L"стандартный");
    // NothingIsPushedWhenSwitchedOffOrInADaemonOrWorker leaves another service name behind, while
    // other tests expect "Updater".
    SetParameter(L"UpdaterClient.ИмяСлужбы", L"Updater");
    communication::SetDirectConnection();
    testing::ForgetFirstPush();
    LogCaptureTest::TearDown();
  }
  static void SetParameter(const wchar_t* name, const wchar_t* value) {
    Config::Instance().Set(name, value, ConfigLayer::Runtime);
  }

  // "name=payload" of every local event so far.
  std::vector<std::string> Events() const {
    std::vector<std::string> events;
    for (const auto& [name, payload] : recorder_->Events()) {
      events.push_back(ToUtf8(name) + "=" + ToUtf8(payload));
    }
    return events;
  }
  std::unique_ptr<blcore::testing::LocalEventRecorder> recorder_;
  std::vector<Push> pushes_;

 private:
  std::shared_ptr<blcore::IEndPointFactory> previousRemote_;
};

// The first apply is pushed even though nothing changed, but it raises no event; the second does
// neither. The change line is written on both calls, hence the count of 2.
TEST_F(ProcessProxyTest, TheFirstClearPushesOnceAndNothingElse) {
  ClearProcessProxy();
  ASSERT_EQ(pushes_.size(), 1u);
  EXPECT_EQ(pushes_[0].service, L"Updater");
  EXPECT_EQ(pushes_[0].method, L"HTTPProxy.SetGlobalProxy");
  // A direct connection travels as a table with the type alone, since empty fields are left out.
  EXPECT_EQ(pushes_[0].parameters, "{\"ProxyType\":\"HTTP\"}");
  EXPECT_EQ(pushes_[0].options, (std::vector<std::pair<int, int>>{{10000, 0}}));
  EXPECT_TRUE(Events().empty());  // the process was connecting directly already

  ClearProcessProxy();
  EXPECT_EQ(pushes_.size(), 1u);
  EXPECT_TRUE(Events().empty());
  EXPECT_EQ(communication::InternetProxySettings::Instance().Mode(),
            communication::ProxyMode::Direct);
  EXPECT_EQ(Log().Count(L"[HttpProxy] Changed proxy settings. Autoconfig off. Type: HTTP. "
                        L"Direct connection."),
            2u);
}

// The second call finds the same proxy in force: it writes its log line again but neither
// publishes nor pushes, so there are two lines against one event and one push.
TEST_F(ProcessProxyTest, TheSameProxyTwicePublishesAndPushesOnce) {
  const communication::InternetProxy proxy{L"http://10.0.0.5:3128", L"ann", L"Pa55-w0rd", 0};
  SetProcessProxy(proxy);
  SetProcessProxy(proxy);

  EXPECT_EQ(Events(), std::vector<std::string>{"http.proxy_changed=null"});
  ASSERT_EQ(pushes_.size(), 1u);
  EXPECT_EQ(pushes_[0].parameters,
            "{\"Login\":\"ann\",\"Password\":\"Pa55-w0rd\",\"Port\":\"3128\",\"ProxyType\":"
            "\"HTTP\",\"Url\":\"10.0.0.5\"}");
  const std::optional<communication::InternetProxy> inForce =
      communication::GetInternetProxy(L"https://example.org/");
  ASSERT_TRUE(inForce);
  EXPECT_EQ(inForce->url, L"10.0.0.5:3128");
  EXPECT_EQ(inForce->login, L"ann");
  EXPECT_EQ(inForce->password, L"Pa55-w0rd");
  EXPECT_EQ(Log().Count(L"Type: HTTP. Url - 10.0.0.5."), 2u);
  // The password is part of the push but must not appear in the log.
  EXPECT_EQ(Log().Count(L"Pa55-w0rd"), 0u);

  // A change back to a direct connection is a change again.
  ClearProcessProxy();
  // One event and one push come from setting the proxy and one of each from clearing it.
  EXPECT_EQ(Events().size(), 2u);
  EXPECT_EQ(pushes_.size(), 2u);
}

TEST_F(ProcessProxyTest, PushTablesAndTypeTexts) {
  struct Case {
    ProxyRecord record;
    std::wstring table;
    std::wstring line;
  };
  // Neighbouring cases differ, so each apply is a change and causes its own push. The keys come in
  // alphabetical order, and the third case shows that an empty port is left out like empty
  // credentials.
  const std::vector<Case> cases = {
      {{HTTP, L"10.0.0.5", L"3128", L"", L""},
       L"{\"Port\":\"3128\",\"ProxyType\":\"HTTP\",\"Url\":\"10.0.0.5\"}",
       L"[HttpProxy] Changed proxy settings. Autoconfig off. Type: HTTP. Url - 10.0.0.5."},
      {{SOCKS5_HOSTNAME, L"10.0.0.1", L"1080", L"u", L"p"},
       L"{\"Login\":\"u\",\"Password\":\"p\",\"Port\":\"1080\",\"ProxyType\":\"SOCKS5_HOSTNAME\","
       L"\"Url\":\"10.0.0.1\"}",
       L"[HttpProxy] Changed proxy settings. Autoconfig off. Type: SOCKS5_HOSTNAME. Url - "
       L"10.0.0.1."},
      {{SOCKS5, L"h", L"", L"", L""}, L"{\"ProxyType\":\"SOCKS5\",\"Url\":\"h\"}",
       L"[HttpProxy] Changed proxy settings. Autoconfig off. Type: SOCKS5. Url - h."},
  };
  for (const Case& c : cases) {
    // Both records are emptied on each pass, so the checks below see only what this case produced.
    pushes_.clear();
    Log().Clear();
    SetProcessProxy(c.record);
    ASSERT_EQ(pushes_.size(), 1u);
    // Copying wide characters one by one into a narrow string works here because the tables are
    // pure ASCII.
    EXPECT_EQ(pushes_[0].parameters, std::string(c.table.begin(), c.table.end()));
    EXPECT_EQ(ProxyRecordToHashTable(c.record).ToString(), c.table);
    EXPECT_EQ(Log().Matching(L"[HttpProxy]"), std::vector<std::wstring>{c.line});
  }
  // The last case of the loop is still in force, hence type 5.
  const std::optional<communication::InternetProxy> inForce =
      communication::GetInternetProxy(L"https://example.org/");
  ASSERT_TRUE(inForce);
  EXPECT_EQ(inForce->type, 5);
}

// Goes through the conditions one at a time, putting each switch back before the next, so that a
// missing push has a single cause.
TEST_F(ProcessProxyTest, NothingIsPushedWhenSwitchedOffOrInADaemonOrWorker) {
  const ProxyRecord proxy(HTTP, L"10.0.0.5", L"3128", L"", L"");
  SetParameter(L"Proxy.SetAppProxyToDaemon", L"false");
  SetProcessProxy(proxy);
  EXPECT_TRUE(pushes_.empty());
  EXPECT_EQ(Events().size(), 1u);  // the event and the line still occur
  EXPECT_EQ(Log().Count(L"Url - 10.0.0.5."), 1u);

  SetParameter(L"Proxy.SetAppProxyToDaemon", L"true");
  SetParameter(L"РабочийПроцесс", L"true");
  // Calls the push directly: applying the same proxy again through SetProcessProxy would be no
  // change, and the missing push would then prove nothing about the worker switch.
  PushProxyToDaemon(proxy);
  EXPECT_TRUE(pushes_.empty());

  SetParameter(L"РабочийПроцесс", L"false");
  // The service name is taken from the configuration at the time of the push, so the new name
  // shows at once.
  SetParameter(L"UpdaterClient.ИмяСлужбы", L"Other");
  PushProxyToDaemon(proxy);
  ASSERT_EQ(pushes_.size(), 1u);
  EXPECT_EQ(pushes_[0].service, L"Other");
}

// Covers four ways to fail: no factory, the project's own Exception, a standard exception whose
// text holds an invalid UTF-8 byte (logged as U+FFFD), and a thrown value that is no exception
// class. Each must end as an error line and not as an exception in the caller.
TEST_F(ProcessProxyTest, FailedPushesAreLoggedAndGoNoFurther) {
  struct Case {
    std::function<void()> fail;  // empty: no endpoint factory registered
    std::wstring line;
  };
  const std::vector<Case> cases = {
      {{},
       L"Ошибка при задании http proxy для демона: Не зарегистрирована фабрика конечных точек "
       L"для сервиса \"Updater\""},
      {[] { throw Exception(L"Служба недоступна"); },
       L"Ошибка при задании http proxy для демона: Служба недоступна"},
      {[] { throw std::runtime_error("refused \xFF"); },
       L"Ошибка при задании http proxy для демона: refused \uFFFD"},
      {[] { throw 7; }, L"Ошибка при задании http proxy для демона: неизвестная ошибка"},
  };
  for (const Case& c : cases) {
    Log().Clear();
    // Stays null for the first case, which leaves no factory registered during the push.
    std::shared_ptr<blcore::IEndPointFactory> factory;
    if (c.fail) factory = std::make_shared<ProxyPushFactory>(pushes_, c.fail);
    const auto recording = blcore::SetRemoteEndPointFactory(factory);
    EXPECT_NO_THROW(PushProxyToDaemon(ProxyRecord(HTTP, L"h", L"1", L"", L"")));
    blcore::SetRemoteEndPointFactory(recording);
    // Texts read as Booleans add WARNING lines of their own.
    std::vector<std::wstring> errors;
    for (const auto& line : Log().Lines()) {
      if (line.type == log::kError) errors.push_back(line.text);
    }
    // An internal error also writes its own record before the push's line.
    ASSERT_FALSE(errors.empty());
    // Only the last error is compared, because other error records may come before it.
    EXPECT_EQ(errors.back(), c.line);
  }
  // The failing function runs before the endpoint records anything, and without a factory there is
  // no endpoint at all.
  EXPECT_TRUE(pushes_.empty());

  // The controller goes on: the next apply without a factory still changes the proxy in force.
  const auto recording = blcore::SetRemoteEndPointFactory(nullptr);
  EXPECT_NO_THROW(SetProcessProxy(ProxyRecord(HTTP, L"10.0.0.9", L"8080", L"", L"")));
  blcore::SetRemoteEndPointFactory(recording);
  EXPECT_EQ(communication::InternetProxySettings::Instance().Mode(),
            communication::ProxyMode::Manual);
  // The single event belongs to this apply; the pushes in the loop called PushProxyToDaemon, which
  // publishes nothing.
  EXPECT_EQ(Events(), std::vector<std::string>{"http.proxy_changed=null"});
}

// The parameter holds the arguments as a JSON array, and only an argument equal to "--daemon"
// counts: "--daemon=1" does not.
TEST_F(ProcessProxyTest, DaemonIsRecognisedByItsCommandLine) {
  EXPECT_FALSE(IsDaemonProcess());
  SetParameter(L"Ядро.Сервер приложений.CommandLine", L"[\"web\",\"--daemon\"]");
  EXPECT_TRUE(IsDaemonProcess());
  PushProxyToDaemon(ProxyRecord(HTTP, L"h", L"1", L"", L""));
  // The push switch is on and the recording factory is registered, so only the daemon check can
  // have held the push back.
  EXPECT_TRUE(pushes_.empty());
  SetParameter(L"Ядро.Сервер приложений.CommandLine", L"[\"--daemon=1\"]");
  EXPECT_FALSE(IsDaemonProcess());
  // TearDown does not reset this parameter, so the test empties it itself.
  SetParameter(L"Ядро.Сервер приложений.CommandLine", L"[]");
}

}  // namespace
}  // namespace quor::proxy_settings
