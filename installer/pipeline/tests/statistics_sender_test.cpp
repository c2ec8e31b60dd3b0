// The statistics sender: its identity values are published once; a report only writes its log
// line unless the test switch turns sending on, and then it is posted to a loopback HTTPS server
// from the sender's own thread, one at a time, in the request text the service reads.
#include "installer/pipeline/statistics_sender.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "appcore/framework/tests/framework_test_support.h"
#include "core/config/config.h"
#include "core/log/log_level.h"
#include "core/values/hash_table.h"
#include "installer/pipeline/tests/statistics_test_server.h"
#include "installer/startup/parse_config.h"
#include "rpc/http/user_agent.h"
#include "rpc/tests/support/test_servers.h"

namespace quor::shared::setup::web {
namespace {

using testing::StatisticsServer;

constexpr char kServicePath[] = "/central-statistics-mass/service/";
// It carries no level, so a search for it finds lines of this scope at every level. Comparing the
// result with a list of one line therefore also proves that no error was written beside it.
const std::wstring kSendScope = L"<StatisticsSender::SendStatisticAction>";
const std::wstring kNotSent =
    L"INFO <StatisticsSender::SendStatisticAction> SendStatisticAction: Не отправляем статистику "
    L"из не RU регионов.";
// 2026-10-08 23:30:15 UTC.
const std::chrono::system_clock::time_point kSendTime{std::chrono::seconds(1791495015)};

// The sender is one object for the whole process, and its test switch and endpoint flag outlive a
// test. The fixture puts both back after each test, so that tests can run in any number within one
// process.
class StatisticsSenderTest : public appcore::testing::LogCaptureTest {
 protected:
  void TearDown() override {
    // This comes first: a send still under way on the sender's thread could otherwise see the
    // switch change or write its line after the log capture has ended. The servers a test makes
    // are its locals and are gone before this runs, so a test that sends must also wait for its
    // sends itself.
    StatisticsSender::Instance().WaitForSends();
    StatisticsSender::SetTestSwitch({});
    StatisticsSender::Instance().useTestServer = false;
    LogCaptureTest::TearDown();
  }

  // Replaces all configured applications by one and makes it the primary, which is where the
  // product in the request comes from. TearDown does not undo it, so a test whose result depends
  // on the product calls this itself.
  static void UseProduct(const std::wstring& name) {
    ParseConfig& config = ParseConfig::Instance();
    config.Apps.assign(1, AppSettings{});
    config.Apps[0].ProductName = name;
    config.PrimaryIndex = 0;
  }

  // Sending on, both endpoints at the given bases, the clock fixed.
  static void SendTo(const std::string& production, const std::string& test) {
    // The fixed clock makes the date and the seconds in the request constant, so that the body can
    // be compared as a whole text.
    StatisticsSender::SetTestSwitch(
        {.send = true, .production_base = production, .test_base = test, .now = [] {
           return kSendTime;
         }});
  }

  // Sends one report and waits for its outcome.
  static void Report(const std::wstring& action) {
    StatisticsSender::Instance().SendStatisticAction(action);
    // SendStatisticAction returns before the request is answered. After this wait the outcome is
    // in the log, and a request that reached a server is in its list, so the checks that follow
    // need no polling.
    StatisticsSender::Instance().WaitForSends();
  }

  // A loopback address with a port that was free a moment ago, so a connection is expected to be
  // refused. It serves both as the endpoint that does not answer and as the one a test expects to
  // stay unused.
  std::string DeadBase() { return "https://127.0.0.1:" + std::to_string(testing::FreePort()); }
};

TEST_F(StatisticsSenderTest, FixedValuesAreFilledOnce) {
  // Nothing in the fixture empties these values again. When the tests share a process, this one
  // has to run before any other test that calls InitStatics.
  EXPECT_FALSE(StatisticsSender::StaticsReady());
  StatisticsSender::InitStatics(Config::Instance());
  // The second call must find the values ready and do nothing; the single log line counted below
  // is the proof.
  StatisticsSender::InitStatics(Config::Instance());
  EXPECT_TRUE(StatisticsSender::StaticsReady());
  EXPECT_EQ(Log().Count(L"<StatisticsSender::InitStatics>"), 1u);
}

TEST_F(StatisticsSenderTest, InitStaticsPublishesTheIdentityTheUserAgentIsMadeOf) {
  // This may be the first call in the process or a repeat. The test holds either way, because it
  // looks at the published values and not at the log line of the call.
  StatisticsSender::InitStatics(Config::Instance());
  // What the OS identification reads: NAME and VERSION_ID of os-release, as the shell sees them.
  std::string os;
  // The shell reads the file as assignments, which strips the quotes: NAME="Debian GNU/Linux" and
  // VERSION_ID="12" give "Debian GNU/Linux 12". The expected text thus follows the machine the
  // test runs on.
  ASSERT_EQ(testing::RunTool({"/bin/sh", "-c",
                              ". /etc/os-release && printf '%s %s' \"$NAME\" "
                              "\"$VERSION_ID\""},
                             &os),
            0);
  const std::wstring osText = FromUtf8(os);
  const Config& config = Config::Instance();
  EXPECT_EQ(config.GetStringOrEmpty(L"MobileApp.Id"), L"OfflineWebInstaller");
  // The version, the build and its date are pinned here as literals and again, joined by dashes,
  // in the user agent below: 26.5100, 73 and 08.10.2026 become 26.5100-73-08.10.2026. A change of
  // one of them has to be made in both places.
  EXPECT_EQ(config.GetStringOrEmpty(L"ВерсияПродукта.НомерВерсии"), L"26.5100");
  EXPECT_EQ(config.GetStringOrEmpty(L"ВерсияПродукта.НомерСборки"), L"73");
  EXPECT_EQ(config.GetStringOrEmpty(L"ВерсияПродукта.ДатаСборки"), L"08.10.2026");
  EXPECT_EQ(config.GetStringOrEmpty(L"DeviceInfo.OSVersion"), osText);
  EXPECT_EQ(communication::GetUserAgent(),
            L"OfflineWebInstaller/26.5100-73-08.10.2026 (PC/Linux " + osText + L" x86_64)");
}

// A missing OSVersion gives "unknown" whatever else the table holds, while one that is present but
// empty stays empty. The build is added after a dot and the service pack after a space, and an
// empty part brings no separator: A, 7 and SP2 give "A.7 SP2", but A, an empty build and SP1 give
// "A SP1".
TEST(StatisticsOsVersionTest, JoinsVersionBuildAndServicePack) {
  struct Case {
    HashTable info;
    std::wstring expected;
  };
  const Case cases[] = {
      {HashTable{}, L"unknown"},
      {HashTable{{L"OSType", AnyValue(L"Linux")}}, L"unknown"},
      {HashTable{{L"OSVersion", AnyValue(L"")}}, L""},
      {HashTable{{L"OSVersion", AnyValue(L"Debian GNU/Linux 12")}}, L"Debian GNU/Linux 12"},
      {HashTable{{L"OSVersion", AnyValue(L"Astra 1.7")}, {L"OSBuild", AnyValue(L"5")}},
       L"Astra 1.7.5"},
      {HashTable{{L"OSVersion", AnyValue(L"A")},
                 {L"OSBuild", AnyValue(L"")},
                 {L"ServicePackName", AnyValue(L"SP1")}},
       L"A SP1"},
      {HashTable{{L"OSVersion", AnyValue(L"A")},
                 {L"OSBuild", AnyValue(L"7")},
                 {L"ServicePackName", AnyValue(L"")}},
       L"A.7"},
      {HashTable{{L"OSVersion", AnyValue(L"A")},
                 {L"OSBuild", AnyValue(L"7")},
                 {L"ServicePackName", AnyValue(L"SP2")}},
       L"A.7 SP2"},
  };
  for (const Case& c : cases) {
    // The table is printed on failure, since the expected texts alone do not tell which parts were
    // given.
    EXPECT_EQ(StatisticsOsVersion(c.info), c.expected) << c.info.ToString();
  }
}

TEST_F(StatisticsSenderTest, OutsideTheRegionEveryReportOnlyWritesItsLine) {
  StatisticsServer server;
  UseProduct(L"Quor");
  // Endpoints that would answer, but the region test says no.
  StatisticsSender::SetTestSwitch(
      {.send = false, .production_base = server.Base(), .test_base = server.Base(), .now = {}});
  const std::wstring actions[] = {L"Запуск", L"Тип=full", L"Успех", L"Ошибка=5001"};
  for (const std::wstring& action : actions) {
    StatisticsSender::Instance().SendStatisticAction(action);
  }
  // The flag chooses between endpoints and must not turn sending on, so this fifth report ends
  // like the four before it.
  StatisticsSender::Instance().useTestServer = true;
  StatisticsSender::Instance().SendStatisticAction(L"Успех");
  // Nothing should be waiting, but a report queued by mistake would reach the server during this
  // wait and show up in the check of its requests.
  StatisticsSender::Instance().WaitForSends();
  // The whole log is compared: four actions and the repeat with the flag make five equal lines,
  // and any further line fails the test.
  EXPECT_EQ(Log().Texts(), std::vector<std::wstring>(5, kNotSent));
  EXPECT_TRUE(server.Requests().empty());
}

// The request as the service expects it, with the product and the action as JSON string
// contents.
std::string GoldenRequest(const std::string& product, const std::string& action) {
  // The row in "d" and the descriptions in "s" go together by position, 17 of each, so a cell
  // added or moved in one needs the same in the other. The product is cell 2 and the action cell
  // 4, counted from zero, which is where the Python script reads them. The text is compared byte
  // for byte, so its spaces and line ends matter too.
  std::string text = R"({
   "jsonrpc": "2.0",
   "protocol": 7,
   "method": "ApplFuncStat.WriteAsync",
   "params": {
      "Data": {
         "d": [
            [
               "2026-10-08",
               1791495015,
               "@PRODUCT@",
               "OfflineWebInstaller",
               "@ACTION@",
               1,
               null,
               "",
               "",
               "",
               "",
               "",
               "",
               "",
               0,
               0,
               1
            ]
         ],
         "s": [
            {
               "t": "Дата",
               "n": "dt"
            },
            {
               "t": "Число целое",
               "n": "datetime"
            },
            {
               "t": "Строка",
               "n": "context"
            },
            {
               "t": "Строка",
               "n": "functional"
            },
            {
               "t": "Строка",
               "n": "action"
            },
            {
               "t": "Число целое",
               "n": "count"
            },
            {
               "t": "Число целое",
               "n": "duration"
            },
            {
               "t": "Строка",
               "n": "user_agent"
            },
            {
               "t": "Строка",
               "n": "application"
            },
            {
               "t": "Строка",
               "n": "app_version"
            },
            {
               "t": "Строка",
               "n": "site"
            },
            {
               "t": "Строка",
               "n": "site_version"
            },
            {
               "t": "Строка",
               "n": "language"
            },
            {
               "t": "Строка",
               "n": "id_visitor"
            },
            {
               "t": "Число целое",
               "n": "account"
            },
            {
               "t": "Число целое",
               "n": "user"
            },
            {
               "t": "Число целое",
               "n": "user_class"
            }
         ],
         "_type": "recordset",
         "f": 0
      }
   },
   "id": 1
})";
  // The lengths 9 and 8 are those of the two marks and must change with them. The values go in as
  // they are, so the caller passes them already escaped for JSON.
  text.replace(text.find("@PRODUCT@"), 9, product);
  text.replace(text.find("@ACTION@"), 8, action);
  return text;
}

// Python's json reads each body; for each it prints the product and the action it found, then
// the document written again in the same layout (its own writer, three spaces a level), and a
// NUL after each. Python is started once: it is slow to start on a busy machine.
std::vector<std::string> ReadByPython(const std::vector<std::string>& bodies) {
  testing::TempDir dir;
  // With -c the script's own arguments start at sys.argv[1], so the file names are simply added to
  // the end. The bodies travel in files, which keeps their quotes and line ends away from the
  // command line.
  std::vector<std::string> argv = {
      "python3", "-c",
      "import json, sys\n"
      "for name in sys.argv[1:]:\n"
      "    doc = json.load(open(name, encoding='utf-8'))\n"
      "    row = doc['params']['Data']['d'][0]\n"
      "    text = row[2] + '\\n' + row[4] + '\\n' + json.dumps(doc, ensure_ascii=False, indent=3)\n"
      "    sys.stdout.buffer.write(text.encode('utf-8') + b'\\0')\n"};
  for (std::size_t i = 0; i < bodies.size(); ++i) {
    argv.push_back(dir.Path() + "/body" + std::to_string(i) + ".json");
    testing::WriteFile(argv.back(), bodies[i]);
  }
  std::string output;
  // A failed run gives an empty list, which the caller's check of the size turns into a test
  // failure.
  if (testing::RunTool(argv, &output) != 0) return {};
  std::vector<std::string> read;
  // Each piece ends at its NUL, and text after the last NUL is dropped. For "a", NUL, "b", NUL the
  // pieces start at 0 and 2; the search from 4 finds nothing and ends the loop.
  for (std::size_t start = 0, end; (end = output.find('\0', start)) != std::string::npos;
       start = end + 1) {
    read.push_back(output.substr(start, end - start));
  }
  return read;
}

TEST_F(StatisticsSenderTest, TheRequestIsTheGoldenTextAndReadsAsJson) {
  struct Case {
    std::wstring product;
    std::wstring action;
    std::string product_json;  // as the request writes it
    std::string action_json;
    std::string product_utf8;  // as Python reads it back
    std::string action_utf8;
  };
  const Case cases[] = {
      {L"Quor Desktop", L"Запуск", "Quor Desktop", "Запуск", "Quor Desktop", "Запуск"},
      {L"Quor \"Pro\" \\ Edition", L"Тип=full", R"(Quor \"Pro\" \\ Edition)", "Тип=full",
       R"(Quor "Pro" \ Edition)", "Тип=full"},
      {L"Quor", L"Ошибка=\"21\"", "Quor", R"(Ошибка=\"21\")", "Quor", R"(Ошибка="21")"},
      // Control characters are escaped; letters beyond the first plane stay as they are.
      {L"Квор\tДесктоп\n😀", L"Успех", R"(Квор\tДесктоп\n😀)", "Успех", "Квор\tДесктоп\n😀", "Успех"},
  };
  StatisticsServer server;
  server.Answer(200, "{}");
  // The flag is off, so reports belong to the first endpoint. The second one is dead: a report
  // sent there by mistake would fail instead of being answered.
  SendTo(server.Base(), DeadBase());
  std::vector<std::string> bodies;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.product_utf8 + " / " + c.action_utf8);
    UseProduct(c.product);
    // The log is emptied for every case, so the counts below are for one report, while the server
    // keeps its requests from all the cases.
    Log().Clear();
    Report(c.action);

    const std::vector<StatisticsServer::Received> requests = server.Requests();
    ASSERT_FALSE(requests.empty());
    // The server's list grows from case to case. Report has waited for the outcome, so the last
    // request is the one of this case.
    const StatisticsServer::Received& request = requests.back();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.path, kServicePath);
    EXPECT_EQ(request.Header("Content-Type"), "application/json; charset=UTF-8");
    EXPECT_EQ(request.Header("Accept"), "application/json, text/javascript, */*; q=0.01");
    EXPECT_EQ(request.Header("Accept-Language"), "ru");
    EXPECT_EQ(request.Header("X-Requested-With"), "XMLHttpRequest");
    // Here it is enough that the header is there; its exact text is checked in the test of
    // InitStatics.
    EXPECT_FALSE(request.Header("User-Agent").empty());

    const std::string golden = GoldenRequest(c.product_json, c.action_json);
    EXPECT_EQ(request.body, golden);
    bodies.push_back(request.body);
    EXPECT_EQ(Log().Matching(kSendScope),
              std::vector<std::wstring>{
                  L"INFO <StatisticsSender::SendStatisticAction> SendStatisticAction: статистика "
                  L"отправлена, action=" +
                  c.action});
    EXPECT_EQ(Log().Count(L"<web::GetHeaders> SendStatisticAction: UA: "), 1u);
  }
  // One request for each case also shows that no report was sent twice.
  EXPECT_EQ(server.Requests().size(), std::size(cases));

  // Python's json reads every body back to the same values, in the same layout.
  const std::vector<std::string> read = ReadByPython(bodies);
  ASSERT_EQ(read.size(), std::size(cases));
  for (std::size_t i = 0; i < read.size(); ++i) {
    const Case& c = cases[i];
    // The first two lines are the values after decoding, with the escapes gone; the rest is the
    // document as Python writes it. That it equals the golden text shows that the order of the
    // keys and the layout survive a full reading and writing.
    EXPECT_EQ(read[i], c.product_utf8 + "\n" + c.action_utf8 + "\n" +
                           GoldenRequest(c.product_json, c.action_json));
  }
}

TEST_F(StatisticsSenderTest, TheTestServerFlagChoosesTheEndpoint) {
  StatisticsServer production;
  StatisticsServer test;
  UseProduct(L"Quor");
  SendTo(production.Base(), test.Base());
  Report(L"Запуск");
  StatisticsSender::Instance().useTestServer = true;
  // Report waits for each send, so the flag changes only while nothing is under way. The first and
  // third reports go to production and the second to the test server, hence the counts 2 and 1.
  Report(L"Успех");
  StatisticsSender::Instance().useTestServer = false;
  Report(L"Ошибка=21");
  ASSERT_EQ(production.Requests().size(), 2u);
  ASSERT_EQ(test.Requests().size(), 1u);
  EXPECT_NE(test.Requests()[0].body.find("\"Успех\""), std::string::npos);
  EXPECT_NE(production.Requests()[1].body.find("\"Ошибка=21\""), std::string::npos);
}

TEST_F(StatisticsSenderTest, AnAnswerOtherThan200IsLoggedWithItsStatusAndBody) {
  struct Case {
    int status;
    std::string body;
    std::wstring line;
  };
  // Only 200 counts as success, so 204 is an error too, with an empty body at the end of the line.
  // In the second body the byte ff cannot occur in UTF-8, and the final d0 opens a two-byte letter
  // that never comes, so each turns into one "?".
  const Case cases[] = {
      {204, "", L"SendStatisticAction: Неуспешный ответ от сервера. Статус: 204, Тело: "},
      // Bytes that are not UTF-8 show as "?", one for each.
      {500,
       "\xff"
       "ошибка \xd0",
       L"SendStatisticAction: Неуспешный ответ от сервера. Статус: 500, Тело: ?ошибка ?"},
  };
  StatisticsServer server;
  UseProduct(L"Quor");
  SendTo(server.Base(), server.Base());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    server.Answer(c.status, c.body);
    Log().Clear();
    Report(L"Успех");
    std::vector<appcore::testing::CapturedLog::Line> found;
    // The line has no scope to search for, so it is found by a word of its text. Keeping the whole
    // record allows its level to be checked as well.
    for (const auto& line : Log().Lines()) {
      if (line.text.find(L"Неуспешный") != std::wstring::npos) found.push_back(line);
    }
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].text, c.line);  // written without a scope
    EXPECT_EQ(found[0].type, log::kError);
    EXPECT_EQ(Log().Count(L"статистика отправлена"), 0u);
  }
}

TEST_F(StatisticsSenderTest, NoAnswerLogsTheClientErrorAfterTheClientsOwnLine) {
  const testing::Certificates* certificates = testing::TestCertificates();
  ASSERT_NE(certificates, nullptr);
  StatisticsServer untrusted(certificates->untrusted_cert, certificates->untrusted_key);
  StatisticsServer wrongHost(certificates->wrong_host_cert, certificates->wrong_host_key);
  struct Case {
    std::string base;
    std::wstring error;
  };
  const Case cases[] = {
      {DeadBase(), L"Could not establish connection"},
      // Certificates are verified: a chain nobody trusts, and a certificate for another host.
      {untrusted.Base(),
       L"SSL server verification failed: unable to get local issuer certificate (ssl: 20)"},
      {wrongHost.Base(), L"SSL server verification failed: IP address mismatch (ssl: 64)"},
  };
  UseProduct(L"Quor");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.base);
    // Both endpoints get the same base, so the result does not hang on the flag.
    SendTo(c.base, c.base);
    Log().Clear();
    Report(L"Запуск");
    const std::vector<std::wstring> errors = Log().Matching(L"ERROR <");
    // One failure leaves two errors in a fixed order: first the HTTP client's own line, of which
    // only the beginning is compared, then the sender's line with the client's error text.
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors[0].rfind(L"ERROR <(anonymous class)::operator()> [HTTP] ", 0), 0u)
        << errors[0];
    EXPECT_EQ(
        errors[1],
        L"ERROR <StatisticsSender::SendStatisticAction> SendStatisticAction: error: " + c.error);
  }
  // The verification fails during the TLS handshake, before the request is written, so neither
  // server may have received one.
  EXPECT_TRUE(untrusted.Requests().empty());
  EXPECT_TRUE(wrongHost.Requests().empty());
}

// A redirect without a place to go is no answer but the client's refusal of a bad redirect: it is
// logged as the client's error, never as the server's status.
TEST_F(StatisticsSenderTest, ARedirectWithoutALocationIsTheClientsRefusal) {
  StatisticsServer server;
  UseProduct(L"Quor");
  SendTo(server.Base(), server.Base());
  server.Answer(302, "moved");
  Log().Clear();
  Report(L"Успех");
  EXPECT_EQ(Log().Count(L"Неуспешный"), 0u);
  const std::vector<std::wstring> errors = Log().Matching(L"ERROR <");
  ASSERT_EQ(errors.size(), 2u);
  // The start, with the server's address, and the end of the line are compared; what the client
  // puts between them is left open.
  const std::wstring line = L"ERROR <StatisticsSender::SendStatisticAction> SendStatisticAction: "
                            L"error: the redirect from " + quor::FromUtf8(server.Base());
  EXPECT_EQ(errors[1].rfind(line, 0), 0u) << errors[1];
  EXPECT_TRUE(errors[1].ends_with(L" names no address")) << errors[1];
  EXPECT_EQ(Log().Count(L"статистика отправлена"), 0u);
}

TEST_F(StatisticsSenderTest, TheCallerNeverWaitsAndReportsGoOneAtATimeInOrder) {
  StatisticsServer server;
  UseProduct(L"Quor");
  SendTo(server.Base(), server.Base());
  server.Hold();
  StatisticsSender& sender = StatisticsSender::Instance();
  sender.SendStatisticAction(L"Запуск");
  // Makes sure the first report has reached the server and is held there before the others are
  // queued. Without this the checks below could pass merely because nothing had been sent yet.
  ASSERT_TRUE(server.WaitForHeld(1));
  // The first report is still unanswered; the next two return at once and wait their turn.
  sender.SendStatisticAction(L"Тип=full");
  sender.SendStatisticAction(L"Успех");
  // No second request may arrive while the first is held. A passing run spends the full 200
  // milliseconds here, as only the elapsed time can show that nothing came.
  EXPECT_FALSE(server.WaitForHeld(2, std::chrono::milliseconds(200)));
  EXPECT_EQ(server.Requests().size(), 1u);
  server.Release();
  // The requests are read after this wait, when the two queued reports have gone out as well.
  sender.WaitForSends();

  const std::vector<StatisticsServer::Received> requests = server.Requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(server.MostAtOnce(), 1);
  // The quotes are part of the search, so an action has to be a complete JSON string in the body,
  // and the index ties it to its place in the order of sending.
  const char* actions[] = {"\"Запуск\"", "\"Тип=full\"", "\"Успех\""};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_NE(requests[i].body.find(actions[i]), std::string::npos) << i;
  }
  EXPECT_EQ(Log().Count(L"статистика отправлена"), 3u);
}

}  // namespace
}  // namespace quor::shared::setup::web
