// System proxy detection against the real gsettings over a private key-file store, and against
// stand-in gsettings programs for what the real one never does (hang, print invalid UTF-8,
// print True).
#include "offline_shared/src/proxy-settings-lib/system_proxy.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "appcore/framework/tests/framework_test_support.h"
#include "core/config/config.h"
#include "core/text/tests/support/eventually.h"
#include "core/text/tests/support/process_state.h"
#include "offline_shared/src/proxy-settings-lib/tests/proxy_test_support.h"

namespace quor::proxy_settings {
namespace {

using testing::DesktopSettingsSandbox;

// Runs proxy detection end to end and checks the record it returns, the lines it logs and the
// processes it leaves behind. Settings reach it by two routes: keys written to a private store and
// read by the real gsettings, or a shell script answering in its place. The proxy variables are
// the fallback when the store yields no proxy. Command settings and the log level outlive a test,
// so the fixture puts them back, while a sandbox restores the environment it changed. Where cases
// need different stores or variables, a fresh sandbox is nested inside the fixture's own.
constexpr char kProxy[] = "org.gnome.system.proxy";
constexpr char kHttp[] = "org.gnome.system.proxy.http";
constexpr char kSocks[] = "org.gnome.system.proxy.socks";

class SystemProxyTest : public appcore::testing::LogCaptureTest {
 protected:
  void SetUp() override {
    LogCaptureTest::SetUp();
    // The messages about a found proxy are debug lines, so the tests that look for them need the
    // level raised before detection runs.
    Config::Instance().Set(L"Ядро.Логирование.Уровень", L"отладочный", ConfigLayer::Runtime);
  }
  void TearDown() override {
    // A short limit or a wrapper left in place would act on the next test, and a wrapper may hold
    // references to locals of the test that has just ended.
    SetCommandSettings({});
    Config::Instance().Set(L"Ядро.Логирование.Уровень", L"стандартный", ConfigLayer::Runtime);
    LogCaptureTest::TearDown();
  }

  DesktopSettingsSandbox sandbox_;
};

// One row of the store test: what to write, what the fallback variable holds, and what must come
// out.
struct StoreCase {
  const char* name;
  // Values are in the text form gsettings parses, so strings carry their own single quotes
  // ("'manual'") while numbers and booleans stand bare.
  std::vector<std::vector<std::string>> keys;  // schema, key, value
  const char* httpProxy;                       // nullptr: unset
  ProxyRecord expected;
  const wchar_t* logged;  // the debug line, or nullptr when none is expected
};

TEST_F(SystemProxyTest, ReadsTheGnomeStoreThenHttpProxy) {
  // A key that a row leaves out keeps its schema default. That is why the row with credentials but
  // no port expects 8080, and why the row that sets only the HTTP port still counts as having both
  // hosts empty.
  const std::vector<StoreCase> cases = {
      {"manual http without authentication",
       {{kProxy, "mode", "'manual'"}, {kHttp, "host", "'10.0.0.5'"}, {kHttp, "port", "3128"}},
       nullptr,
       {HTTP, L"10.0.0.5", L"3128", L"", L""},
       L"[HttpProxy] Получены настройки соединения через http-прокси без аутентификации. Хост: "
       L"\"10.0.0.5\", порт: 3128"},
      {"manual http with authentication",
       {{kProxy, "mode", "'manual'"},
        {kHttp, "host", "'proxy.lan'"},
        {kHttp, "port", "8080"},
        {kHttp, "use-authentication", "true"},
        {kHttp, "authentication-user", "'ann'"},
        {kHttp, "authentication-password", "'Pa55-w0rd'"}},
       nullptr,
       {HTTP, L"proxy.lan", L"8080", L"ann", L"Pa55-w0rd"},
       L"[HttpProxy] Получены настройки соединения через http-прокси с аутентификацией. Хост: "
       L"\"proxy.lan\", порт: 8080"},
      {"credentials are ignored while authentication is off",
       {{kProxy, "mode", "'manual'"},
        {kHttp, "host", "'10.0.0.5'"},
        {kHttp, "authentication-user", "'ann'"},
        {kHttp, "authentication-password", "'Pa55-w0rd'"}},
       nullptr,
       {HTTP, L"10.0.0.5", L"8080", L"", L""},
       L"без аутентификации. Хост: \"10.0.0.5\", порт: 8080"},
      {"socks only",
       {{kProxy, "mode", "'manual'"}, {kSocks, "host", "'10.0.0.6'"}, {kSocks, "port", "1080"}},
       nullptr,
       {SOCKS5, L"10.0.0.6", L"1080", L"", L""},
       L"[HttpProxy] Получены настройки соединения через socks-прокси. Хост: \"10.0.0.6\", "
       L"порт: 1080"},
      {"manual with both hosts empty falls back",
       {{kProxy, "mode", "'manual'"}, {kHttp, "port", "3128"}},
       "http://10.9.9.9:3128/",
       {HTTP, L"10.9.9.9", L"3128", L"", L""},
       nullptr},
      {"mode auto falls back",
       {{kProxy, "mode", "'auto'"}, {kHttp, "host", "'10.0.0.5'"}},
       "socks5h://u:p@10.0.0.1:1080/",
       {SOCKS5_HOSTNAME, L"10.0.0.1", L"1080", L"u", L"p"},
       nullptr},
      {"nothing anywhere", {}, nullptr, {}, nullptr},
  };
  for (const StoreCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A new store for each row, since keys written for an earlier row would otherwise still be
    // read. Its constructor also unsets both proxy variables, so a row with a null httpProxy
    // really has none.
    DesktopSettingsSandbox sandbox;
    for (const auto& key : c.keys) sandbox.Set(key[0], key[1], key[2]);
    if (c.httpProxy) sandbox.Environment().Set("HTTP_PROXY", c.httpProxy);
    // Drops the lines of earlier rows, so that the count of exactly one below belongs to this row.
    Log().Clear();

    EXPECT_EQ(DetectSystemProxy(), c.expected);
    const std::vector<std::wstring> found = Log().Matching(L"[HttpProxy] Получены");
    if (c.logged) {
      ASSERT_EQ(found.size(), 1u);
      // A substring search, because some rows give only the tail of the line.
      EXPECT_NE(found[0].find(c.logged), std::wstring::npos);
    } else {
      EXPECT_TRUE(found.empty());
    }
    // Checked for every row, as the password must stay out of the log both when it is used and
    // when authentication is off.
    EXPECT_EQ(Log().Count(L"Pa55-w0rd"), 0u);
  }
}

TEST_F(SystemProxyTest, GetSystemProxyGivesHostAndPortWithoutAScheme) {
  sandbox_.Set(kProxy, "mode", "'manual'");
  sandbox_.Set(kHttp, "host", "'10.0.0.5'");
  sandbox_.Set(kHttp, "port", "3128");
  const std::optional<communication::InternetProxy> proxy = GetSystemProxy();
  ASSERT_TRUE(proxy);
  EXPECT_EQ(proxy->url, L"10.0.0.5:3128");
  // The type number is the only place the kind of proxy survives, as the url holds just host and
  // port: 0 here for HTTP, 7 below for socks5h.
  EXPECT_EQ(proxy->type, 0);
  EXPECT_TRUE(proxy->login.empty());

  sandbox_.Set(kProxy, "mode", "'none'");
  // The host and port are still stored, so the empty result comes from the mode alone, with no
  // proxy variable set to fall back on.
  EXPECT_FALSE(GetSystemProxy());
  sandbox_.Environment().Set("HTTP_PROXY", "socks5h://u:p@10.0.0.1:1080/");
  const std::optional<communication::InternetProxy> fromEnvironment = GetSystemProxy();
  ASSERT_TRUE(fromEnvironment);
  EXPECT_EQ(fromEnvironment->url, L"10.0.0.1:1080");
  EXPECT_EQ(fromEnvironment->login, L"u");
  EXPECT_EQ(fromEnvironment->password, L"p");
  EXPECT_EQ(fromEnvironment->type, 7);
}

// The update server is reached over HTTPS: HTTPS_PROXY, meant for that traffic, comes before
// HTTP_PROXY, and an empty one lets HTTP_PROXY decide.
TEST_F(SystemProxyTest, HttpsProxyComesBeforeHttpProxy) {
  struct Case {
    const char* https;  // nullptr: unset
    const char* http;
    ProxyRecord expected;
  };
  // The fourth row has HTTPS_PROXY set but empty, which must act like an unset one. Addresses
  // without a scheme are read as HTTP, and the last row shows that the kind also follows the
  // variable that won.
  const Case cases[] = {
      {"http://u:p@127.0.0.1:8443/", nullptr, {HTTP, L"127.0.0.1", L"8443", L"u", L"p"}},
      {nullptr, "10.0.0.1:3128", {HTTP, L"10.0.0.1", L"3128", L"", L""}},
      {"10.0.0.2:8443", "10.0.0.1:3128", {HTTP, L"10.0.0.2", L"8443", L"", L""}},
      {"", "10.0.0.1:3128", {HTTP, L"10.0.0.1", L"3128", L"", L""}},
      {"socks5://10.0.0.3:1080", "10.0.0.1:3128", {SOCKS5, L"10.0.0.3", L"1080", L"", L""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.https ? c.https : "(unset)") + " / " +
                 (c.http ? c.http : "(unset)"));
    // Nothing is written to this store, so the mode keeps its default and the variables decide.
    DesktopSettingsSandbox sandbox;
    if (c.https) sandbox.Environment().Set("HTTPS_PROXY", c.https);
    if (c.http) sandbox.Environment().Set("HTTP_PROXY", c.http);
    EXPECT_EQ(DetectSystemProxy(), c.expected);
  }
}

TEST_F(SystemProxyTest, WithoutGsettingsOnPathHttpProxyDecides) {
  sandbox_.Set(kProxy, "mode", "'manual'");
  sandbox_.Set(kHttp, "host", "'10.0.0.5'");
  sandbox_.HideGsettings();
  sandbox_.Environment().Set("HTTP_PROXY", "10.0.0.1:3128");
  EXPECT_EQ(DetectSystemProxy(), ProxyRecord(HTTP, L"10.0.0.1", L"3128", L"", L""));
}

using testing::CallLines;
using testing::CountingStandIn;

TEST_F(SystemProxyTest, ReadsOnlyTheKeysItNeedsWithOneCallEach) {
  const std::filesystem::path calls = sandbox_.Root() / "calls.txt";
  // The script picks its answer by key name and ignores the schema, so a SOCKS host would be
  // answered as well. Only the recorded calls can show that it was never asked for.
  sandbox_.InstallStandIn(CountingStandIn(
      calls.string(),
      "mode) echo \"'manual'\" ;;\nhost) echo \"'10.0.0.5'\" ;;\nport) echo 3128 ;;\n"
      "use-authentication) echo true ;;\nauthentication-user) echo \"'u'\" ;;\n"
      "authentication-password) echo \"'secret'\" ;;"));
  EXPECT_EQ(DetectSystemProxy(), ProxyRecord(HTTP, L"10.0.0.5", L"3128", L"u", L"secret"));
  // Compares order and number as well as content: a repeated read, or a look at the SOCKS keys
  // after an HTTP host was found, adds a line and fails.
  EXPECT_EQ(CallLines(calls), (std::vector<std::string>{
                                  "get org.gnome.system.proxy mode",
                                  "get org.gnome.system.proxy.http host",
                                  "get org.gnome.system.proxy.http port",
                                  "get org.gnome.system.proxy.http use-authentication",
                                  "get org.gnome.system.proxy.http authentication-user",
                                  "get org.gnome.system.proxy.http authentication-password"}));
  EXPECT_EQ(Log().Count(L"secret"), 0u);
}

TEST_F(SystemProxyTest, PrintedValuesAreReadAsGsettingsPrintsThem) {
  struct Case {
    const char* answers;
    ProxyRecord expected;
  };
  // In the second row the flag is printed as the quoted string 'true' and must not count, so it
  // has to be compared with its quotes still on. The row with 'Manual' shows that the mode is
  // case-sensitive: no proxy results, although a host is there.
  const std::vector<Case> cases = {
      // Only the exact word true switches authentication on.
      {"mode) echo \"'manual'\" ;;\nhost) echo \"'h'\" ;;\nport) echo 1 ;;\n"
       "use-authentication) echo True ;;\nauthentication-user) echo \"'u'\" ;;",
       {HTTP, L"h", L"1", L"", L""}},
      {"mode) echo \"'manual'\" ;;\nhost) echo \"'h'\" ;;\nport) echo 1 ;;\n"
       "use-authentication) echo \"'true'\" ;;\nauthentication-user) echo \"'u'\" ;;",
       {HTTP, L"h", L"1", L"", L""}},
      // White space around the value and one pair of single quotes go; double quotes stay.
      {"mode) printf \"  'manual'\\r\\n\\n\" ;;\nhost) echo '\"h\"' ;;\nport) echo \"''\" ;;",
       {HTTP, L"\"h\"", L"", L"", L""}},
      {"mode) echo \"'Manual'\" ;;\nhost) echo \"'h'\" ;;", {}},
      // Bytes that are not UTF-8 read as "?".
      {"mode) echo \"'manual'\" ;;\nhost) printf \"'h\\377st'\\n\" ;;\nport) echo 2 ;;",
       {HTTP, L"h?st", L"2", L"", L""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answers);
    sandbox_.InstallStandIn(CountingStandIn((sandbox_.Root() / "calls.txt").string(), c.answers));
    EXPECT_EQ(DetectSystemProxy(), c.expected);
  }
}

TEST_F(SystemProxyTest, AHangingGsettingsIsKilledAtTheLimitAndReadsAsEmpty) {
  const std::filesystem::path pidFile = sandbox_.Root() / "pid";
  // The stand-in prints half an answer, then waits in a child of its own that keeps the pipe.
  sandbox_.InstallStandIn("echo $$ > '" + pidFile.string() +
                          "'\nprintf \"'man\"\nsleep 30 &\necho $! >> '" + pidFile.string() +
                          "'\nwait\n");
  sandbox_.Environment().Set("HTTP_PROXY", "10.0.0.1:3128");
  // A loaded machine may end the stand-in before it reached its wait: the limit doubles until a
  // run got there. Every run reads as empty.
  std::vector<pid_t> pids;
  for (std::chrono::milliseconds limit(1000);; limit *= 2) {
    // A run killed before its first echo would otherwise leave the numbers of an earlier run to be
    // taken for its own.
    std::filesystem::remove(pidFile);
    SetCommandSettings({limit, {}});
    // Empty, not the half answer "'man" that was already in the pipe when the limit passed.
    EXPECT_EQ(GsettingsGet(L"org.gnome.system.proxy", L"mode"), L"");
    pids.clear();
    for (const std::string& line : CallLines(pidFile)) pids.push_back(std::stoi(line));
    // Two lines mean that both the shell and its sleep were started. Past kHangLimit the loop
    // gives up and the assertion below fails, instead of retrying for ever.
    if (pids.size() == 2 || limit > testing_support::kHangLimit) break;
  }
  ASSERT_EQ(pids.size(), 2u);
  // The whole process group is gone.
  testing_support::Eventually([&] {
    return testing_support::ProcessGone(pids[0]) && testing_support::ProcessGone(pids[1]);
  });
  EXPECT_TRUE(testing_support::ProcessGone(pids[0]));
  EXPECT_TRUE(testing_support::ProcessGone(pids[1]));

  // Detection goes on to HTTP_PROXY.
  EXPECT_EQ(DetectSystemProxy(), ProxyRecord(HTTP, L"10.0.0.1", L"3128", L"", L""));
}

// The program itself has ended, so waiting for its exit is not enough: the pipe gives no end of
// file while the sleep holds it. The limit must therefore cover reading the output too, and the
// kill must reach a child whose parent is gone.
TEST_F(SystemProxyTest, WhatAnEndedGsettingsLeftHoldingItsOutputIsKilledAtTheLimit) {
  const std::filesystem::path pidFile = sandbox_.Root() / "pid";
  // The stand-in ends at once; the child it leaves behind keeps the output pipe open.
  sandbox_.InstallStandIn("sleep 600 &\necho $! > '" + pidFile.string() + "'\nexit 0\n");
  // As above, the limit doubles until a run wrote the child's number before the limit passed.
  std::vector<std::string> lines;
  for (std::chrono::milliseconds limit(500);; limit *= 2) {
    std::filesystem::remove(pidFile);
    SetCommandSettings({limit, {}});
    EXPECT_EQ(GsettingsGet(L"org.gnome.system.proxy", L"mode"), L"");
    lines = CallLines(pidFile);
    if (lines.size() == 1 || limit > testing_support::kHangLimit) break;
  }
  ASSERT_EQ(lines.size(), 1u);
  const pid_t left = std::stoi(lines[0]);
  const bool gone = testing_support::Eventually([&] { return testing_support::ProcessGone(left); });
  // The outcome is already stored in gone, so this only keeps a failed test from leaving a
  // ten-minute sleep behind and cannot turn the failure into a pass.
  if (!gone) ::kill(left, SIGKILL);
  EXPECT_TRUE(gone);
}

// A gsettings that prints without end is killed at the bound with what it started, however
// long its limit, and reads as empty.
TEST_F(SystemProxyTest, AGsettingsThatPrintsWithoutEndIsKilledAtTheBound) {
  const std::filesystem::path pidFile = sandbox_.Root() / "pid";
  // The sleep gives up the pipe, so only a kill of the whole group ends it. Its number is written
  // before any output starts, which is why no retry loop is needed. With exec, yes takes the place
  // of the shell, and each line it prints would be a valid answer by itself.
  sandbox_.InstallStandIn("sleep 600 > /dev/null 2>&1 &\necho $! > '" + pidFile.string() +
                          "'\nexec yes \"'manual'\"\n");
  // A limit this long leaves the bound on the output as what stops the program.
  SetCommandSettings({std::chrono::milliseconds(testing_support::kHangLimit), {}});
  EXPECT_EQ(GsettingsGet(L"org.gnome.system.proxy", L"mode"), L"");
  const std::vector<std::string> lines = CallLines(pidFile);
  ASSERT_EQ(lines.size(), 1u);
  const pid_t left = std::stoi(lines[0]);
  const bool gone = testing_support::Eventually([&] { return testing_support::ProcessGone(left); });
  if (!gone) ::kill(left, SIGKILL);
  EXPECT_TRUE(gone);
  EXPECT_EQ(Log().Count(L"не используется: the output passed 65536 bytes"), 1u);
}

TEST_F(SystemProxyTest, TheWrapperDecidesWhatRuns) {
  sandbox_.Set(kProxy, "mode", "'manual'");
  sandbox_.Set(kSocks, "host", "'10.0.0.6'");
  sandbox_.Set(kSocks, "port", "1080");
  const std::string config = (sandbox_.Root() / "config").string();
  // As a root process would: the command runs through another program, in another environment.
  sandbox_.Environment().Set("XDG_CONFIG_HOME", "/nonexistent");
  std::vector<std::wstring> seen;
  CommandSettings settings;
  // Builds "env XDG_CONFIG_HOME=<config> <program> <arguments>", keeping the original arguments in
  // order after the program.
  settings.wrap = [&](CommandLine command) -> std::optional<CommandLine> {
    seen.push_back(command.program);
    CommandLine wrapped{L"/usr/bin/env",
                        {L"XDG_CONFIG_HOME=" + testing::Wide(config), command.program}};
    wrapped.arguments.insert(wrapped.arguments.end(), command.arguments.begin(),
                             command.arguments.end());
    return wrapped;
  };
  SetCommandSettings(settings);
  EXPECT_EQ(DetectSystemProxy(), ProxyRecord(SOCKS5, L"10.0.0.6", L"1080", L"", L""));
  // The wrapper is asked for each command, five times in this one detection, not once for the
  // whole of it.
  EXPECT_EQ(seen.size(), 5u);

  // A wrapper that refuses to run the command leaves every value empty.
  settings.wrap = [](CommandLine) -> std::optional<CommandLine> { return std::nullopt; };
  SetCommandSettings(settings);
  sandbox_.Environment().Set("HTTP_PROXY", "h:1");
  // The SOCKS proxy is still in the store, so falling through to HTTP_PROXY shows that a refused
  // command is not run unwrapped.
  EXPECT_EQ(DetectSystemProxy(), ProxyRecord(HTTP, L"h", L"1", L"", L""));

  // What the wrapper throws reaches the caller.
  settings.wrap = [](CommandLine) -> std::optional<CommandLine> {
    throw std::runtime_error("no desktop user");
  };
  SetCommandSettings(settings);
  // HTTP_PROXY still holds "h:1", yet the exception wins over the fallback.
  EXPECT_THROW(GetSystemProxy(), std::runtime_error);
}

}  // namespace
}  // namespace quor::proxy_settings
