// The built web-installer's two logs under attack, as a real process: a link planted at the
// start-up log, the run log, a day folder or the work folder, a work folder of another user, a
// log that cannot be written, nothing beside the executable, and a umask of 000. Every run has
// its own HOME and log folder and uses --multi_start.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/log/tests/log_test_support.h"
#include "installer/app/tests/closed_port.h"

// Starts the built installer in a child process and judges it by its exit code, its captured
// standard error and the files it leaves. Each test gets a fresh temporary root from the fixture,
// arranges an obstacle under the log folder, then starts the process through Run, often by way of
// RunSilently. The path helpers must name the same places the installer picks, since obstacles are
// put there beforehand and logs are looked up there afterwards. Most expected codes are 2, because
// the update server refuses connections; a refused log must leave that code unchanged.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using quor::log::testing::Count;
using quor::log::testing::ReadFile;
using quor::log::testing::UtcDate;

// The refusal message expected further down spells this number out as text, so the two must change
// together.
constexpr uid_t kNobody = 65534;

void WriteText(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// Every entry below a folder, links not followed, as relative paths, sorted.
std::vector<std::string> LogEntries(const fs::path& folder) {
  std::vector<std::string> entries;
  std::error_code error;
  // The error_code forms keep a missing folder from throwing: construction sets the error, the
  // loop body never runs and the result is empty.
  for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end;
       it.increment(error)) {
    entries.push_back(fs::relative(it->path(), folder).string());
  }
  // Directory order is unspecified, and callers compare whole lists for equality.
  std::sort(entries.begin(), entries.end());
  return entries;
}

// The text of every file below the folder whose name ends so.
std::string LogsEndingIn(const fs::path& folder, const std::string& suffix) {
  std::string text;
  std::error_code error;
  for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end;
       it.increment(error)) {
    const std::string name = it->path().filename().string();
    // The link test is needed because is_regular_file follows links, so a link to a file would
    // otherwise be read as a log. The size test keeps the subtraction below it from wrapping
    // around for names shorter than the suffix.
    if (!it->is_symlink() && it->is_regular_file() && name.size() >= suffix.size() &&
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
      text += ReadFile(it->path().string());
    }
  }
  return text;
}

struct LogsRunResult {
  // Stays -1 when the fork fails or the run is killed for hanging, and is also -1 when a signal
  // ends the process. No test expects -1, so these cases cannot pass for a normal end.
  int code = -1;
  std::string err;  // what the run wrote to standard error
};

class WebInstallerLogsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/quor-web-installer-logs-XXXXXX";
    // mkdtemp replaces the X characters in place, so the pattern has to be a writable array, and
    // it is the real path only after success.
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
    fs::create_directories(root_ / "home");
    fs::create_directories(Target());
    WriteText(Target() / "keep.txt", "keep\n");
    WriteText(TargetFile(), "keep\n");
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

 public:
  // The path helpers are public because a test takes their addresses as
  // &WebInstallerLogsTest::Name; a class derived from the fixture may not form such a pointer to a
  // protected member.
  fs::path Logs() const { return root_ / "logs"; }
  fs::path Work() const { return Logs() / ".tmp"; }
  fs::path StartupDay() const { return Work() / "logs" / UtcDate(false); }
  fs::path StartupLog() const { return StartupDay() / (UtcDate(true) + "_web-events.log"); }
  fs::path RunDay() const { return Logs() / ".Kavro" / "Kavro Desktop" / "logs" / UtcDate(false); }
  fs::path RunLog() const { return RunDay() / (UtcDate(true) + "_Installer-events.log"); }
  fs::path Target() const { return root_ / "target"; }
  fs::path TargetFile() const { return root_ / "target.log"; }
  // A snapshot to compare before and after a run: the names below the target folder, then the text
  // of the two kept files. Untouched, it is "keep.txt", "keep\n", "keep\n"; a file created through
  // a folder link adds a name, and a write through a file link changes the last text.
  std::vector<std::string> TargetState() const {
    std::vector<std::string> state = LogEntries(Target());
    state.push_back(ReadFile((Target() / "keep.txt").string()));
    state.push_back(ReadFile(TargetFile().string()));
    return state;
  }
  std::string ModeLogs() const { return LogsEndingIn(Logs() / ".Kavro", "_Installer-events.log"); }

 protected:
  // Runs the executable with the arguments, its own HOME, no window system and the umask, if
  // given; standard error is kept, the rest goes nowhere.
  LogsRunResult Run(const std::vector<std::string>& args,
                    const std::string& executable = QUOR_WEB_INSTALLER,
                    std::optional<mode_t> mask = std::nullopt) {
    // Kept outside the log folder, so the capture never shows up among the entries a test lists
    // there.
    const std::string err_path = (root_ / "stderr.txt").string();
    std::vector<std::string> arg_texts{executable};
    arg_texts.insert(arg_texts.end(), args.begin(), args.end());
    std::vector<std::string> env_texts{"HOME=" + (root_ / "home").string()};
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string entry = *e;
      // Compares the whole name up to the equals sign, so HOMEPAGE=x is passed on while HOME=x is
      // dropped in favour of the entry set above.
      const std::string name = entry.substr(0, entry.find('='));
      if (name != "HOME" && name != "DISPLAY" && name != "WAYLAND_DISPLAY") {
        env_texts.push_back(entry);
      }
    }
    // Pointers are taken only once both string vectors are complete, as growth would move the
    // strings and leave the pointers dangling. Everything is built before the fork, so the child
    // has nothing left to allocate.
    std::vector<char*> argv;
    for (std::string& a : arg_texts) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (std::string& e : env_texts) envp.push_back(e.data());
    envp.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
      // Close-on-exec drops the two original descriptors at execve, while the copies made by dup2
      // do not inherit the flag and stay open as the standard streams.
      const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
      // The codes 126 and 127 differ from the 1 and 2 the tests expect, so a child that never
      // became the installer is noticed. _exit skips the exit handlers and buffered output copied
      // from the test process.
      if (err < 0 || null < 0) ::_exit(126);
      ::dup2(null, STDIN_FILENO);
      ::dup2(null, STDOUT_FILENO);
      ::dup2(err, STDERR_FILENO);
      // Tests whether a mask was given, not its value, so a mask of 0 is applied too.
      if (mask) ::umask(*mask);
      ::execve(argv[0], argv.data(), envp.data());
      ::_exit(127);
    }
    LogsRunResult result;
    if (pid < 0) return result;
    int status = 0;
    // A bound on a hang, not a speed check.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    // WNOHANG returns 0 while the child is still running, which leaves room for the deadline check
    // between polls.
    while (::waitpid(pid, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > give_up) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        ADD_FAILURE() << "web-installer did not end";
        return result;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    result.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.err = ReadFile(err_path);
    return result;
  }

  // A whole run, whose update server refuses connections: it ends with 2.
  LogsRunResult RunSilently() {
    return Run({"--silent", "--multi_start", "--log_path=" + Logs().string(), ClosedServer()});
  }
  std::string ClosedServer() const { return server_.UpdateDomainOption({"KavroDesktop"}); }

  fs::path root_;
  quor::testing::ClosedPort server_;
};

TEST_F(WebInstallerLogsTest, ALinkPlantedAtALogIsNeverWrittenThroughAndTheRunSaysWhy) {
  // Holds a member function pointer, so one loop body can ask the fixture for each location.
  // to_file picks a target of the matching kind: a file for a log, a folder for a folder.
  struct Case {
    const char* what;
    fs::path (WebInstallerLogsTest::*link)() const;
    bool to_file;
  };
  const Case cases[] = {
      {"the start-up log", &WebInstallerLogsTest::StartupLog, true},
      {"the run log", &WebInstallerLogsTest::RunLog, true},
      {"the start-up log's day folder", &WebInstallerLogsTest::StartupDay, false},
      {"the run log's day folder", &WebInstallerLogsTest::RunDay, false},
      {"the work folder", &WebInstallerLogsTest::Work, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::error_code ignored;
    // Clears the previous case's link and logs; remove_all deletes a link itself, not what it
    // points to.
    fs::remove_all(Logs(), ignored);
    const fs::path link = (this->*c.link)();
    // Only the last path component becomes a link; everything above it is a real folder, so the
    // refusal must name exactly this path.
    fs::create_directories(link.parent_path());
    const auto before = TargetState();
    fs::create_symlink(c.to_file ? TargetFile() : Target(), link);
    const LogsRunResult run = RunSilently();
    EXPECT_EQ(run.code, 2);
    EXPECT_EQ(TargetState(), before);
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(
        Count(run.err, "cannot write the log to " + link.string() + ": it is a symbolic link\n"),
        1u)
        << run.err;
  }
}

// With the work folder refused, the start-up log has no home, so its records have to turn up in
// the run log, ahead of the run's own.
TEST_F(WebInstallerLogsTest, WhatStartUpLoggedBeforeARefusedWorkFolderOpensTheRunLog) {
  fs::create_directories(Logs());
  fs::create_symlink(Target(), Work());
  ASSERT_EQ(RunSilently().code, 2);
  const std::string mode = ModeLogs();
  EXPECT_EQ(Count(mode, "Error type: 21"), 1u) << mode;
  EXPECT_NE(mode.find("Program options: "), std::string::npos) << mode;
  EXPECT_LT(mode.find("Program options: "), mode.find("Version: 26.5100.73"));
}

TEST_F(WebInstallerLogsTest, AWorkFolderOfAnotherUserIsRefused) {
  ASSERT_EQ(::geteuid(), 0u)
      << "needs root to give a folder to another user, and the tests run as root";
  fs::create_directories(Work());
  ASSERT_EQ(::chown(Work().c_str(), kNobody, kNobody), 0);
  const LogsRunResult run = RunSilently();
  EXPECT_EQ(run.code, 2);
  EXPECT_EQ(Count(run.err, "cannot write the log to " + Work().string() +
                               ": it belongs to another user (uid 65534)\n"),
            1u)
      << run.err;
  // The refusal has to come before anything is created inside the foreign folder, even though root
  // could write there.
  EXPECT_FALSE(fs::exists(Work() / "logs"));
  EXPECT_NE(ModeLogs().find("Program options: "), std::string::npos);
}

TEST_F(WebInstallerLogsTest, ALogThatCannotBeWrittenGivesOneLineAndTheRunGoesOn) {
  // A file where the start-up log's folder belongs.
  fs::create_directories(Work());
  WriteText(Work() / "logs", "in the way\n");
  LogsRunResult run = RunSilently();
  EXPECT_EQ(run.code, 2);
  // The refused folder's line, then the one line of the failed run.
  const std::string refused =
      "cannot write the log to " + (Work() / "logs").string() + ": it is not a folder\n";
  // rfind with position 0 is a prefix test. It is fatal on failure because the substr below needs
  // the text to be at least as long as the refused line.
  ASSERT_EQ(run.err.rfind(refused, 0), 0u) << run.err;
  const std::string rest = run.err.substr(refused.size());
  EXPECT_EQ(rest.rfind("web-installer: File download at address https://" + server_.Address() +
                           "/rules/kavro-desktop.json failed: could not establish connection "
                           "(error type 21); log: ",
                       0),
            0u)
      << rest;
  EXPECT_EQ(std::count(rest.begin(), rest.end(), '\n'), 1) << rest;
  EXPECT_NE(ModeLogs().find("Pipeline InstallerPipeline"), std::string::npos);

  // No log at all: the log folder lies below a file.
  WriteText(root_ / "a-file", "");
  // Both log locations now have a plain file as an ancestor, so neither folder can be created and
  // each is reported once, while the exit code still comes from the failed download.
  const fs::path below = root_ / "a-file" / "logs";
  run = Run({"--silent", "--multi_start", "--log_path=" + below.string(), ClosedServer()});
  EXPECT_EQ(run.code, 2);
  EXPECT_EQ(Count(run.err,
                  "cannot write the log to " + (below / ".tmp").string() + ": not a directory\n"),
            1u)
      << run.err;
  EXPECT_EQ(Count(run.err, "cannot write the log to " + (below / ".Kavro/Kavro Desktop").string() +
                               ": not a directory\n"),
            1u)
      << run.err;
}

TEST_F(WebInstallerLogsTest, NothingIsCreatedBesideTheExecutable) {
  const fs::path bin = root_ / "bin";
  fs::create_directories(bin);
  // A private copy gives a folder whose full content is known, so any extra entry after a run was
  // put there by the installer.
  const fs::path copy = bin / "web-installer";
  fs::copy_file(QUOR_WEB_INSTALLER, copy);
  fs::permissions(copy, fs::perms::owner_all);
  WriteText(root_ / "a-file", "");
  const std::vector<std::vector<std::string>> runs = {
      {"--silent", "--multi_start", "--log_path=" + Logs().string(), ClosedServer()},
      // Records of a bad command line come before any log is set up.
      {"--silent", "--multi_start", "--no-such-option", "--log_path=" + Logs().string(),
       ClosedServer()},
      // No log can be set up at all.
      {"--silent", "--multi_start", "--log_path=" + (root_ / "a-file" / "logs").string(),
       ClosedServer()},
  };
  for (const auto& args : runs) {
    // The third argument differs in all three runs, so it identifies the failing one.
    SCOPED_TRACE(args[2]);
    const LogsRunResult run = Run(args, copy.string());
    // Either code will do, as the files are what matters here, but -1 or 127 fails: a copy that
    // never ran would also leave the folder unchanged.
    EXPECT_TRUE(run.code == 2 || run.code == 1) << run.code;
    EXPECT_EQ(LogEntries(bin), std::vector<std::string>{"web-installer"});
  }
  EXPECT_TRUE(fs::is_empty(root_ / "home"));
}

TEST_F(WebInstallerLogsTest, UnderUmask000NoLogFileOrFolderIsOpenToOthers) {
  const LogsRunResult run =
      Run({"--silent", "--multi_start", "--log_path=" + Logs().string(), ClosedServer()},
          QUOR_WEB_INSTALLER, 0);
  ASSERT_EQ(run.code, 2) << run.err;
  // Without both logs in place, the permission check below could pass on an empty folder.
  ASSERT_TRUE(fs::exists(StartupLog()));
  ASSERT_TRUE(fs::exists(RunLog()));
  std::vector<std::string> open_to_others;
  for (const std::string& entry : LogEntries(Logs())) {
    struct stat st {};
    ASSERT_EQ(::lstat((Logs() / entry).c_str(), &st), 0);
    // Looks at the write bits of group and others only: mode 0644 or 0755 passes, 0666 or 0775 is
    // listed.
    if (st.st_mode & (S_IWGRP | S_IWOTH)) open_to_others.push_back(entry);
  }
  EXPECT_EQ(open_to_others, std::vector<std::string>{});
}

}  // namespace
