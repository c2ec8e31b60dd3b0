// The built web-installer names the disagreement it actually saw, in the run's language: a body
// only the close delimits that came whole but without TLS's close_notify, a chunked body that
// ended properly short of the length HEAD announced, a body in a content coding nobody asked for,
// a configured domain that names no host, and a Transfer-Encoding field that names no coding. The
// line keeps the address with its port whole.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include "installer/app/tests/update_server_harness.h"
#include "installer/app/tests/users_line.h"
#include "installer/stages/tests/misbehaving_server.h"

namespace {

using namespace quor::shared::setup::web::testing;

constexpr char kCauseRules[] = "/rules/kavro-desktop.json";
constexpr char kCausePackage[] = "/kavro-desktop/1.1.0.0/linux/kavro-desktop.sh";

// What a case serves and says: its fault file, given the package's bytes and the server; what
// follows the file's address in the line (en, ru); whether each attempt is tried again.
struct CauseCase {
  const char* name;
  // Publishes what the case serves; returns the configuration's domain.
  std::function<std::string(const MisbehavingServer&, const InstallerSandbox&, std::size_t& size)>
      serve;
  const char* path;  // the file the line names
  // The line's words after the file's address, given the package's size.
  std::function<std::string(std::size_t size)> english;
  std::function<std::string(std::size_t size)> russian;
  bool retried;
};

struct CauseRun {
  CauseCase cause;
  bool russian;
};

void PrintTo(const CauseRun& c, std::ostream* out) {
  *out << c.cause.name << (c.russian ? " ru" : " en");
}

// `bytes` gzipped by Python's gzip module.
std::string Gzipped(const InstallerSandbox& box, const std::string& bytes) {
  WriteFile(box.Root() + "/plain", bytes);
  EXPECT_EQ(RunTool({"/usr/bin/python3", "-c",
                     "import gzip, sys\n"
                     "open(sys.argv[2], 'wb').write(gzip.compress(open(sys.argv[1], 'rb').read()))",
                     box.Root() + "/plain", box.Root() + "/gzipped"}),
            0);
  return ReadFile(box.Root() + "/gzipped");
}

// The rules, the package (with its digest) as `package` makes its bytes, and the faults.
std::string ServeAll(const MisbehavingServer& server, const InstallerSandbox& box,
                     std::size_t& size, const std::string& faults,
                     const std::function<std::string(const std::string&)>& package = {}) {
  server.Publish(kCauseRules, kRulesJson);
  PackageScript script = box.Package();
  script.payload = 300000;
  const std::string bytes = MakePackage(script);
  size = bytes.size();
  server.Publish(kCausePackage, package ? package(bytes) : bytes);
  WriteFile(box.Root() + "/reference", bytes);
  server.Publish(std::string(kCausePackage) + ".sha256",
                 ToolDigest("sha256sum", box.Root() + "/reference") + "  kavro-desktop.sh\n");
  server.SetFaults(faults);
  return server.Domain();
}

std::string Number(std::size_t value) { return std::to_string(value); }

std::string GzipEnglish(std::size_t) {
  return "the answer is in the content coding \"gzip\", which was not asked for";
}
std::string GzipRussian(std::size_t) {
  return "ответ пришёл в кодировке содержимого \"gzip\", которую не запрашивали";
}

const CauseCase kCauseCases[] = {
    // HTTP/1.0 without a length: only the close ends the body, and it comes without the alert
    // after every byte HEAD announced. A cut like any other, tried again.
    {"WholeBodyWithoutCloseNotify",
     [](const MisbehavingServer& server, const InstallerSandbox& box, std::size_t& size) {
       return ServeAll(server, box, size,
                       std::string(R"({")") + kCausePackage +
                           R"(": {"framed": {"status": "HTTP/1.0 200 OK"}, "gets_only": true,
                                  "close_notify": false}})");
     },
     kCausePackage,
     [](std::size_t size) {
       return "the connection was closed without TLS's close_notify after the whole body (" +
              Number(size) + " bytes)";
     },
     [](std::size_t size) {
       return "соединение закрыто без close_notify протокола TLS после всего тела ответа (" +
              Number(size) + " байт)";
     },
     true},
    // The chunks end properly, one byte before the length HEAD announced.
    {"ChunkedBodyShorterThanHead",
     [](const MisbehavingServer& server, const InstallerSandbox& box, std::size_t& size) {
       std::string domain = ServeAll(server, box, size, "{}");
       server.SetFaults(std::string(R"({")") + kCausePackage +
                        R"(": {"framed": {"head": "Transfer-Encoding: chunked\r\n", "chunk": 65536},
                               "gets_only": true, "head_length": )" +
                        Number(size + 1) + "}}");
       return domain;
     },
     kCausePackage,
     [](std::size_t size) {
       return "the body ended after " + Number(size) + " bytes, shorter than the " +
              Number(size + 1) + " bytes HEAD announced";
     },
     [](std::size_t size) {
       return "тело ответа закончилось после " + Number(size) +
              " байт, короче объявленных в HEAD " + Number(size + 1) + " байт";
     },
     true},
    // The versions file gzipped with its own length: never read as text.
    {"GzippedVersionsFile",
     [](const MisbehavingServer& server, const InstallerSandbox& box, std::size_t& size) {
       std::string domain = ServeAll(
           server, box, size,
           std::string(R"({")") + kCauseRules +
               R"(": {"framed": {"head": "Content-Encoding: gzip\r\nContent-Length: {len}\r\n"}}})");
       server.Publish(kCauseRules, Gzipped(box, kRulesJson));
       return domain;
     },
     kCauseRules, GzipEnglish, GzipRussian, false},
    // The package gzipped, HEAD announcing the plain file's length: never read as a length.
    {"GzippedPackage",
     [](const MisbehavingServer& server, const InstallerSandbox& box, std::size_t& size) {
       std::string domain = ServeAll(server, box, size, "{}",
                                     [&](const std::string& bytes) { return Gzipped(box, bytes); });
       server.SetFaults(
           std::string(R"({")") + kCausePackage +
           R"(": {"framed": {"head": "Content-Encoding: gzip\r\nContent-Length: {len}\r\n"},
                  "gets_only": true, "head_length": )" +
           Number(size) + "}}");
       return domain;
     },
     kCausePackage, GzipEnglish, GzipRussian, false},
    // Faulty framing of the versions file, refused at its first answer with what it said.
    {"TwoContentLengths",
     [](const MisbehavingServer& server, const InstallerSandbox& box, std::size_t& size) {
       return ServeAll(server, box, size,
                       std::string(R"({")") + kCauseRules +
                           R"(": {"framed": {"head": "Content-Length: 3\r\nContent-Length: {len}\r\n"}}})");
     },
     kCauseRules,
     [](std::size_t) {
       return "the answer has two different Content-Length values (3 and " +
              Number(std::string(kRulesJson).size()) + ")";
     },
     [](std::size_t) {
       return "в ответе два разных значения Content-Length (3 и " +
              Number(std::string(kRulesJson).size()) + ")";
     },
     false},
    {"UnsupportedTransferCoding",
     [](const MisbehavingServer& server, const InstallerSandbox& box, std::size_t& size) {
       return ServeAll(
           server, box, size,
           std::string(R"({")") + kCauseRules +
               R"(": {"framed": {"head": "Transfer-Encoding: gzip, chunked\r\n", "chunk": 64}}})");
     },
     kCauseRules,
     [](std::size_t) { return std::string(R"(the answer has an unsupported transfer coding ("gzip, chunked"))"); },
     [](std::size_t) {
       return std::string(R"(в ответе неподдерживаемое кодирование передачи ("gzip, chunked"))");
     },
     false},
    {"ChunkDataNotEnded",
     [](const MisbehavingServer& server, const InstallerSandbox& box, std::size_t& size) {
       return ServeAll(server, box, size,
                       std::string(R"({")") + kCauseRules +
                           R"(": {"framed": {"head": "Transfer-Encoding: chunked\r\n", "chunk": 64,
                                             "after_first": "XX"}}})");
     },
     kCauseRules,
     [](std::size_t) { return std::string("the answer's chunk data is not followed by a line end"); },
     [](std::size_t) { return std::string("после данных блока ответа нет конца строки"); }, false},
    {"StatusLineOfHttp2",
     [](const MisbehavingServer& server, const InstallerSandbox& box, std::size_t& size) {
       return ServeAll(server, box, size,
                       std::string(R"({")") + kCauseRules +
                           R"(": {"framed": {"status": "HTTP/2.0 200 OK"}}})");
     },
     kCauseRules,
     [](std::size_t) {
       return std::string("the server's status line has the version HTTP/2.0, not HTTP/1.x");
     },
     [](std::size_t) {
       return std::string("в строке состояния сервера версия HTTP/2.0, а не HTTP/1.x");
     },
     false},
    // A domain of a port alone.
    {"DomainWithoutHost",
     [](const MisbehavingServer& server, const InstallerSandbox& box, std::size_t& size) {
       ServeAll(server, box, size, "{}");
       return ":" + Number(server.Port());
     },
     kCauseRules, nullptr, nullptr, false},
};

class TrueCauseTest : public ::testing::TestWithParam<CauseRun> {};

TEST_P(TrueCauseTest, TheLineNamesTheDisagreementSeenInTheRunsLanguage) {
  const CauseRun& run = GetParam();
  const CauseCase& c = run.cause;
  MisbehavingServer server;
  ASSERT_TRUE(server.Started());
  InstallerSandbox box(std::string("Kavro Cause ") + c.name + (run.russian ? " ru" : " en"));
  std::size_t size = 0;
  const std::string domain = c.serve(server, box, size);
  std::string out;
  std::string err;
  EXPECT_EQ(box.RunInstallerCapturing({"--silent", run.russian ? "--lang=ru" : "--lang=en",
                                       "--config_path=" + box.WriteConfig(domain)},
                                      out, err),
            2)
      << err << box.LogText("-events.log");
  std::string address = server.Base() + c.path;
  std::string words;
  if (c.english) {
    words = run.russian ? c.russian(size) : c.english(size);
  } else {
    // The configured domain made the address: it names no host.
    address = "https://" + domain + c.path;
    words = run.russian ? "в адресе \"https://" + domain + "\" нет имени хоста"
                        : "the address \"https://" + domain + "\" names no host";
  }
  const std::string line = run.russian
                               ? "Скачать файл по адресу " + address + " не удалось: " + words
                               : "File download at address " + address + " failed: " + words;
  EXPECT_EQ(err.rfind("web-installer: " + line + " (error type ", 0), 0u) << err;
  ExpectAUsersLine(err, run.russian ? Language::kRussian : Language::kEnglish);
  std::size_t gets = 0;
  for (const std::string& request : server.Requests()) {
    gets += request.rfind("GET " + std::string(c.path) + " ", 0) == 0 ? 1 : 0;
  }
  if (!c.english) {
    EXPECT_EQ(gets, 0u) << "nothing was asked of any server";
  } else if (c.retried) {
    EXPECT_GE(gets, 3u) << "each attempt is tried again";
  } else {
    EXPECT_EQ(gets, 1u) << "a refusal is never tried again";
  }
  EXPECT_FALSE(std::filesystem::exists(box.Package().record)) << "the package ran";
}

std::vector<CauseRun> CauseRuns() {
  std::vector<CauseRun> runs;
  for (const CauseCase& c : kCauseCases) {
    runs.push_back({c, false});
    runs.push_back({c, true});
  }
  return runs;
}

INSTANTIATE_TEST_SUITE_P(Causes, TrueCauseTest, ::testing::ValuesIn(CauseRuns()),
                         [](const ::testing::TestParamInfo<CauseRun>& info) {
                           return std::string(info.param.cause.name) +
                                  (info.param.russian ? "_ru" : "_en");
                         });

// A Transfer-Encoding field without a coding is faulty framing: the versions file is refused
// with that cause at its first answer, never read as a body without framing, never tried again.
TEST(TrueCauseFramingTest, AnEmptyTransferEncodingIsRefusedOnce) {
  MisbehavingServer server;
  ASSERT_TRUE(server.Started());
  InstallerSandbox box("Kavro Cause Empty Coding");
  std::size_t size = 0;
  const std::string domain =
      ServeAll(server, box, size,
               std::string(R"({")") + kCauseRules +
                   R"(": {"framed": {"head": "Transfer-Encoding:\r\n", "chunk": 64}}})");
  std::string out;
  std::string err;
  EXPECT_EQ(
      box.RunInstallerCapturing({"--silent", "--config_path=" + box.WriteConfig(domain)}, out, err),
      2)
      << err << box.LogText("-events.log");
  EXPECT_EQ(err.rfind("web-installer: File download at address " + server.Base() + kCauseRules +
                          " failed: the answer has an empty Transfer-Encoding: its framing is "
                          "faulty (error type ",
                      0),
            0u)
      << err;
  ExpectAUsersLine(err, Language::kEnglish);
  std::size_t gets = 0;
  for (const std::string& request : server.Requests()) {
    gets += request.rfind(std::string("GET ") + kCauseRules + " ", 0) == 0 ? 1 : 0;
  }
  EXPECT_EQ(gets, 1u);
}

}  // namespace

namespace {

using namespace quor::shared::setup::web::testing;

// A line too long for its 200 characters, in each language (Kazakh puts the address first): the
// path its reason repeats is shortened, never the address's scheme, host or port.
class TrueCauseLineTest : public ::testing::TestWithParam<const char*> {};

TEST_P(TrueCauseLineTest, AShortenedLineKeepsTheAddressWithItsPort) {
  const char* lang = GetParam();
  {
    MisbehavingServer server;
    ASSERT_TRUE(server.Started());
    InstallerSandbox box(std::string("Kavro Cause Long Line ") + lang);
    std::size_t size = 0;
    // Chunks past the length HEAD announced: the reason names the package's path again.
    const std::string domain =
        ServeAll(server, box, size,
                 std::string(R"({")") + kCausePackage +
                     R"(": {"head_length": 1000, "endless_chunked": true}})");
    std::string out;
    std::string err;
    EXPECT_EQ(box.RunInstallerCapturing({"--silent", std::string("--lang=") + lang,
                                         "--config_path=" + box.WriteConfig(domain)},
                                        out, err),
              2)
        << err;
    std::smatch line;
    ASSERT_TRUE(std::regex_match(
        err, line, std::regex("web-installer: ([^\n]*) \\(error type [0-9]+\\); log: [^\n]+\n")))
        << err;
    const std::wstring cause = quor::FromUtf8(line[1].str());
    EXPECT_LE(cause.size(), 200u) << err;
    EXPECT_NE(cause.find(L'\u2026'), std::wstring::npos) << "the line was shortened: " << err;
    // The address, its port and the first folder of its path stand whole.
    EXPECT_NE(line[1].str().find(server.Base() + "/kavro-"), std::string::npos) << err;
    // The reason stays whole at the end, in the run's language: the announced 1000 bytes, then
    // the bytes received in brackets.
    EXPECT_TRUE(std::regex_search(line[1].str(), std::regex(" 1000 .*\\([^()]*[0-9]+[^()]*\\)$")))
        << err;
    if (std::string(lang) == "en") {
      EXPECT_TRUE(std::regex_search(
          line[1].str(),
          std::regex("runs past its announced length of 1000 bytes \\([0-9]+ bytes received\\)$")))
          << err;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Languages, TrueCauseLineTest, ::testing::Values("kk", "ru", "en"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           return std::string(info.param);
                         });

}  // namespace
