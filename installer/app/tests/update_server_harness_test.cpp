// The harness of the silent-install tests on its own, with curl, sha256sum, md5sum and Python's
// json as the oracles: what the server serves, the resumed request, the private /usr/share and
// the package script.
#include "installer/app/tests/update_server_harness.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace quor::shared::setup::web::testing;

// curl with the test CA as its only trust; the HTTP status it saw ("000" when none).
struct Fetched {
  int exit = -1;
  std::string status;
};
Fetched Curl(const std::string& url, const std::string& output,
             const std::vector<std::string>& extra = {}) {
  const Certificates* certificates = TestCertificates();
  std::vector<std::string> argv = {FindTool("curl"), "-sS",  "--cacert",
                                   certificates ? certificates->ca : "", "-o", output, "-w",
                                   "%{http_code}"};
  argv.insert(argv.end(), extra.begin(), extra.end());
  argv.push_back(url);
  Fetched fetched;
  fetched.exit = RunTool(argv, &fetched.status);
  return fetched;
}

TEST(UpdateServerTest, ServesTheRulesAndThePackageWithTheDigestsTheToolsMake) {
  UpdateServer server;
  ASSERT_TRUE(server.Started());
  const std::string package = MakeBytes(300000, 7);
  EXPECT_EQ(server.PublishRules("kavro-desktop"), "/rules/kavro-desktop.json");
  const std::string path = server.PublishPackage("kavro-desktop", "kavro-desktop.sh", package);
  EXPECT_EQ(path, "/kavro-desktop/1.1.0.0/linux/kavro-desktop.sh");
  TempDir out;
  const std::string d = out.Path() + "/";

  ASSERT_EQ(Curl(server.Base() + "/rules/kavro-desktop.json", d + "rules.json").status, "200");
  // Python reads the rules as the installer must: the highest active version is 1.1.0.0.
  std::string chosen;
  ASSERT_EQ(RunTool({"/usr/bin/python3", "-c",
                     "import json, sys\n"
                     "r = json.load(open(sys.argv[1]))\n"
                     "v = [k for k in r if r[k]['status'] == 'active']\n"
                     "print(max(v, key=lambda k: tuple(map(int, k.split('.')))), end='')\n"
                     "print(' blocked=' + ','.join(k for k in r if r[k]['status'] == 'blocked'),"
                     " end='')\n",
                     d + "rules.json"},
                    &chosen),
            0);
  EXPECT_EQ(chosen, "1.1.0.0 blocked=9.0.0.0");

  ASSERT_EQ(Curl(server.Base() + path, d + "package").status, "200");
  EXPECT_EQ(ReadFile(d + "package"), package);
  ASSERT_EQ(Curl(server.Base() + path + ".sha256", d + "package.sha256").status, "200");
  ASSERT_EQ(Curl(server.Base() + path + ".md5", d + "package.md5").status, "200");
  const std::string sha256 = ReadFile(d + "package.sha256");
  const std::string md5 = ReadFile(d + "package.md5");
  EXPECT_EQ(sha256.substr(0, sha256.find(' ')), ToolDigest("sha256sum", d + "package"));
  EXPECT_EQ(md5.substr(0, md5.find(' ')), ToolDigest("md5sum", d + "package"));
  EXPECT_EQ(sha256.size(), 64u + 2 + server.Server().Root().size() + path.size() + 1) << sha256;

  // A side file replaced or taken away is what the server then answers.
  server.ReplaceSideFile(path, ".sha256", std::string(64, '0') + "  kavro-desktop.sh\n");
  ASSERT_EQ(Curl(server.Base() + path + ".sha256", d + "wrong").status, "200");
  EXPECT_EQ(ReadFile(d + "wrong").substr(0, 64), std::string(64, '0'));
  server.ReplaceSideFile(path, ".md5", "");
  EXPECT_EQ(Curl(server.Base() + path + ".md5", d + "gone").status, "404");

  EXPECT_EQ(LogCount(server.Server(), "GET /rules/kavro-desktop.json 200", 1), 1u);
  EXPECT_EQ(LogCount(server.Server(), "GET " + path + ".md5 404", 1), 1u);
}

// Down, the port refuses; back, the same port serves what was published, and the access log
// goes on.
TEST(UpdateServerTest, AStoppedServerRefusesAndStartedAgainServesOnItsPort) {
  UpdateServer server;
  ASSERT_TRUE(server.Started());
  const std::string rules = server.Base() + server.PublishRules("kavro-desktop");
  const int port = server.Port();
  TempDir out;
  const std::string d = out.Path() + "/";
  ASSERT_EQ(Curl(rules, d + "first").status, "200");

  server.Stop();
  EXPECT_FALSE(server.Started());
  EXPECT_NE(ConnectError(port), 0);
  const Fetched refused = Curl(rules, d + "refused");
  EXPECT_EQ(refused.exit, 7) << "curl's code for a refused connection";
  EXPECT_TRUE(refused.status.ends_with("000")) << refused.status;

  ASSERT_TRUE(server.Start());
  EXPECT_EQ(server.Port(), port);
  ASSERT_EQ(Curl(rules, d + "again").status, "200");
  EXPECT_EQ(ReadFile(d + "again"), kRulesJson);
  EXPECT_EQ(LogCount(server.Server(), "GET /rules/kavro-desktop.json 200", 2), 2u);
}

TEST(UpdateServerTest, RepositoryFoldersListThemselvesAsJson) {
  UpdateServer server;
  ASSERT_TRUE(server.Started());
  server.PublishRepositoryFile("kavro-desktop", "deb", "Packages", "Package: kavro\n");
  server.PublishRepositoryFile("kavro-desktop", "deb", "pool/kavro_1.1_amd64.deb", "deb");
  server.PublishRepositoryFile("kavro-desktop", "rpm", "repodata/repomd.xml", "<repomd/>");
  TempDir out;
  const std::string listing = out.Path() + "/listing.json";
  const auto names = [&](const std::string& folder) {
    EXPECT_EQ(Curl(server.Base() + "/kavro-desktop/1.1.0.0/linux/" + folder, listing).status,
              "200")
        << folder;
    std::string text;
    EXPECT_EQ(RunTool({"/usr/bin/python3", "-c",
                       "import json, sys\n"
                       "items = json.load(open(sys.argv[1], encoding='utf-8'))\n"
                       "print(' '.join(sorted(i['type'] + ':' + i['name'] for i in items)),"
                       " end='')\n",
                       listing},
                      &text),
              0)
        << ReadFile(listing);
    return text;
  };
  EXPECT_EQ(names("deb_repo/"), "directory:pool file:Packages");
  EXPECT_EQ(names("deb_repo/pool/"), "file:kavro_1.1_amd64.deb");
  EXPECT_EQ(names("rpm_repo/"), "directory:repodata");
  // Other folders do not list themselves.
  EXPECT_EQ(Curl(server.Base() + "/kavro-desktop/1.1.0.0/linux/", listing).status, "403");
}

TEST(UpdateServerTest, ASlowedPackageResumedWithRangeComesAt206AtFullSpeed) {
  constexpr std::size_t kRate = 32 * 1024;
  UpdateServer server(kRate);
  ASSERT_TRUE(server.Started());
  const std::string package = MakeBytes(40 * kRate, 3);  // 40 s at the slowed rate
  const std::string path = server.PublishPackage("kavro-desktop", "kavro-desktop.sh", package);
  TempDir out;
  const std::string d = out.Path() + "/";

  // Without Range the transfer is slowed: a second brings a part only.
  const Fetched cut = Curl(server.Base() + path, d + "cut", {"--max-time", "1"});
  EXPECT_EQ(cut.exit, 28) << "curl's code for a time-out";
  const std::size_t kept = fs::file_size(d + "cut");
  EXPECT_GT(kept, 0u);
  EXPECT_LT(kept, package.size() / 4);

  // The rest, asked for with a Range, comes whole within a bound that the slowed rate could not
  // meet, and completes the file.
  const Fetched rest =
      Curl(server.Base() + path, d + "rest",
           {"--max-time", "20", "-H", "Range: bytes=" + std::to_string(kept) + "-"});
  ASSERT_EQ(rest.exit, 0);
  EXPECT_EQ(rest.status, "206");
  EXPECT_EQ(ReadFile(d + "cut") + ReadFile(d + "rest"), package);
  EXPECT_EQ(LogCount(server.Server(),
                     "GET " + path + " 206 range=bytes=" + std::to_string(kept) + "-", 1),
            1u);
  // The side files are not slowed.
  EXPECT_EQ(Curl(server.Base() + path + ".sha256", d + "sha", {"--max-time", "20"}).exit, 0);
}

TEST(InstallerSandboxTest, WritesUnderUsrShareLandInTheUpperLayerAndTheStandInsComeFirst) {
  InstallerSandbox box;
  // A file of the machine's /usr/share, which must show through.
  std::string shown;
  for (const auto& entry : fs::recursive_directory_iterator("/usr/share/common-licenses")) {
    if (entry.is_regular_file()) {
      shown = entry.path().string();
      break;
    }
  }
  ASSERT_FALSE(shown.empty());
  const std::string name = "quor-sandbox-" + std::to_string(::getpid());
  const std::string report = box.Records() + "/report";
  const std::string script =
      "set -e\n"
      "mkdir /usr/share/" + name + "\n"
      "echo written > /usr/share/" + name + "/file\n"
      "test -s '" + shown + "'\n"
      "test ! -e /usr/share/Kavro\n"
      "{ echo \"HOME=$HOME\"; echo \"CA=$SSL_CERT_FILE\";"
      " for p in systemctl runuser pkexec; do command -v $p; done; }"
      " > '" + report + "'\n"
      "systemctl reboot\n"
      "runuser -u someone -- /bin/true\n";
  quor::Process run = box.Start("/bin/sh", {"-c", script});
  ASSERT_EQ(InstallerSandbox::Finish(run), 0);

  EXPECT_EQ(ReadFile(box.UsrShareLayer() + "/" + name + "/file"), "written\n");
  EXPECT_FALSE(fs::exists("/usr/share/" + name)) << "the machine's /usr/share was written";
  const Certificates* certificates = TestCertificates();
  ASSERT_NE(certificates, nullptr);
  EXPECT_EQ(ReadFile(report), "HOME=" + box.Home() + "\nCA=" + certificates->ca + "\n" +
                                  box.Root() + "/bin/systemctl\n" + box.Root() +
                                  "/bin/runuser\n" + box.Root() + "/bin/pkexec\n");
  EXPECT_EQ(box.StandInCalls("systemctl"), "systemctl reboot\n");
  EXPECT_EQ(box.StandInCalls("runuser"), "runuser -u someone -- /bin/true\n");
  EXPECT_EQ(box.StandInCalls("pkexec"), "");
}

// The package script as the sh deployer starts it: the parameters as arguments and variables.
TEST(PackageScriptTest, InstallsWhereItIsToldOrFailsWithItsLine) {
  struct Case {
    const char* failure;
    int exit;
  };
  for (const Case& c : {Case{"", 0}, Case{"Error: the disk is full", 1}}) {
    SCOPED_TRACE(c.failure);
    InstallerSandbox box("Kavro Desktop Test");
    PackageScript package = box.Package();
    package.failure = c.failure;
    package.payload = 4096;
    const std::string file = box.Root() + "/kavro-desktop.sh";
    WriteFile(file, MakePackage(package));
    fs::permissions(file, fs::perms::owner_all);
    const std::string location = box.InstallLocation();
    const std::string output = box.Root() + "/output";
    quor::Process run =
        box.Start("/bin/sh", {"-c", "exec \"$@\" > '" + output + "' 2>&1", "package", file,
                              "-version", "1.1.0.0", "INSTALLLOCATION", location},
                  {"INSTALLLOCATION=" + location});
    ASSERT_EQ(InstallerSandbox::Finish(run), c.exit) << ReadFile(output);

    EXPECT_EQ(ReadFile(package.record + "/argv"),
              "-version\n1.1.0.0\nINSTALLLOCATION\n" + location + "\n");
    EXPECT_NE(ReadFile(package.record + "/environ").find("INSTALLLOCATION=" + location + "\n"),
              std::string::npos);
    const std::string ini = box.UsrShareLayer() + "/Kavro/Updater/Kavro Desktop Test.ini";
    if (c.exit == 0) {
      EXPECT_EQ(ReadFile(output), "install progress: 10\ninstall progress: 60\n"
                                  "install progress: 100\n");
      EXPECT_EQ(ReadFile(ini), "[ExternalAppConfig]\nExePath=" + location +
                                   "/bin/kavro-desktop\nVersion=1.1.0.0\nType=simple\n");
      EXPECT_TRUE(fs::exists(location + "/bin/integrity.checked"));
      std::string said;
      EXPECT_EQ(RunTool({location + "/bin/kavro-desktop"}, &said), 0);
      EXPECT_EQ(said, "Kavro Desktop Test 1.1.0.0\n");
    } else {
      EXPECT_EQ(ReadFile(output), std::string("install progress: 10\n") + c.failure + "\n");
      EXPECT_FALSE(fs::exists(ini));
      EXPECT_FALSE(fs::exists(box.Prefix() + "/Kavro"));
    }
  }
}

}  // namespace
