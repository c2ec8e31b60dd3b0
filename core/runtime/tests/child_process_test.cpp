// Child processes with real programs: exit codes, failures to start, pipes, descriptors,
// environment, working directory, process groups and many children at once.
#include "core/runtime/child_process.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <istream>
#include <iterator>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "core/text/encoding.h"
#include "core/text/exception.h"
#include "core/text/tests/support/eventually.h"
#include "core/text/tests/support/temp_dir.h"

namespace quor {
namespace {

using namespace std::chrono_literals;
using Options = ProcessStartOptions;

using testing_support::Eventually;

// Children of this process that have ended but were not reaped.
int CountZombieChildren() {
  int zombies = 0;
  // Walks the numeric entries of /proc and counts those whose stat line shows state Z and this
  // process as parent. It sees the children of the whole test process, so a zombie left by an
  // earlier test would count too.
  DIR* proc = opendir("/proc");
  // A count of -1 never equals the 0 the tests wait for, so an unreadable /proc fails them instead
  // of passing as "no zombies".
  if (proc == nullptr) return -1;
  while (dirent* entry = readdir(proc)) {
    if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
    std::ifstream stat(std::string("/proc/") + entry->d_name + "/stat");
    std::string line;
    // A process can go between the directory read and the open of its stat file; it is then passed
    // over, not taken as an error.
    if (!std::getline(stat, line)) continue;
    // The program's name stands in parentheses and may itself hold spaces and parentheses, so the
    // fields are counted from the last one: in "12 (a) b) Z 7", close + 2 points at the Z, and 7
    // is the parent.
    const auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    int ppid = 0;
    if (std::sscanf(line.c_str() + close + 2, "%c %d", &state, &ppid) == 2 && state == 'Z' &&
        ppid == getpid()) {
      ++zombies;
    }
  }
  closedir(proc);
  return zombies;
}

// Reads until the end of the stream. On a blocking pipe that comes once all holders of the write
// end have closed it, so the call can last as long as the child does.
std::string ReadAll(std::istream& in) {
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Starts what must not start and returns the failure's details for the caller to compare. The
// cause belongs in Details() alone: Message() stays the general text and the code stays -1,
// whatever went wrong.
std::wstring StartError(const Options& options) {
  try {
    Process::Start(options);
  } catch (const Exception& e) {
    EXPECT_EQ(e.ErrorCode(), -1);
    EXPECT_EQ(e.Message(), L"An internal server error occurred.\nPlease try again later.");
    return e.Details();
  }
  // Reached only if the start succeeded. The empty text returned next also fails the caller's
  // comparison.
  ADD_FAILURE() << "the start did not fail";
  return {};
}

using testing_support::TempDir;

TEST(ChildProcessTest, ExitCodesAndSignals) {
  struct Case {
    const wchar_t* script;
    int code;
    bool signalled;
  };
  // A child ended by a signal reports 1000 plus the signal's number: 9 gives 1009, 15 gives 1015.
  // An ordinary exit code is at most 255, so the two ranges cannot meet.
  const Case cases[] = {
      {L"exit 0", 0, false},       {L"exit 3", 3, false},          {L"exit 255", 255, false},
      {L"kill -9 $$", 1009, true}, {L"kill -TERM $$", 1015, true},
  };
  for (const Case& c : cases) {
    Process process = Process::StartShell(c.script, {}, 0);
    EXPECT_TRUE(process.IsStarted());
    EXPECT_GT(process.Pid(), 0);
    ASSERT_TRUE(process.Wait(boost::posix_time::pos_infin)) << c.script;
    EXPECT_TRUE(process.HasEnded());
    EXPECT_FALSE(process.IsRunning());
    EXPECT_EQ(process.ExitCode(), c.code) << c.script;
    EXPECT_EQ(process.WasSignalled(), c.signalled) << c.script;
    EXPECT_TRUE(process.Wait(0ms));  // ended already: true at once
  }
}

// A parent that ignores SIGPIPE (as the installer does) still starts its children with the default:
// a child's pipeline ends by the signal as it would from a terminal.
TEST(ChildProcessTest, AChildStartsWithTheDefaultSigpipeWhenTheParentIgnoresIt) {
  // An ignored signal stays ignored across exec, unlike a handled one, so the child gets the
  // default only if the start restores it.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  struct sigaction previous {};
  ASSERT_EQ(::sigaction(SIGPIPE, &ignore, &previous), 0);
  // The shell sends the signal to itself. Were it still ignored there, the script would run on to
  // exit 7; with the default action it dies and reports 1000 + 13 = 1013.
  Process process = Process::StartShell(L"kill -PIPE $$; exit 7", {}, 0);
  // The result is kept and asserted only after the old disposition is back: a failed ASSERT
  // returns at once and would leave SIGPIPE ignored for the tests that follow.
  const bool waited = process.Wait(boost::posix_time::pos_infin);
  ::sigaction(SIGPIPE, &previous, nullptr);
  ASSERT_TRUE(waited);
  EXPECT_TRUE(process.WasSignalled());
  EXPECT_EQ(process.ExitCode(), 1000 + SIGPIPE);
}

TEST(ChildProcessTest, ExitCodeOfARunningChildIsAnErrorNotZero) {
  Process process = Process::Start(L"sleep", {L"30"}, 0);
  EXPECT_TRUE(process.IsRunning());
  EXPECT_FALSE(process.HasEnded());
  EXPECT_FALSE(process.WasSignalled());
  // A running child has no code yet, and a 0 here would read as success, so asking too early
  // throws. Callers must have seen the end first, by Wait or HasEnded.
  EXPECT_THROW(process.ExitCode(), Exception);
  kill(process.Pid(), SIGKILL);
  ASSERT_TRUE(process.Wait());
  EXPECT_EQ(process.ExitCode(), 1009);
}

TEST(ChildProcessTest, MissingProgramGivesTheExactTextAndLeavesNoZombie) {
  EXPECT_EQ(StartError(Options(L"/nonexistent/quor-program", {})),
            L"Не удалось запустить дочерний процесс [ /nonexistent/quor-program ]: No such file "
            L"or directory");
  // A bare name is looked up in PATH, but the failure names it as the caller gave it, with the
  // same system text as for a full path.
  EXPECT_EQ(StartError(Options(L"quor-no-such-program-in-path", {})),
            L"Не удалось запустить дочерний процесс [ quor-no-such-program-in-path ]: No such "
            L"file or directory");
  // Polled, since the failed child may be reaped shortly after the error has been reported.
  EXPECT_TRUE(Eventually([] { return CountZombieChildren() == 0; }));
}

TEST(ChildProcessTest, ProgramWithoutExecutePermissionIsRefusedAndNotChanged) {
  TempDir dir;
  const std::filesystem::path script = dir.Write("script.sh", "#!/bin/sh\nexit 0\n");
  EXPECT_EQ(
      StartError(Options(script.wstring(), {})),
      L"Не удалось запустить дочерний процесс [ " + script.wstring() + L" ]: Permission denied");
  struct stat info {};
  ASSERT_EQ(stat(script.c_str(), &info), 0);
  // The mode is still 0644: the start reports the refusal and does not add the execute permission
  // by itself.
  EXPECT_EQ(info.st_mode & 0777, 0644u);
  EXPECT_TRUE(Eventually([] { return CountZombieChildren() == 0; }));
}

TEST(ChildProcessTest, BadWorkingDirectoryGivesItsText) {
  // The program itself exists, so the failure can come only from the folder, and its text must say
  // so instead of blaming the program.
  Options options(L"sh", {L"-c", L"exit 0"});
  options.SetWorkingDirectory(L"/nonexistent/quor-dir").SetFlags(0);
  EXPECT_EQ(StartError(options),
            L"Не удалось сменить рабочую директорию: No such file or directory");
}

TEST(ChildProcessTest, ScriptWithoutInterpreterLineRunsThroughTheShell) {
  TempDir dir;
  // Executable but without "#!", which the kernel refuses to run (ENOEXEC). The code 5 shows that
  // the start then handed the file to a shell.
  const std::filesystem::path script = dir.Write("plain", "exit 5\n", true);
  Process process = Process::Start(script.wstring(), {}, 0);
  ASSERT_TRUE(process.Wait());
  EXPECT_EQ(process.ExitCode(), 5);
}

TEST(ChildProcessTest, ShellIsAlwaysTheSystemShell) {
  // An "sh" planted first in PATH is neither the shell of a command line nor the fallback for a
  // script without an interpreter line.
  TempDir dir;
  const auto marker = std::filesystem::path(dir.Path()) / "planted-sh-ran";
  // If this one ran, it would leave the marker file and exit with 99, so a wrong choice of shell
  // shows in two ways.
  dir.Write("sh", "#!/bin/sh\ntouch '" + marker.string() + "'\nexit 99\n", true);
  dir.Write("plain", "exit 6\n", true);
  struct RestorePath {
    // A copy, taken before PATH is changed, as setenv may invalidate what getenv returned. The
    // destructor puts it back even when an ASSERT leaves the test early.
    std::string old = std::getenv("PATH") ? std::getenv("PATH") : "";
    ~RestorePath() { setenv("PATH", old.c_str(), 1); }
  } restore;
  setenv("PATH", (std::filesystem::path(dir.Path()).string() + ":" + restore.old).c_str(), 1);
  EXPECT_EQ(Options::ShellCommand(L"true").path, L"/bin/sh");
  Process shell = Process::StartShell(L"exit 3", {}, 0);
  ASSERT_TRUE(shell.Wait());
  EXPECT_EQ(shell.ExitCode(), 3);
  // "plain" is found through the changed PATH, so the planted folder is really searched; only the
  // shell that runs the script must not come from it.
  Process plain = Process::Start(L"plain", {}, 0);
  ASSERT_TRUE(plain.Wait());
  EXPECT_EQ(plain.ExitCode(), 6);
  EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST(ChildProcessTest, ArgumentsWorkingDirectoryAndOutput) {
  TempDir dir;
  Process process =
      Process::Start(L"sh", {L"-c", L"pwd; printf '%s|' \"$@\"; echo err >&2", L"sh", L"a b", L"ж"},
                     Options::kPipeStreams, std::filesystem::path(dir.Path()).wstring());
  const std::string out = ReadAll(process.StdOut());
  // Reading one stream after the other is enough here only because the few bytes on standard error
  // fit in the pipe. Larger output needs both read at once.
  const std::string err = ReadAll(process.StdErr());
  ASSERT_TRUE(process.Wait());
  EXPECT_EQ(process.ExitCode(), 0);
  EXPECT_EQ(out, std::filesystem::path(dir.Path()).string() + "\na b|\xD0\xB6|");
  EXPECT_EQ(err, "err\n");
  // Reading past the end is no exception.
  std::string line;
  EXPECT_NO_THROW(EXPECT_FALSE(std::getline(process.StdOut(), line)));
  EXPECT_TRUE(process.StdOut().eof());
}

// Paths are bytes: what is not UTF-8 in them reaches the child as it was, in its arguments and
// its environment alike; text UTF-8 carries is written as UTF-8.
TEST(ChildProcessTest, APathsBytesReachTheChildUnchanged) {
  const std::vector<std::string> cases = {
      "/srv/logs-\xFF\xFE",  // no UTF-8 at all
      "/opt/caf\xE9",        // Latin-1
      "/opt/\xC3\xA9t\xC3",  // UTF-8, then a cut sequence
      "/x/\xED\xB3\xBF",     // the UTF-8 form of a lone surrogate
      "/\xD0\xB6 \x80 end",  // UTF-8 and a stray continuation byte
  };
  for (const std::string& bytes : cases) {
    // The wide form must carry the odd bytes without loss, since Start takes wide text and has to
    // turn it back into the same bytes.
    const std::wstring wide = PathBytesToWide(BinaryStringView(bytes));
    Process process =
        Process::Start(L"/bin/sh", {L"-c", L"printf '%s|%s' \"$1\" \"$QUOR_PATH\"", L"sh", wide},
                       {L"QUOR_PATH=" + wide}, Options::kPipeStreams);
    EXPECT_EQ(ReadAll(process.StdOut()), bytes + "|" + bytes);
    ASSERT_TRUE(process.Wait());
  }
}

// The program and its working folder are paths too: found and entered by their own bytes.
TEST(ChildProcessTest, AProgramAndAWorkingFolderThatAreNotUtf8AreTheirBytes) {
  TempDir dir;
  const std::string folder = dir.Path() + "/caf\xE9 \xFF";
  const std::string program = folder + "/run\xFE";
  ASSERT_TRUE(std::filesystem::create_directory(folder));
  {
    // The inner block closes the script before it is started: Linux refuses to execute a file that
    // is still open for writing (ETXTBSY), and unflushed text would be missing from it.
    std::ofstream script(program);
    script << "#!/bin/sh\nprintf '%s|%s' \"$0\" \"$(pwd)\"\n";
  }
  ASSERT_EQ(::chmod(program.c_str(), 0755), 0);
  Process process =
      Process::Start(PathBytesToWide(BinaryStringView(program)), {}, Options::kPipeStreams,
                     PathBytesToWide(BinaryStringView(folder)));
  // For a "#!" script the kernel hands the interpreter the path it was started by, so $0 shows the
  // program's bytes and pwd those of the folder.
  EXPECT_EQ(ReadAll(process.StdOut()), program + "|" + folder);
  ASSERT_TRUE(process.Wait());
  // A program that is not there is named in the failure as text, U+FFFD for each odd byte.
  try {
    Process::Start(PathBytesToWide(BinaryStringView(folder + "/gone\xFE")), {}, 0);
    ADD_FAILURE() << "a missing program started";
  } catch (const Exception& e) {
    EXPECT_NE(e.Details().find(L"/gone\uFFFD"), std::wstring::npos) << ToUtf8(e.Details());
  }
}

TEST(ChildProcessTest, EnvironmentListReplacesTheWholeEnvironment) {
  setenv("QUOR_CHILD_TEST_PARENT", "from-parent", 1);
  {
    // A list with even one entry is the child's whole environment: the parent's variable is gone,
    // which gives "[1][]".
    Process process = Process::StartShell(L"echo \"[$QUOR_X][$QUOR_CHILD_TEST_PARENT]\"",
                                          {L"QUOR_X=1"}, Options::kPipeStreams);
    EXPECT_EQ(ReadAll(process.StdOut()), "[1][]\n");
    ASSERT_TRUE(process.Wait());
  }
  {
    // An empty list does not mean an empty environment: the child inherits the parent's, which
    // gives "[][from-parent]".
    Process process = Process::StartShell(L"echo \"[$QUOR_X][$QUOR_CHILD_TEST_PARENT]\"", {},
                                          Options::kPipeStreams);
    EXPECT_EQ(ReadAll(process.StdOut()), "[][from-parent]\n");
    ASSERT_TRUE(process.Wait());
  }
  unsetenv("QUOR_CHILD_TEST_PARENT");
}

TEST(ChildProcessTest, CatDoesNotHangAndAnInputPipeIsClosedWhenAsked) {
  {
    // Output pipes only: the child's input is /dev/null, so cat ends at once.
    Process process = Process::Start(L"cat", {}, Options::kPipeStreams);
    EXPECT_EQ(ReadAll(process.StdOut()), "");
    // The minute is only there to end a hang; cat is expected to finish at once.
    ASSERT_TRUE(process.Wait(boost::posix_time::seconds(60)));
    EXPECT_EQ(process.ExitCode(), 0);
  }
  {
    Process process = Process::Start(L"cat", {}, Options::kPipeStreams | Options::kPipeStdIn);
    process.StdIn() << "hello\nworld\n";
    // cat ends only at the end of its input. Were the pipe left open, the read of its output below
    // would wait for ever.
    process.CloseStdIn();
    EXPECT_EQ(ReadAll(process.StdOut()), "hello\nworld\n");
    ASSERT_TRUE(process.Wait(boost::posix_time::seconds(60)));
    EXPECT_EQ(process.ExitCode(), 0);
  }
}

// A reader that stops early closes its ends: the streams end at once, and a writer that still
// holds the other ends is told so (EPIPE) instead of filling the pipe for nobody.
TEST(ChildProcessTest, ClosedOutputsEndTheStreamsAndTheWriterGetsBrokenPipe) {
  Process process = Process::StartShell(
      L"trap '' PIPE; read go; echo late; out=$?; echo late >&2; exit $((out * 10 + $?))", {},
      Options::kPipeStreams | Options::kPipeStdIn);
  // Closed before "go" is sent: the shell waits in its read until then, so neither echo can slip
  // into a pipe that is still open.
  process.CloseOutputs();
  EXPECT_EQ(process.StdOutDescriptor(), -1);
  EXPECT_EQ(process.StdErrDescriptor(), -1);
  EXPECT_EQ(ReadAll(process.StdOut()), "");
  EXPECT_EQ(ReadAll(process.StdErr()), "");
  process.StdIn() << "go\n";
  process.CloseStdIn();
  ASSERT_TRUE(process.Wait(boost::posix_time::seconds(60)));
  EXPECT_EQ(process.ExitCode(), 11) << "both writes failed";
}

TEST(ChildProcessTest, WritingToAChildThatHasEndedFailsWithoutKillingTheParent) {
  Process process = Process::StartShell(L"exit 0", {}, Options::kPipeStreams | Options::kPipeStdIn);
  // Once the child has ended, nobody holds the read end, so the write fails with EPIPE for certain
  // and not by a race.
  ASSERT_TRUE(process.Wait());
  const std::string block(100000, 'x');
  // The failure may surface at the insertion or only at the flush, depending on buffering, so both
  // stand in the one statement that has to throw.
  EXPECT_THROW(
      {
        process.StdIn() << block;
        process.StdIn().flush();
      },
      std::ios_base::failure);
  EXPECT_TRUE(process.StdIn().bad());
  sigset_t pending;
  sigpending(&pending);
  // A SIGPIPE held back during the write and left pending would strike as soon as it was
  // unblocked, so none may remain.
  EXPECT_EQ(sigismember(&pending, SIGPIPE), 0);
}

TEST(ChildProcessTest, WithoutPipesOutputGoesNowhereAndStreamsAreUnopened) {
  // At end of file read fails, so "exit 1" is skipped, the echo is discarded and the code is 0.
  // Input from anywhere else would let read succeed and give 1.
  Process process = Process::StartShell(L"read x && exit 1; echo lost; exit 0", {}, 0);
  ASSERT_TRUE(process.Wait());
  EXPECT_EQ(process.ExitCode(), 0);  // read saw end of file on /dev/null
  char c;
  EXPECT_FALSE(process.StdOut().get(c));
  EXPECT_FALSE(process.StdErr().get(c));
}

TEST(ChildProcessTest, InheritedStandardOutput) {
  // Text still in the buffer would otherwise be written to the file that is about to take the
  // place of standard output.
  std::fflush(stdout);
  TempDir dir;
  const auto file = std::filesystem::path(dir.Path()) / "out";
  const int saved = dup(STDOUT_FILENO);
  const int target = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(target, 0);
  dup2(target, STDOUT_FILENO);
  close(target);
  // Kept outside the block so that standard output is restored before the ASSERT can return from
  // the test.
  bool waited = false;
  {
    Process process =
        Process::StartShell(L"echo to-parent; echo hidden >&2", {}, Options::kInheritStdOut);
    waited = process.Wait();
  }
  dup2(saved, STDOUT_FILENO);
  close(saved);
  ASSERT_TRUE(waited);
  std::ifstream in(file);
  // Only standard output was asked for, so "hidden", written to standard error, must not appear.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "to-parent\n");
}

TEST(ChildProcessTest, TimedWaitOnALongChildTimesOutAndLeavesItRunning) {
  Process process = Process::Start(L"sleep", {L"600"}, 0);
  EXPECT_FALSE(process.Wait(boost::posix_time::milliseconds(200)));
  EXPECT_TRUE(process.IsRunning());
  // A long timed wait lasts until the child ends, not before (the killer dawdles first).
  std::atomic<bool> killed{false};
  std::thread killer([&] {
    std::this_thread::sleep_for(300ms);
    // Set before the kill: a Wait that returns because the child died must find it true, while one
    // that returned too early would find it false.
    killed = true;
    kill(process.Pid(), SIGKILL);
  });
  ASSERT_TRUE(process.Wait(boost::posix_time::minutes(10)));
  EXPECT_TRUE(killed.load());
  killer.join();
  EXPECT_EQ(process.ExitCode(), 1009);
}

TEST(ChildProcessTest, MegabyteOfOutputWhileTheParentReadsDoesNotDeadlock) {
  Process process = Process::StartShell(L"head -c 1048576 /dev/zero; head -c 1048576 /dev/zero >&2",
                                        {}, Options::kPipeStreams);
  std::size_t err_size = 0;
  // Standard error needs its own reader. The shell keeps standard output open until its last
  // command is done, so reading that stream to its end first would leave the second head blocked
  // on a full pipe, and neither side would move.
  std::thread err_reader([&] { err_size = ReadAll(process.StdErr()).size(); });
  const std::size_t out_size = ReadAll(process.StdOut()).size();
  // The join also makes err_size safe to read here, as the other thread writes it without a lock.
  err_reader.join();
  ASSERT_TRUE(process.Wait());
  EXPECT_EQ(out_size, 1048576u);
  EXPECT_EQ(err_size, 1048576u);
  EXPECT_EQ(process.ExitCode(), 0);
}

TEST(ChildProcessTest, HighDescriptorOfTheParentIsNotVisibleInTheChild) {
  rlimit limit{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
  const rlimit saved = limit;
  // A descriptor's number must be below the soft limit, so 15000 needs a limit of at least 15001.
  // The soft limit is raised to the hard one if that is enough.
  if (limit.rlim_cur <= 15000) {
    if (limit.rlim_max <= 15000) GTEST_SKIP() << "descriptor limit below 15001";
    limit.rlim_cur = limit.rlim_max;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0);
  }
  const int null = open("/dev/null", O_RDONLY);  // inheritable: no close-on-exec
  // dup2 leaves the copy without close-on-exec as well, so both numbers would pass into the child
  // unless the start closes them, however high they are.
  ASSERT_EQ(dup2(null, 15000), 15000);
  Process process = Process::StartShell(
      L"for fd in 15000 " + std::to_wstring(null) +
          L"; do test -e /proc/self/fd/$fd && echo visible $fd; done; echo done",
      {}, Options::kPipeStreams);
  // "done" shows that the loop ran to its end; an empty output could also mean that the shell
  // never started.
  EXPECT_EQ(ReadAll(process.StdOut()), "done\n");
  ASSERT_TRUE(process.Wait());
  close(15000);
  close(null);
  setrlimit(RLIMIT_NOFILE, &saved);
}

TEST(ChildProcessTest, NewProcessGroup) {
  Process own = Process::Start(L"sleep", {L"30"}, 0, L"", true);
  Process shared = Process::Start(L"sleep", {L"30"}, 0, L"", false);
  // Polled so that the check does not rest on the child having its group by the time Start
  // returns.
  EXPECT_TRUE(Eventually([&] { return getpgid(own.Pid()) == own.Pid(); }));
  EXPECT_EQ(getpgid(shared.Pid()), getpgrp());
  kill(own.Pid(), SIGKILL);
  kill(shared.Pid(), SIGKILL);
  EXPECT_TRUE(own.Wait());
  EXPECT_TRUE(shared.Wait());
}

// A session of its own also makes the child the leader of its own group, whatever the group
// option says.
TEST(ChildProcessTest, NewSession) {
  // Both settings matter: setsid fails for a process that already leads a group, so asking for a
  // group as well must not get in the way of the session.
  for (const bool group : {false, true}) {
    SCOPED_TRACE(group);
    Process child = Process::Start(ProcessStartOptions(L"sleep", {L"30"})
                                       .SetFlags(0)
                                       .SetNewProcessGroup(group)
                                       .SetNewSession(true));
    EXPECT_TRUE(Eventually([&] { return getsid(child.Pid()) == child.Pid(); }));
    // Needs no polling: setsid makes the process leader of its session and of its group in one
    // step, and the line above has seen the session.
    EXPECT_EQ(getpgid(child.Pid()), child.Pid());
    kill(child.Pid(), SIGKILL);
    EXPECT_TRUE(child.Wait());
  }
}

TEST(ChildProcessTest, DroppedHandleAndRunStillGetTheChildReaped) {
  // Run hands back no process to wait on, so the test cannot reap this child itself; the count at
  // the end covers it and the dropped handle below.
  EXPECT_TRUE(Process::Run(L"sh", {L"-c", L"exit 0"}));
  // No process, no success: a failed start is reported as Start reports it.
  EXPECT_THROW(Process::Run(L"/nonexistent/quor-program", {}), Exception);
  EXPECT_THROW(Process::Run(L"sh", {L"-c", L"exit 0"}, L"/nonexistent/quor-dir"), Exception);
  { Process dropped = Process::StartShell(L"exit 2", {}, Options::kPipeStreams); }
  EXPECT_TRUE(Eventually([] { return CountZombieChildren() == 0; }));
}

TEST(ChildProcessTest, ManyConcurrentChildrenEachReportTheirOwnStatus) {
  constexpr int kThreads = 8;
  constexpr int kPerThread = 25;
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &wrong] {
      for (int i = 0; i < kPerThread; ++i) {
        // 8 threads of 25 children give 0 to 199, each code used once: thread 3's child 4 exits
        // with 79. A status delivered to the wrong child therefore shows as a wrong code.
        const int code = (t * kPerThread + i) % 200;
        Process process = Process::StartShell(L"exit " + std::to_wstring(code), {}, 0);
        // The order matters: ExitCode throws for a child that has not ended, so it is asked last,
        // once the first two checks have passed.
        if (!process.Wait() || !process.HasEnded() || process.ExitCode() != code) ++wrong;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_TRUE(Eventually([] { return CountZombieChildren() == 0; }));
}

TEST(ChildProcessTest, NonBlockingPipesNeverThrow) {
  // sleep prints nothing for 30 seconds, so the read below is sure to meet an empty pipe that is
  // still open, where a blocking one would wait.
  Process process =
      Process::Start(L"sleep", {L"30"}, Options::kPipeStreams | Options::kNonBlockingPipes);
  char c;
  EXPECT_NO_THROW(process.StdOut().get(c));  // nothing there yet: EAGAIN reads as the end
  EXPECT_TRUE(process.StdOut().fail());
  kill(process.Pid(), SIGKILL);
  EXPECT_TRUE(process.Wait());
}

TEST(ChildProcessTest, PipeDescriptorsCanBePolledWhileTheChildRuns) {
  Process process = Process::StartShell(L"echo first; echo oops >&2; read x; echo second", {},
                                        Options::kPipeStreams | Options::kPipeStdIn);
  ASSERT_GE(process.StdOutDescriptor(), 0);
  ASSERT_GE(process.StdErrDescriptor(), 0);
  EXPECT_NE(process.StdOutDescriptor(), process.StdErrDescriptor());
  // Both streams have something before the child can end: it waits for its input.
  for (const int fd : {process.StdOutDescriptor(), process.StdErrDescriptor()}) {
    pollfd ready{fd, POLLIN, 0};
    // Up to ten seconds for a slow machine; poll returns as soon as the stream has data.
    ASSERT_EQ(poll(&ready, 1, 10000), 1);
  }
  char buffer[64];
  // A direct read passes by the buffer of StdOut(), so nothing may have been read through that
  // stream before. Exactly 6 bytes are there, since "second" is not written until the shell's read
  // returns.
  ASSERT_EQ(read(process.StdOutDescriptor(), buffer, sizeof buffer), 6);
  EXPECT_EQ(std::string(buffer, 6), "first\n");
  EXPECT_TRUE(process.IsRunning());
  // The end of input lets the shell's read return, with a failure that the script ignores, and
  // "second" follows.
  process.CloseStdIn();
  ASSERT_TRUE(process.Wait());
  // What the child wrote stays in the pipe after it has ended, so reading after the wait loses
  // nothing; output this short cannot fill the pipe and block the child.
  EXPECT_EQ(ReadAll(process.StdOut()), "second\n");

  Process quiet = Process::Start(L"true", {}, 0);
  // Without pipes there is no descriptor to poll, and -1 says so, as it does once the outputs have
  // been closed.
  EXPECT_EQ(quiet.StdOutDescriptor(), -1);
  EXPECT_EQ(quiet.StdErrDescriptor(), -1);
  quiet.Wait();
}

}  // namespace
}  // namespace quor
