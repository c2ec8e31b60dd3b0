// The elevated re-launch from end to end, as root: Up starts the built web-installer through a
// stand-in pkexec with proxy credentials; the copy must hold them in no command line or
// environment, log them only as "HIDDEN", say it has started (so Up answers Launched), work in a
// private root-owned folder and, at its end, leave its logs to the user in the user's log folder.
#include <arpa/inet.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "appcore/deploy/elevation.h"
#include "appcore/framework/setup_logger.h"
#include "core/runtime/child_process.h"
#include "core/text/encoding.h"
#include "core/text/tests/support/eventually.h"
#include "installer/app/report_to_stderr.h"
#include "installer/app/tests/program_run.h"
#include "installer/startup/option_arguments.h"
#include "installer/startup/program_options.h"

namespace {

namespace fs = std::filesystem;
using quor::Process;
using quor::ProcessStartOptions;

constexpr uid_t kUser = 65534;
constexpr char kProxyLogin[] = "proxy-login-1";
constexpr char kProxyPassword[] = "proxy-secret-2";
constexpr char kProxy[] = "http://proxyuser:proxy-secret-3@127.0.0.1:9";

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void WriteAll(const fs::path& path, const std::string& text, fs::perms perms) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
  fs::permissions(path, perms);
}

std::wstring Wide(const std::string& text) {
  return quor::FromUtf8(quor::BinaryStringView(text));
}

// A path as the test gives it, bytes that are not UTF-8 included.
std::wstring PathOf(const std::string& bytes) {
  return quor::PathBytesToWide(quor::BinaryStringView(bytes));
}

// The launching instance's side, run as a process of its own with the environment the test
// gives it: Up with the options of a silent run, the credentials among them; then, as the
// installer ends, the wait for the copy's end and the line on standard error.
TEST(ElevatedRunChild, Up) {
  const char* log_path = std::getenv("QUOR_TEST_LOG_PATH");
  if (log_path == nullptr) GTEST_SKIP() << "run by ElevatedRunTest only";
  namespace setup = quor::shared::setup::web;
  setup::ProgramOptions options;
  options.silent.value = true;
  options.multi_start.value = true;
  options.log_path.value = PathOf(log_path);
  if (const char* install_path = std::getenv("QUOR_TEST_INSTALL_PATH")) {
    options.install_path.value = PathOf(install_path);
  }
  options.proxy_login.value = Wide(kProxyLogin);
  options.proxy_password.value = Wide(kProxyPassword);
  if (const char* logs = std::getenv("QUOR_TEST_LAUNCHER_LOGS")) {
    quor::appcore::SetupLogger(Wide(logs), L"launcher");
  }
  if (const char* domain = std::getenv("QUOR_TEST_UPDATE_DOMAIN")) {
    options.update_domain.value = setup::OptionMap{{L"KavroDesktop", Wide(domain)}};
  }
  quor::appcore::elevation::Elevation elevation;
  try {
    const auto result = elevation.Up(3, setup::ToArguments(options));
    std::printf("RESULT:%s\n", result ? std::to_string(static_cast<int>(*result)).c_str() : "none");
  } catch (const quor::appcore::elevation::ElevatedCopyFailed& e) {
    std::printf("FAILED:%d:%s\n", e.ExitCode(), e.what());
  }
  std::fflush(stdout);
  web::AwaitElevatedCopy();
  web::ReportRunEnd(0);
}

// Runs ElevatedRunChild.Up as the launching instance, with the stand-in pkexec of `tools` first on
// PATH and the variables `more`; what it wrote on its standard output and error.
std::string RunLauncher(const fs::path& tools, std::vector<std::wstring> more) {
  char self[4096] = {};
  if (::readlink("/proc/self/exe", self, sizeof self - 1) <= 0) return "no /proc/self/exe";
  const std::string installer = fs::canonical(QUOR_WEB_INSTALLER).string();
  std::vector<std::wstring> environment = {PathOf("PATH=" + tools.string() + ":/usr/bin:/bin"),
                                           PathOf("APPIMAGE=" + installer), L"LANG=C.UTF-8",
                                           L"HOME=/root"};
  environment.insert(environment.end(), more.begin(), more.end());
  Process launcher =
      Process::Start(ProcessStartOptions(Wide(self), {L"--gtest_filter=ElevatedRunChild.Up"})
                         .SetEnvironment(environment));
  std::stringstream output;
  output << launcher.StdOut().rdbuf() << launcher.StdErr().rdbuf();
  launcher.Wait();
  return output.str();
}

// The pid of the running web-installer started with force_use_uac_privilege for this test's
// log folder (other tests start copies of their own meanwhile); 0 when none.
int FindCopy(const std::string& executable, const std::string& log_folder) {
  for (const fs::directory_entry& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code error;
    if (fs::read_symlink(entry.path() / "exe", error) != executable || error) continue;
    const std::string cmdline = ReadAll(entry.path() / "cmdline");
    if (cmdline.find("--force_use_uac_privilege") != std::string::npos &&
        cmdline.find(std::string(1, '\0') + log_folder + '\0') != std::string::npos) {
      return std::stoi(name);
    }
  }
  return 0;
}

TEST(ElevatedRunTest, TheCopyGetsItsCredentialsUnseenStartsWorksPrivatelyAndLeavesItsLogs) {
  ASSERT_EQ(::geteuid(), 0u) << "the elevated copy runs as root, and the tests run as root";
  char pattern[] = "/tmp/quor-elevated-run-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const fs::path root = pattern;
  fs::permissions(root, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec);
  const fs::path tools = root / "tools";
  fs::create_directory(tools);
  // The user's log base, and the work folder the user's own run made there: its name is not
  // UTF-8, and reaches the copy, and the logs the user, as it is.
  const fs::path user = root / "user-\xFF\xFE";
  const std::string installPath = "/opt/caf\xE9";
  fs::create_directories(user / ".tmp");
  for (const fs::path& folder : {user, user / ".tmp"}) {
    ASSERT_EQ(::chown(folder.c_str(), kUser, kUser), 0);
    fs::permissions(folder, fs::perms::owner_all);
  }

  // pkexec: runs its command for the user 65534 with the secrets line it was given, but only
  // once the test has looked at the copy, which waits for that line meanwhile.
  WriteAll(tools / "pkexec",
           "#!/bin/sh\nd='" + tools.string() +
               "'\nprintf '%s\\0' \"$@\" >\"$d/argv\"\nIFS= read -r line\n"
               "{ i=0; while [ ! -f \"$d/go\" ] && [ $i -lt 2000 ]; do sleep 0.01; i=$((i+1)); "
               "done; printf '%s\\n' \"$line\"; } | PKEXEC_UID=65534 \"$@\"\nexit 0\n",
           fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec |
               fs::perms::group_read | fs::perms::others_read);

  const std::string installer = fs::canonical(QUOR_WEB_INSTALLER).string();
  char self[4096] = {};
  ASSERT_GT(::readlink("/proc/self/exe", self, sizeof self - 1), 0);
  Process launcher =
      Process::Start(ProcessStartOptions(Wide(self), {L"--gtest_filter=ElevatedRunChild.Up"})
                         .SetEnvironment({Wide("PATH=" + tools.string() + ":/usr/bin:/bin"),
                                          Wide("APPIMAGE=" + installer), L"LANG=C.UTF-8",
                                          Wide(std::string("HTTP_PROXY=") + kProxy), L"HOME=/root",
                                          PathOf("QUOR_TEST_LOG_PATH=" + user.string()),
                                          PathOf("QUOR_TEST_INSTALL_PATH=" + installPath)}));

  // The copy, waiting for its secrets: they are in neither its command line nor its environment.
  int copy = 0;
  quor::testing_support::Eventually(
      [&] { return (copy = FindCopy(installer, user.string())) != 0; });
  ASSERT_NE(copy, 0) << "the copy never ran";
  const fs::path proc = fs::path("/proc") / std::to_string(copy);
  const std::string cmdline = ReadAll(proc / "cmdline");
  const std::string environ_text = ReadAll(proc / "environ");
  std::ofstream(tools / "go") << "";
  EXPECT_NE(cmdline.find(std::string(1, '\0') + "--install_path" + '\0' + installPath + '\0'),
            std::string::npos)
      << cmdline;
  for (const std::string& secret : {std::string(kProxyLogin), std::string(kProxyPassword),
                                    std::string("proxy-secret-3"), std::string("proxyuser")}) {
    EXPECT_EQ(cmdline.find(secret), std::string::npos) << secret;
    EXPECT_EQ(environ_text.find(secret), std::string::npos) << secret;
  }
  EXPECT_NE(environ_text.find(std::string("PKEXEC_UID=65534") + '\0'), std::string::npos);
  for (const char* absent : {"HOME=", "HTTP_PROXY=", "APPIMAGE=", "QUOR_TEST_LOG_PATH="}) {
    EXPECT_EQ((std::string(1, '\0') + environ_text).find(std::string(1, '\0') + absent),
              std::string::npos)
        << absent;
  }

  std::stringstream output;
  output << launcher.StdOut().rdbuf() << launcher.StdErr().rdbuf();
  launcher.Wait();
  EXPECT_NE(output.str().find("RESULT:0\n"), std::string::npos) << output.str();
  // The logs reached the user: the launching instance, which waited for the copy, says nothing.
  EXPECT_EQ(output.str().find("web-installer:"), std::string::npos) << output.str();

  // The copy ends on its own; its logs are then the user's.
  quor::testing_support::Eventually([&] { return !fs::exists(proc); });
  ASSERT_FALSE(fs::exists(proc)) << "the copy did not end";
  std::string logs;
  int files = 0;
  for (const fs::directory_entry& entry : fs::directory_iterator(user / ".tmp")) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("elevated-" + std::to_string(copy) + "_", 0) != 0) continue;
    struct stat st {};
    ASSERT_EQ(::lstat(entry.path().c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode)) << name;
    EXPECT_EQ(st.st_uid, kUser) << name;
    EXPECT_EQ(st.st_mode & 07777, 0600u) << name;
    logs += ReadAll(entry.path());
    ++files;
  }
  EXPECT_GE(files, 2) << "the start-up log and the run's log";
  EXPECT_NE(logs.find("\"proxy_login\": HIDDEN"), std::string::npos) << logs;
  EXPECT_NE(logs.find("\"proxy_password\": HIDDEN"), std::string::npos);
  EXPECT_NE(logs.find("Secrets received: proxy_login, proxy_password, HTTP_PROXY"),
            std::string::npos);
  for (const std::string& secret : {std::string(kProxyLogin), std::string(kProxyPassword),
                                    std::string("proxy-secret-3"), std::string("proxyuser")}) {
    EXPECT_EQ(logs.find(secret), std::string::npos) << secret;
  }
  // The copy sets HTTP_PROXY from the line: its environment log shows it, masked.
  EXPECT_NE(logs.find("HTTP_PROXY=http://***@127.0.0.1:9"), std::string::npos);

  // It worked in a private folder of root's under /var/tmp, which is gone with the copy (its logs
  // were handed over first).
  const std::string marker = "Elevated run for user 65534 works in ";
  const std::size_t at = logs.find(marker);
  ASSERT_NE(at, std::string::npos) << logs;
  const std::string folder = logs.substr(at + marker.size(), logs.find(';', at) - at - marker.size());
  EXPECT_EQ(folder.rfind("/var/tmp/kavro-elevated-", 0), 0u) << folder;
  EXPECT_NE(logs.find("\"log_path\": " + folder), std::string::npos);
  EXPECT_FALSE(fs::exists(folder)) << "the private folder outlived the copy";

  std::error_code ignored;
  fs::remove_all(folder, ignored);
  fs::remove_all(root, ignored);
}

// A copy whose command line cannot be parsed tells the launching instance its exit code and the
// parser's line, also when the line writes the copy's own switch with a value; Up passes them on.
TEST(ElevatedRunTest, ACopyWhoseCommandLineCannotBeParsedSaysSoToTheLaunchingInstance) {
  ASSERT_EQ(::geteuid(), 0u) << "the elevated copy runs as root, and the tests run as root";
  struct Case {
    const char* name;
    std::string edit;  // shell run on the copy's arguments before it starts
    std::string reason;
  };
  const Case cases[] = {
      {"one option more", "set -- \"$@\" --page=abc",
       "the argument ('abc') for option '--page' is invalid"},
      {"the switch with a value",
       "for a in \"$@\"; do shift; if [ \"$a\" = --force_use_uac_privilege ]; then set -- \"$@\" "
       "--force_use_uac_privilege=1; else set -- \"$@\" \"$a\"; fi; done",
       "option '--force_use_uac_privilege' does not take any arguments"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    char pattern[] = "/tmp/quor-elevated-bad-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const fs::path root = pattern;
    const fs::path tools = root / "tools";
    fs::create_directories(tools);
    fs::create_directories(root / "home");
    fs::create_directories(root / "user");
    // pkexec: runs its command with arguments the copy's parser refuses; the copy's start-up log
    // goes to the test's folder.
    WriteAll(tools / "pkexec",
             "#!/bin/sh\nIFS= read -r line\n" + c.edit + "\nprintf '%s\\n' \"$line\" | HOME='" +
                 (root / "home").string() + "' PKEXEC_UID=65534 \"$@\"\nexit 0\n",
             fs::perms::owner_all);
    const std::string output =
        RunLauncher(tools, {Wide("QUOR_TEST_LOG_PATH=" + (root / "user").string())});
    EXPECT_NE(output.find("FAILED:2:the elevated copy ended with exit code 2: Unable to parse "
                          "options: " +
                          c.reason + "\n"),
              std::string::npos)
        << output;
    // The failure is the answer: Up gave no result.
    EXPECT_EQ(output.find("RESULT:"), std::string::npos);
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }
}

// A copy that cannot hand its logs back (the user's folder is not the user's) keeps them in its
// private folder, root's own, which the launching instance names in its log when the copy starts
// and, once the copy has ended, in its log and its line on standard error.
TEST(ElevatedRunTest, LogsThatCannotBeHandedBackStayInTheCopysFolderWhichTheLauncherNames) {
  ASSERT_EQ(::geteuid(), 0u) << "the elevated copy runs as root, and the tests run as root";
  char pattern[] = "/tmp/quor-elevated-kept-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const fs::path root = pattern;
  const fs::path tools = root / "tools";
  fs::create_directories(tools);
  // The user's log base and work folder belong to root: nothing may be handed over there.
  const fs::path user = root / "user";
  fs::create_directories(user / ".tmp");
  const fs::path launcherLogs = root / "launcher";
  fs::create_directories(launcherLogs);
  WriteAll(tools / "pkexec",
           "#!/bin/sh\nIFS= read -r line\nprintf '%s\\n' \"$line\" | PKEXEC_UID=65534 \"$@\"\n"
           "exit 0\n",
           fs::perms::owner_all);
  const std::string installer = fs::canonical(QUOR_WEB_INSTALLER).string();
  // Nothing listens there: the copy's run fails at once, after it has started.
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
  const std::string domain = "127.0.0.1:" + std::to_string(ntohs(address.sin_port));
  const std::string output =
      RunLauncher(tools, {Wide("QUOR_TEST_UPDATE_DOMAIN=" + domain),
                          Wide("QUOR_TEST_LAUNCHER_LOGS=" + launcherLogs.string()),
                          Wide("QUOR_TEST_LOG_PATH=" + user.string())});
  EXPECT_NE(output.find("RESULT:0\n"), std::string::npos) << output;

  // The launching instance's log names the copy's folder.
  std::string launcherLog;
  std::string eventsLog;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(launcherLogs)) {
    if (!entry.is_regular_file()) continue;
    launcherLog += ReadAll(entry.path());
    if (entry.path().string().ends_with("-events.log")) eventsLog = entry.path().string();
  }
  const std::string marker = "The elevated copy works in ";
  const std::size_t at = launcherLog.find(marker);
  ASSERT_NE(at, std::string::npos) << launcherLog;
  const std::string folder =
      launcherLog.substr(at + marker.size(), launcherLog.find(';', at) - at - marker.size());
  EXPECT_EQ(folder.rfind("/var/tmp/kavro-elevated-", 0), 0u) << folder;

  // The launching instance ended once the copy had said its last (RunLauncher waited for it);
  // the copy ends, and its folder with its logs stays.
  quor::testing_support::Eventually([&] { return FindCopy(installer, user.string()) == 0; });
  ASSERT_EQ(FindCopy(installer, user.string()), 0) << "the copy did not end";
  EXPECT_NE(quor::testing::FilesEndingIn(folder, "-events.log").find("Error type: 21"),
            std::string::npos);
  // Its log and its line name the folder, and why the logs are there.
  const std::string why = (user / ".tmp").string() + " is not the user's folder";
  EXPECT_NE(launcherLog.find("The elevated run's logs stayed in " + folder + ": " + why),
            std::string::npos)
      << launcherLog;
  ASSERT_FALSE(eventsLog.empty()) << launcherLog;
  EXPECT_NE(output.find("web-installer: the logs could not be handed back: " + why +
                        "; the elevated run's logs stayed in " + folder +
                        " (error type 1); log: " + eventsLog + "\n"),
            std::string::npos)
      << output;
  struct stat st {};
  ASSERT_EQ(::lstat(folder.c_str(), &st), 0) << folder;
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_uid, 0u);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  const std::string logs = quor::testing::FilesEndingIn(folder, ".log");
  EXPECT_NE(logs.find("Elevated run for user 65534 works in " + folder), std::string::npos);
  EXPECT_NE(logs.find("Error type: 21"), std::string::npos);
  EXPECT_TRUE(fs::is_empty(user / ".tmp")) << "nothing was handed to a folder not the user's";
  ::close(listener);
  std::error_code ignored;
  fs::remove_all(folder, ignored);
  fs::remove_all(root, ignored);
}

}  // namespace
