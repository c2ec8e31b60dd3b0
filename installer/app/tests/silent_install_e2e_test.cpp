// The built web-installer installing for real without a window: it reads the version rules from a
// local HTTPS update server (nginx), downloads and verifies the package, resumes a cut download
// and runs the self-installing package, all inside a sandbox whose /usr/share is private. nginx's
// access log, sha256sum and the package's own record of its start are the oracles.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "installer/app/tests/update_server_harness.h"

namespace {

namespace fs = std::filesystem;
using namespace quor::shared::setup::web::testing;

constexpr char kE2ePackageFile[] = "kavro-desktop.sh";
// The Welcome stage waiting for the user's choices.
constexpr char kAskedForChoices[] =
    "AWAITING ON quor::shared::setup::web::UI::Signal::StartDownload";
constexpr char kNotSent[] = "SendStatisticAction: Не отправляем статистику из не RU регионов.";

class SilentInstallTest : public ::testing::Test {
 protected:
  // Each test's product has a name of its own: tests that run at once never share its lock.
  SilentInstallTest()
      : box_(std::string("Kavro ") +
             ::testing::UnitTest::GetInstance()->current_test_info()->name()) {}

  // Publishes the rules and the package on the server; the package's path there.
  std::string Publish(UpdateServer& server, const PackageScript& package) {
    server.PublishRules("kavro-desktop");
    return server.PublishPackage("kavro-desktop", kE2ePackageFile, MakePackage(package));
  }

  int Install(const UpdateServer& server, const std::vector<std::string>& args = {},
              const std::vector<std::string>& environment = {}) {
    std::vector<std::string> all = {"--config_path=" + box_.WriteConfig(server.Domain())};
    all.insert(all.end(), args.begin(), args.end());
    return box_.RunInstaller(all, environment);
  }

  std::string Log() const { return box_.LogText("-events.log"); }
  // The package, written to fail with an error line of its own.
  PackageScript FailingPackage() const {
    PackageScript package = box_.Package();
    package.failure = "Error: no space left for Kavro";
    return package;
  }
  std::string Argv() const { return ReadFile(box_.Package().record + "/argv"); }
  // One variable a line, each line also preceded by a line end.
  std::string Environ() const { return "\n" + ReadFile(box_.Package().record + "/environ"); }
  std::string Ini() const {
    return ReadFile(box_.UsrShareLayer() + "/Kavro/Updater/" + box_.Product() + ".ini");
  }
  // The downloaded packages, wherever the run keeps them.
  std::vector<std::string> Downloaded() const {
    return InstallerSandbox::FilesEndingWith(box_.Logs(), std::string("/") + kE2ePackageFile);
  }

  InstallerSandbox box_;
};

// Lines of the access log from `from` on that contain the fragment.
std::size_t Requests(const UpdateServer& server, const std::string& fragment,
                     std::size_t from = 0) {
  const std::vector<std::string> log = server.AccessLog();
  std::size_t count = 0;
  for (std::size_t i = from; i < log.size(); ++i) {
    count += log[i].find(fragment) != std::string::npos;
  }
  return count;
}

// The versions file is UTF-8: keys and values in Cyrillic, CJK and emoji sit beside the versions.
// The keys that are no versions are skipped with a WARNING each; other members are ignored.
constexpr char kRulesInManyScripts[] =
    "{\n"
    "  \"\xD0\xBF\xD1\x80\xD0\xB8\xD0\xBC\xD0\xB5\xD1\x87\xD0\xB0\xD0\xBD\xD0\xB8\xD0\xB5\": "
    "\"\xD0\x9D\xD0\xBE\xD0\xB2\xD0\xB0\xD1\x8F \xF0\x9F\x9A\x80\",\n"
    "  \"1.0.0.0\": {\"status\": \"active\", "
    "\"\xD0\xB7\xD0\xB0\xD0\xBC\xD0\xB5\xD1\x82\xD0\xBA\xD0\xB0\": "
    "\"\xD1\x81\xD1\x82\xD0\xB0\xD1\x80\xD0\xB0\xD1\x8F\"},\n"
    "  \"1.1.0.0\": {\"status\": \"active\", \"\xE8\xAF\xB4\xE6\x98\x8E\": "
    "\"\xE6\x96\xB0\xE7\x89\x88\xE6\x9C\xAC \xF0\x9F\x98\x80\", \"note\": \"\xE2\x82\xAC ok\"},\n"
    "  \"\xE7\x89\x88\xE6\x9C\xAC\": {\"status\": \"active\"},\n"
    "  \"\xEF\xBC\x92\": {\"status\": \"active\"},\n"
    "  \"9.0.0.0\": {\"status\": \"blocked\"}\n"
    "}\n";

TEST_F(SilentInstallTest, InstallsTheHighestActiveVersionIntoThePrefixAndTellsWhatItDid) {
  UpdateServer server;
  ASSERT_TRUE(server.Started());
  server.PublishRules("kavro-desktop", kRulesInManyScripts);
  const std::string path =
      server.PublishPackage("kavro-desktop", kE2ePackageFile, MakePackage(box_.Package()));

  // Whatever the locale: a run in "C" reads the file's UTF-8 all the same.
  ASSERT_EQ(Install(server, {}, {"LANG=C", "LC_ALL=C"}), 0) << Log();
  // Each key that is no version is skipped with its WARNING, every time the file is read.
  for (const char* key :
       {"\xD0\xBF\xD1\x80\xD0\xB8\xD0\xBC\xD0\xB5\xD1\x87\xD0\xB0\xD0\xBD\xD0\xB8\xD0\xB5",
        "\xE7\x89\x88\xE6\x9C\xAC", "\xEF\xBC\x92"}) {
    EXPECT_GE(CountOf(Log(), std::string("Skipped \"") + key +
                                 "\" in the versions file: it is no version"),
              1u)
        << key;
  }
  EXPECT_EQ(CountOf(Log(), "is not what was asked"), 0u) << Log();
  const std::string location = box_.InstallLocation();
  // 1.1.0.0, not the blocked 9.0.0.0, and the location chosen from the configuration.
  EXPECT_EQ(Argv(), "-version\n1.1.0.0\nINSTALLLOCATION\n" + location + "\n");
  EXPECT_NE(Environ().find("\n-version=1.1.0.0\n"), std::string::npos) << Environ();
  EXPECT_NE(Environ().find("\nINSTALLLOCATION=" + location + "\n"), std::string::npos);
  EXPECT_TRUE(fs::exists(location + "/bin/kavro-desktop"));
  EXPECT_TRUE(fs::exists(location + "/bin/integrity.checked"));
  EXPECT_EQ(Ini(), "[ExternalAppConfig]\nExePath=" + location +
                       "/bin/kavro-desktop\nVersion=1.1.0.0\nType=simple\n");
  // The flag of a finished install went to the private /usr/share, as did the updater file.
  EXPECT_EQ(InstallerSandbox::FilesEndingWith(box_.UsrShareLayer(), "/single-app-install").size(),
            1u);
  EXPECT_FALSE(fs::exists("/usr/share/Kavro/Updater/" + box_.Product() + ".ini"));

  // The install log: logs/YYYYMMDD/YYYY-MM-DD_HH-MM-SS_<InstallLogName>, with the script's lines.
  const std::vector<std::string> installLogs =
      InstallerSandbox::FilesEndingWith(box_.Logs(), "_kavro_desktop_install");
  ASSERT_EQ(installLogs.size(), 1u);
  std::smatch parts;
  ASSERT_TRUE(std::regex_search(installLogs[0], parts,
                                std::regex("/logs/([0-9]{8})/([0-9]{4})-([0-9]{2})-([0-9]{2})_"
                                           "[0-9]{2}-[0-9]{2}-[0-9]{2}_kavro_desktop_install$")))
      << installLogs[0];
  EXPECT_EQ(parts[1].str(), parts[2].str() + parts[3].str() + parts[4].str());
  EXPECT_EQ(installLogs[0].rfind(box_.Logs() + "/.Kavro/" + box_.Product() + "/logs/", 0), 0u);
  EXPECT_NE(ReadFile(installLogs[0]).find("install progress: 100"), std::string::npos);

  // One statistics report each for the launch, the install type and the success, none sent.
  EXPECT_EQ(CountOf(Log(), kNotSent), 3u) << Log();
  // The silent answers gave the choices.
  EXPECT_EQ(CountOf(Log(), kAskedForChoices), 1u);
  // Elevation is required, but a root run needs no re-launch.
  EXPECT_EQ(box_.StandInCalls("pkexec"), "");

  // The size once, the package once, its digest once after the transfer.
  EXPECT_EQ(LogCount(server.Server(), "HEAD " + path + " 200", 1), 1u);
  EXPECT_EQ(Requests(server, "GET " + path + " 200"), 1u);
  EXPECT_EQ(Requests(server, "GET " + path + ".sha256 200"), 1u);
  EXPECT_EQ(Requests(server, path + ".md5"), 0u);
  EXPECT_EQ(Requests(server, "9.0.0.0"), 0u);
}

TEST_F(SilentInstallTest, ASecondRunFindsTheCurrentVersionAndAsksForNoPackage) {
  UpdateServer server;
  ASSERT_TRUE(server.Started());
  const std::string path = Publish(server, box_.Package());
  ASSERT_EQ(Install(server), 0) << Log();
  ASSERT_FALSE(Argv().empty());
  fs::remove_all(box_.Package().record);
  ASSERT_EQ(LogCount(server.Server(), "GET " + path + ".sha256 200", 1), 1u);
  const std::size_t before = server.AccessLog().size();

  EXPECT_EQ(Install(server), 0) << Log();
  EXPECT_GE(Requests(server, "GET /rules/kavro-desktop.json 200", before), 1u);
  // Neither the package, its size nor its side files.
  EXPECT_EQ(Requests(server, path, before), 0u) << ::testing::PrintToString(server.AccessLog());
  EXPECT_FALSE(fs::exists(box_.Package().record)) << "the package ran again";
}

TEST_F(SilentInstallTest, AFailingPackageEndsWithTwoAndItsLineAsTheError) {
  UpdateServer server;
  ASSERT_TRUE(server.Started());
  Publish(server, FailingPackage());

  EXPECT_EQ(Install(server), 2);
  const std::string log = Log();
  EXPECT_EQ(CountOf(log, "Error type: 5001"), 1u) << log;
  EXPECT_NE(log.find("AnalyzeLogStage result: 5001 (Error: no space left for Kavro"),
            std::string::npos)
      << log;
  EXPECT_FALSE(Argv().empty()) << "the package ran";
  EXPECT_TRUE(Ini().empty());
  EXPECT_TRUE(InstallerSandbox::FilesEndingWith(box_.UsrShareLayer(), "single-app-install")
                  .empty());
}

// A failed run says on the terminal what failed, with its error type and the events log that
// tells the rest; a run that installs says nothing there.
TEST_F(SilentInstallTest, AFailedRunSaysWhyOnStandardErrorAndAnInstallSaysNothing) {
  UpdateServer server;
  ASSERT_TRUE(server.Started());
  Publish(server, FailingPackage());
  const std::string config = box_.WriteConfig(server.Domain());
  std::string out;
  std::string err;
  EXPECT_EQ(box_.RunInstallerCapturing({"--silent", "--config_path=" + config}, out, err), 2);
  std::smatch line;
  ASSERT_TRUE(std::regex_match(
      err, line, std::regex("web-installer: ([^\n]*) \\(error type 5001\\); log: (/[^\n]+)\n")))
      << err;
  const std::string named = line[2].str();
  EXPECT_EQ(named.rfind(box_.Logs() + "/", 0), 0u) << named;
  EXPECT_TRUE(named.ends_with("-events.log")) << named;
  const std::string log = ReadFile(named);
  EXPECT_EQ(CountOf(log, "Error type: 5001"), 1u) << named;
  // The cause is the one the log records: the package's own error line, and no name of the code.
  EXPECT_EQ(line[1].str(), "Error: no space left for Kavro") << err;
  const std::size_t errorRecord = log.rfind("ERROR <", log.find("Error type: 5001"));
  ASSERT_NE(errorRecord, std::string::npos);
  EXPECT_NE(log.find(line[1].str()), std::string::npos) << err;

  Publish(server, box_.Package());
  err.clear();
  EXPECT_EQ(box_.RunInstallerCapturing({"--silent", "--config_path=" + config}, out, err), 0)
      << Log();
  EXPECT_EQ(err, "");
}

TEST_F(SilentInstallTest, APackageWithoutTheRightDigestIsNeverRun) {
  struct Case {
    const char* name;
    bool wrongSha256;  // else: neither side file
  };
  for (const Case& c : {Case{"wrong .sha256", true}, Case{"no side file", false}}) {
    SCOPED_TRACE(c.name);
    InstallerSandbox box(box_.Product() + (c.wrongSha256 ? " wrong" : " none"));
    UpdateServer server;
    ASSERT_TRUE(server.Started());
    server.PublishRules("kavro-desktop");
    const std::string path = server.PublishPackage(
        "kavro-desktop", kE2ePackageFile, MakePackage(box.Package()), c.wrongSha256, false);
    if (c.wrongSha256) {
      server.ReplaceSideFile(path, ".sha256", std::string(64, 'a') + "  " + kE2ePackageFile + "\n");
    }

    EXPECT_EQ(box.RunInstaller({"--config_path=" + box.WriteConfig(server.Domain())}), 2);
    const std::string log = box.LogText("-events.log");
    EXPECT_NE(log.find("Error type: 21"), std::string::npos) << log;
    EXPECT_FALSE(fs::exists(box.Package().record)) << "the package ran";
    EXPECT_TRUE(InstallerSandbox::FilesEndingWith(box.Logs(), std::string("/") + kE2ePackageFile)
                    .empty());
    EXPECT_FALSE(fs::exists(box.InstallLocation()));
  }
}

TEST_F(SilentInstallTest, ADownloadCutMidWayResumesWithARangeRequest) {
  // The download writes its temporary file a MiB at a time: at a MiB a second the file grows
  // each second, and the package takes six.
  constexpr std::size_t kRate = 1024 * 1024;
  UpdateServer server(kRate);
  ASSERT_TRUE(server.Started());
  PackageScript package = box_.Package();
  package.payload = 6 * kRate;
  const std::string path = Publish(server, package);
  const std::string config = box_.WriteConfig(server.Domain());

  // The first run is killed once its temporary file has grown: a file without an extension
  // beside the package's destination, in the application's own folder.
  quor::Process first = box_.StartInstaller({"--config_path=" + config});
  std::string temporary;
  for (int i = 0; i < 3000 && temporary.empty() && first.IsRunning(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::error_code error;
    for (fs::recursive_directory_iterator it(box_.Logs(), error), end; !error && it != end;
         it.increment(error)) {
      const fs::path& file = it->path();
      std::error_code ignored;
      if (file.parent_path().filename() == "KavroDesktop" && !file.has_extension() &&
          it->is_regular_file(ignored) && fs::file_size(file, ignored) > 0) {
        temporary = file.string();
      }
    }
  }
  ::kill(first.Pid(), SIGKILL);
  first.Wait();
  ASSERT_FALSE(temporary.empty()) << "no temporary file grew\n" << Log();
  const std::uintmax_t kept = fs::file_size(temporary);
  ASSERT_LT(kept, MakePackage(package).size());
  EXPECT_TRUE(Argv().empty()) << "the package ran before it had arrived";

  EXPECT_EQ(box_.RunInstaller({"--config_path=" + config}), 0) << Log();
  EXPECT_EQ(LogCount(server.Server(), "GET " + path + " 206 range=bytes=" + std::to_string(kept) +
                                          "-", 1),
            1u)
      << ::testing::PrintToString(server.AccessLog());
  const std::vector<std::string> downloaded = Downloaded();
  ASSERT_EQ(downloaded.size(), 1u);
  EXPECT_EQ(ToolDigest("sha256sum", downloaded[0]),
            ToolDigest("sha256sum", server.Server().Root() + path));
  EXPECT_FALSE(fs::exists(temporary));
  EXPECT_EQ(Argv(), "-version\n1.1.0.0\nINSTALLLOCATION\n" + box_.InstallLocation() + "\n");
}

TEST_F(SilentInstallTest, AServerThatIsDownEndsWithTwoAndNoPackageRuns) {
  const int closed = FreePort();
  const std::string config = box_.WriteConfig("127.0.0.1:" + std::to_string(closed));
  EXPECT_EQ(box_.RunInstaller({"--config_path=" + config}), 2);
  EXPECT_NE(Log().find("Error type: 21"), std::string::npos) << Log();
  EXPECT_FALSE(fs::exists(box_.Package().record));
  EXPECT_TRUE(Ini().empty());
}

// The road of the copy that an elevation starts: the choices arrive in the transport form of the
// run parameters, and the run installs with them without asking for them.
TEST_F(SilentInstallTest, TheElevatedCopysRoadInstallsWithTheChoicesItWasHanded) {
  UpdateServer server;
  ASSERT_TRUE(server.Started());
  Publish(server, box_.Package());
  const std::string chosen = box_.Root() + "/chosen";
  std::string transport;
  ASSERT_EQ(RunTool({"/usr/bin/python3", "-c",
                     "import base64, json, sys\n"
                     "choices = {'InstallLocation': sys.argv[1], 'AutoRun': '0',"
                     " 'InstallType': 'simple', 'CreateShortcut': '0', 'IsReplaceUserInit': '0'}\n"
                     "print(base64.b64encode(json.dumps(choices).encode()).decode(), end='')\n",
                     chosen},
                    &transport),
            0);

  ASSERT_EQ(Install(server, {"--update_immediately", "--raw_arguments=" + transport}), 0) << Log();
  // The location handed over, not the configured one the silent answers would give.
  EXPECT_EQ(Argv(), "-version\n1.1.0.0\nINSTALLLOCATION\n" + chosen + "/Kavro/" + box_.Product() +
                        "\n");
  EXPECT_TRUE(fs::exists(chosen + "/Kavro/" + box_.Product() + "/bin/kavro-desktop"));
  EXPECT_FALSE(fs::exists(box_.InstallLocation()));
  EXPECT_EQ(box_.StandInCalls("pkexec"), "");
  EXPECT_EQ(CountOf(Log(), kAskedForChoices), 0u) << Log();
}

}  // namespace
