// The built web-installer tells the truth about how a run ended: the line on standard error names
// the cause its log records (for each way an install fails against a local update server, a
// misbehaving one or an offline archive), a log folder that cannot be written is named with the
// system's reason and nothing else, and paths with bytes that are not UTF-8 reach the file system
// as they were given.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "core/log/tests/log_test_support.h"
#include "core/text/encoding.h"
#include "core/text/failure_text.h"
#include "installer/app/tests/closed_port.h"
#include "installer/app/tests/program_run.h"
#include "installer/app/tests/update_server_harness.h"
#include "installer/app/tests/users_line.h"
#include "installer/stages/tests/misbehaving_server.h"

namespace {

namespace fs = std::filesystem;
using namespace quor::shared::setup::web::testing;

constexpr char kTruthPackageFile[] = "kavro-desktop.sh";
// A name of the code, as a record's scope has it ("DownloadManager::DownloadFile"), or a tag of
// the code at the start of a text ("[DownloadFile] ").
const std::regex kCodeName("[A-Za-z_]+::[A-Za-z_]+|^\\[[A-Za-z0-9_]+\\] ");

// The servers a case starts; they stay up for its run.
struct Servers {
  std::optional<UpdateServer> update;
  std::optional<FaultServer> faults;
  std::optional<MisbehavingServer> misbehaving;
};

// Starts what a case needs in its sandbox; the run's arguments.
using Prepare = std::function<std::vector<std::string>(const InstallerSandbox&, Servers&)>;

const std::string kLinux = "/kavro-desktop/1.1.0.0/linux/";
const std::string kTruthPackagePath = kLinux + kTruthPackageFile;

// nginx with more locations in front of what it publishes: the rules (when given) and the package
// (when asked), its ".sha256" side file replaced when `sideFile` is not empty.
Prepare FromNginx(std::string locations, std::optional<std::string> rules, bool package,
                  std::string sideFile = {}) {
  return [=](const InstallerSandbox& box, Servers& servers) -> std::vector<std::string> {
    UpdateServer& server = servers.update.emplace(0, locations);
    EXPECT_TRUE(server.Started());
    if (rules) server.PublishRules("kavro-desktop", *rules);
    if (package) {
      const std::string path =
          server.PublishPackage("kavro-desktop", kTruthPackageFile, MakePackage(box.Package()));
      if (!sideFile.empty()) server.ReplaceSideFile(path, ".sha256", sideFile);
    }
    return {"--silent", "--config_path=" + box.WriteConfig(server.Domain())};
  };
}

// The fault server's answer with the body, and the rest as `change` makes it.
Fault Answer(std::string body, const std::function<void(Fault&)>& change = {}) {
  Fault fault;
  fault.body = std::move(body);
  if (change) change(fault);
  return fault;
}

// The fault server: the rules, and the package as `package` answers it.
Prepare FromFaultServer(Fault package) {
  return [=](const InstallerSandbox& box, Servers& servers) -> std::vector<std::string> {
    FaultServer& server = servers.faults.emplace();
    server.Set("/rules/kavro-desktop.json", Answer(kRulesJson));
    server.Set(kTruthPackagePath, package);
    server.Set(kTruthPackagePath + ".sha256", Answer(std::string(64, 'a')));
    return {"--silent",
            "--config_path=" + box.WriteConfig("127.0.0.1:" + std::to_string(server.Port()))};
  };
}

// The misbehaving server: the rules and the whole package, spoiled as `faults` says.
Prepare FromMisbehavingServer(std::string faults) {
  return [=](const InstallerSandbox& box, Servers& servers) -> std::vector<std::string> {
    MisbehavingServer& server = servers.misbehaving.emplace();
    EXPECT_TRUE(server.Started());
    server.Publish("/rules/kavro-desktop.json", kRulesJson);
    const std::string bytes = MakePackage(box.Package());
    server.Publish(kTruthPackagePath, bytes);
    WriteFile(box.Root() + "/reference", bytes);
    server.Publish(
        kTruthPackagePath + ".sha256",
        ToolDigest("sha256sum", box.Root() + "/reference") + "  " + kTruthPackageFile + "\n");
    server.SetFaults(faults);
    return {"--silent", "--config_path=" + box.WriteConfig(server.Domain())};
  };
}

// nginx with what an offline archive of deb packages takes.
UpdateServer& ArchiveServer(const InstallerSandbox& box, Servers& servers) {
  UpdateServer& server = servers.update.emplace();
  EXPECT_TRUE(server.Started());
  server.PublishRules("kavro-desktop");
  server.PublishPackage("kavro-desktop", kTruthPackageFile, MakePackage(box.Package()), true,
                        false);
  server.PublishRepositoryFile("kavro-desktop", "deb", "Packages", "Package: kavro\n");
  return server;
}

// An archive made from the server by a run of its own, then damaged by Python as `python` says
// (run with `data`, the archive's bytes, and `out`, the damaged archive's path).
Prepare DamagedArchive(std::string python) {
  return [=](const InstallerSandbox& box, Servers& servers) -> std::vector<std::string> {
    const UpdateServer& server = ArchiveServer(box, servers);
    InstallerSandbox maker(box.Product() + " maker");
    const std::string good = maker.Root() + "/good.zip";
    std::string out;
    std::string err;
    EXPECT_EQ(maker.RunInstallerCapturing(
                  {"--config_path=" + maker.WriteConfig(server.Domain()),
                   "--create_offline_archive=" + good, "--offline_package_type", "deb"},
                  out, err),
              0)
        << out << err;
    const std::string damaged = box.Root() + "/damaged.zip";
    EXPECT_EQ(RunTool({"/usr/bin/python3", "-c",
                       "import sys\n"
                       "data, out = bytearray(open(sys.argv[1], 'rb').read()), sys.argv[2]\n" +
                           python,
                       good, damaged}),
              0);
    return {"--silent", "--config_path=" + box.WriteConfig(server.Domain()),
            "--offline_archive=" + damaged};
  };
}

// A way a run fails: what it starts and runs, the exit code and error type it ends with, and a
// fragment its cause holds.
struct TruthCase {
  const char* name;
  Prepare prepare;
  std::string expected;  // a fragment the cause holds
  int code = 2;
};

void PrintTo(const TruthCase& c, std::ostream* out) { *out << c.name; }

// Where the creation of an archive stops: the run ends with its cause, and nothing is installed.
Prepare FailedCreation(std::string locations, std::vector<std::string> more = {}) {
  return [=](const InstallerSandbox& box, Servers& servers) -> std::vector<std::string> {
    UpdateServer& server = servers.update.emplace(0, locations);
    EXPECT_TRUE(server.Started());
    server.PublishRules("kavro-desktop");
    server.PublishPackage("kavro-desktop", kTruthPackageFile, MakePackage(box.Package()), true,
                          false);
    server.PublishRepositoryFile("kavro-desktop", "deb", "Packages", "Package: kavro\n");
    std::vector<std::string> args = {"--config_path=" + box.WriteConfig(server.Domain()),
                                     "--create_offline_archive=" + box.Root() + "/out.zip",
                                     "--offline_package_type", "deb"};
    args.insert(args.end(), more.begin(), more.end());
    return args;
  };
}

// A configuration given by a URL the fault server answers as `answer` says.
Prepare ConfigurationByUrl(Fault answer) {
  return [=](const InstallerSandbox&, Servers& servers) -> std::vector<std::string> {
    FaultServer& server = servers.faults.emplace();
    server.Set("/config.json", answer);
    return {"--silent",
            "--config_path=https://127.0.0.1:" + std::to_string(server.Port()) + "/config.json"};
  };
}

// The line is the recorded cause, or ends with it (after what the run was doing and ": ", in the
// words of the sentence): with its paths shortened in their middles ("…") when it is too long,
// but never with its end cut.
void ExpectTheRecordedCause(const std::string& cause, std::string recorded) {
  const std::string inSentence = quor::ToUtf8(quor::InSentence(quor::FromUtf8(recorded)));
  if (cause.ends_with(": " + inSentence)) recorded = inSentence;
  const std::string ellipsis = "\xE2\x80\xA6";
  const std::size_t last = cause.rfind(ellipsis);
  if (last == std::string::npos) {
    ASSERT_GE(cause.size(), recorded.size()) << cause;
    EXPECT_EQ(cause.substr(cause.size() - recorded.size()), recorded) << cause;
    return;
  }
  EXPECT_LE(quor::FromUtf8(cause).size(), 200u) << cause;
  const std::string end = cause.substr(last + ellipsis.size());
  ASSERT_GE(recorded.size(), end.size()) << cause;
  EXPECT_EQ(recorded.substr(recorded.size() - end.size()), end) << cause;
}

class RunTruthTest : public ::testing::TestWithParam<TruthCase> {};

// Each way a run fails: the line names the cause that the run's log records in its last ERROR
// record, in the user's terms (no name of the code that wrote it), and the log it names holds
// that record.
TEST_P(RunTruthTest, TheLineNamesTheCauseTheLogRecords) {
  const TruthCase& c = GetParam();
  InstallerSandbox box(std::string("Kavro Truth ") + c.name);
  Servers servers;
  const std::vector<std::string> args = c.prepare(box, servers);
  std::string out;
  std::string err;
  const int code = box.RunInstallerCapturing(args, out, err);
  EXPECT_EQ(code, c.code) << err;
  std::smatch line;
  ASSERT_TRUE(std::regex_match(
      err, line, std::regex("web-installer: ([^\n]*) \\(error type ([0-9]+)\\); log: (/[^\n]+)\n")))
      << err;
  const std::string cause = line[1].str();
  EXPECT_FALSE(std::regex_search(cause, kCodeName)) << cause;
  ExpectAUsersLine(err, Language::kEnglish);
  const std::string named = line[3].str();
  ASSERT_TRUE(fs::is_regular_file(named)) << named;
  const std::string log = quor::testing::ReadFileBytes(named);
  if (c.code == 2) {
    EXPECT_EQ(quor::log::testing::Count(log, "Error type: " + line[2].str()), 1u) << log;
  }
  const std::string recorded = LastRecordedError(log);
  ASSERT_FALSE(recorded.empty()) << log;
  ExpectTheRecordedCause(cause, recorded);
  // A cause past the line's budget has its paths shortened in their middle, which depends on where
  // the test runs: the fragment is then looked for in the record the line was fitted from.
  const bool fitted = cause.find("\xE2\x80\xA6") != std::string::npos;
  EXPECT_NE((fitted ? recorded : cause).find(c.expected), std::string::npos) << cause << "\n"
                                                                             << recorded;
  EXPECT_EQ(cause.find("the versions could not be had"), std::string::npos) << cause;
  EXPECT_TRUE(box.StandInCalls("pkexec").empty());
  // Whatever failed, no package ran.
  EXPECT_FALSE(fs::exists(box.Package().record)) << cause;
}

const TruthCase kTruthCases[] = {
    {"VersionsNotFound", FromNginx("", std::nullopt, true),
     "/rules/kavro-desktop.json failed: HTTP status 404"},
    {"VersionsNotJson", FromNginx("", "{\"1.1.0.0\": {\"status\": ", true),
     // The reader places an error at the text's end on its last character.
     "kavro-desktop.json\" is not a JSON document: syntax error at line 1, column 23"},
    // A captive portal's sign-in page, answered 200 for the versions file.
    {"VersionsCaptivePortalPage",
     FromNginx("", "<!DOCTYPE html>\n<html><body>Sign in to the network</body></html>\n", true),
     "kavro-desktop.json\" is not a JSON document: syntax error at line 1, column 1"},
    {"VersionsTrailingComma",
     FromNginx("", "{\n  \"1.1.0.0\": {\"status\": \"active\"},\n}\n", true),
     "kavro-desktop.json\" is not a JSON document: syntax error at line 3, column 1"},
    // JSON, but not the versions it should be.
    {"VersionsNotAnObject", FromNginx("", "[\"1.1.0.0\"]", true),
     "kavro-desktop.json\" is not what was asked: an object of versions, each with its text "
     "\"status\""},
    // A framing fault that is never retried: the line names the versions file's address.
    {"VersionsChunkSizeNotHexadecimal",
     FromMisbehavingServer(R"({"/rules/kavro-desktop.json": {"framed": {"head":
         "Transfer-Encoding: chunked\r\n", "chunk": 64, "first_size": "-1", "hold": true}}})"),
     "/rules/kavro-desktop.json failed: a chunk size of the answer is not 1 to 16 hexadecimal "
     "digits (\"-1\")"},
    {"PackageNotFound", FromNginx("", kRulesJson, false), kTruthPackageFile},
    {"SideFileError500",
     FromNginx("    location = " + kTruthPackagePath + ".sha256 { return 500; }\n", kRulesJson,
               true),
     std::string(kTruthPackageFile) + " failed: its hash could not be downloaded: HTTP status 500"},
    {"HashMismatch",
     FromNginx("", kRulesJson, true, std::string(64, '0') + "  " + kTruthPackageFile + "\n"),
     std::string(kTruthPackageFile) + " failed: its hash is not the one the server publishes"},
    // A chunked body that runs past the length HEAD announced (with chunks, a Content-Length of
    // the GET itself is no length).
    {"PackagePastItsLength",
     FromMisbehavingServer(R"({")" + kTruthPackagePath +
                           R"(": {"head_length": 1000, "endless_chunked": true}})"),
     "runs past its announced length of 1000 bytes"},
    {"PackageLargerThanTheFreeSpace",
     FromFaultServer(Answer("#",
                            [](Fault& f) {
                              f.content_length = "1000000000000";
                              f.endless = true;
                            })),
     std::string(kTruthPackageFile) + " failed: the folder "},
    // The head, then silence until the client goes.
    {"Stall",
     FromFaultServer(Answer("#!/bin/sh\n", [](Fault& f) { f.stall = std::chrono::minutes(10); })),
     std::string(kTruthPackageFile) + " failed: read timeout"},
    {"ResetEveryTime",
     FromMisbehavingServer(R"({")" + kTruthPackagePath + R"(": {"reset_after": 5}})"),
     std::string(kTruthPackageFile) + " failed: connection closed by server"},
    {"DamagedArchive",
     DamagedArchive("data[data.find(b'record=')] ^= 1\n"
                    "open(out, 'wb').write(data)\n"),
     "damaged.zip is refused: the checksum of its entry "
     "kavro-desktop/master/linux/kavro-desktop.sh does not match its data"},
    {"CutArchive", DamagedArchive("open(out, 'wb').write(data[:len(data) // 2])\n"),
     "damaged.zip is refused: it has no end record in its last "},
    // The archive's folder is a file.
    {"ArchiveTargetThatCannotBeWritten",
     [](const InstallerSandbox& box, Servers& servers) -> std::vector<std::string> {
       const UpdateServer& server = ArchiveServer(box, servers);
       WriteFile(box.Root() + "/plain", "a file");
       return {"--config_path=" + box.WriteConfig(server.Domain()),
               "--create_offline_archive=" + box.Root() + "/plain/out.zip",
               "--offline_package_type", "deb"};
     },
     "/plain/out.zip cannot be created: not a directory"},
    // A digest that does not match while an archive is made: the download's last record.
    {"ArchiveOfAPackageWithAWrongDigest",
     FailedCreation("    location = " + kTruthPackagePath + ".sha256 {\n      return 200 '" +
                    std::string(64, 'a') + "  x';\n    }\n"),
     std::string(kTruthPackageFile) + " failed: its hash is not the one the server publishes"},
    {"ArchiveWithoutVersions",
     FailedCreation("    location = /rules/kavro-desktop.json { return 404; }\n"),
     "HTTP status 404"},
    {"ArchiveWithoutItsRepositoryIndex",
     FailedCreation("    location = /kavro-desktop/1.1.0.0/linux/deb_repo { return 404; }\n"),
     "Failed to download directory index: "},
    // A configuration by URL: the line names what the download recorded.
    {"ConfigurationUrlNotFound", ConfigurationByUrl(Answer("", [](Fault& f) { f.status = 404; })),
     "HTTP status 404", 1},
    {"ConfigurationUrlLargerThan16MiB",
     ConfigurationByUrl(Answer("{",
                               [](Fault& f) {
                                 f.content_length = std::to_string(std::uint64_t{64} << 20);
                                 f.endless = true;
                               })),
     "16 MiB", 1},
    // A relative path is looked for beside the executable: the line names the absolute file.
    {"RelativeConfigurationPath",
     [](const InstallerSandbox&, Servers&) -> std::vector<std::string> {
       return {"--silent", "--config_path=nowhere-kavro/config.json"};
     },
     (fs::path(QUOR_WEB_INSTALLER).parent_path() / "nowhere-kavro/config.json").string() +
         "': no such file or directory",
     1},
};

INSTANTIATE_TEST_SUITE_P(Runs, RunTruthTest, ::testing::ValuesIn(kTruthCases),
                         [](const ::testing::TestParamInfo<TruthCase>& info) {
                           return std::string(info.param.name);
                         });

// A versions file that is not JSON (a captive portal's sign-in page answered 200, a trailing
// comma) ends the run with a line in the run's language that names the file and the place of the
// syntax error, as Python's json module finds it.
TEST(RunTruthTest, AVersionsFileThatIsNotJsonIsNamedWithItsPlaceInTheRunsLanguage) {
  struct Case {
    const char* name;
    std::string rules;
    const char* place;  // line and column, as Python's JSONDecodeError gives them
  };
  const Case cases[] = {
      {"CaptivePortal", "<!DOCTYPE html>\n<html><body>Sign in to the network</body></html>\n",
       "1 1"},
      {"TrailingComma", "{\n  \"1.1.0.0\": {\"status\": \"active\"},\n}\n", "3 1"},
  };
  for (const Case& c : cases) {
    std::string oracle;
    ASSERT_EQ(RunTool({"/usr/bin/python3", "-c",
                       "import json,sys\ntry: json.loads(sys.argv[1])\nexcept json.JSONDecodeError "
                       "as e: print(e.lineno, e.colno)",
                       c.rules},
                      &oracle),
              0);
    ASSERT_EQ(oracle, std::string(c.place) + "\n") << c.name;
    const std::string line(1, c.place[0]);
    const std::string column = std::string(c.place).substr(2);
    const std::string file = "\"[^\"]+/kavro-desktop\\.json\"";
    const std::map<std::string, std::string> expected = {
        {"en", "The versions file " + file + " is not a JSON document: syntax error at line " +
                   line + ", column " + column},
        {"ru", "Файл версий " + file +
                   " не является документом JSON: синтаксическая ошибка в строке " + line +
                   ", столбце " + column},
    };
    for (const auto& [lang, words] : expected) {
      SCOPED_TRACE(std::string(c.name) + " " + lang);
      InstallerSandbox box(std::string("Kavro Not Json ") + c.name + " " + lang);
      UpdateServer server;
      ASSERT_TRUE(server.Started());
      server.PublishRules("kavro-desktop", c.rules);
      server.PublishPackage("kavro-desktop", kTruthPackageFile, MakePackage(box.Package()));
      std::string out;
      std::string err;
      EXPECT_EQ(box.RunInstallerCapturing({"--silent", "--lang=" + lang,
                                           "--config_path=" + box.WriteConfig(server.Domain())},
                                          out, err),
                2);
      EXPECT_TRUE(std::regex_match(
          err, std::regex("web-installer: " + words + " \\(error type 21\\); log: /[^\n]+\n")))
          << err;
      ExpectAUsersLine(err, lang == "en" ? Language::kEnglish : Language::kRussian);
      EXPECT_FALSE(fs::exists(box.Package().record)) << err;
    }
  }
}

// A package that ends without a word of its own: the line says how it ended, in the user's words,
// and nothing else.
TEST(RunTruthTest, ThePackagesEndIsSaidInTheUsersWords) {
  struct Case {
    const char* name;
    std::string script;
    std::string words;
  };
  const Case cases[] = {
      {"ExitCode", "#!/bin/sh\nexit 7\n", "the package's installer ended with exit code 7"},
      {"Signal", "#!/bin/sh\nkill -KILL $$\n", "the package's installer was ended by signal 9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InstallerSandbox box(std::string("Kavro Package End ") + c.name);
    UpdateServer server;
    ASSERT_TRUE(server.Started());
    server.PublishRules("kavro-desktop");
    server.PublishPackage("kavro-desktop", kTruthPackageFile, c.script);
    std::string out;
    std::string err;
    EXPECT_EQ(box.RunInstallerCapturing(
                  {"--silent", "--config_path=" + box.WriteConfig(server.Domain())}, out, err),
              2);
    EXPECT_EQ(err.rfind("web-installer: " + c.words + " (error type 22); log: /", 0), 0u) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  }
}

// Paths are bytes: an install location given with --install_path whose bytes are not UTF-8 (0xFF
// 0xFE, a Latin-1 "é") is where the package is told to install, byte for byte; the log shows it
// with U+FFFD.
TEST(RunTruthTest, AnInstallPathThatIsNotUtf8IsWhereThePackageInstalls) {
  InstallerSandbox box("Kavro Truth Bytes");
  UpdateServer server;
  ASSERT_TRUE(server.Started());
  server.PublishRules("kavro-desktop");
  server.PublishPackage("kavro-desktop", kTruthPackageFile, MakePackage(box.Package()));
  const std::string given = box.Root() + "/caf\xE9-\xFF\xFE";
  ASSERT_EQ(box.RunInstaller(
                {"--config_path=" + box.WriteConfig(server.Domain()), "--install_path=" + given}),
            0)
      << box.LogText("-events.log");
  const std::string argv = ReadFile(box.Package().record + "/argv");
  EXPECT_EQ(argv, "-version\n1.1.0.0\nINSTALLLOCATION\n" + given + "/Kavro/Kavro Truth Bytes\n");
  EXPECT_TRUE(fs::exists(given + "/Kavro/Kavro Truth Bytes/bin/kavro-desktop"));
  const std::string log = box.LogText("-events.log");
  EXPECT_NE(
      log.find("InstallLocation in: " + box.Root() + "/caf\xEF\xBF\xBD-\xEF\xBF\xBD\xEF\xBF\xBD"),
      std::string::npos)
      << log;
}

class RunTruthProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/quor-run-truth-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
    fs::create_directories(root_ / "home");
    fs::create_directories(root_ / "cwd");
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  quor::testing::ProgramRun Run(const std::string& program, std::vector<std::string> args,
                                std::map<std::string, std::string> set = {}) {
    std::map<std::string, std::string> variables = quor::testing::CurrentEnvironment();
    variables.erase("DISPLAY");
    variables.erase("WAYLAND_DISPLAY");
    variables["HOME"] = (root_ / "home").string();
    variables["TMPDIR"] = root_.string();
    for (auto& [name, value] : set) variables[name] = value;
    return quor::testing::RunProgram(program, std::move(args), variables,
                                     (root_ / "stderr.txt").string(),
                                     {.cwd = (root_ / "cwd").string(), .umask = std::nullopt});
  }

  std::string ClosedServer() const { return server_.UpdateDomainOption({"KavroDesktop"}); }

  fs::path root_;
  quor::testing::ClosedPort server_;
};

// A log folder on a read-only file system: the folder is named once with the system's reason,
// no raw log record reaches standard error, and the run's line says that no log could be written.
TEST_F(RunTruthProgramTest, AReadOnlyLogFolderIsNamedWithTheSystemsReasonAndNothingElse) {
  ASSERT_EQ(::geteuid(), 0u) << "mounts a read-only file system, and the tests run as root";
  const fs::path logs = root_ / "logs";
  fs::create_directories(logs);
  const std::string script = "mount -t tmpfs -o ro tmpfs '" + logs.string() + "' && exec \"$@\"";
  const quor::testing::ProgramRun run =
      Run("/usr/bin/unshare",
          {"-m", "--propagation", "private", "/bin/sh", "-c", script, "sh", QUOR_WEB_INSTALLER,
           "--silent", "--multi_start", "--log_path=" + logs.string(), ClosedServer()});
  EXPECT_EQ(run.code, 2) << run.stderr;
  const std::string work = (logs / ".tmp").string();
  const std::string refused = "cannot write the log to " + work + ": read-only file system\n";
  ASSERT_EQ(run.stderr.rfind(refused, 0), 0u) << run.stderr;
  std::string rest = run.stderr.substr(refused.size());
  const std::string mode = "cannot write the log to " + (logs / ".Kavro").string();
  if (rest.rfind(mode, 0) == 0) {
    EXPECT_NE(rest.find(": read-only file system\n"), std::string::npos) << rest;
    rest = rest.substr(rest.find('\n') + 1);
  }
  EXPECT_TRUE(std::regex_match(rest, std::regex("web-installer: [^\n]+ \\(error type 21\\); log: "
                                                "no log could be written\n")))
      << run.stderr;
  EXPECT_EQ(run.stderr.find("no such file or directory"), std::string::npos) << run.stderr;
  EXPECT_EQ(run.stderr.find("ERROR <"), std::string::npos) << run.stderr;
  EXPECT_EQ(run.stderr.find("the versions could not be had"), std::string::npos) << run.stderr;
}

// Without a display a windowed run ends with the one line README quotes, naming the cause the
// log recorded; the window system's own errors stay in the log.
TEST_F(RunTruthProgramTest, AWindowedRunWithoutADisplaySaysOneLine) {
  const quor::testing::ProgramRun run =
      Run(QUOR_WEB_INSTALLER,
          {"--multi_start", "--log_path=" + (root_ / "logs").string(), ClosedServer()});
  EXPECT_EQ(run.code, 1) << run.stderr;
  EXPECT_TRUE(std::regex_match(run.stderr,
                               std::regex("web-installer: Could not create Application!: [^\n]+ "
                                          "\\(error type 1\\); log: /[^\n]+\n")))
      << run.stderr;
  EXPECT_EQ(run.stderr.find("Glfw Error"), std::string::npos) << run.stderr;
}

// A log folder that cannot be written, as each case makes it in the test's own folder.
struct LogFolderCase {
  const char* name;
  std::string readOnly;  // below the root: mounted as a read-only file system for the run
  // The run's options (before the closed server's), given the test's root.
  std::function<std::vector<std::string>(const fs::path& root)> options;
  std::string reason;  // the system's words
};

void PrintTo(const LogFolderCase& c, std::ostream* out) { *out << c.name; }

class UnwritableLogFolderTest : public RunTruthProgramTest,
                                public ::testing::WithParamInterface<LogFolderCase> {};

// The lines name the folder that could not be written and the system's reason, and nothing
// else: no later step claims another cause (ownership) for the work folder below it.
TEST_P(UnwritableLogFolderTest, TheLastLineNamesTheFolderAndTheSystemsReason) {
  const LogFolderCase& c = GetParam();
  std::vector<std::string> args = {"--silent", "--multi_start"};
  for (const std::string& option : c.options(root_)) args.push_back(option);
  args.push_back(ClosedServer());
  quor::testing::ProgramRun run;
  if (c.readOnly.empty()) {
    run = Run(QUOR_WEB_INSTALLER, args);
  } else {
    ASSERT_EQ(::geteuid(), 0u) << "mounts a read-only file system, and the tests run as root";
    const fs::path folder = root_ / c.readOnly;
    fs::create_directories(folder);
    const std::string script =
        "mount -t tmpfs -o ro tmpfs '" + folder.string() + "' && exec \"$@\"";
    std::vector<std::string> wrapped = {"-m", "--propagation", "private", "/bin/sh",
                                        "-c", script,          "sh",      QUOR_WEB_INSTALLER};
    wrapped.insert(wrapped.end(), args.begin(), args.end());
    run = Run("/usr/bin/unshare", wrapped);
  }
  EXPECT_EQ(run.code, 2) << run.stderr;
  std::vector<std::string> lines;
  std::istringstream stream(run.stderr);
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  ASSERT_FALSE(lines.empty());
  for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
    EXPECT_EQ(lines[i].rfind("cannot write the log to ", 0), 0u) << lines[i];
    EXPECT_NE(lines[i].find(": " + c.reason), std::string::npos) << lines[i];
  }
  std::smatch last;
  ASSERT_TRUE(std::regex_match(lines.back(), last,
                               std::regex("web-installer: (.+) \\(error type 21\\); log: "
                                          "no log could be written")))
      << run.stderr;
  const std::string cause = last[1].str();
  EXPECT_NE(cause.find(": " + c.reason), std::string::npos) << cause;
  EXPECT_FALSE(std::regex_search(cause, kCodeName)) << cause;
  EXPECT_NE(cause.find(root_.string()), std::string::npos) << "names the folder: " << cause;
  EXPECT_EQ(cause.find("private folder"), std::string::npos) << cause;
  EXPECT_EQ(cause.find("the versions could not be had"), std::string::npos) << cause;
  EXPECT_LE(quor::FromUtf8(cause).size(), 200u);
  EXPECT_EQ(run.stderr.find("ERROR <"), std::string::npos) << run.stderr;
}

INSTANTIATE_TEST_SUITE_P(
    Folders, UnwritableLogFolderTest,
    ::testing::Values(LogFolderCase{"ReadOnlyLogPath", "logs",
                                    [](const fs::path& root) -> std::vector<std::string> {
                                      return {"--log_path=" + (root / "logs").string()};
                                    },
                                    "read-only file system"},
                      LogFolderCase{"ReadOnlyHome", "home",
                                    [](const fs::path&) { return std::vector<std::string>{}; },
                                    "read-only file system"},
                      LogFolderCase{"LogPathNamingAFile", "",
                                    [](const fs::path& root) -> std::vector<std::string> {
                                      std::ofstream(root / "plain") << "a file";
                                      return {"--log_path=" + (root / "plain").string()};
                                    },
                                    "not a directory"},
                      // Two links that point at each other.
                      LogFolderCase{"LogPathLooping", "",
                                    [](const fs::path& root) -> std::vector<std::string> {
                                      fs::create_symlink("loop-b", root / "loop-a");
                                      fs::create_symlink("loop-a", root / "loop-b");
                                      return {"--log_path=" + (root / "loop-a").string()};
                                    },
                                    "too many levels of symbolic links"},
                      // 120 kB of folders of 200 characters each.
                      LogFolderCase{"LogPathTooLong", "",
                                    [](const fs::path& root) -> std::vector<std::string> {
                                      std::string path = root.string();
                                      while (path.size() < 120000)
                                        path += "/" + std::string(200, 'd');
                                      return {"--log_path=" + path};
                                    },
                                    "file name too long"}),
    [](const ::testing::TestParamInfo<LogFolderCase>& info) {
      return std::string(info.param.name);
    });

// Paths are bytes: a log folder, a configuration file and a home folder whose names are not
// UTF-8 (0xFF 0xFE, and a Latin-1 "é") are used as they are, never as names with "?".
TEST_F(RunTruthProgramTest, PathsThatAreNotUtf8ReachTheFileSystemUnchanged) {
  const fs::path logs = root_ / "logs-\xFF\xFE-caf\xE9";
  const quor::testing::ProgramRun logged =
      Run(QUOR_WEB_INSTALLER,
          {"--silent", "--multi_start", "--log_path=" + logs.string(), ClosedServer()});
  EXPECT_EQ(logged.code, 2) << logged.stderr;
  EXPECT_FALSE(quor::testing::FilesEndingIn(logs / ".tmp", "_web-events.log").empty());
  EXPECT_FALSE(fs::exists(root_ / "logs-\x3F\x3F-caf\x3F"));
  const std::string startup = quor::testing::FilesEndingIn(logs / ".tmp", "_web-events.log");
  // Shown with U+FFFD in the log.
  EXPECT_NE(startup.find("\"log_path\": " + root_.string() +
                         "/logs-\xEF\xBF\xBD\xEF\xBF\xBD-caf"
                         "\xEF\xBF\xBD"),
            std::string::npos)
      << startup;

  // A configuration file: read (it is no JSON, which the run says), not "not there".
  const fs::path config = root_ / "conf-\xFF\xE9.json";
  std::ofstream(config) << "not json";
  const fs::path configLogs = root_ / "config-logs";
  const quor::testing::ProgramRun configured =
      Run(QUOR_WEB_INSTALLER, {"--silent", "--multi_start", "--log_path=" + configLogs.string(),
                               "--config_path=" + config.string()});
  EXPECT_EQ(configured.code, 1);
  const std::string configLog =
      quor::testing::FilesEndingIn(configLogs / ".tmp", "_web-events.log");
  EXPECT_NE(configLog.find("Config initialization failure. Exit."), std::string::npos) << configLog;
  EXPECT_EQ(configLog.find("Config failed. Exit."), std::string::npos) << configLog;

  // HOME: the start-up log goes below the folder it names.
  const fs::path home = root_ / "home-\xFF\xFE-\xE9";
  fs::create_directories(home);
  const quor::testing::ProgramRun homed = Run(
      QUOR_WEB_INSTALLER, {"--silent", "--multi_start", ClosedServer()}, {{"HOME", home.string()}});
  EXPECT_EQ(homed.code, 2) << homed.stderr;
  EXPECT_FALSE(quor::testing::FilesEndingIn(home / ".tmp", "_web-events.log").empty());
  EXPECT_TRUE(fs::is_empty(root_ / "home"));
}

}  // namespace
