// The re-launch through pkexec: the elevation options read from and written into option records,
// the elevated copy's environment and command line, the secrets line and its reader, the update
// lock against another user's process, and Up itself run as root and as nobody against a
// stand-in pkexec and a stand-in elevated copy, to the copy's end line.
#include "appcore/deploy/elevation.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "appcore/deploy/elevated_copy.h"
#include "appcore/deploy/tests/deploy_test_support.h"
#include "appcore/framework/tests/framework_test_support.h"
#include "core/runtime/child_process.h"
#include "core/text/encoding.h"
#include "core/text/tests/support/eventually.h"

namespace quor::appcore::elevation {
namespace {

using remotehelper::test_support::ReadFile;
using remotehelper::test_support::SinkCapture;
using remotehelper::test_support::TempFolder;
using remotehelper::test_support::WriteFile;

constexpr uid_t kNobody = 65534;
constexpr wchar_t kStateType[] = L"quor::appcore::elevation::ElevationState";

OptionArgument Record(const std::wstring& name, const std::wstring& value, bool hasValue = true,
                      OptionKind kind = OptionKind::Other, bool hidden = false) {
  return {name, kind == OptionKind::Switch ? L"bool" : L"x", value, kind, hasValue, hidden};
}

std::string Narrow(const std::wstring& text) { return ToUtf8(text); }

// ---------------------------------------------------------------------------------------------
// The elevation options.

class ElevationOptionsTest : public appcore::testing::LogCaptureTest {};

TEST_F(ElevationOptionsTest, TheStateIsADecimalNumberCutToItsLow32Bits) {
  struct Case {
    std::wstring text;
    std::optional<std::int32_t> state;
  };
  const std::vector<Case> cases = {
      {L"007", 7},     {L"4294967297", 1},  {L"  -5", -5},
      {L"+12abc", 12}, {L"4294967295", -1}, {L"2147483648", INT32_MIN},
  };
  for (const Case& c : cases) {
    const ElevationOptions options =
        ReadElevationOptions({Record(L"privilege_elevation_state", c.text)});
    ASSERT_TRUE(options.privilege_elevation_state.has_value()) << Narrow(c.text);
    EXPECT_EQ(static_cast<std::int32_t>(*options.privilege_elevation_state), *c.state)
        << Narrow(c.text);
    EXPECT_EQ(Log().Count(L"stoll arg: " + c.text), 1u) << Narrow(c.text);
    // Written back as the number it became.
    const std::vector<OptionArgument> records = ElevationOptionsToArguments(options);
    EXPECT_EQ(records[0].valueText, std::to_wstring(*c.state));
  }
}

TEST_F(ElevationOptionsTest, AStateThatIsNoNumberIsReportedAndLeftUnset) {
  const SinkCapture sink;
  struct Case {
    std::wstring text;
    std::wstring report;
  };
  const std::vector<Case> cases = {
      {L"x", L"[GetOptionValue] privilege_elevation_state exception: stoll"},
      {L"", L"[GetOptionValue] privilege_elevation_state exception: stoll"},
      {L"99999999999999999999", L"[GetOptionValue] privilege_elevation_state exception: stoll"},
  };
  for (const Case& c : cases) {
    const ElevationOptions options =
        ReadElevationOptions({Record(L"privilege_elevation_state", c.text)});
    EXPECT_FALSE(options.privilege_elevation_state.has_value()) << Narrow(c.text);
  }
  const std::vector<std::wstring> seen = sink.Seen();
  ASSERT_EQ(seen.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(seen[i], cases[i].report);
}

TEST_F(ElevationOptionsTest, FlagsAreTrueOnlyForTheExactTextAndUnsetWithoutAValue) {
  const ElevationOptions options = ReadElevationOptions({
      Record(L"force_use_uac_privilege", L"TRUE", true, OptionKind::Switch),
      Record(L"force_use_uac_privilege", L"true", true, OptionKind::Switch),  // not the first
      Record(L"macos_elevation_with_privileges", L"true", false, OptionKind::Switch),
      Record(L"privilege_elevation_state", L"3", false),
  });
  EXPECT_EQ(options.force_use_uac_privilege, std::optional<bool>(false));
  EXPECT_FALSE(options.macos_elevation_with_privileges.has_value());
  EXPECT_FALSE(options.privilege_elevation_state.has_value());

  ElevationOptions set;
  set.force_use_uac_privilege = true;
  set.privilege_elevation_state = static_cast<ElevationState>(2);
  const std::vector<OptionArgument> records = ElevationOptionsToArguments(set);
  ASSERT_EQ(records.size(), 3u);
  const std::vector<std::tuple<std::wstring, std::wstring, std::wstring, OptionKind, bool>>
      expected = {
          {L"privilege_elevation_state", kStateType, L"2", OptionKind::Other, true},
          {L"force_use_uac_privilege", L"bool", L"true", OptionKind::Switch, true},
          {L"macos_elevation_with_privileges", L"bool", L"null", OptionKind::Switch, false},
      };
  for (std::size_t i = 0; i < 3; ++i) {
    const auto& [name, type, value, kind, has] = expected[i];
    EXPECT_EQ(records[i].name, name);
    EXPECT_EQ(records[i].typeName, type);
    EXPECT_EQ(records[i].valueText, value);
    EXPECT_EQ(records[i].kind, kind);
    EXPECT_EQ(records[i].hasValue, has);
    EXPECT_FALSE(records[i].hidden);
  }
}

TEST(MergeOptionArgumentsTest, OneRecordPerNameSortedAValueWinsAGapIsFilled) {
  const std::vector<OptionArgument> merged = MergeOptionArguments(
      {Record(L"silent", L"true", true, OptionKind::Switch), Record(L"b", L"caller"),
       Record(L"a", L"null", false), Record(L"c", L"caller")},
      {Record(L"b", L"elevation"), Record(L"a", L"elevation"), Record(L"c", L"null", false),
       Record(L"d", L"null", false)});
  std::vector<std::pair<std::wstring, std::wstring>> got;
  for (const OptionArgument& record : merged) got.emplace_back(record.name, record.valueText);
  EXPECT_EQ(got, (std::vector<std::pair<std::wstring, std::wstring>>{{L"a", L"elevation"},
                                                                     {L"b", L"elevation"},
                                                                     {L"c", L"caller"},
                                                                     {L"d", L"null"},
                                                                     {L"silent", L"true"}}));
}

TEST(ElevatedEnvironmentTest, OnlyTheSessionAndLocaleEntriesPassThenTheFixedPathAndShell) {
  const std::vector<std::wstring> given = {
      L"HOME=/home/ann",
      L"LANG=ru_RU.UTF-8",
      L"PATH=/home/ann/bin:/usr/bin",
      L"LD_PRELOAD=/tmp/evil.so",
      L"DISPLAY=:0",
      L"LC_ALL=C.UTF-8",
      L"GCONV_PATH=/tmp/g",
      L"DPKG_ADMINDIR=/tmp/d",
      L"HTTP_PROXY=http://u:p@h:1",
      L"SHELL=/bin/zsh",
      L"USER=ann",
      L"WAYLAND_DISPLAY=wayland-0",
      L"XAUTHORITY=/run/user/1000/xauth",
      L"XDG_RUNTIME_DIR=/run/user/1000",
      L"XDG_SESSION_ID=3",
      L"XDG_SESSION_TYPE=x11",
      L"XDG_CURRENT_DESKTOP=KDE",
      L"DBUS_SESSION_BUS_ADDRESS=unix:path=/run/user/1000/bus",
      L"LANGUAGE=ru",
      L"LCX=1",
      L"PKEXEC_UID=0",
      L"APPIMAGE=/a",
      L"DISPLAYX=1",
      L"NOEQUALS",
  };
  EXPECT_EQ(
      ElevatedEnvironment(given),
      (std::vector<std::wstring>{
          L"LANG=ru_RU.UTF-8", L"DISPLAY=:0", L"LC_ALL=C.UTF-8", L"XAUTHORITY=/run/user/1000/xauth",
          L"XDG_RUNTIME_DIR=/run/user/1000", L"XDG_SESSION_ID=3", L"XDG_SESSION_TYPE=x11",
          L"XDG_CURRENT_DESKTOP=KDE", L"DBUS_SESSION_BUS_ADDRESS=unix:path=/run/user/1000/bus",
          L"LANGUAGE=ru", L"PATH=/usr/sbin:/usr/bin:/sbin:/bin:/root/bin", L"SHELL=/bin/bash"}));
  EXPECT_EQ(ElevatedEnvironment({}),
            (std::vector<std::wstring>{L"PATH=/usr/sbin:/usr/bin:/sbin:/bin:/root/bin",
                                       L"SHELL=/bin/bash"}));
}

// Paths are bytes: the copy's command line gives back each path as it was given, whatever in it
// is not UTF-8, the executable's too; other text is UTF-8.
TEST(ElevatedCommandLineTest, PathsKeepTheirBytes) {
  struct Case {
    const char* option;
    std::string bytes;
  };
  const std::vector<Case> cases = {
      {"log_path", "/srv/logs-\xFF\xFE"},       {"install_path", "/opt/caf\xE9"},
      {"config_path", "/etc/\xD0\xB6-\xC3"},    {"analyze_log_path", "/x/\xED\xB3\xBF.log"},
      {"offline_archive", "/media/\x80\x81 a"},
  };
  const std::string executable = "/opt/k\xE9/web-installer";
  std::vector<OptionArgument> records;
  for (const Case& c : cases) {
    records.push_back(Record(FromUtf8(BinaryStringView(std::string(c.option))),
                             PathBytesToWide(BinaryStringView(c.bytes)), true, OptionKind::Text));
  }
  records.push_back(Record(L"lang", L"\u0436", true, OptionKind::Text));
  records.push_back(Record(L"silent", L"true", true, OptionKind::Switch));
  std::vector<std::string> expected = {"bash", "-c",  "\"$@\" <&0 2>/dev/null &",
                                       "--",   "env", "LANG=C.UTF-8",
                                       "nice", "-n0", executable};
  for (const Case& c : cases) {
    expected.push_back(std::string("--") + c.option);
    expected.push_back(c.bytes);
  }
  expected.insert(expected.end(), {"--lang", "\xD0\xB6", "--silent"});
  EXPECT_EQ(ElevatedCommandLine(executable, {L"LANG=C.UTF-8"}, records), expected);
}

// ---------------------------------------------------------------------------------------------
// The secrets line.

// The texts python3's json reads from the line: the two options and HTTP_PROXY, NUL-separated.
std::string PythonReads(const std::string& folder, const std::string& line) {
  WriteFile(folder + "/line", line);
  const std::string out = folder + "/python.out";
  const int code = remotehelper::test_support::Shell(
      "python3 -c 'import json,sys; d=json.loads(open(sys.argv[1], encoding=\"utf-8\").readline());"
      " o=d[\"options\"]; sys.stdout.write(o[\"proxy_login\"]+\"\\0\"+o[\"proxy_password\"]+"
      "\"\\0\"+d[\"HTTP_PROXY\"])' '" +
      folder + "/line' >'" + out + "'");
  EXPECT_EQ(code, 0);
  return ReadFile(out);
}

const std::wstring kLogin = L"u$er'1 `id` $(id)";
const std::wstring kPassword = L"p@ss \"w\n0rd\\ \u00e9\u044f\U0001F600\t}";
const std::wstring kProxy = L"http://u:pw@127.0.0.1:3128";

ElevationSecrets HostileSecrets() {
  ElevationSecrets secrets;
  secrets.options = {{L"proxy_login", kLogin}, {L"proxy_password", kPassword}};
  secrets.http_proxy = kProxy;
  return secrets;
}

TEST(SecretsLineTest, IsOneLineThatJsonReadsBackAndOurReaderToo) {
  const TempFolder folder;
  const std::string line = SecretsLine(HostileSecrets());
  ASSERT_FALSE(line.empty());
  EXPECT_EQ(line.find('\n'), line.size() - 1);
  EXPECT_EQ(PythonReads(folder.Path(), line),
            ToUtf8(kLogin) + '\0' + ToUtf8(kPassword) + '\0' + ToUtf8(kProxy));

  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  // What follows the line stays unread as far as the line is concerned.
  const std::string sent = line + "more\n";
  ASSERT_EQ(::write(ends[1], sent.data(), sent.size()), static_cast<ssize_t>(sent.size()));
  std::wstring error;
  const std::optional<ElevationSecrets> read =
      ReadSecretsLine(ends[0], kSecretsLineLimit, std::chrono::milliseconds(2000), error);
  ::close(ends[0]);
  ::close(ends[1]);
  ASSERT_TRUE(read) << Narrow(error);
  EXPECT_EQ(read->http_proxy, std::optional<std::wstring>(kProxy));
  std::map<std::wstring, std::wstring> options(read->options.begin(), read->options.end());
  EXPECT_EQ(options, (std::map<std::wstring, std::wstring>{{L"proxy_login", kLogin},
                                                           {L"proxy_password", kPassword}}));
}

// Writes the bytes into a pipe (closing its end when told) and reads a line from it, waiting at
// most `wait`: only the case of a line that never comes waits it out, the others end at once.
std::optional<ElevationSecrets> ReadFromPipe(
    const std::string& bytes, bool close_end, std::size_t limit, std::wstring& error,
    std::chrono::milliseconds wait = testing_support::kHangLimit) {
  int ends[2];
  EXPECT_EQ(::pipe2(ends, O_CLOEXEC), 0);
  std::thread writer([&] {
    // A write into the pipe the reader gave up fails with EPIPE instead of ending the test.
    sigset_t pipe_signal;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t put = ::write(ends[1], bytes.data() + done, bytes.size() - done);
      if (put <= 0) break;
      done += static_cast<std::size_t>(put);
    }
    if (close_end) ::close(ends[1]);
  });
  std::optional<ElevationSecrets> read =
      ReadSecretsLine(ends[0], limit, wait, error);
  ::close(ends[0]);  // a writer stuck on a full pipe gets EPIPE
  writer.join();
  if (!close_end) ::close(ends[1]);
  return read;
}

TEST(SecretsLineTest, AnIncompleteLongLateOrMalformedLineIsRefusedWithoutItsText) {
  struct Case {
    std::string bytes;
    bool close_end;
    std::size_t limit;
    std::wstring error;
  };
  const std::string big(100, 'a');
  const std::vector<Case> cases = {
      {"{\"options\":{}}", true, kSecretsLineLimit, L"The secrets line ended early"},
      {"", true, kSecretsLineLimit, L"The secrets line ended early"},
      {"{\"options\":{}", false, kSecretsLineLimit, L"No secrets line came in time"},
      {"{\"HTTP_PROXY\":\"" + big + "\"}\n", true, 50, L"The secrets line is too long"},
      {std::string(200000, 'x'), false, kSecretsLineLimit, L"The secrets line is too long"},
      {"[\"secret-1\"]\n", true, kSecretsLineLimit,
       L"The secrets line is not a JSON object of texts"},
      {"{\"options\":{\"proxy_login\":5}}\n", true, kSecretsLineLimit,
       L"The secrets line is not a JSON object of texts"},
      {"{\"HTTP_PROXY\":\"secret-2\"\n", true, kSecretsLineLimit,
       L"The secrets line is not a JSON object of texts"},
  };
  for (const Case& c : cases) {
    std::wstring error;
    const bool never_ends = c.error == L"No secrets line came in time";
    EXPECT_FALSE(ReadFromPipe(c.bytes, c.close_end, c.limit, error,
                              never_ends ? std::chrono::milliseconds(300)
                                         : testing_support::kHangLimit))
        << c.bytes.substr(0, 40);
    EXPECT_EQ(error, c.error) << c.bytes.substr(0, 40);
  }
  // Exactly at the limit is still taken.
  const std::string line = "{\"HTTP_PROXY\":\"" + big + "\"}";
  std::wstring error;
  const std::optional<ElevationSecrets> read = ReadFromPipe(line + "\n", true, line.size(), error);
  ASSERT_TRUE(read) << Narrow(error);
  EXPECT_EQ(read->http_proxy, std::optional<std::wstring>(FromUtf8(BinaryStringView(big))));
}

// ---------------------------------------------------------------------------------------------
// Child processes: this executable again, with an environment and a user of the test's choice.

struct ChildRun {
  int code = -1;
  std::string output;
};

// Runs the tests `filter` selects in this executable with exactly `environment`, optionally as
// nobody (setpriv).
ChildRun RunSelf(const std::string& filter, const std::vector<std::string>& environment,
                 bool as_nobody) {
  char self[4096] = {};
  EXPECT_GT(::readlink("/proc/self/exe", self, sizeof self - 1), 0);
  std::vector<std::wstring> arguments;
  std::wstring program = FromUtf8(BinaryStringView(std::string(self)));
  if (as_nobody) {
    arguments = {L"--reuid=65534", L"--regid=65534", L"--clear-groups", program};
    program = L"/usr/bin/setpriv";
  }
  arguments.push_back(FromUtf8(BinaryStringView("--gtest_filter=" + filter)));
  std::vector<std::wstring> entries;
  for (const std::string& entry : environment) {
    entries.push_back(PathBytesToWide(BinaryStringView(entry)));
  }
  Process child = Process::Start(ProcessStartOptions(program, arguments).SetEnvironment(entries));
  std::stringstream output;
  output << child.StdOut().rdbuf() << child.StdErr().rdbuf();
  child.Wait();
  return {child.ExitCode(), output.str()};
}

std::string Between(const std::string& text, const std::string& begin, const std::string& end) {
  const std::size_t from = text.find(begin);
  if (from == std::string::npos) return {};
  const std::size_t start = from + begin.size();
  const std::size_t to = text.find(end, start);
  return to == std::string::npos ? std::string() : text.substr(start, to - start);
}

std::vector<std::string> SplitNul(const std::string& bytes) {
  std::vector<std::string> items;
  std::string item;
  for (char c : bytes) {
    if (c == '\0') {
      items.push_back(item);
      item.clear();
    } else {
      item += c;
    }
  }
  return items;
}

// The names of NUL-separated NAME=VALUE entries, mapped to their values.
std::map<std::string, std::string> EnvironmentOf(const std::string& bytes) {
  std::map<std::string, std::string> entries;
  for (const std::string& entry : SplitNul(bytes)) {
    const std::size_t equals = entry.find('=');
    if (equals != std::string::npos) entries[entry.substr(0, equals)] = entry.substr(equals + 1);
  }
  return entries;
}

// Paths of the byte-path run: Latin-1 and no UTF-8 at all.
constexpr char kInstallBytes[] = "/opt/caf\xE9";
constexpr char kLogBytes[] = "/srv/logs-\xFF\xFE";

// The child's side: Up with the records a caller would pass, the request and limit from the
// environment; prints the result and every log line between markers.
class ElevationChild : public appcore::testing::LogCaptureTest {};

TEST_F(ElevationChild, Up) {
  const char* request = std::getenv("QUOR_TEST_REQUEST");
  if (request == nullptr) GTEST_SKIP() << "run by UpTest only";
  std::chrono::milliseconds start_limit = elevation::kStartLimit;
  if (const char* limit = std::getenv("QUOR_TEST_START_LIMIT_MS")) {
    start_limit = std::chrono::milliseconds(std::atoi(limit));
  }
  const char* state = std::getenv("QUOR_TEST_STATE");
  std::vector<OptionArgument> records = {
      Record(L"silent", L"true", true, OptionKind::Switch),
      Record(L"lang", L"ru", true, OptionKind::Text),
      Record(L"proxy_login", kLogin, true, OptionKind::Text, true),
      Record(L"proxy_password", kPassword, true, OptionKind::Text, true),
      Record(L"privilege_elevation_state",
             FromUtf8(BinaryStringView(std::string(state != nullptr ? state : "null"))),
             state != nullptr),
      Record(L"force_use_uac_privilege", L"false", true, OptionKind::Switch),
      Record(L"config_path", L"/x y/c.json", true, OptionKind::Text),
      Record(L"targets", L"null", false),
      Record(L"multi_start", L"false", true, OptionKind::Switch),
  };
  if (std::getenv("QUOR_TEST_BYTE_PATHS") != nullptr) {
    records.push_back(Record(L"install_path", PathBytesToWide(BinaryStringView(kInstallBytes)),
                             true, OptionKind::Text));
    records.push_back(
        Record(L"log_path", PathBytesToWide(BinaryStringView(kLogBytes)), true, OptionKind::Text));
  }
  Elevation elevation(start_limit);
  const std::optional<ElevationResult> result =
      elevation.Up(static_cast<std::uint32_t>(std::atoi(request)), records);
  // As the launching instance ends.
  const std::optional<KeptLogs> kept = AwaitElevatedCopyEnd();
  std::string lines;
  for (const std::wstring& text : Log().Texts()) lines += ToUtf8(text) + "\n";
  std::printf("<<LOG\n%s\nLOG>>\nRESULT:%s\nKEPT:%s\n", lines.c_str(),
              result ? std::to_string(static_cast<int>(*result)).c_str() : "none",
              kept ? ToUtf8(kept->folder + L"|" + kept->why).c_str() : "none");
}

// The stand-ins: pkexec records its arguments, environment and user, then either runs its
// command as the caller's user with PKEXEC_UID (when "run" exists) or keeps its input, and ends
// with the code in "code". The copy records its own and its input line, then writes the start
// line unless "no_start" exists, and with "hold" keeps its output open for a while.
class UpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(::geteuid(), 0u) << "the runs as nobody need root, and the tests run as root";
    folder_ = std::make_unique<TempFolder>();
    dir_ = folder_->Path();
    ASSERT_EQ(::chmod(dir_.c_str(), 0755), 0);
    WriteFile(
        dir_ + "/pkexec",
        "#!/bin/sh\nd='" + dir_ +
            "'\nprintf '%s\\0' \"$@\" >\"$d/argv\"\ncat /proc/$$/environ >\"$d/env\"\n"
            "id -u >\"$d/uid\"\n"
            "if [ -f \"$d/run\" ]; then PKEXEC_UID=$(id -u) \"$@\"; else cat >\"$d/stdin\"; fi\n"
            "exit $(cat \"$d/code\")\n",
        0755);
    WriteFile(dir_ + "/copy",
              "#!/bin/sh\nd='" + dir_ +
                  "'\nprintf '%s\\0' \"$0\" \"$@\" >\"$d/copy_argv\"\n"
                  "cat /proc/$$/environ >\"$d/copy_env\"\n"
                  "IFS= read -r line; printf '%s\\n' \"$line\" >\"$d/copy_stdin\"\n"
                  "[ -f \"$d/answer\" ] && { . \"$d/answer\"; exit 0; }\n"
                  "[ -f \"$d/no_start\" ] || printf 'started\\n'\n"
                  "[ -f \"$d/hold\" ] && { echo $$ >\"$d/held\"; exec sleep 30 2>/dev/null; }\n"
                  "exit 0\n",
              0755);
  }
  void TearDown() override { folder_.reset(); }

  void Prepare(bool as_nobody, int code, bool run) {
    for (const char* name : {"argv", "env", "uid", "stdin", "copy_argv", "copy_env", "copy_stdin",
                             "run", "no_start", "hold", "held", "answer"}) {
      ::unlink((dir_ + "/" + name).c_str());
    }
    WriteFile(dir_ + "/code", std::to_string(code) + "\n");
    if (run) WriteFile(dir_ + "/run", "");
    const uid_t owner = as_nobody ? kNobody : 0;
    ASSERT_EQ(::chown(dir_.c_str(), owner, owner), 0);
  }

  // The user's environment: what must reach the copy, what must not, and the test's controls.
  std::vector<std::string> Environment(int request, bool appimage, const std::string& extra = "") {
    std::vector<std::string> env = {
        "PATH=" + dir_ + ":/usr/bin:/bin",
        "HOME=/home/quor-test-home",
        "USER=quor-test-user",
        "SHELL=/bin/quor-test-shell",
        "DISPLAY=:77",
        "LANG=C.UTF-8",
        "LC_MESSAGES=C",
        "LD_PRELOAD=/nonexistent/libquor-test-preload.so",
        "GCONV_PATH=/nonexistent/quor-gconv",
        "DPKG_ADMINDIR=/nonexistent/quor-dpkg",
        "WAYLAND_DISPLAY=quor-wayland",
        "ARGV0=quor-argv0",
        "APPDIR=/nonexistent/quor-appdir",
        "HTTP_PROXY=" + ToUtf8(kProxy),
        "QUOR_TEST_REQUEST=" + std::to_string(request),
        "QUOR_TEST_STATE=007",
    };
    if (appimage) env.push_back("APPIMAGE=" + dir_ + "/copy");
    if (!extra.empty()) env.push_back(extra);
    return env;
  }

  std::string Result(const ChildRun& run) { return Between(run.output, "RESULT:", "\n"); }
  bool Started() const { return ::access((dir_ + "/argv").c_str(), F_OK) == 0; }
  std::string File(const std::string& name) const { return ReadFile(dir_ + "/" + name); }

  std::unique_ptr<TempFolder> folder_;
  std::string dir_;
};

TEST_F(UpTest, RequestsDecideAsRootAndAsNobody) {
  struct Case {
    bool as_nobody;
    int request;
    std::string result;  // ElevationResult: 0 Launched, 1 NotNeeded
  };
  const std::vector<Case> cases = {
      {false, 0, "1"}, {false, 1, "1"}, {false, 2, "1"}, {false, 3, "0"},
      {true, 0, "1"},  {true, 1, "0"},  {true, 2, "0"},  {true, 3, "0"},
  };
  for (const Case& c : cases) {
    Prepare(c.as_nobody, 0, true);
    const ChildRun run = RunSelf("ElevationChild.Up", Environment(c.request, true), c.as_nobody);
    EXPECT_EQ(Result(run), c.result) << c.as_nobody << " " << c.request << "\n" << run.output;
    EXPECT_EQ(Started(), c.result == "0") << c.as_nobody << " " << c.request;
    if (c.result == "0") {
      EXPECT_EQ(File("uid"), c.as_nobody ? "65534\n" : "0\n");
      EXPECT_NE(run.output.find("Privilege elevation"), std::string::npos);
    } else {
      EXPECT_EQ(run.output.find("Privilege elevation"), std::string::npos);
    }
  }
}

TEST_F(UpTest, TheCopyGetsSortedOptionsAnAllowListedEnvironmentAndItsSecretsOnlyOnItsInput) {
  for (const bool as_nobody : {false, true}) {
    Prepare(as_nobody, 0, true);
    const ChildRun run = RunSelf("ElevationChild.Up", Environment(3, true), as_nobody);
    ASSERT_EQ(Result(run), "0") << run.output;

    const std::vector<std::string> argv = SplitNul(File("argv"));
    const std::vector<std::string> expected = {
        "bash", "-c", "\"$@\" <&0 2>/dev/null &", "--", "env", "DISPLAY=:77", "LANG=C.UTF-8",
        "LC_MESSAGES=C", "PATH=/usr/sbin:/usr/bin:/sbin:/bin:/root/bin", "SHELL=/bin/bash", "nice",
        "-n0", dir_ + "/copy",
        // Sorted by name; the caller's false flag is set; 007 is 7; the secrets are gone.
        "--config_path", "/x y/c.json", "--force_use_uac_privilege", "--lang", "ru",
        "--no-multi_start", "--privilege_elevation_state", "7", "--silent"};
    EXPECT_EQ(argv, expected);
    const std::vector<std::string> copy_argv = SplitNul(File("copy_argv"));
    EXPECT_EQ(copy_argv, std::vector<std::string>(expected.begin() + 12, expected.end()));

    // pkexec's own environment and the copy's.
    for (const std::string name : {"env", "copy_env"}) {
      const std::map<std::string, std::string> env = EnvironmentOf(File(name));
      for (const char* absent :
           {"LD_PRELOAD", "GCONV_PATH", "DPKG_ADMINDIR", "HOME", "HTTP_PROXY", "USER", "USER_PATH",
            "USER_SHELL", "WAYLAND_DISPLAY", "APPIMAGE", "APPDIR", "ARGV0", "QUOR_TEST_REQUEST"}) {
        EXPECT_EQ(env.count(absent), 0u) << name << " " << absent;
      }
      EXPECT_EQ(env.count("DISPLAY") == 1 ? env.at("DISPLAY") : "", ":77") << name;
      EXPECT_EQ(env.count("LANG") == 1 ? env.at("LANG") : "", "C.UTF-8") << name;
      EXPECT_EQ(env.count("PATH") == 1 ? env.at("PATH") : "",
                "/usr/sbin:/usr/bin:/sbin:/bin:/root/bin")
          << name;
    }
    const std::map<std::string, std::string> copy_env = EnvironmentOf(File("copy_env"));
    EXPECT_EQ(copy_env.count("PKEXEC_UID") == 1 ? copy_env.at("PKEXEC_UID") : "",
              as_nobody ? "65534" : "0");

    // The secrets: on the copy's input, read back by python3's json; nowhere else.
    const TempFolder scratch;
    EXPECT_EQ(PythonReads(scratch.Path(), File("copy_stdin")),
              ToUtf8(kLogin) + '\0' + ToUtf8(kPassword) + '\0' + ToUtf8(kProxy));
    const std::string log = Between(run.output, "<<LOG\n", "LOG>>");
    EXPECT_NE(log.find("Run elevate application args\n[ bash, -c, "), std::string::npos) << log;
    for (const std::string& where :
         {File("argv"), File("env"), File("copy_argv"), File("copy_env"), log}) {
      for (const std::string& secret :
           {std::string("u$er'1"), std::string("p@ss"), std::string("u:pw@"), std::string("0rd")}) {
        EXPECT_EQ(where.find(secret), std::string::npos) << secret << " in\n" << where;
      }
    }
  }
}

// A path that is not UTF-8 reaches the copy, started from an executable whose path is not UTF-8
// either, with its bytes unchanged.
TEST_F(UpTest, PathsReachTheCopyByteForByte) {
  Prepare(false, 0, true);
  const std::string copy = dir_ + "/copy-\xE9";
  ASSERT_EQ(::rename((dir_ + "/copy").c_str(), copy.c_str()), 0);
  std::vector<std::string> env = Environment(3, false, "QUOR_TEST_BYTE_PATHS=1");
  env.push_back("APPIMAGE=" + copy);
  const std::string xauthority = "/home/caf\xE9/.Xauthority";
  env.push_back("XAUTHORITY=" + xauthority);
  const ChildRun run = RunSelf("ElevationChild.Up", env, false);
  ASSERT_EQ(Result(run), "0") << run.output;
  const std::vector<std::string> expected = {copy,
                                             "--config_path",
                                             "/x y/c.json",
                                             "--force_use_uac_privilege",
                                             "--install_path",
                                             kInstallBytes,
                                             "--lang",
                                             "ru",
                                             "--log_path",
                                             kLogBytes,
                                             "--no-multi_start",
                                             "--privilege_elevation_state",
                                             "7",
                                             "--silent"};
  EXPECT_EQ(SplitNul(File("copy_argv")), expected);
  const std::map<std::string, std::string> copy_env = EnvironmentOf(File("copy_env"));
  EXPECT_EQ(copy_env.count("XAUTHORITY") == 1 ? copy_env.at("XAUTHORITY") : "", xauthority);
  // The log shows the bytes that are not UTF-8 as U+FFFD.
  const std::string log = Between(run.output, "<<LOG\n", "LOG>>");
  EXPECT_NE(log.find("--install_path, /opt/caf\xEF\xBF\xBD, "), std::string::npos) << log;
  EXPECT_NE(log.find("--log_path, /srv/logs-\xEF\xBF\xBD\xEF\xBF\xBD, "), std::string::npos);
}

// A copy that named its private folder is waited for until it says at its end whether its logs
// were handed back; they stayed in the folder when it says so or says nothing, and the folder is
// still there as the copy leaves it (root's, 0700).
TEST_F(UpTest, TheLaunchingInstanceLearnsAtTheCopysEndWhetherItsLogsStayedInItsFolder) {
  const std::string folder = dir_ + "/kavro-elevated-x";
  const std::string start = "printf 'started\\nfolder %s\\n' '" + folder + "'\n";
  // The copy's end comes a little after its start, as a run does.
  const std::string later = "sleep 0.2\n";
  const std::string ended = "the elevated run ended before it handed them back";
  struct Case {
    const char* name;
    std::string answer;          // the copy's script
    std::optional<mode_t> mode;  // the folder's, none for no folder
    std::string kept;
  };
  const std::vector<Case> cases = {
      {"handed back", start + later + "printf 'handed back\\n'\n", 0700, "none"},
      {"kept", start + later + "printf 'kept cannot open /u: gone\\n'\n", 0700,
       folder + "|cannot open /u: gone"},
      {"kept, with the start line",
       "printf 'started\\nfolder %s\\nkept at once\\n' '" + folder + "'\n", 0700,
       folder + "|at once"},
      {"ended without a word", start + later, 0700, folder + "|" + ended},
      {"a folder that is not the copy's", start + later + "printf 'kept x\\n'\n", 0755, "none"},
      {"no folder left", start + later, std::nullopt, "none"},
      {"a start without a folder", "printf 'started\\n'\n" + later + "printf 'kept x\\n'\n", 0700,
       "none"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Prepare(false, 0, true);
    WriteFile(dir_ + "/answer", c.answer);
    std::filesystem::remove_all(folder);
    if (c.mode) {
      ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
      ASSERT_EQ(::chmod(folder.c_str(), *c.mode), 0);
    }
    const ChildRun run = RunSelf("ElevationChild.Up", Environment(3, true), false);
    EXPECT_EQ(Result(run), "0") << run.output;
    EXPECT_EQ(Between(run.output, "KEPT:", "\n"), c.kept) << run.output;
    EXPECT_EQ(
        run.output.find("The elevated run's logs stayed in " + folder + ": ") != std::string::npos,
        c.kept != "none")
        << run.output;
  }
}

TEST_F(UpTest, RefusedAuthorisationAndACopyThatNeverSaysItStartedGiveNoLaunch) {
  struct Case {
    int code;
    bool run;
    const char* marker;    // a control file for the copy, or nullptr
    const char* limit_ms;  // the start limit, or nullptr for the default minute
    std::string result;
    std::string log;
  };
  const std::vector<Case> cases = {
      {126, false, nullptr, nullptr, "2", "Access not granted"},
      {127, false, nullptr, nullptr, "2", "Access not granted"},
      // pkexec's other codes say nothing about the copy: its start line does.
      {1, true, nullptr, nullptr, "0", ""},
      {0, false, nullptr, nullptr, "none", "Elevated process did not start"},
      // The copy ends without the line: the end of its output ends the wait at once.
      {0, true, "no_start", nullptr, "none", "Elevated process did not start"},
      // The copy keeps its output open without the line: the limit ends the wait.
      {0, true, "hold", "300", "none", "Elevated process did not start"},
  };
  for (const Case& c : cases) {
    Prepare(false, c.code, c.run);
    if (c.marker != nullptr) {
      WriteFile(dir_ + "/" + c.marker, "");
      if (std::string(c.marker) == "hold") WriteFile(dir_ + "/no_start", "");
    }
    const std::string extra =
        c.limit_ms != nullptr ? std::string("QUOR_TEST_START_LIMIT_MS=") + c.limit_ms : "";
    const ChildRun run = RunSelf("ElevationChild.Up", Environment(3, true, extra), false);
    EXPECT_EQ(Result(run), c.result) << c.code << "\n" << run.output;
    if (!c.log.empty()) {
      EXPECT_NE(run.output.find(c.log), std::string::npos) << run.output;
    }
    // The copy holding its output open is still running when Up has given up on it: the limit
    // ended the wait, not the end of the copy's output.
    if (c.limit_ms != nullptr) {
      // On a loaded machine the limit can end the wait before the copy has even written its
      // pid: give it time to get there (it then sleeps, so it is still running).
      testing_support::Eventually([&] { return !File("held").empty(); });
      ASSERT_FALSE(File("held").empty()) << "the held copy never started";
      const pid_t held = static_cast<pid_t>(std::stol(File("held")));
      EXPECT_EQ(::kill(held, 0), 0) << "the held copy ended before Up returned";
      ::kill(held, SIGKILL);
    }
    if (!c.run) {
      // pkexec got the secrets line on its input, as the copy would.
      EXPECT_NE(File("stdin").find("\"options\""), std::string::npos);
    }
  }
}

TEST_F(UpTest, AnAppImageIsStartedByItsPathAndElseTheRunningExecutable) {
  char self[4096] = {};
  ASSERT_GT(::readlink("/proc/self/exe", self, sizeof self - 1), 0);
  struct Case {
    std::optional<std::string> appimage;
    std::string executable;
  };
  const std::vector<Case> cases = {
      {dir_ + "/copy", dir_ + "/copy"},
      {std::nullopt, self},
      {std::string(""), self},
  };
  for (const Case& c : cases) {
    Prepare(false, 126, false);
    std::vector<std::string> env = Environment(3, false);
    if (c.appimage) env.push_back("APPIMAGE=" + *c.appimage);
    const ChildRun run = RunSelf("ElevationChild.Up", env, false);
    EXPECT_EQ(Result(run), "2") << run.output;
    const std::vector<std::string> argv = SplitNul(File("argv"));
    ASSERT_GT(argv.size(), 12u);
    EXPECT_EQ(argv[10], "nice");
    EXPECT_EQ(argv[12], c.executable);
    for (const std::string& item : argv) {
      for (const char* name : {"APPIMAGE=", "APPDIR=", "ARGV0=", "LD_PRELOAD="}) {
        EXPECT_NE(item.rfind(name, 0), 0u) << item;
      }
    }
  }
}

// ---------------------------------------------------------------------------------------------
// The update lock.

class UpdateLockChild : public ::testing::Test {};

constexpr wchar_t kLockedProduct[] = L"quor-test-product";

// Takes the lock, says whether it got it and, when it did, holds it until killed.
TEST_F(UpdateLockChild, Hold) {
  if (std::getenv("QUOR_TEST_HOLD") == nullptr) GTEST_SKIP() << "run by UpdateLockTest only";
  std::unique_ptr<NamedMutex> lock = MakeUpdateLock(kLockedProduct);
  std::printf("%s\n", lock ? "HELD" : "EMPTY");
  std::fflush(stdout);
  if (lock && std::getenv("QUOR_TEST_KEEP") != nullptr) ::pause();
}

// This executable's lock child, as root or as nobody; its first answer.
std::pair<Process, std::string> LockChild(bool as_nobody, bool keep) {
  char self[4096] = {};
  EXPECT_GT(::readlink("/proc/self/exe", self, sizeof self - 1), 0);
  std::vector<std::wstring> arguments = {FromUtf8(BinaryStringView(std::string(self))),
                                         L"--gtest_filter=UpdateLockChild.Hold"};
  std::wstring program = arguments.front();
  arguments.erase(arguments.begin());
  if (as_nobody) {
    arguments.insert(arguments.begin(),
                     {L"--reuid=65534", L"--regid=65534", L"--clear-groups", program});
    program = L"/usr/bin/setpriv";
  }
  std::vector<std::wstring> env = {L"QUOR_TEST_HOLD=1"};
  if (keep) env.emplace_back(L"QUOR_TEST_KEEP=1");
  Process child = Process::Start(ProcessStartOptions(program, arguments).SetEnvironment(env));
  std::string line;
  while (std::getline(child.StdOut(), line) && line != "HELD" && line != "EMPTY") {
  }
  // One that does not keep the lock has given it up once it has ended.
  if (!keep) child.Wait();
  return {std::move(child), line};
}

void Kill(Process& child) {
  ASSERT_EQ(::kill(child.Pid(), SIGKILL), 0);
  child.Wait();
}

TEST(UpdateLockTest, AnotherUsersHolderExcludesUsUntilItIsKilled) {
  ASSERT_EQ(::geteuid(), 0u) << "another user's process needs root, and the tests run as root";
  // Made and given up once here, so the shared lock folder is root's before nobody uses it.
  ASSERT_NE(MakeUpdateLock(kLockedProduct), nullptr);
  const std::string file = NamedMutex::LockDirectory(LockScope::kShared) + "/mt_mtx_" +
                           ToUtf8(kLockedProduct) + "_f44afbc3-652a-4ac9-89ec-37de619682ab";
  EXPECT_NE(::access(file.c_str(), F_OK), 0) << "removed on release";

  // Nobody holds it: root, the elevated copy, gets nothing; another product is free.
  {
    auto [holder, answer] = LockChild(true, true);
    ASSERT_EQ(answer, "HELD");
    EXPECT_EQ(MakeUpdateLock(kLockedProduct), nullptr);
    EXPECT_NE(MakeUpdateLock(L"quor-test-product-2"), nullptr);
    Kill(holder);
    // The killed holder's file is left behind, the lock on it is not.
    EXPECT_EQ(::access(file.c_str(), F_OK), 0);
    EXPECT_NE(MakeUpdateLock(kLockedProduct), nullptr);
  }
  // Root holds it: the user's run gets nothing until the holder is killed, then gets it.
  {
    auto [holder, answer] = LockChild(false, true);
    ASSERT_EQ(answer, "HELD");
    EXPECT_EQ(LockChild(true, false).second, "EMPTY");
    Kill(holder);
    EXPECT_EQ(LockChild(true, false).second, "HELD");
  }
  EXPECT_NE(MakeUpdateLock(kLockedProduct), nullptr);
}

}  // namespace
}  // namespace quor::appcore::elevation
