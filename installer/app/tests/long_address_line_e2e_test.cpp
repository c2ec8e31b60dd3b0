// The built web-installer's line after a redirect from a package's address of more than 150
// characters, in each of its languages: the package's GET (or its side file's) redirected to a
// port nobody listens on or to a name that does not resolve. The log's record is the oracle: the
// line holds every word of it whole, each address's scheme, host and port, and gives up only the
// middles of the addresses' paths.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <tuple>
#include <vector>

#include "installer/app/tests/closed_port.h"
#include "installer/app/tests/download_line.h"
#include "installer/app/tests/update_server_harness.h"
#include "installer/stages/tests/misbehaving_server.h"

namespace long_address_line_e2e {
namespace {

using namespace quor::shared::setup::web::testing;

// A folder deep enough that the package's address runs past 150 characters.
const std::string kDeepFolder = "mirrors/" + std::string(120, 'm');
const std::string kDeepPackage =
    "/kavro-desktop/1.1.0.0/linux/" + kDeepFolder + "/kavro-desktop.sh";

enum class Target { kClosedPort, kUnresolvableName, kSideFileToClosedPort };

struct Kind {
  const char* name;
  Target target;
};
const Kind kKinds[] = {{"ClosedPort", Target::kClosedPort},
                       {"UnresolvableName", Target::kUnresolvableName},
                       {"SideFileToClosedPort", Target::kSideFileToClosedPort}};
const char* const kLanguages[] = {"en", "ru", "kk", "tk", "uz"};

// The fault that answers the GET of `path` (never a HEAD) with a redirect to `location`.
std::string RedirectOfTheGet(const std::string& path, const std::string& location) {
  return R"({")" + path + R"(": {"framed": {"status": "HTTP/1.1 302 Found", "head": "Location: )" +
         location + R"(\r\nContent-Length: 0\r\n", "body": false}, "gets_only": true}})";
}

class LongAddressLineTest : public ::testing::TestWithParam<std::tuple<Kind, const char*>> {};

TEST_P(LongAddressLineTest, TheLineHoldsTheRecordsCauseWhole) {
  const auto& [kind, lang] = GetParam();
  MisbehavingServer server;
  ASSERT_TRUE(server.Started());
  InstallerSandbox box(std::string("Kavro Long Address ") + kind.name + " " + lang);
  PublishWithItsDigest(server, box, kDeepPackage);
  quor::testing::ClosedPort closed;
  ASSERT_NE(closed.Port(), 0);
  const std::string closedServer = "https://" + closed.Address();
  switch (kind.target) {
    case Target::kClosedPort:
      server.SetFaults(RedirectOfTheGet(kDeepPackage, closedServer + "/m/kavro-desktop.sh"));
      break;
    case Target::kUnresolvableName:
      server.SetFaults(RedirectOfTheGet(
          kDeepPackage, "https://no-such-mirror-of-kavro.invalid:8443/m/kavro-desktop.sh"));
      break;
    case Target::kSideFileToClosedPort:
      server.SetFaults(RedirectOfTheGet(kDeepPackage + ".sha256", closedServer + "/m/k.sha256"));
      break;
  }
  const std::string config = box.WriteConfig(
      server.Domain(), "app['SetupSettings']['InstallTypes']['Types'][0]['Url'] = '/linux/" +
                           kDeepFolder + "/kavro-desktop.sh'\n");
  std::string out;
  std::string err;
  EXPECT_EQ(box.RunInstallerCapturing(
                {"--silent", "--lang=" + std::string(lang), "--config_path=" + config}, out, err),
            2)
      << err;

  std::smatch line;
  ASSERT_TRUE(std::regex_match(
      err, line, std::regex("web-installer: ([^\n]*) \\(error type [0-9]+\\); log: /[^\n]+\n")))
      << err;
  const std::string cause = line[1].str();
  const std::string record = LastDownloadRecord(err);
  // The record is whole: it names the package's address in full.
  ASSERT_NE(record.find(server.Base() + kDeepPackage), std::string::npos) << record;
  ASSERT_EQ(OriginsOf(record).size(), 3u) << record;
  // The line gave up the middles of the addresses' paths, and nothing else.
  EXPECT_EQ(cause.find(kDeepFolder), std::string::npos) << cause;
  ExpectTheRecordWhole(cause, record);
  // What the record says after its last address, the failure's own words, ends the line.
  const std::string after = std::regex_replace(record, std::regex("^.*https://[^ )]+"), "");
  ASSERT_FALSE(after.empty()) << record;
  EXPECT_TRUE(cause.ends_with(after)) << "line: " << cause << "\nrecord: " << record;
}

INSTANTIATE_TEST_SUITE_P(Redirects, LongAddressLineTest,
                         ::testing::Combine(::testing::ValuesIn(kKinds),
                                            ::testing::ValuesIn(kLanguages)),
                         [](const ::testing::TestParamInfo<LongAddressLineTest::ParamType>& info) {
                           return std::string(std::get<0>(info.param).name) + "_" +
                                  std::get<1>(info.param);
                         });

}  // namespace
}  // namespace long_address_line_e2e
