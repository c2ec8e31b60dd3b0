// The built web-installer names the party that failed after a redirect: the server that could not
// be reached or answered with a status, with its host and port, and the address that sent the
// request there, in the run's language; a name that does not resolve is told as such. A refusal
// no attempt can change (a redirect loop, an empty Location, a side file over 64 KiB) ends the
// download after one request; a cut is still asked again. A Location goes on the wire as the
// server sent it.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "installer/app/tests/closed_port.h"
#include "installer/app/tests/download_line.h"
#include "installer/app/tests/update_server_harness.h"
#include "installer/stages/tests/misbehaving_server.h"

namespace {

namespace fs = std::filesystem;
using namespace quor::shared::setup::web::testing;

constexpr char kRedirectedPackage[] = "/kavro-desktop/1.1.0.0/linux/kavro-desktop.sh";

// The fault that answers the package's GET (never its HEAD) with a redirect to `location`.
std::string RedirectOfTheGet(const std::string& location) {
  return std::string(R"({")") + kRedirectedPackage +
         R"(": {"framed": {"status": "HTTP/1.1 302 Found", "head": "Location: )" + location +
         R"(\r\nContent-Length: 0\r\n", "body": false}, "gets_only": true}})";
}

class RedirectCausesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.Started());
    PublishWithItsDigest(server_, box_, kRedirectedPackage);
  }

  // The requests of `method` for `path` the server has had so far.
  std::size_t Count(const std::string& method, const std::string& path) const {
    std::size_t count = 0;
    for (const std::string& request : server_.Requests()) {
      count += request.rfind(method + " " + path + " ", 0) == 0;
    }
    return count;
  }

  // Runs a sandbox of its own in each language against the faults: every run fails with the
  // line whose cause `reason` gives for the language, after `gets` GETs of `path` each.
  template <class Reason>
  void ExpectEachLanguage(const std::string& name, const std::string& faults, Reason reason,
                          const std::string& path, std::size_t gets) {
    server_.SetFaults(faults);
    for (const Lead& lead : kLeads) {
      SCOPED_TRACE(name + " " + lead.lang);
      InstallerSandbox box(box_.Product() + " " + name + " " + lead.lang);
      const std::size_t before = Count("GET", path);
      std::string err;
      EXPECT_EQ(RunIn(box, server_.Domain(), lead.lang, err), 2) << err;
      ExpectTheDownloadLine(err, lead, server_.Base() + kRedirectedPackage, reason(lead.language));
      EXPECT_EQ(Count("GET", path), before + gets);
      EXPECT_FALSE(fs::exists(box_.Package().record)) << "the package ran";
    }
  }

  MisbehavingServer server_;
  InstallerSandbox box_{"Kavro Redirect Causes"};
};

// The package's GET redirected to a port nobody listens on, to a name that does not resolve, or to
// a server that answers 404: the line names that server and the address it was redirected from,
// never the first server, which answered the redirect; each is asked again.
TEST_F(RedirectCausesTest, ATargetThatFailsIsNamedWithTheAddressItWasRedirectedFrom) {
  quor::testing::ClosedPort closed;
  ASSERT_NE(closed.Port(), 0);
  MisbehavingServer empty;  // serves nothing: every path is 404
  ASSERT_TRUE(empty.Started());
  struct Case {
    const char* name;
    std::string server;  // the redirect's target as the line names it
    std::string english;  // the cause after the server's name
    std::string russian;
  };
  const Case cases[] = {
      {"closed port", "https://127.0.0.1:" + std::to_string(closed.Port()),
       "could not establish connection", "не удалось установить соединение"},
      {"unresolvable name", "https://no-such-host.invalid:8443",
       "the name no-such-host.invalid could not be resolved",
       "не удалось найти адрес по имени no-such-host.invalid"},
      {"status 404", "https://127.0.0.1:" + std::to_string(empty.Port()), "HTTP status 404",
       "HTTP-статус 404"},
  };
  const std::string address = server_.Base() + kRedirectedPackage;
  for (const Case& c : cases) {
    const auto reason = [&](Language language) {
      return language == Language::kEnglish
                 ? c.server + " (redirected from " + address + "): " + c.english
                 : c.server + " (перенаправление с " + address + "): " + c.russian;
    };
    ExpectEachLanguage(c.name, RedirectOfTheGet(c.server + "/mirror/kavro-desktop.sh"), reason,
                       kRedirectedPackage, 3);
  }
  // The 404 came from the target, asked as often as the package's GET.
  std::size_t asked = 0;
  for (const std::string& request : empty.Requests()) {
    asked += request.rfind("GET /mirror/kavro-desktop.sh range=", 0) == 0;
  }
  EXPECT_EQ(asked, 3u * std::size(kLeads));
}

// A redirect back to itself, a redirect with an empty Location and a side file without end: one
// request each, and the line says so.
TEST_F(RedirectCausesTest, ARefusalNoAttemptChangesMakesOneRequest) {
  const std::string address = server_.Base() + kRedirectedPackage;
  ExpectEachLanguage(
      "empty location", RedirectOfTheGet(""),
      [&](Language language) {
        return language == Language::kEnglish
                   ? "the redirect from " + address + " names no address"
                   : "перенаправление с " + address + " не называет адреса";
      },
      kRedirectedPackage, 1);
  ExpectEachLanguage(
      "loop", RedirectOfTheGet(kRedirectedPackage),
      [&](Language language) {
        return language == Language::kEnglish ? "the redirects go round in a loop: " + address +
                                                    " redirected back to " + address
                                              : "перенаправления идут по кругу: " + address +
                                                    " перенаправил обратно на " + address;
      },
      kRedirectedPackage, 1);
  const std::string side = std::string(kRedirectedPackage) + ".sha256";
  ExpectEachLanguage(
      "side file", R"({")" + side + R"(": {"endless_body": 200}})",
      [](Language language) {
        return language == Language::kEnglish
                   ? std::string(
                         "its hash could not be downloaded: the side file is larger than "
                         "65536 bytes")
                   : std::string("его хеш не удалось скачать: файл хеша больше 65536 байт");
      },
      side, 1);
  // The package itself was fetched once for each run: its download was not asked again.
  EXPECT_EQ(Count("GET", kRedirectedPackage), 2u + 2u + 2u);
}

// A redirect to a signed address: its query's escapes ("%2B", "%2F", "%3D") go on the wire as the
// Location named them, and only that address serves the package.
TEST_F(RedirectCausesTest, ASignedAddressIsAskedForAsTheLocationNamedIt) {
  const std::string signedPath =
      "/mirror/kavro-desktop.sh?X-Amz-Signature=ab%2Bcd%2Fef%3D&X-Amz-Expires=60";
  // The server reads no escape: the file's name is the request's target, byte for byte.
  server_.Publish(signedPath, ReadFile(box_.Root() + "/reference"));
  server_.SetFaults(RedirectOfTheGet(signedPath));
  std::string err;
  EXPECT_EQ(RunIn(box_, server_.Domain(), "en", err), 0) << err << box_.LogText("-events.log");
  EXPECT_EQ(Count("GET", signedPath), 1u);
  EXPECT_TRUE(fs::exists(box_.Package().record)) << "the package did not run";
}

// A package's answer cut once is asked again from where it was cut, and the install goes on.
TEST_F(RedirectCausesTest, ACutIsStillAskedAgain) {
  server_.SetFaults(std::string(R"({")") + kRedirectedPackage +
                    R"(": {"reset_after": 100, "times": 1}})");
  std::string err;
  EXPECT_EQ(RunIn(box_, server_.Domain(), "en", err), 0) << err << box_.LogText("-events.log");
  EXPECT_EQ(err, "");
  EXPECT_EQ(Count("GET", kRedirectedPackage), 2u);
  EXPECT_TRUE(fs::exists(box_.Package().record)) << "the package did not run";
}

}  // namespace
