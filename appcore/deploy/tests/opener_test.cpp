// Opening links and files: stand-ins for which, gio, xdg-open and runuser on a private PATH record
// the exact command lines; each case runs in a fresh process, which learns once whether gio is
// there.
#include "appcore/deploy/opener.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "appcore/deploy/root_check.h"
#include "appcore/deploy/run_as_user.h"
#include "appcore/deploy/tests/fake_logind.h"
#include "appcore/deploy/tests/stand_ins.h"
#include "appcore/framework/tests/framework_test_support.h"
#include "core/runtime/tests/child_test_support.h"
#include "core/runtime/tests/scoped_environment.h"
#include "core/text/encoding.h"

namespace quor::appcore {
namespace {

using test_support::FakeLogind;
using test_support::FakeSession;
using test_support::StandInRecord;
using test_support::StandIns;
using testing_support::ScopedEnv;

// Quotes, a command substitution, backticks, a line feed and a blank: none may reach a shell.
constexpr char kHostileLink[] = "https://example.org/a\"b'c`id`$(id)\nx y";
// Only the double quote changes on the way, to %22. The single quote, backticks, substitution,
// line feed and blank arrive as they were, in one argument.
constexpr char kHostileLinkAsOpened[] = "https://example.org/a%22b'c`id`$(id)\nx y";
constexpr wchar_t kPath[] = L"/tmp/some file.pdf";
// The scheme in capitals and a byte that is not UTF-8 (opened as "?").
constexpr char kShoutedLink[] = "HTTPS://EXAMPLE.ORG/\xff";
// The capitals stay, so the scheme is accepted without regard to case but not rewritten.
constexpr char kShoutedLinkAsOpened[] = "HTTPS://EXAMPLE.ORG/?";

// The entry point of the cases below: opens the hostile link and a path (with what follows a
// NUL), as the user and with the logind table the parent's variables describe.
class OpenerChild : public testing::LogCaptureTest {};

// In a plain run of the test binary the variable is unset and the case skips. OpenerTest sets it,
// and there an empty value has its own meaning: no graphical session.
TEST_F(OpenerChild, OpensALinkAndAPath) {
  const char* session_uid = std::getenv("QUOR_TEST_SESSION_UID");
  if (session_uid == nullptr) GTEST_SKIP() << "runs only as a child of the opener tests";
  FakeLogind logind;
  if (*session_uid != '\0') {
    logind.seats = {"seat0"};
    logind.active_sessions["seat0"] = "c1";
    logind.sessions["c1"] =
        FakeSession{"x11", 1, static_cast<std::uint32_t>(std::stoul(session_uid))};
  }
  EXPECT_EQ(OpenUrl(kHostileLink), OpenResult::kStarted);
  EXPECT_EQ(OpenUrl(kShoutedLink), OpenResult::kStarted);
  // The text behind the NUL must vanish: the log line below and the parent's records both show the
  // path alone.
  EXPECT_EQ(Opener::OpenWithResult(std::wstring(kPath) + L'\0' + L"/etc/shadow"),
            OpenResult::kStarted);
  const std::wstring link = FromUtf8(kHostileLinkAsOpened);
  EXPECT_TRUE(Log().Has(L"DEBUG <Opener::OpenWithResult> " + link + L" -> 0"));
  EXPECT_TRUE(Log().Has(L"DEBUG <Opener::OpenWithResult> " + std::wstring(kPath) + L" -> 0"));
  // As root with nobody to open for, each of the three opens logs this error once and still
  // returns kStarted. An ordinary user needs no desktop user, so an empty session uid logs nothing
  // there.
  const bool without_user = *session_uid == '\0' && IsRoot();
  EXPECT_EQ(Log().Count(L"ERROR <RunnerAsUserLinux::Run> Unable to get current user name"),
            without_user ? 3u : 0u);
}

class OpenerTest : public testing::LogCaptureTest {
 protected:
  // Runs the entry point with the stand-ins alone on PATH; the records, "which gio" first.
  std::vector<StandInRecord> Open(bool as_root, const std::string& session_uid,
                                  const std::string& pkexec_uid, std::size_t expected_records) {
    // These are shell assignments in front of the child's command. DISPLAY and XAUTHORITY get
    // fixed values because AsUser expects exactly these in the runuser command line.
    std::string prefix = "PATH='" + stand_ins_.Folder() + "' QUOR_TEST_SESSION_UID='" +
                         session_uid + "' DISPLAY=:7 XAUTHORITY=/tmp/xauthority";
    if (!pkexec_uid.empty()) prefix += " PKEXEC_UID=" + pkexec_uid;
    if (!as_root && IsRoot())
      prefix += " /usr/bin/setpriv --reuid=65534 --regid=65534 --clear-groups";
    EXPECT_TRUE(testing_support::RunChildTests("OpenerChild.*", prefix));
    std::vector<StandInRecord> records = stand_ins_.WaitFor(expected_records);
    // The first record stays in place and the rest are sorted, so expectations must list them in
    // byte order: "/tmp/..." (0x2F) before "HTTPS:" (0x48) before "https:" (0x68). The size check
    // keeps begin() + 1 valid when nothing was recorded.
    if (records.size() > 1) std::sort(records.begin() + 1, records.end());  // the opens race
    return records;
  }

  StandIns stand_ins_;
};

// It is expected once although three targets are opened, which shows that the lookup is not
// repeated within a process.
const StandInRecord kWhich = {"which", "gio"};

StandInRecord AsUser(const std::string& name, std::uint32_t uid, StandInRecord command) {
  const std::string runtime = "/run/user/" + std::to_string(uid);
  StandInRecord record = {"runuser",
                          "-u",
                          name,
                          "--",
                          "env",
                          "DISPLAY=:7",
                          "XAUTHORITY=/tmp/xauthority",
                          "XDG_RUNTIME_DIR=" + runtime,
                          "DBUS_SESSION_BUS_ADDRESS=unix:path=" + runtime + "/bus"};
  record.insert(record.end(), command.begin(), command.end());
  return record;
}

TEST_F(OpenerTest, AsRootWithGioTheDesktopUserRunsGioOpen) {
  ASSERT_TRUE(IsRoot()) << "needs root, and the tests run as root";
  stand_ins_.Add("which", "[ -x \"${0%/*}/$1\" ] && echo \"${0%/*}/$1\"");
  stand_ins_.Add("gio");
  stand_ins_.Add("runuser");
  // The name belonging to uid 4 is read from the system's accounts rather than written here; the
  // account has to exist for this line to work.
  const std::string sync = AccountOf(4)->name;
  EXPECT_EQ(
      Open(true, "4", "4", 4),
      (std::vector<StandInRecord>{kWhich, AsUser(sync, 4, {"gio", "open", "/tmp/some file.pdf"}),
                                  AsUser(sync, 4, {"gio", "open", kShoutedLinkAsOpened}),
                                  AsUser(sync, 4, {"gio", "open", kHostileLinkAsOpened})}));
}

TEST_F(OpenerTest, AsRootWithoutGioTheDesktopUserRunsXdgOpen) {
  ASSERT_TRUE(IsRoot()) << "needs root, and the tests run as root";
  stand_ins_.Add("which", "[ -x \"${0%/*}/$1\" ] && echo \"${0%/*}/$1\"");
  // With no gio in the folder, "which gio" is still recorded but finds nothing, and that selects
  // xdg-open.
  stand_ins_.Add("xdg-open");
  stand_ins_.Add("runuser");
  // The desktop user is root itself here, and the command still goes through runuser with the
  // runtime folder /run/user/0.
  EXPECT_EQ(
      Open(true, "0", "", 4),
      (std::vector<StandInRecord>{kWhich, AsUser("root", 0, {"xdg-open", "/tmp/some file.pdf"}),
                                  AsUser("root", 0, {"xdg-open", kShoutedLinkAsOpened}),
                                  AsUser("root", 0, {"xdg-open", kHostileLinkAsOpened})}));
}

TEST_F(OpenerTest, AsRootWithoutADesktopUserNothingIsStartedAndTheResultIsStill0) {
  ASSERT_TRUE(IsRoot()) << "needs root, and the tests run as root";
  stand_ins_.Add("which", "[ -x \"${0%/*}/$1\" ] && echo \"${0%/*}/$1\"");
  stand_ins_.Add("gio");
  // gio and runuser are both available, so the single expected record means that nobody was found
  // to open for, not that a tool was absent.
  stand_ins_.Add("runuser");
  // pkexec names a nologin account and logind has no seats: nobody to open for.
  EXPECT_EQ(Open(true, "", "65534", 1), std::vector<StandInRecord>{kWhich});
}

TEST_F(OpenerTest, AsAUserTheOpenerRunsDirectly) {
  stand_ins_.Add("which", "[ -x \"${0%/*}/$1\" ] && echo \"${0%/*}/$1\"");
  stand_ins_.Add("xdg-open");
  // It is there to be left alone: a call through runuser would show up as a record that the
  // expectation lacks.
  stand_ins_.Add("runuser");
  EXPECT_EQ(Open(false, "", "", 4),
            (std::vector<StandInRecord>{kWhich,
                                        {"xdg-open", "/tmp/some file.pdf"},
                                        {"xdg-open", kShoutedLinkAsOpened},
                                        {"xdg-open", kHostileLinkAsOpened}}));
}

TEST_F(OpenerTest, AsAUserWithGioGioOpensIt) {
  stand_ins_.Add("which", "[ -x \"${0%/*}/$1\" ] && echo \"${0%/*}/$1\"");
  stand_ins_.Add("gio");
  // Root's session and a PKEXEC_UID of 0 are both present, yet the process is not root, so gio
  // runs directly without runuser.
  EXPECT_EQ(Open(false, "0", "0", 4),
            (std::vector<StandInRecord>{kWhich,
                                        {"gio", "open", "/tmp/some file.pdf"},
                                        {"gio", "open", kShoutedLinkAsOpened},
                                        {"gio", "open", kHostileLinkAsOpened}}));
}

TEST_F(OpenerTest, AnythingButAWebLinkOrAnAbsolutePathIsRefusedAndNothingStarts) {
  stand_ins_.Add("which", "echo /usr/bin/gio");
  stand_ins_.Add("gio");
  stand_ins_.Add("xdg-open");
  stand_ins_.Add("runuser");
  ScopedEnv path("PATH", stand_ins_.Folder().c_str());
  // The absolute path is refused here because OpenUrl takes web links alone, while OpenWithResult
  // accepts such a path. "http:/x" lacks the second slash, and the last entry fails on its leading
  // blank.
  const char* const links[] = {"file:///etc/passwd", "javascript:alert(1)", "-x",      "--help",
                               "/etc/passwd",        "ftp://example.org/",  "http:/x", "",
                               "example.org",        " https://example.org"};
  for (const char* link : links) {
    // Clearing before each target lets the comparison cover the whole log: exactly one line for
    // each refusal.
    Log().Clear();
    EXPECT_EQ(OpenUrl(link), OpenResult::kRefused) << link;
    EXPECT_EQ(Log().Texts(), std::vector<std::wstring>{L"ERROR <Opener::OpenWithResult> Refused to "
                                                       L"open " +
                                                       FromUtf8(link) + L": not an http(s) link"});
  }
  Log().Clear();
  EXPECT_EQ(OpenUrl("javascript:\xff"), OpenResult::kRefused);
  EXPECT_TRUE(
      Log().Has(L"ERROR <Opener::OpenWithResult> Refused to open javascript:?: not an "
                L"http(s) link"));
  // The explicit length of 12 keeps the leading NUL plus the 11 characters of "/etc/passwd". What
  // counts is the text before the NUL, here empty, so the absolute path behind it does not help.
  const std::wstring targets[] = {L"file:///etc/passwd",
                                  L"javascript:alert(1)",
                                  L"-x",
                                  L"relative/file.pdf",
                                  L"",
                                  std::wstring(L"\0/etc/passwd", 12),
                                  L"~/file.pdf"};
  for (const std::wstring& target : targets) {
    Log().Clear();
    EXPECT_EQ(Opener::OpenWithResult(target), OpenResult::kRefused);
    // Without a NUL, find gives npos and substr keeps the whole target; with the leading NUL the
    // expected name is empty.
    EXPECT_EQ(Log().Texts(),
              std::vector<std::wstring>{L"ERROR <Opener::OpenWithResult> Refused to open " +
                                        target.substr(0, target.find(L'\0')) +
                                        L": neither an http(s) link nor an absolute path"});
  }
  // Not even "which" was recorded, so a refusal comes before the search for gio.
  EXPECT_TRUE(stand_ins_.Read().empty());
}

TEST(RunAsUserTest, TheUsersRuntimeFolderAndBusFollowItsUidAndUnsetDisplayVariablesStayOut) {
  ScopedEnv display("DISPLAY", nullptr);
  ScopedEnv xauthority("XAUTHORITY", nullptr);
  const UserInfo user{"ann", 1234, "/home/ann", "/bin/bash", "7"};
  // No "DISPLAY=" entry with an empty value may appear either, and "a b" stays one argument.
  EXPECT_EQ(
      RunAsUserArguments(user, L"/opt/app/bin/app", {L"--flag", L"a b"}),
      (std::vector<std::wstring>{L"-u", L"ann", L"--", L"env", L"XDG_RUNTIME_DIR=/run/user/1234",
                                 L"DBUS_SESSION_BUS_ADDRESS=unix:path=/run/user/1234/bus",
                                 L"/opt/app/bin/app", L"--flag", L"a b"}));
}

// An X authority file under an old Latin-1 home reaches the program with its bytes.
TEST(RunAsUserTest, DisplayVariablesKeepTheirBytes) {
  ScopedEnv display("DISPLAY", ":0");
  ScopedEnv xauthority("XAUTHORITY", "/home/caf\xE9/.Xauthority");
  const UserInfo user{"ann", 1234, "/home/ann", "/bin/bash", "7"};
  const std::vector<std::wstring> arguments = RunAsUserArguments(user, L"/opt/app", {});
  // Entries 0 to 3 are "-u", "ann", "--" and "env", so the display variables sit at 4 and 5; the
  // check guards both indexes.
  ASSERT_GE(arguments.size(), 6u);
  EXPECT_EQ(arguments[4], L"DISPLAY=:0");
  // The byte 0xE9 followed by a slash is not valid UTF-8, so the argument is turned back into path
  // bytes before comparing.
  EXPECT_EQ(WideToPathBytes(arguments[5]), "XAUTHORITY=/home/caf\xE9/.Xauthority");
}

}  // namespace
}  // namespace quor::appcore
