// The process-wide apply: the setting of the communication layer, the change line, the local
// event and the daemon push, with a recording event function and a recording remote call.
#include "offline_shared/src/proxy-settings-lib/process_proxy.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "appcore/framework/local_events.h"
#include "appcore/framework/tests/framework_test_support.h"
#include "core/config/config.h"
#include "core/text/exception.h"

namespace quor::proxy_settings {
namespace {

struct Push {
  std::wstring service;
  std::wstring method;
  std::wstring parameters;  // JSON text of the table
};

class ProcessProxyTest : public appcore::testing::LogCaptureTest {
 protected:
  void SetUp() override {
    LogCaptureTest::SetUp();
    communication::SetDirectConnection();
    testing::ForgetFirstPush();
    SetParameter(L"Ядро.Логирование.Уровень", L"расширенный");
    SetParameter(L"Proxy.SetAppProxyToDaemon", L"true");
    previousEvents_ = event::SetLocalEventFunction(
        [this](const std::string& name, const std::wstring& payload) {
          events_.push_back(name + "=" + std::string(payload.begin(), payload.end()));
        });
    previousCall_ = SetRemoteCallFunction(
        [this](const std::wstring& service, const std::wstring& method, const HashTable& table) {
          pushes_.push_back({service, method, table.ToString()});
        });
  }
  void TearDown() override {
    SetRemoteCallFunction(previousCall_);
    event::SetLocalEventFunction(previousEvents_);
    for (const wchar_t* name : {L"Proxy.SetAppProxyToDaemon", L"РабочийПроцесс"}) {
      SetParameter(name, L"false");
    }
    SetParameter(L"Ядро.Логирование.Уровень", L"стандартный");
    SetParameter(L"UpdaterClient.ИмяСлужбы", L"Updater");
    communication::SetDirectConnection();
    testing::ForgetFirstPush();
    LogCaptureTest::TearDown();
  }
  static void SetParameter(const wchar_t* name, const wchar_t* value) {
    Config::Instance().Set(name, value, ConfigLayer::Runtime);
  }

  std::vector<std::string> events_;
  std::vector<Push> pushes_;

 private:
  event::LocalEventFunction previousEvents_;
  RemoteCallFunction previousCall_;
};

TEST_F(ProcessProxyTest, TheFirstClearPushesOnceAndNothingElse) {
  ClearProcessProxy();
  ASSERT_EQ(pushes_.size(), 1u);
  EXPECT_EQ(pushes_[0].service, L"Updater");
  EXPECT_EQ(pushes_[0].method, L"HTTPProxy.SetGlobalProxy");
  EXPECT_EQ(pushes_[0].parameters, L"{\"ProxyType\":\"HTTP\"}");
  EXPECT_TRUE(events_.empty());  // the process was connecting directly already

  ClearProcessProxy();
  EXPECT_EQ(pushes_.size(), 1u);
  EXPECT_TRUE(events_.empty());
  EXPECT_EQ(communication::InternetProxySettings::Instance().Mode(),
            communication::ProxyMode::Direct);
  EXPECT_EQ(Log().Count(L"[HttpProxy] Changed proxy settings. Autoconfig off. Type: HTTP. "
                        L"Direct connection."),
            2u);
}

TEST_F(ProcessProxyTest, TheSameProxyTwicePublishesAndPushesOnce) {
  const communication::InternetProxy proxy{L"http://10.0.0.5:3128", L"ann", L"Pa55-w0rd", 0};
  SetProcessProxy(proxy);
  SetProcessProxy(proxy);

  EXPECT_EQ(events_, std::vector<std::string>{"http.proxy_changed=null"});
  ASSERT_EQ(pushes_.size(), 1u);
  EXPECT_EQ(pushes_[0].parameters,
            L"{\"Login\":\"ann\",\"Password\":\"Pa55-w0rd\",\"Port\":\"3128\",\"ProxyType\":"
            L"\"HTTP\",\"Url\":\"10.0.0.5\"}");
  const std::optional<communication::InternetProxy> inForce =
      communication::GetInternetProxy(L"https://example.org/");
  ASSERT_TRUE(inForce);
  EXPECT_EQ(inForce->url, L"10.0.0.5:3128");
  EXPECT_EQ(inForce->login, L"ann");
  EXPECT_EQ(inForce->password, L"Pa55-w0rd");
  EXPECT_EQ(Log().Count(L"Type: HTTP. Url - 10.0.0.5."), 2u);
  EXPECT_EQ(Log().Count(L"Pa55-w0rd"), 0u);

  // A change back to a direct connection is a change again.
  ClearProcessProxy();
  EXPECT_EQ(events_.size(), 2u);
  EXPECT_EQ(pushes_.size(), 2u);
}

TEST_F(ProcessProxyTest, PushTablesAndTypeTexts) {
  struct Case {
    ProxyRecord record;
    std::wstring table;
    std::wstring line;
  };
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
    pushes_.clear();
    Log().Clear();
    SetProcessProxy(c.record);
    ASSERT_EQ(pushes_.size(), 1u);
    EXPECT_EQ(pushes_[0].parameters, c.table);
    EXPECT_EQ(ProxyRecordToHashTable(c.record).ToString(), c.table);
    EXPECT_EQ(Log().Matching(L"[HttpProxy]"), std::vector<std::wstring>{c.line});
  }
  const std::optional<communication::InternetProxy> inForce =
      communication::GetInternetProxy(L"https://example.org/");
  ASSERT_TRUE(inForce);
  EXPECT_EQ(inForce->type, 5);
}

TEST_F(ProcessProxyTest, NothingIsPushedWhenSwitchedOffOrInADaemonOrWorker) {
  const ProxyRecord proxy(HTTP, L"10.0.0.5", L"3128", L"", L"");
  SetParameter(L"Proxy.SetAppProxyToDaemon", L"false");
  SetProcessProxy(proxy);
  EXPECT_TRUE(pushes_.empty());
  EXPECT_EQ(events_.size(), 1u);  // the event and the line still occur
  EXPECT_EQ(Log().Count(L"Url - 10.0.0.5."), 1u);

  SetParameter(L"Proxy.SetAppProxyToDaemon", L"true");
  SetParameter(L"РабочийПроцесс", L"true");
  PushProxyToDaemon(proxy);
  EXPECT_TRUE(pushes_.empty());

  SetParameter(L"РабочийПроцесс", L"false");
  SetParameter(L"UpdaterClient.ИмяСлужбы", L"Other");
  PushProxyToDaemon(proxy);
  ASSERT_EQ(pushes_.size(), 1u);
  EXPECT_EQ(pushes_[0].service, L"Other");
}

TEST_F(ProcessProxyTest, FailedPushesAreLoggedAndGoNoFurther) {
  struct Case {
    std::function<void()> fail;  // empty: no transport installed
    std::wstring line;
  };
  const std::vector<Case> cases = {
      {{}, L"Ошибка при задании http proxy для демона: no remote-call transport"},
      {[] { throw Exception(L"Служба недоступна"); },
       L"Ошибка при задании http proxy для демона: Служба недоступна"},
      {[] { throw std::runtime_error("refused \xFF"); },
       L"Ошибка при задании http proxy для демона: refused \uFFFD"},
      {[] { throw 7; }, L"Ошибка при задании http proxy для демона: неизвестная ошибка"},
  };
  for (const Case& c : cases) {
    Log().Clear();
    RemoteCallFunction call;
    if (c.fail) {
      call = [fail = c.fail](const std::wstring&, const std::wstring&, const HashTable&) {
        fail();
      };
    }
    const RemoteCallFunction recording = SetRemoteCallFunction(call);
    EXPECT_NO_THROW(PushProxyToDaemon(ProxyRecord(HTTP, L"h", L"1", L"", L"")));
    SetRemoteCallFunction(recording);
    // Texts read as Booleans add WARNING lines of their own.
    std::vector<std::wstring> errors;
    for (const auto& line : Log().Lines()) {
      if (line.type == log::kError) errors.push_back(line.text);
    }
    EXPECT_EQ(errors, std::vector<std::wstring>{c.line});
  }
}

TEST_F(ProcessProxyTest, DaemonIsRecognisedByItsCommandLine) {
  EXPECT_FALSE(IsDaemonProcess());
  SetParameter(L"Ядро.Сервер приложений.CommandLine", L"[\"web\",\"--daemon\"]");
  EXPECT_TRUE(IsDaemonProcess());
  PushProxyToDaemon(ProxyRecord(HTTP, L"h", L"1", L"", L""));
  EXPECT_TRUE(pushes_.empty());
  SetParameter(L"Ядро.Сервер приложений.CommandLine", L"[\"--daemon=1\"]");
  EXPECT_FALSE(IsDaemonProcess());
  SetParameter(L"Ядро.Сервер приложений.CommandLine", L"[]");
}

}  // namespace
}  // namespace quor::proxy_settings
