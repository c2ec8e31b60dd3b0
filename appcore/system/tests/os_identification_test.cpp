// OS identification beyond os-release: the shell-command runner (output read while the command
// runs, its one run within the limit and the bound, the WARNING that names a query ended there),
// lsb_release through stand-ins on PATH, the CentOS rule and the OSBase table.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "appcore/framework/tests/framework_test_support.h"
#include "appcore/system/os_info.h"
#include "appcore/system/tests/system_test_support.h"
#include "core/text/encoding.h"

namespace quor::appcore::informers {
namespace {

using namespace std::chrono_literals;
using testing::ScopedEnv;
using testing::TempDir;

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t begin = 0;
  while (begin < text.size()) {
    const std::size_t end = text.find('\n', begin);
    lines.push_back(text.substr(begin, end - begin));
    if (end == std::string::npos) break;
    begin = end + 1;
  }
  return lines;
}

std::wstring Quoted(const std::filesystem::path& path) { return L"'" + path.wstring() + L"'"; }

TEST(RunShellCommandTest, OutputIsTrimmedDecodedAndMergedOnRequest) {
  struct Case {
    const wchar_t* command;
    bool merge;
    std::wstring expected;
  };
  const Case cases[] = {
      {L"printf '  x\\n y \\n\\n'", false, L"x\n y"},  // inner line feeds stay
      {L"printf 'a\\377b\\303'", false, L"a?b?"},      // invalid UTF-8
      {L"printf '\\320\\220\\320\\273\\321\\214\\321\\202'", false, L"Альт"},
      // " 2>&1" goes after the whole line: it merges what the last command writes.
      {L"{ echo out; echo err >&2; }", false, L"out"},
      {L"{ echo out; echo err >&2; }", true, L"out\nerr"},
      {L"echo err >&2; echo out", true, L"out"},
      {L"exit 3", false, L""},
  };
  for (const Case& c : cases) {
    std::wstring output = L"before";
    EXPECT_TRUE(RunShellCommand(c.command, output, c.merge)) << ToUtf8(c.command);
    EXPECT_EQ(output, c.expected) << ToUtf8(c.command);
  }
}

// The record of a query ended at its limit or bound, up to the command's text.
const std::wstring kQueryWarning = L"WARNING <informers::RunShellCommand> \"";

class ShellQueryTest : public testing::LogCaptureTest {
 protected:
  // The WARNINGs that name the command as not used.
  std::vector<std::wstring> NotUsed(const std::wstring& command) {
    return Log().Matching(kQueryWarning + command + L"\" is not used: ");
  }
};

// A system query's output on both streams is read together up to 64 KiB, in its one run; one
// byte more ends the command there, the call fails and a WARNING names the command and the bound.
TEST_F(ShellQueryTest, OutputOnEitherStreamIsReadToItsBoundInOneRun) {
  const struct {
    std::size_t out;
    std::size_t err;
    bool read;
  } cases[] = {{40960, 24576, true},
               {40960, 24577, false},
               {65537, 0, false},
               {0, std::size_t{200} << 20, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.out) + " + " + std::to_string(c.err));
    TempDir dir;
    const std::wstring attempts = Quoted(dir.path() / "attempts");
    std::wstring output = L"kept";
    const std::wstring command = L"echo . >> " + attempts + L"; head -c " + std::to_wstring(c.out) +
                                 L" /dev/zero | tr '\\0' a; head -c " + std::to_wstring(c.err) +
                                 L" /dev/zero >&2";
    Log().Clear();
    EXPECT_EQ(RunShellCommand(command, output, false), c.read);
    if (c.read) {
      EXPECT_EQ(output, std::wstring(c.out, L'a'));
      EXPECT_TRUE(NotUsed(command).empty());
    } else {
      EXPECT_EQ(output, L"kept");
      EXPECT_EQ(NotUsed(command), std::vector<std::wstring>{kQueryWarning + command +
                                                            L"\" is not used: the output passed "
                                                            L"65536 bytes"});
    }
    EXPECT_EQ(Lines(testing::ReadFile(dir.path() / "attempts")).size(), 1u);
  }
}

// The lines of a file that a command appends to; none while it does not exist.
std::size_t LinesWritten(const std::filesystem::path& file) {
  return std::filesystem::exists(file) ? Lines(testing::ReadFile(file)).size() : 0;
}

// A query that never ends is killed at its limit with what it started, is not run again, and a
// WARNING names it and its limit.
TEST_F(ShellQueryTest, ACommandThatNeverEndsRunsOnceAndIsKilledWithWhatItStarted) {
  TempDir dir;
  const std::wstring targets = Quoted(dir.path() / "targets");
  const std::wstring pids = Quoted(dir.path() / "pids");
  // Records where its output goes and the ids of the shell and of the program it waits for.
  // (The shell redirects its own descriptor 1 for readlink: a copy keeps what it was.)
  const std::wstring command = L"{ exec 3>&1; readlink /proc/$$/fd/3 >> " + targets +
                               L"; echo $$ >> " + pids + L"; sleep 1000 & echo $! >> " + pids +
                               L"; wait; }";
  // The limit counts only once the shell has written both ids: on a loaded machine the kill then
  // still finds the command waiting, as it would on an idle one.
  std::size_t runs = 0;
  const auto recorded = [&] {
    ++runs;
    EXPECT_TRUE(testing::Eventually([&] { return LinesWritten(dir.path() / "pids") >= 2; }));
  };
  std::wstring output = L"kept";
  EXPECT_FALSE(RunShellCommand(command, output, true, 300ms, recorded));
  EXPECT_EQ(output, L"kept");
  EXPECT_EQ(runs, 1u);
  EXPECT_EQ(NotUsed(command),
            std::vector<std::wstring>{kQueryWarning + command +
                                      L"\" is not used: it did not end within 300 ms"});

  const std::vector<std::string> where = Lines(testing::ReadFile(dir.path() / "targets"));
  ASSERT_EQ(where.size(), 1u);
  EXPECT_EQ(where[0].rfind("pipe:", 0), 0u) << where[0];
  const std::vector<std::string> started = Lines(testing::ReadFile(dir.path() / "pids"));
  ASSERT_EQ(started.size(), 2u);
  for (const std::string& pid : started) {
    EXPECT_TRUE(testing::Eventually([&] { return testing::ProcessGone(std::stoi(pid)); })) << pid;
  }
}

// A folder on PATH with an lsb_release that prints the given text.
class LsbReleaseTest : public testing::LogCaptureTest {
 protected:
  void UseStandIn(const std::string& printed) {
    dir_.Write(
        "lsb_release",
        "#!/bin/sh\nprintf '%s' '" + printed + "'\necho 'No LSB modules are available.' >&2\n",
        true);
  }
  std::wstring Read() {
    return ReadLsbRelease([this](const std::wstring& command, std::wstring& output, bool merge) {
      commands_.push_back(command);
      if (command == L"lsb_release -a")
        return RunShellCommand(command, output, merge, limit_, started_);
      return RunShellCommand(command, output, merge);
    });
  }

  TempDir dir_;
  // Only the stand-in: the machine's own lsb_release must not be found.
  ScopedEnv path_{"PATH", dir_.path().c_str()};
  std::vector<std::wstring> commands_;
  // For `lsb_release -a`.
  std::chrono::milliseconds limit_ = kShellCommandLimit;
  std::function<void()> started_;
};

TEST_F(LsbReleaseTest, DistributorAndReleaseAndTheCentOSRule) {
  struct Case {
    const char* printed;
    std::wstring lsb;
    std::wstring version;  // with the os-release text "CentOS Linux 7"
  };
  const Case cases[] = {
      {"Distributor ID:\tCentOS\nDescription:\tCentOS Linux release 7.9.2009 (Core)\n"
       "Release:\t7.9.2009\nCodename:\tCore\n",
       L"CentOS 7.9.2009", L"CentOS 7.9.2009"},
      {"Distributor ID:\tCENTOS\nRelease:\t8\n", L"CENTOS 8", L"CENTOS 8"},
      {"Distributor ID:\tcentos-stream\nRelease:\t9\n", L"centos-stream 9", L"centos-stream 9"},
      {"Distributor ID:\tDebian\nRelease:\t12\n", L"Debian 12", L"CentOS Linux 7"},
      {"   Distributor ID:\tAlt  \n\tRelease:\t10\n  Release:\t10.1 \n", L"Alt 10.1",
       L"CentOS Linux 7"},
      {"Distributor ID:\tCentOS\n", L"", L"CentOS Linux 7"},           // no release
      {"Distributor ID CentOS\nRelease 7\n", L"", L"CentOS Linux 7"},  // no tabs
  };
  for (const Case& c : cases) {
    UseStandIn(c.printed);
    const std::wstring lsb = Read();
    EXPECT_EQ(lsb, c.lsb) << c.printed;
    EXPECT_EQ(ChooseOSVersion(L"CentOS Linux 7", lsb), c.version) << c.printed;
  }
}

TEST_F(LsbReleaseTest, IsRunOnlyWhenTheShellFindsIt) {
  EXPECT_EQ(Read(), L"");
  EXPECT_EQ(commands_, std::vector<std::wstring>{L"command -v lsb_release"});
  // Present but not executable: not found either.
  dir_.Write("lsb_release", "#!/bin/sh\necho 'Distributor ID:\tCentOS'\n");
  commands_.clear();
  EXPECT_EQ(Read(), L"");
  EXPECT_EQ(commands_, std::vector<std::wstring>{L"command -v lsb_release"});

  UseStandIn("Distributor ID:\tDebian\nRelease:\t12\n");
  commands_.clear();
  EXPECT_EQ(Read(), L"Debian 12");
  EXPECT_EQ(commands_, (std::vector<std::wstring>{L"command -v lsb_release", L"lsb_release -a"}));
}

// A stand-in that hangs or prints without end is run once, ended with its process group, and a
// WARNING names the query and what ended it; the text is then empty, as without lsb_release.
TEST_F(LsbReleaseTest, AStandInThatHangsOrPrintsWithoutEndRunsOnceAndIsNamed) {
  const struct {
    const char* does;
    const wchar_t* ended_by;
  } cases[] = {{"exec /bin/sleep 1000", L"it did not end within 300 ms"},
               {"exec /usr/bin/yes 'Release:\t12'", L"the output passed 65536 bytes"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.does);
    const std::filesystem::path runs = dir_.path() / "runs";
    std::filesystem::remove(runs);
    dir_.Write("lsb_release", "#!/bin/sh\necho $$ >> '" + runs.string() + "'\n" + c.does + "\n",
               true);
    limit_ = 300ms;
    // The limit counts once the stand-in runs, however long a loaded machine takes to start it.
    started_ = [&] { EXPECT_TRUE(testing::Eventually([&] { return LinesWritten(runs) >= 1; })); };
    Log().Clear();
    commands_.clear();
    EXPECT_EQ(Read(), L"");
    EXPECT_EQ(commands_, (std::vector<std::wstring>{L"command -v lsb_release", L"lsb_release -a"}));
    const std::vector<std::string> pids = Lines(testing::ReadFile(runs));
    ASSERT_EQ(pids.size(), 1u);
    EXPECT_TRUE(testing::Eventually([&] { return testing::ProcessGone(std::stoi(pids[0])); }));
    EXPECT_EQ(
        Log().Matching(L"WARNING <informers::RunShellCommand>"),
        std::vector<std::wstring>{kQueryWarning + L"lsb_release -a\" is not used: " + c.ended_by});
  }
}

TEST(ChooseOSVersionTest, OnlyCentOSReplacesTheOsReleaseText) {
  EXPECT_EQ(ChooseOSVersion(L"Debian GNU/Linux 12", L""), L"Debian GNU/Linux 12");
  EXPECT_EQ(ChooseOSVersion(L"", L"CentOS 7.9.2009"), L"CentOS 7.9.2009");
  // A rolling release without VERSION_ID stays empty whatever lsb_release says.
  EXPECT_EQ(ChooseOSVersion(L"", L"Arch rolling"), L"");
  EXPECT_EQ(ChooseOSVersion(L"Ubuntu 22.04", L"Ubuntu 22.04"), L"Ubuntu 22.04");
}

TEST(OSBaseTest, SixtyFourWhereTheMachineNameSaysSo) {
  const std::pair<const char*, int> cases[] = {
      {"x86_64", 64}, {"aarch64", 64}, {"ppc64le", 64}, {"s390x", 32},
      {"i686", 32},   {"armv7l", 32},  {"", 32},
  };
  for (const auto& [machine, base] : cases) EXPECT_EQ(OSBaseForMachine(machine), base) << machine;
}

}  // namespace
}  // namespace quor::appcore::informers
