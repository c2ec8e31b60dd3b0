// Process and host information, checked against the system's own tools and files: getent for the
// host's canonical name, env for the environment, /proc for the resident memory.
#include "core/runtime/process_info.h"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "core/runtime/detail/statm.h"
#include "core/runtime/tests/child_test_support.h"
#include "core/text/encoding.h"
#include "core/text/error_log.h"
#include "core/text/exception.h"

extern char** environ;

namespace {

// Runs `argv` with this process's environment and returns its standard output.
std::string RunAndRead(const std::vector<const char*>& args, int* exit_code = nullptr) {
  int fds[2];
  EXPECT_EQ(pipe(fds), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  std::vector<char*> argv;
  for (const char* a : args) argv.push_back(const_cast<char*>(a));
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  std::string out;
  char buffer[4096];
  ssize_t n;
  while (rc == 0 && (n = read(fds[0], buffer, sizeof buffer)) > 0) out.append(buffer, n);
  close(fds[0]);
  EXPECT_EQ(rc, 0);
  int status = 0;
  if (rc == 0) waitpid(pid, &status, 0);
  if (exit_code) *exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return out;
}

class EnvGuard {
 public:
  explicit EnvGuard(const char* name) : name_(name) {
    const char* old = getenv(name);
    if (old) old_ = old;
    had_ = old != nullptr;
  }
  ~EnvGuard() {
    if (had_) {
      setenv(name_, old_.c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::string old_;
  bool had_ = false;
};

TEST(GetEnvTest, ValuesDecodeAsUtf8WithReplacement) {
  struct Case {
    const char* value;  // nullptr: unset
    std::wstring expected;
  };
  const Case cases[] = {
      {nullptr, L""},
      {"", L""},
      {"plain", L"plain"},
      {"\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82", L"Привет"},
      {"a\xFF"
       "b",
       L"a\uFFFDb"},                        // a stray byte
      {"\xD0", L"\uFFFD"},                  // a cut sequence
      {"\xF0\x9F\x98\x80", L"\U0001F600"},  // outside the BMP: one wide character
  };
  EnvGuard guard("QUOR_TEST_VARIABLE");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "(unset)");
    if (c.value) {
      setenv("QUOR_TEST_VARIABLE", c.value, 1);
    } else {
      unsetenv("QUOR_TEST_VARIABLE");
    }
    EXPECT_EQ(quor::GetEnv(L"QUOR_TEST_VARIABLE"), c.expected);
  }
}

TEST(GetEnvTest, WideNamesAreEncodedAsUtf8) {
  EnvGuard guard("QUOR_ПЕРЕМЕННАЯ");
  setenv("QUOR_ПЕРЕМЕННАЯ", "1", 1);
  EXPECT_EQ(quor::GetEnv(L"QUOR_ПЕРЕМЕННАЯ"), L"1");
}

TEST(GetEnvTest, K8sHostReadsItsVariable) {
  EnvGuard guard("QUOR_K8S_HOST");
  unsetenv("QUOR_K8S_HOST");
  EXPECT_EQ(quor::GetK8sHost(), L"");
  setenv("QUOR_K8S_HOST", "Pod-7", 1);
  EXPECT_EQ(quor::GetK8sHost(), L"Pod-7");
}

// Each entry gives back the bytes env(1) prints, in its order, a value that is not UTF-8
// included: a child started with these entries gets the environment this process has.
TEST(GetEnvironmentTest, MatchesEnvOutputInOrderByteForByte) {
  EnvGuard odd("QUOR_TEST_ODD");
  setenv("QUOR_TEST_ODD", "x\xFEy\xC3", 1);
  const std::vector<std::wstring> entries = quor::GetEnvironment();
  const std::string out = RunAndRead({"env", "-0"});
  std::vector<std::string> expected;
  for (std::size_t start = 0; start < out.size();) {
    const std::size_t end = out.find('\0', start);
    expected.push_back(out.substr(start, end - start));
    start = end + 1;
  }
  std::vector<std::string> got;
  for (const std::wstring& entry : entries) got.push_back(quor::WideToPathBytes(entry));
  EXPECT_EQ(got, expected);
  EXPECT_NE(std::find(entries.begin(), entries.end(), L"QUOR_TEST_ODD=x\xDCFEy\xDCC3"),
            entries.end());
}

TEST(IdsTest, PidAndTidAreTheKernels) {
  EXPECT_EQ(quor::GetPid(), getpid());
  EXPECT_EQ(quor::GetTid(), getpid());  // the main thread's id is the process id
  int other_tid = 0;
  long kernel_tid = 0;
  std::thread([&] {
    other_tid = quor::GetTid();
    kernel_tid = syscall(SYS_gettid);
  }).join();
  EXPECT_EQ(other_tid, kernel_tid);
  EXPECT_NE(other_tid, getpid());
}

struct Seen {
  int type;
  std::wstring text;
};
std::vector<Seen>& Records() {
  static std::vector<Seen> records;
  return records;
}
void Capture(int, int type, quor::StringView text) { Records().push_back({type, text.str()}); }

// Runs f on a fresh thread, whose host-name cache is empty.
template <class F>
void OnFreshThread(F f) {
  std::thread(f).join();
}

TEST(GetHostNameTest, QuorHostIsLowerCasedWithoutResolution) {
  EnvGuard guard("QUOR_HOST");
  setenv("QUOR_HOST", "Build-Agent.EXAMPLE.local", 1);
  Records().clear();
  const quor::ErrorLogWriter previous = quor::SetErrorLogWriter(&Capture);
  OnFreshThread([] {
    EXPECT_EQ(quor::GetHostName(), L"build-agent.example.local");
    // Cached for the thread: a changed variable is not seen again.
    setenv("QUOR_HOST", "Other", 1);
    EXPECT_EQ(quor::GetHostName(), L"build-agent.example.local");
  });
  OnFreshThread([] { EXPECT_EQ(quor::GetHostName(), L"other"); });
  quor::SetErrorLogWriter(previous);
  EXPECT_TRUE(Records().empty());
}

TEST(GetHostNameTest, CanonicalNameMatchesGetent) {
  EnvGuard guard("QUOR_HOST");
  unsetenv("QUOR_HOST");
  char host[256] = {};
  ASSERT_EQ(gethostname(host, 255), 0);
  int rc = 0;
  const std::string out = RunAndRead({"getent", "ahosts", host}, &rc);
  std::string expected = host;  // unresolvable: the host's own name and one error record
  if (rc == 0) {
    // The first line is "<address> <type> <canonical name>".
    const std::string first = out.substr(0, out.find('\n'));
    const std::size_t last_space = first.find_last_of(' ');
    if (last_space != std::string::npos && last_space + 1 < first.size()) {
      expected = first.substr(last_space + 1);
    }
  }
  for (char& c : expected) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));

  Records().clear();
  const quor::ErrorLogWriter previous = quor::SetErrorLogWriter(&Capture);
  std::wstring got;
  OnFreshThread([&] { got = quor::GetHostName(); });
  quor::SetErrorLogWriter(previous);
  EXPECT_EQ(got, std::wstring(expected.begin(), expected.end()));
  if (rc == 0) {
    EXPECT_TRUE(Records().empty());
  } else {
    ASSERT_EQ(Records().size(), 1u);
    EXPECT_EQ(Records()[0].type, 2);
    const std::string own = host;
    EXPECT_EQ(Records()[0].text, L"Failed to query network address for hostname " +
                                     std::wstring(own.begin(), own.end()));
  }
}

// The sixth field of the user's line in the user database, as getent reads it.
std::string GetentHome(uid_t uid) {
  int rc = 0;
  const std::string line = RunAndRead({"getent", "passwd", std::to_string(uid).c_str()}, &rc);
  EXPECT_EQ(rc, 0) << "getent knows no user " << uid;
  std::size_t at = 0;
  for (int field = 0; field < 5 && at != std::string::npos; ++field) at = line.find(':', at) + 1;
  return line.substr(at, line.find(':', at) - at);
}

TEST(AccountHomeFolderTest, IsTheUserDatabasesWhateverHomeSays) {
  EnvGuard guard("HOME");
  setenv("HOME", "/somewhere/else", 1);
  EXPECT_EQ(quor::GetAccountHomeFolder(), GetentHome(geteuid()));
  EXPECT_FALSE(quor::GetAccountHomeFolder().empty());
  // Another user gets that user's folder ("/nonexistent" for nobody on Debian).
  quor::testing_support::InUnprivilegedChild(
      [] { EXPECT_EQ(quor::GetAccountHomeFolder(), GetentHome(geteuid())); });
}

TEST(AccountHomeFolderTest, AnAccountIsItsLineInTheUserDatabase) {
  for (const uid_t uid : {uid_t{0}, uid_t{65534}, geteuid()}) {
    int rc = 0;
    std::string line = RunAndRead({"getent", "passwd", std::to_string(uid).c_str()}, &rc);
    if (!line.empty() && line.back() == '\n') line.pop_back();
    std::vector<std::string> fields;  // name:password:uid:gid:comment:home:shell
    std::size_t start = 0;
    for (std::size_t colon; (colon = line.find(':', start)) != std::string::npos;
         start = colon + 1) {
      fields.push_back(line.substr(start, colon - start));
    }
    fields.push_back(line.substr(start));
    ASSERT_EQ(fields.size(), 7u) << line;
    const std::optional<quor::AccountEntry> account = quor::LookUpAccount(uid);
    ASSERT_TRUE(account) << uid;
    EXPECT_EQ(account->name, fields[0]);
    EXPECT_EQ(std::to_string(account->uid), fields[2]);
    EXPECT_EQ(account->home, fields[5]);
    EXPECT_EQ(account->shell, fields[6]);
  }
  EXPECT_EQ(quor::LookUpAccount(4000000000u), std::nullopt);  // no such user
}

TEST(StatmTest, FieldParsing) {
  struct Case {
    const char* text;
    int field;
    std::int64_t expected;
  };
  const Case cases[] = {
      {"1000 640 300 1 0 200 0\n", 1, 640 * 4096},
      {"1000 640 300 1 0 200 0\n", 0, 1000 * 4096},
      {"1000 640 300 1 0 200 0\n", 6, 0},  // the last field ends at the line feed, not a space
      {"1000 640", 1, 0},                  // cut: no space after the field
      {"1000", 1, 0},                      // missing
      {"", 0, 0},
      {"1000  300 ", 1, 0},             // an empty field
      {"1000 12x4 300", 1, 12 * 4096},  // the leading digits only
      {"1000 18446744073 1", 1, 18446744073LL * 4096},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << '"' << c.text << "\" field " << c.field);
    EXPECT_EQ(quor::detail::StatmFieldBytes(c.text, c.field, 4096), c.expected);
  }
}

std::int64_t ResidentFromProc() {
  std::ifstream statm("/proc/self/statm");
  std::int64_t size = 0, resident = 0;
  statm >> size >> resident;
  return resident * sysconf(_SC_PAGESIZE);
}

TEST(ResidentMemoryTest, AgreesWithProcAndFollowsAForkedChild) {
  const std::int64_t before = ResidentFromProc();
  const std::int64_t got = quor::GetResidentMemory();
  const std::int64_t after = ResidentFromProc();
  EXPECT_GT(got, 0);
  const std::int64_t slack = 4 << 20;
  EXPECT_GE(got, std::min(before, after) - slack);
  EXPECT_LE(got, std::max(before, after) + slack);

  // The child must read its own figures, not the parent's through an inherited descriptor.
  const pid_t pid = fork();
  if (pid == 0) {
    const std::int64_t start = quor::GetResidentMemory();
    const std::size_t size = 32 << 20;
    char* block = static_cast<char*>(std::malloc(size));
    if (block == nullptr) _exit(2);
    std::memset(block, 1, size);
    asm volatile("" : : "r"(block) : "memory");  // keep the writes: the block must be resident
    const std::int64_t grown = quor::GetResidentMemory();
    _exit(grown - start >= static_cast<std::int64_t>(size) - (4 << 20) ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
