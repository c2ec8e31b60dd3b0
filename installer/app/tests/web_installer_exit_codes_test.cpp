// The built web-installer as a real process, attacked with bad input: the exit code of every way
// a run can fail, what the user and the logs are told, where the logs go without HOME, what no
// file of a run may show, the modes of what a run makes, and the thread count whenever the C
// library's locale is set. Every run has its own HOME, TMPDIR, working folder and log folder.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "installer/app/tests/closed_port.h"
#include "installer/app/tests/program_run.h"
#include "installer/app/tests/users_line.h"

namespace {

namespace fs = std::filesystem;

constexpr char kParseError[] =
    "ERROR <BoostCommandLineParser::BoostCommandLineParser> Unable to parse options: ";
constexpr char kConfigFailed[] = "ERROR <web::MainImpl> Config failed. Exit.";
// A whole run whose update server refuses connections fails in its version request.
constexpr char kRunFailed[] = "Error type: 21";

void WriteAll(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Every entry under the folder (links not followed); empty when there is no folder.
std::set<fs::path> Entries(const fs::path& folder) {
  std::set<fs::path> found;
  std::error_code error;
  for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end;
       it.increment(error)) {
    found.insert(it->path());
  }
  return found;
}

std::size_t CountOccurrences(const std::string& text, const std::string& fragment) {
  std::size_t count = 0;
  for (std::size_t at = text.find(fragment); at != std::string::npos;
       at = text.find(fragment, at + 1)) {
    ++count;
  }
  return count;
}

// The home folder the user database gives this process's user.
std::string AccountHome() {
  std::vector<char> buffer(1 << 16);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found ||
      !found->pw_dir) {
    return {};
  }
  return found->pw_dir;
}

using ExitRunResult = quor::testing::ProgramRun;

using Environment = std::map<std::string, std::optional<std::string>>;

class WebInstallerExitCodesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/quor-web-exit-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
    home_ = root_ / "home";
    logs_ = root_ / "logs";
    Fresh();
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  // Empty home, log, temporary and working folders for the next run.
  void Fresh() {
    for (const char* name : {"home", "logs", "tmp", "cwd"}) {
      std::error_code ignored;
      fs::remove_all(root_ / name, ignored);
    }
    for (const char* name : {"home", "tmp", "cwd"}) fs::create_directories(root_ / name);
  }

  // Runs the executable to its end, with a generous bound on a hang that is not a speed check.
  // `env` sets variables over the run's base environment, or removes those without a value.
  ExitRunResult Run(std::vector<std::string> args, const Environment& env = {},
                    std::string program = QUOR_WEB_INSTALLER,
                    std::optional<mode_t> umask = std::nullopt) {
    std::map<std::string, std::string> variables = quor::testing::CurrentEnvironment();
    // No window system: a run that tried to open a window would fail and say so.
    variables.erase("DISPLAY");
    variables.erase("WAYLAND_DISPLAY");
    variables["HOME"] = home_.string();
    variables["TMPDIR"] = (root_ / "tmp").string();
    for (const auto& [name, value] : env) {
      if (value) {
        variables[name] = *value;
      } else {
        variables.erase(name);
      }
    }
    return quor::testing::RunProgram(
        std::move(program), std::move(args), variables, (root_ / "stderr.txt").string(),
        {.cwd = (root_ / "cwd").string(), .umask = umask, .limit = std::chrono::seconds(30)});
  }

  std::string LogPathOption() const { return "--log_path=" + logs_.string(); }
  // Sends the embedded configuration's update requests to a port that refuses them.
  std::string ClosedServer() const { return server_.UpdateDomainOption({"KavroDesktop"}); }
  std::string ModeLog() const {
    return quor::testing::FilesEndingIn(logs_, "_Installer-events.log");
  }
  // The start-up log of a run with --log_path, and of one without it.
  std::string StartupLog() const {
    return quor::testing::FilesEndingIn(logs_ / ".tmp", "_web-events.log");
  }
  std::string HomeStartupLog() const {
    return quor::testing::FilesEndingIn(home_ / ".tmp", "_web-events.log");
  }

  // A copy of the executable without its ".config" section, in a folder of its own.
  std::string ExecutableWithoutSection(const std::string& folder) {
    const fs::path directory = root_ / folder;
    fs::create_directories(directory);
    const std::string copy = (directory / "web-installer").string();
    const std::string command = std::string(QUOR_OBJCOPY) + " --remove-section=.config '" +
                                QUOR_WEB_INSTALLER + "' '" + copy + "'";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return copy;
  }

  fs::path root_;
  fs::path home_;
  fs::path logs_;
  quor::testing::ClosedPort server_;
};

// A command line that cannot be parsed ends the run with 2 before anything else happens: the
// reason goes to standard error and to the start-up log in the home folder (its log_path is not
// known), and no window, configuration or mode log is looked at.
TEST_F(WebInstallerExitCodesTest, ALineThatCannotBeParsedEndsWithTwo) {
  struct Case {
    std::vector<std::string> args;
    std::string reason;
  };
  const Case cases[] = {
      {{"--page=abc"}, "the argument ('abc') for option '--page' is invalid"},
      {{"--obsolence_days", "65536"},
       "the argument ('65536') for option '--obsolence_days' is "
       "invalid"},
      {{"--lang="},
       "the argument for option '--lang' should follow immediately after the equal "
       "sign"},
      {{"--lang=ru", "--lang", "en"}, "option '--lang' cannot be specified more than once"},
      {{"--silent", "--silent"}, "option '--silent' cannot be specified more than once"},
      {{"--silent=yes"}, "option '--silent' does not take any arguments"},
      // Numbers carried as text are numbers all the same.
      {{"--proxy_port=abc"}, "the argument ('abc') for option '--proxy_port' is invalid"},
      {{"--proxy_port=99999999999999999999999"},
       "the argument ('99999999999999999999999') for option '--proxy_port' is invalid"},
      {{"--proxy_port", "65536"}, "the argument ('65536') for option '--proxy_port' is invalid"},
      {{"--pid=-5x"}, "the argument ('-5x') for option '--pid' is invalid"},
      {{"--pid", "0"}, "the argument ('0') for option '--pid' is invalid"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    Fresh();
    std::vector<std::string> args{"--multi_start", LogPathOption(), "--unknown", "word"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const ExitRunResult run = Run(args);
    EXPECT_EQ(run.code, 2);
    // One line: what failed, the error type, and the log that holds the rest.
    const std::string said =
        "web-installer: Unable to parse options: " + c.reason + " (error type 1); log: ";
    ASSERT_EQ(run.stderr.rfind(said, 0), 0u) << run.stderr;
    ASSERT_EQ(run.stderr.find('\n'), run.stderr.size() - 1) << run.stderr;
    const std::string named = run.stderr.substr(said.size(), run.stderr.size() - said.size() - 1);
    EXPECT_EQ(CountOccurrences(quor::testing::ReadFileBytes(named), kParseError + c.reason), 1u)
        << named;
    const std::string startup = HomeStartupLog();
    EXPECT_EQ(CountOccurrences(startup, kParseError + c.reason), 1u) << startup;
    EXPECT_EQ(CountOccurrences(startup, "Program options"), 0u);
    EXPECT_FALSE(fs::exists(logs_)) << "log_path was not taken from a refused line";
    EXPECT_FALSE(fs::exists(home_ / ".Kavro")) << "no mode log, no window";
    EXPECT_TRUE(fs::is_empty(root_ / "cwd"));
  }
  // Options it does not know are no fault: the same line without the fault runs to its end, where
  // the version request fails.
  Fresh();
  const ExitRunResult run =
      Run({"--silent", "--multi_start", LogPathOption(), ClosedServer(), "--unknown", "word"});
  EXPECT_EQ(run.code, 2);
  EXPECT_EQ(CountOccurrences(ModeLog(), kRunFailed), 1u) << ModeLog();
  EXPECT_EQ(run.stderr.find("Unable to parse options"), std::string::npos);
  // The cause is the one the run recorded: its failing download, not words for the error type.
  const std::string said =
      "web-installer: File download at address https://" + server_.Address() +
      "/rules/kavro-desktop.json failed: could not establish connection (error type 21); log: ";
  ASSERT_EQ(run.stderr.rfind(said, 0), 0u) << run.stderr;
  const std::string named = run.stderr.substr(said.size(), run.stderr.size() - said.size() - 1);
  EXPECT_TRUE(named.ends_with("-events.log")) << named;
  EXPECT_EQ(CountOccurrences(quor::testing::ReadFileBytes(named), kRunFailed), 1u) << named;
}

// The inputs of the configuration failures, below the test's folder: the files given by path,
// and copies of the executable without their embedded configuration.
struct FailureInputs {
  explicit FailureInputs(const fs::path& root)
      : missing(root / "inputs/missing.json"),
        empty(root / "inputs/empty.json"),
        folder(root / "inputs/folder.json"),
        fifo(root / "inputs/fifo.json"),
        huge(root / "inputs/huge.json"),
        broken(root / "inputs/broken.json"),
        notUtf8(root / "inputs/latin1.json"),
        bare(root / "bare/web-installer"),
        besideFifo(root / "beside-fifo/web-installer"),
        besideFifoConfig(root / "beside-fifo/config.json") {}
  std::string missing, empty, folder, fifo, huge, broken, notUtf8, bare, besideFifo,
      besideFifoConfig;
};

// A configuration the run cannot have or use: the run's arguments, its executable, and the lines
// its start-up log holds once each.
struct FailureRun {
  std::vector<std::string> args;
  std::string executable;
  std::vector<std::string> lines;
};

struct ConfigurationFailure {
  const char* name;
  FailureRun (*run)(const FailureInputs&);
};

void PrintTo(const ConfigurationFailure& failure, std::ostream* out) { *out << failure.name; }

constexpr char kRefused[] = "ERROR <Helper::GetConfigByPath> Cannot read config '";

const ConfigurationFailure kConfigurationFailures[] = {
    {"NoConfigurationAnywhere",
     [](const FailureInputs& in) -> FailureRun {
       return {{}, in.bare, {"ERROR <web::MainImpl> Config not found. Exit."}};
     }},
    {"ConfigJsonBesideIsAFifo",
     [](const FailureInputs& in) -> FailureRun {
       return {{},
               in.besideFifo,
               {"ERROR <web::MainImpl> Cannot read config '" + in.besideFifoConfig +
                    "': not a regular file (a FIFO)",
                "ERROR <web::MainImpl> Config not found. Exit."}};
     }},
    {"MissingFile",
     [](const FailureInputs& in) -> FailureRun {
       return {{"--config_path=" + in.missing},
               QUOR_WEB_INSTALLER,
               {kRefused + in.missing + "': no such file or directory", "Config not found.",
                kConfigFailed}};
     }},
    {"EmptyFile",
     [](const FailureInputs& in) -> FailureRun {
       return {{"--config_path=" + in.empty}, QUOR_WEB_INSTALLER, {"Config empty.", kConfigFailed}};
     }},
    {"AFolder",
     [](const FailureInputs& in) -> FailureRun {
       return {{"--config_path=" + in.folder},
               QUOR_WEB_INSTALLER,
               {kRefused + in.folder + "': not a regular file (a folder)", kConfigFailed}};
     }},
    {"AFifo",
     [](const FailureInputs& in) -> FailureRun {
       return {{"--config_path=" + in.fifo},
               QUOR_WEB_INSTALLER,
               {kRefused + in.fifo + "': not a regular file (a FIFO)", kConfigFailed}};
     }},
    {"DevZero",
     [](const FailureInputs&) -> FailureRun {
       return {{"--config_path=/dev/zero"},
               QUOR_WEB_INSTALLER,
               {std::string(kRefused) + "/dev/zero': not a regular file (a character device)",
                kConfigFailed}};
     }},
    {"FiftyMegabytes",
     [](const FailureInputs& in) -> FailureRun {
       return {{"--config_path=" + in.huge},
               QUOR_WEB_INSTALLER,
               {kRefused + in.huge +
                    "': 50000000 bytes, more than the 16777216 bytes a configuration may have",
                kConfigFailed}};
     }},
    {"NotUtf8",
     [](const FailureInputs& in) -> FailureRun {
       return {{"--config_path=" + in.notUtf8},
               QUOR_WEB_INSTALLER,
               {kRefused + in.notUtf8 + "': not UTF-8 text", kConfigFailed}};
     }},
    {"NotJson",
     [](const FailureInputs& in) -> FailureRun {
       return {{"--config_path=" + in.broken},
               QUOR_WEB_INSTALLER,
               {"ERROR <ParseConfig::Init> Config parsing failure: JSON syntax error at line 2, "
                "column 21; near: ",
                "ERROR <web::MainImpl> Config initialization failure. Exit."}};
     }},
    {"PlainHttp",
     [](const FailureInputs&) -> FailureRun {
       return {{"--config_path=http://127.0.0.1:9/c.json"},
               QUOR_WEB_INSTALLER,
               {"Configuration URL must use https", "URL failed.", kConfigFailed}};
     }},
    {"NotAUrlOfHttpOrHttps",
     [](const FailureInputs&) -> FailureRun {
       return {{"--config_path=ftp://127.0.0.1:9/c.json"},
               QUOR_WEB_INSTALLER,
               {"Incorrect format URL: 'ftp://127.0.0.1:9/c.json'", "URL failed.", kConfigFailed}};
     }},
    {"ADownloadThatFails",
     [](const FailureInputs&) -> FailureRun {
       return {{"--config_path=https://127.0.0.1:9/c.json"},
               QUOR_WEB_INSTALLER,
               {"Download config - failed.", kConfigFailed}};
     }},
    {"ANameThatIsNoPath",
     [](const FailureInputs&) -> FailureRun {
       return {{"--config_path=config"}, QUOR_WEB_INSTALLER, {"Path unknown.", kConfigFailed}};
     }},
};

class WebInstallerConfigurationFailureTest
    : public WebInstallerExitCodesTest,
      public ::testing::WithParamInterface<ConfigurationFailure> {};

// Every way the configuration cannot be had or used ends the run with 1 and says why in the
// start-up log, naming the file. Files that are not plain ones and a file too large to be a
// configuration are refused at once, unread.
// One run of the real binary a case: the cases run side by side.
TEST_P(WebInstallerConfigurationFailureTest, EndsWithOne) {
  const FailureInputs inputs(root_);
  const FailureRun failure = GetParam().run(inputs);
  fs::create_directories(root_ / "inputs");
  WriteAll(inputs.empty, "");
  fs::create_directories(inputs.folder);
  ASSERT_EQ(::mkfifo(inputs.fifo.c_str(), 0600), 0);
  WriteAll(inputs.huge, "{");
  ASSERT_EQ(::truncate(inputs.huge.c_str(), 50'000'000), 0);  // 50 MB that are not JSON
  // The start of the text is more than 100 characters away from the error.
  WriteAll(inputs.broken, "{\"Marker\": \"far-from-the-error\"," + std::string(300, ' ') +
                              "\n\"WebSetupSettings\": tru\n}");
  WriteAll(inputs.notUtf8, "{\"a\":\"\xE9\"}");
  // The copies without a configuration are made only for the cases that run them.
  if (failure.executable == inputs.bare) ExecutableWithoutSection("bare");
  if (failure.executable == inputs.besideFifo) {
    ExecutableWithoutSection("beside-fifo");
    ASSERT_EQ(::mkfifo(inputs.besideFifoConfig.c_str(), 0600), 0);
  }

  std::vector<std::string> args{"--silent", "--multi_start", LogPathOption()};
  args.insert(args.end(), failure.args.begin(), failure.args.end());
  const ExitRunResult run = Run(args, {}, failure.executable);
  EXPECT_EQ(run.code, 1);
  const std::string startup = StartupLog();
  for (const std::string& line : failure.lines) {
    EXPECT_EQ(CountOccurrences(startup, line), 1u) << line << "\n" << startup;
  }
  EXPECT_FALSE(fs::exists(logs_ / ".Kavro")) << "start-up ended before the mode's log";
  ExpectAUsersLine(run.stderr, Language::kEnglish);
  // A configuration's text is never quoted beyond the excerpt around a syntax error.
  EXPECT_EQ(startup.find("far-from-the-error"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Configurations, WebInstallerConfigurationFailureTest,
                         ::testing::ValuesIn(kConfigurationFailures),
                         [](const auto& info) { return std::string(info.param.name); });

// The early exits that are no failure keep 0: an updater without an update to make. A run that
// goes on to its work ends with that work's code (2: its update server does not answer).
TEST_F(WebInstallerExitCodesTest, EarlyExitsThatAreNoFailureKeepZero) {
  const fs::path updater = root_ / "updater.json";
  const std::string script =
      "python3 -c 'import json,sys\n"
      "d=json.load(open(sys.argv[1],encoding=\"utf-8\"))\n"
      "d[\"WebSetupSettings\"][\"FirmwareType\"]=1\n"
      "json.dump(d,open(sys.argv[2],\"w\",encoding=\"utf-8\"),ensure_ascii=False)' '" +
      std::string(QUOR_DEFAULT_CONFIG) + "' '" + updater.string() + "'";
  ASSERT_EQ(std::system(script.c_str()), 0);
  const ExitRunResult update =
      Run({"--silent", "--multi_start", LogPathOption(), "--config_path=" + updater.string()});
  EXPECT_EQ(update.code, 0);
  EXPECT_EQ(update.stderr, "") << "a run that did not fail says nothing";
  EXPECT_EQ(CountOccurrences(quor::testing::FilesEndingIn(logs_, "_Updater-events.log"),
                             "Exit, no update required"),
            1u);
  Fresh();
  EXPECT_EQ(Run({"--silent", "--multi_start", LogPathOption(), ClosedServer()}).code, 2);
  EXPECT_EQ(CountOccurrences(ModeLog(), kRunFailed), 1u) << ModeLog();
}

// Without HOME (or with an empty one) and without log_path, the logs go under the home folder of
// the user's account, never /tmp or the working folder. The run happens as the test's own user,
// whose real home folder it writes to: the test takes note of what is there before, keeps the
// run short (a configuration that is not found) and removes exactly what the run added.
TEST_F(WebInstallerExitCodesTest, WithoutHomeTheLogsGoUnderTheAccountsHomeFolder) {
  const std::string account = AccountHome();
  if (account.empty() || ::access(account.c_str(), W_OK) != 0) {
    GTEST_SKIP() << "this user's account has no home folder it can write to";
  }
  const fs::path work = fs::path(account) / ".tmp";
  // A HOME that names no folder is never made: the account's home folder stands in for it.
  const fs::path missing = root_ / "missing";
  for (const std::optional<std::string>& home :
       {std::optional<std::string>(), std::optional<std::string>(""),
        std::optional<std::string>((missing / "home").string())}) {
    const std::string pass = !home ? "unset" : home->empty() ? "empty" : "missing";
    SCOPED_TRACE("HOME " + pass);
    Fresh();
    // A name of each pass's own: the passes may write into the same start-up log.
    const std::string marker =
        (root_ / ("not-there-" + std::to_string(::getpid()) + "-" + pass + ".json"));
    const bool workExisted = fs::exists(work);
    const std::set<fs::path> before = Entries(work);
    const auto start = fs::file_time_type::clock::now() - std::chrono::seconds(2);

    const ExitRunResult run =
        Run({"--silent", "--multi_start", "--config_path=" + marker}, {{"HOME", home}});

    // The run's own lines, in start-up logs it wrote or added to just now.
    std::string startup;
    const std::set<fs::path> after = Entries(work);
    for (const fs::path& entry : after) {
      std::error_code error;
      const std::string name = entry.filename().string();
      if (name.ends_with("_web-events.log") && fs::last_write_time(entry, error) >= start) {
        startup += quor::testing::ReadFileBytes(entry);
      }
    }
    // Whatever the run added is removed again, deepest first.
    std::vector<fs::path> added;
    for (const fs::path& entry : after) {
      if (!before.count(entry)) added.push_back(entry);
    }
    std::sort(added.rbegin(), added.rend());
    for (const fs::path& entry : added) {
      std::error_code ignored;
      fs::remove(entry, ignored);
    }
    if (!workExisted) {
      std::error_code ignored;
      fs::remove(work, ignored);
    }

    EXPECT_EQ(run.code, 1);
    EXPECT_EQ(CountOccurrences(startup, "Cannot read config '" + marker + "'"), 1u) << startup;
    EXPECT_TRUE(fs::is_empty(root_ / "cwd")) << "nothing in the working folder";
    EXPECT_TRUE(fs::is_empty(home_)) << "the usual HOME of the tests is not used";
    EXPECT_FALSE(fs::exists(missing)) << "the folder HOME names was made";
  }
}

// Without a folder to keep its files in (HOME names none, and the account's home folder cannot
// be written), a run makes nothing, ends with 1 and says that HOME is the cause.
TEST_F(WebInstallerExitCodesTest, WithoutAnyHomeFolderTheRunEndsWithOneAndNamesHome) {
  ASSERT_EQ(::geteuid(), 0u) << "runs the installer as nobody, and the tests run as root";
  std::vector<char> buffer(1 << 16);
  passwd entry{};
  passwd* found = nullptr;
  ASSERT_EQ(::getpwuid_r(65534, &entry, buffer.data(), buffer.size(), &found), 0);
  ASSERT_NE(found, nullptr);
  if (::access(found->pw_dir, F_OK) == 0) GTEST_SKIP() << "nobody has a home folder here";
  fs::permissions(root_, fs::perms::owner_all | fs::perms::others_exec);
  fs::permissions(root_ / "cwd", fs::perms::all);
  const ExitRunResult run = Run({"--reuid=65534", "--regid=65534", "--clear-groups", "--",
                                 QUOR_WEB_INSTALLER, "--silent", "--multi_start", ClosedServer()},
                                {{"HOME", "/nonexistent/home"}}, "/usr/bin/setpriv");
  EXPECT_EQ(run.code, 1) << run.stderr;
  EXPECT_EQ(run.stderr,
            "web-installer: HOME names a folder that is not there (/nonexistent/home), and the "
            "account's home folder cannot be written (error type 1); log: no log could be "
            "written\n");
  EXPECT_FALSE(fs::exists("/nonexistent"));
}

// An option value with a line feed stays one record of the log.
TEST_F(WebInstallerExitCodesTest, ALineFeedInAnOptionValueStaysInOneRecord) {
  const ExitRunResult run = Run({"--silent", "--multi_start", LogPathOption(), ClosedServer(),
                                 "--error=first-half\nsecond-half"});
  ASSERT_EQ(run.code, 2);
  EXPECT_EQ(CountOccurrences(ModeLog(), kRunFailed), 1u) << ModeLog();
  const std::string startup = StartupLog();
  const std::size_t at = startup.find("\"error\": first-half");
  ASSERT_NE(at, std::string::npos) << startup;
  const std::string record = startup.substr(at, startup.find('\n', at) - at);
  EXPECT_EQ(record.rfind("\"error\": first-half\\nsecond-half", 0), 0u) << record;
  EXPECT_EQ(CountOccurrences(startup, "second-half"), 1u);
}

// No file a run writes, nor its standard error, shows a secret: not those of the environment
// (by name, or as URL credentials without a scheme), not those of options (URL credentials,
// NAME=VALUE pairs in raw arguments), not those of a configuration URL and its split.
TEST_F(WebInstallerExitCodesTest, NoFileOfARunShowsASecret) {
  const Environment env = {
      {"PASSWD", "secret-01"},
      {"DB_PASS", "secret-02"},
      {"MYSQL_PWD", "secret-03"},
      {"GH_CREDENTIALS", "secret-04"},
      {"HTTP_AUTH", "secret-05"},
      {"ALL_PROXY", "user-06:secret-06@proxy.local:1"},
      {"https_proxy", "http://user-07:secret-07@proxy.local:3128"},
      {"QUOR_PLAIN", "shown-value"},
  };
  struct Case {
    std::vector<std::string> args;
    int code;
    std::vector<std::string> shown;  // fragments that show the masking took place
  };
  const Case cases[] = {
      // A whole run: the options log, then the environment in the mode's log.
      {{"--silent", "--multi_start", LogPathOption(), ClosedServer(),
        "--proxy_address=http://user-08:secret-08@proxy.local",
        "--raw_arguments=--proxy_password=secret-09 --token secret-10 "
        "--proxy_address=https://user-11:secret-11@h",
        "--pass_through_options=--db=u:secret-12@db.local", "--proxy_password=secret-13",
        "--proxy_login=user-14"},
       2,
       {"\"proxy_address\": http://***@proxy.local", "--proxy_password=*** --token ***",
        "\"proxy_password\": HIDDEN", "ALL_PROXY=***@proxy.local:1", "PASSWD=***", "HTTP_AUTH=***",
        "https_proxy=http://***@proxy.local:3128", "QUOR_PLAIN=shown-value"}},
      // A configuration URL: its option, its split and its failure.
      {{"--silent", "--multi_start", LogPathOption(),
        "--config_path=https://user-15:secret-15@127.0.0.1:9/c.json"},
       1,
       {"\"config_path\": https://***@127.0.0.1:9/c.json",
        "Split URL 'https://***@127.0.0.1:9' and '/c.json'"}},
      {{"--silent", "--multi_start", LogPathOption(),
        "--config_path=http://user-16:secret-16@127.0.0.1:9/c.json"},
       1,
       {"Configuration URL must use https: 'http://***@127.0.0.1:9/c.json'"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    Fresh();
    const ExitRunResult run = Run(c.args, env);
    EXPECT_EQ(run.code, c.code);
    const std::string written = quor::testing::FilesEndingIn(root_) + run.stderr;
    for (const std::string& fragment : c.shown) {
      EXPECT_NE(written.find(fragment), std::string::npos) << fragment;
    }
    for (const char* secret : {"secret-", "user-"}) {
      const std::size_t at = written.find(secret);
      EXPECT_EQ(at, std::string::npos)
          << written.substr(at == std::string::npos ? 0 : at - std::min<std::size_t>(at, 80), 160);
    }
  }
}

// Under umask 000 nothing a run makes is writable by the group or others: its folders (work,
// log and temporary directories, the download folder of a configuration URL) and the log
// writer's folders and files.
TEST_F(WebInstallerExitCodesTest, UnderUmaskZeroNothingIsWritableByOthers) {
  const ExitRunResult whole = Run({"--silent", "--multi_start", LogPathOption(), ClosedServer()},
                                  {}, QUOR_WEB_INSTALLER, 0);
  EXPECT_EQ(whole.code, 2);
  EXPECT_EQ(CountOccurrences(ModeLog(), kRunFailed), 1u) << ModeLog();
  const ExitRunResult download = Run(
      {"--silent", "--multi_start", LogPathOption(), "--config_path=https://127.0.0.1:9/c.json"},
      {}, QUOR_WEB_INSTALLER, 0);
  EXPECT_EQ(download.code, 1);
  ASSERT_FALSE(fs::is_empty(root_ / "tmp")) << "the download folder was made";

  std::size_t looked = 0;
  std::size_t logEntries = 0;
  for (const fs::path& top : {logs_, root_ / "tmp", home_}) {
    for (const fs::path& entry : Entries(top)) {
      const fs::perms perms = fs::symlink_status(entry).permissions();
      EXPECT_EQ(perms & (fs::perms::group_write | fs::perms::others_write), fs::perms::none)
          << entry.string();
      ++looked;
      const fs::path inside = entry.lexically_relative(top);
      if (std::find(inside.begin(), inside.end(), fs::path("logs")) != inside.end()) ++logEntries;
    }
  }
  EXPECT_GE(looked, 5u) << "the work, log and temporary folders and the download folder";
  EXPECT_GT(logEntries, 0u) << "the log writer's own folders and files are looked at too";
}

// setlocale is not safe while another thread runs: a run sets the C library's locale while it is
// the process's only thread, before the log set-up starts the log's writer. A probe preloaded into
// the run counts the threads at each call.
TEST_F(WebInstallerExitCodesTest, TheLocaleIsSetWhileTheProcessHasOneThread) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a sanitizer's runtime must be the first preloaded library, before the probe";
#endif
  const std::string counts = (root_ / "setlocale-threads.txt").string();
  const Environment env = {{"LD_PRELOAD", QUOR_SETLOCALE_PROBE},
                           {"QUOR_SETLOCALE_PROBE_OUT", counts}};

  // The probe itself sees a second thread: Python sets the locale once at start and once more
  // from a program that has started a thread.
  const std::string python =
      "python3 -c 'import locale,threading,time\n"
      "t=threading.Thread(target=time.sleep,args=(1,)); t.start()\n"
      "locale.setlocale(locale.LC_ALL,\"C\"); t.join()'";
  ASSERT_EQ(::setenv("QUOR_SETLOCALE_PROBE_OUT", counts.c_str(), 1), 0);
  const std::string preloaded = "LD_PRELOAD='" + std::string(QUOR_SETLOCALE_PROBE) + "' " + python;
  const int pythonStatus = std::system(preloaded.c_str());
  ::unsetenv("QUOR_SETLOCALE_PROBE_OUT");
  ASSERT_EQ(pythonStatus, 0);
  EXPECT_NE(quor::testing::ReadFileBytes(counts).find("2\n"), std::string::npos)
      << quor::testing::ReadFileBytes(counts);
  fs::remove(counts);

  const ExitRunResult run =
      Run({"--silent", "--multi_start", LogPathOption(), ClosedServer()}, env);
  EXPECT_EQ(run.code, 2);
  EXPECT_EQ(CountOccurrences(ModeLog(), kRunFailed), 1u) << ModeLog();
  const std::string seen = quor::testing::ReadFileBytes(counts);
  ASSERT_FALSE(seen.empty()) << "the run never set the locale";
  std::istringstream lines(seen);
  for (std::string line; std::getline(lines, line);) EXPECT_EQ(line, "1") << seen;
  // The run did start threads afterwards: the log's writer among them.
  EXPECT_NE(CountOccurrences(quor::testing::FilesEndingIn(logs_, "_Installer-events.log"),
                             "Pipeline InstallerPipeline"),
            0u);
}

}  // namespace
