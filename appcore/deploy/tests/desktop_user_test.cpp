// The desktop user: logind's answers from a table (and the machine's own logind), the account
// database for the records, and the user id a root or unprivileged process may act for.
#include "appcore/deploy/desktop_user.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "appcore/deploy/root_check.h"
#include "appcore/deploy/tests/fake_logind.h"
#include "appcore/framework/tests/framework_test_support.h"
#include "core/runtime/process_info.h"
#include "core/runtime/tests/child_test_support.h"
#include "core/runtime/tests/scoped_environment.h"

namespace quor::appcore {
namespace {

using test_support::FakeLogind;
using test_support::FakeSession;
using testing_support::ScopedEnv;

// Runs the body as a user other than root: as nobody when the tests run as root.
void AsNonRoot(const std::function<void()>& body) {
  // The body may run in a child of the test process, so a test should set up and check inside the
  // body whatever belongs to the non-root run.
  if (IsRoot()) {
    testing_support::InUnprivilegedChild(body);
  } else {
    body();
  }
}

// Gives each test a captured log and a table of logind answers that starts empty. Tests fill in
// the table, call the lookups, then check the result, the logged lines and, through Asked, which
// questions were put to logind.
class DesktopUserTest : public testing::LogCaptureTest {
 protected:
  // One seat "seat0" whose active session is "c1" of the given session record.
  void OneSeat(FakeSession session) {
    logind_.seats = {"seat0"};
    logind_.active_sessions["seat0"] = "c1";
    logind_.sessions["c1"] = std::move(session);
  }
  // A recorded call is the function's name, a space and its argument, as in "IsSessionActive c1",
  // and it has to match in full.
  bool Asked(const std::string& call) const {
    for (const std::string& made : logind_.Calls()) {
      if (made == call) return true;
    }
    return false;
  }

  FakeLogind logind_;
  // Both variables start out unset, so values inherited from the shell or the pkexec that started
  // the tests cannot decide a case. A test that needs one sets it with a ScopedEnv of its own.
  ScopedEnv session_id_{"XDG_SESSION_ID", nullptr};
  ScopedEnv pkexec_uid_{"PKEXEC_UID", nullptr};
};

// Case is ignored but the rest of the name must match in full: "WAYLAND" is graphical, while "x11
// " with its trailing space and "wayland2" are not.
TEST_F(DesktopUserTest, TheGraphicalTypesAreX11MirAndWaylandInAnyCase) {
  const struct {
    const char* type;
    bool graphical;
  } cases[] = {
      {"x11", true},   {"X11", true},       {"Wayland", true},      {"WAYLAND", true},
      {"mir", true},   {"tty", false},      {"unspecified", false}, {"", false},
      {"x11 ", false}, {"wayland2", false},
  };
  for (const auto& c : cases) {
    logind_.sessions["s"] = FakeSession{c.type};
    Log().Clear();
    EXPECT_EQ(LogindSession("s").IsGraphical(), c.graphical) << c.type;
    std::string lower = c.type;
    // The cast matters because tolower is undefined for negative values, which a plain char can
    // hold.
    for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    // Logged for a refused type only, with the type in lower case and one more space after it. For
    // "x11 " the line therefore ends in two spaces.
    const std::wstring line =
        L"DEBUG <LogindSession::IsGraphical> Session s is not any of "
        L"[ x11, mir, wayland ] type but " +
        std::wstring(lower.begin(), lower.end()) + L" ";
    EXPECT_EQ(Log().Has(line), !c.graphical) << c.type;
  }
}

TEST_F(DesktopUserTest, FailedCallsAreLoggedWithTheNumberAndTheSystemsMessage) {
  // The fields are the type, the active answer, the user id, the error of the user call and the
  // error of the type call. Negative values are errno codes, which the log shows as positive
  // numbers: -EIO appears as 5.
  logind_.sessions["s"] = FakeSession{"x11", -EIO, 0, -ENOENT, -EIO};
  const LogindSession session("s");
  EXPECT_EQ(session.Type(), std::nullopt);
  EXPECT_FALSE(session.IsGraphical());
  EXPECT_FALSE(session.IsActive());
  EXPECT_EQ(session.User(), std::nullopt);
  // Two lines, because Type() was called once directly and once more by IsGraphical(), which
  // treats a type it cannot get as not graphical.
  EXPECT_EQ(Log().Count(L"ERROR <LogindSession::Type> Get session s type failed 5 Input/output "
                        L"error"),
            2u);
  EXPECT_TRUE(
      Log().Has(L"ERROR <LogindSession::IsActive> Get session s is active failed 5 "
                L"Input/output error"));
  EXPECT_TRUE(
      Log().Has(L"ERROR <LogindSession::User> Get session s user failed 2 No such file or "
                L"directory"));

  // The session object keeps asking logind by its id and remembers no answers, so the same object
  // sees the replaced record.
  logind_.sessions["s"] = FakeSession{"x11", 0, 1000};
  EXPECT_EQ(session.Type(), "x11");
  EXPECT_FALSE(session.IsActive());
  EXPECT_EQ(session.User(), 1000u);
  logind_.sessions["s"].active = 7;  // any positive answer is active
  EXPECT_TRUE(session.IsActive());
}

// Takes the lookup through its stages in order: the call for the seats fails, the list is empty,
// the first seat has no active session, and finally it has one. Each failure gives no session and
// a line of its own.
TEST_F(DesktopUserTest, TheSeatLookupTakesTheFirstSeatsActiveSession) {
  logind_.seats_error = -ENOENT;
  EXPECT_EQ(LogindSession::FromCurrentActive(), std::nullopt);
  EXPECT_TRUE(
      Log().Has(L"ERROR <LogindSession::FromCurrentActive> Get seats failed 2 No such file "
                L"or directory"));

  logind_.seats_error = 0;
  EXPECT_EQ(LogindSession::FromCurrentActive(), std::nullopt);
  EXPECT_TRUE(Log().Has(L"ERROR <LogindSession::FromCurrentActive> Get empty seats list"));
  // The same empty list seen from one level up: the callers of the lookup add their own lines, so
  // a single failure can be followthrough the log.
  EXPECT_EQ(GetActiveUserInActiveSession(), std::nullopt);
  EXPECT_TRUE(
      Log().Has(L"ERROR <appcore::GetActiveUserInActiveSession> Session not found, unable "
                L"to get current active user"));
  EXPECT_TRUE(
      Log().Has(L"ERROR <SessionQuerry::GetCurrentUserInfo> Get active user in active "
                L"session failed"));

  // Only the second seat has an active session. The lookup still ends at seat0 with error 6 and
  // never asks about seat1, so the order of the seats decides the outcome.
  logind_.seats = {"seat0", "seat1"};
  logind_.active_sessions["seat1"] = "c9";
  EXPECT_EQ(LogindSession::FromCurrentActive(), std::nullopt);
  EXPECT_TRUE(
      Log().Has(L"ERROR <LogindSession::FromCurrentActive> Get active session in seat "
                L"seat0 failed 6 No such device or address"));
  EXPECT_FALSE(Asked("GetActiveSession seat1"));

  // The table holds no record for c2, yet the lookup succeeds: it only finds the id, and checking
  // the type and the user is left to its callers.
  logind_.active_sessions["seat0"] = "c2";
  const std::optional<LogindSession> session = LogindSession::FromCurrentActive();
  ASSERT_TRUE(session);
  EXPECT_EQ(session->Id(), "c2");
  EXPECT_TRUE(
      Log().Has(L"DEBUG <LogindSession::FromCurrentActive> Get active session in seat "
                L"seat0"));
  EXPECT_TRUE(
      Log().Has(L"DEBUG <LogindSession::FromCurrentActive> Get session id c2 by current "
                L"active seat"));
}

TEST_F(DesktopUserTest, TheAccountRecordIsTheUserDatabasesEntryWithTheSession) {
  // These ids must exist on the machine running the tests. The expected record is built from the
  // account database itself, so names and homes may differ between systems.
  for (const std::uint32_t uid : {0u, 4u, 65534u}) {
    const std::optional<AccountEntry> entry = LookUpAccount(uid);
    ASSERT_TRUE(entry) << uid;
    EXPECT_EQ(AccountOf(uid, "c1"), (UserInfo{entry->name, uid, entry->home, entry->shell, "c1"}));
  }
  Log().Clear();
  // The id fits in 32 bits but has no account. AccountOf reports this with an empty result and
  // logs nothing, which leaves the message to the caller.
  EXPECT_EQ(AccountOf(4000000000u), std::nullopt);
  EXPECT_TRUE(Log().Texts().empty());
}

TEST_F(DesktopUserTest, AnActiveGraphicalSessionOfXdgSessionIdGivesItsUser) {
  EXPECT_EQ(UserByXDG_SESSION_ID(), std::nullopt);
  EXPECT_TRUE(
      Log().Has(L"WARNING <appcore::UserByXDG_SESSION_ID> Unable to get session id by "
                L"XDG_SESSION_ID env"));
  // Without the variable there is no session to ask about, so logind must not be called at all.
  EXPECT_TRUE(logind_.Calls().empty());

  OneSeat(FakeSession{"x11", 1, 0});
  EXPECT_EQ(UserByCurrentActiveSeat(), AccountOf(0, "c1")) << "the seat lookup works without it";

  ScopedEnv session_id("XDG_SESSION_ID", "c1");
  Log().Clear();
  EXPECT_EQ(UserByXDG_SESSION_ID(), AccountOf(0, "c1"));
  // The whole log is compared, so an additional line or a different order fails the test too.
  EXPECT_EQ(Log().Texts(),
            (std::vector<std::wstring>{
                L"TRACE <appcore::UserByXDG_SESSION_ID> Get user info by XDG_SESSION_ID env",
                L"DEBUG <SessionQuerry::GetUserBySessionId> For user 0 get session c1",
                L"DEBUG <appcore::UserByXDG_SESSION_ID> Get user id 0"}));
}

// The two ways to a session differ in one check. A session named by XDG_SESSION_ID must itself
// report that it is active; one found through the seat is taken as active because the seat named
// it.
TEST_F(DesktopUserTest, AnInactiveSessionIsRefusedByNameButAcceptedAsTheSeatsActiveOne) {
  OneSeat(FakeSession{"wayland", 0, 0});
  ScopedEnv session_id("XDG_SESSION_ID", "c1");
  EXPECT_EQ(UserByXDG_SESSION_ID(), std::nullopt);
  // The line mentions both checks, although the wayland type passed here and only the active
  // answer of 0 refused the session.
  EXPECT_TRUE(
      Log().Has(L"ERROR <SessionQuerry::GetUserBySessionId> Session c1 is neither "
                L"graphical nor active"));
  EXPECT_TRUE(Asked("IsSessionActive c1"));

  FakeLogind fresh;  // a second table with the same answers, so the calls start afresh
  fresh.seats = {"seat0"};
  fresh.active_sessions["seat0"] = "c1";
  fresh.sessions["c1"] = FakeSession{"wayland", 0, 0};
  EXPECT_EQ(UserByCurrentActiveSeat(), AccountOf(0, "c1"));
  for (const std::string& call : fresh.Calls()) EXPECT_NE(call, "IsSessionActive c1");
  EXPECT_TRUE(
      Log().Has(L"DEBUG <SessionQuerry::GetCurrentUserInfo> Get active session c1, active "
                L"user 0"));
}

// The type is checked first, and a tty session ends the lookup there. The seat's way refuses it as
// well, since skipping the active check does not skip the type check.
TEST_F(DesktopUserTest, ASessionThatIsNotGraphicalIsNotAskedWhetherItIsActive) {
  OneSeat(FakeSession{"tty", 1, 0});
  ScopedEnv session_id("XDG_SESSION_ID", "c1");
  EXPECT_EQ(UserByXDG_SESSION_ID(), std::nullopt);
  EXPECT_FALSE(Asked("IsSessionActive c1"));
  EXPECT_EQ(UserByCurrentActiveSeat(), std::nullopt);
  EXPECT_TRUE(
      Log().Has(L"ERROR <appcore::GetActiveUserInActiveSession> Current active session c1 "
                L"is not graphical"));

  // Type and active answer are now both good and only the call for the user fails, which takes
  // each lookup to its last step before the account.
  logind_.sessions["c1"] = FakeSession{"x11", 1, 0, -ENOENT};
  EXPECT_EQ(UserByXDG_SESSION_ID(), std::nullopt);
  EXPECT_TRUE(
      Log().Has(L"ERROR <SessionQuerry::GetUserBySessionId> User id not found, unable to "
                L"get current active user"));
  Log().Clear();
  EXPECT_EQ(UserByCurrentActiveSeat(), std::nullopt);
  EXPECT_TRUE(
      Log().Has(L"ERROR <appcore::GetActiveUserInActiveSession> User id not found, unable "
                L"to get current active user"));
}

// Only the part after the last slash counts, and it must equal nologin. "/bin/nologin-wrapper" has
// the wrong last part, and "/usr/sbin/nologin/" has an empty one. An empty shell is not refused.
TEST_F(DesktopUserTest, OnlyAShellNamedExactlyNologinHasNoDesktop) {
  const struct {
    const char* shell;
    bool nologin;
  } cases[] = {
      {"/usr/sbin/nologin", true},     {"/bin/nologin", true},     {"nologin", true},
      {"/bin/nologin-wrapper", false}, {"/bin/bash", false},       {"", false},
      {"/usr/sbin/nologin/", false},   {"/opt/nologin.sh", false}, {"/bin/xnologin", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsNologinShell(c.shell), c.nologin) << c.shell;

  OneSeat(FakeSession{"x11", 1, 65534});  // nobody's shell is nologin
  EXPECT_EQ(UserByCurrentActiveSeat(), std::nullopt);
  EXPECT_TRUE(
      Log().Has(L"WARNING <appcore::UserByCurrentActiveSeat> Get nologin user, no HOME "
                L"path here"));
  ScopedEnv session_id("XDG_SESSION_ID", "c1");
  EXPECT_EQ(UserByXDG_SESSION_ID(), std::nullopt);
  EXPECT_TRUE(
      Log().Has(L"WARNING <appcore::UserByXDG_SESSION_ID> Get nologin user, no HOME path "
                L"here"));
}

// As root, a valid PKEXEC_UID names the user to act for and the seat's session is only added if it
// belongs to that user. With the variable unset, the session's user is taken instead.
TEST_F(DesktopUserTest, AsRootThePkexecUserIsTheDesktopUserAndAnotherSessionIsRefused) {
  ASSERT_TRUE(IsRoot()) << "acting for another user needs root, and the tests run as root";
  // Both records are made without a session id, so a row expecting plain root or sync says that
  // the session was left out. Accounts 0 and 4 must exist on the machine.
  const UserInfo root = *AccountOf(0);
  const UserInfo sync = *AccountOf(4);  // shell /bin/sync: not nologin
  auto with_session = [](UserInfo user) {
    user.session_id = "c1";
    return user;
  };
  // Malformed ids must give no user at all, not fall back to the seat's session. Most of those
  // rows carry a session that a loose parser would match: 4294967296 is 2^32 and would wrap to 0,
  // the session's user in that row, and "+4" or "4 " would be read as 4.
  const struct {
    const char* pkexec_uid;                    // null: unset
    std::optional<std::uint32_t> session_uid;  // empty: no seats
    std::optional<UserInfo> expected;
    // An empty line means that the row checks only the returned user.
    const wchar_t* line;  // one line the lookup logs
  } cases[] = {
      {nullptr, 4, with_session(sync), L""},
      {nullptr, std::nullopt, std::nullopt,
       L"ERROR <LogindSession::FromCurrentActive> Get empty "
       L"seats list"},
      {"0", 0, with_session(root), L""},
      {"4", 4, with_session(sync), L""},
      {"0", 4, root,
       L"ERROR <appcore::DesktopUser> Session c1 belongs to user 4, not to user 0 this process "
       L"acts for"},
      {"4", 0, sync,
       L"ERROR <appcore::DesktopUser> Session c1 belongs to user 0, not to user 4 this process "
       L"acts for"},
      {"4", std::nullopt, sync, L""},
      {"65534", std::nullopt, std::nullopt,
       L"WARNING <appcore::DesktopUser> Get nologin user, no HOME path here"},
      {"4000000000", std::nullopt, std::nullopt,
       L"ERROR <appcore::DesktopUser> No account for user id 4000000000"},
      {"x", 0, std::nullopt, L"ERROR <appcore::DesktopUser> PKEXEC_UID x is not a user id"},
      {"", 0, std::nullopt, L"ERROR <appcore::DesktopUser> PKEXEC_UID  is not a user id"},
      {"-1", 0, std::nullopt, L"ERROR <appcore::DesktopUser> PKEXEC_UID -1 is not a user id"},
      {"+4", 4, std::nullopt, L"ERROR <appcore::DesktopUser> PKEXEC_UID +4 is not a user id"},
      {"4294967296", 0, std::nullopt,
       L"ERROR <appcore::DesktopUser> PKEXEC_UID 4294967296 is not a user id"},
      {"4294967295", 0, std::nullopt,  // (uid_t)-1 stands for "no user"
       L"ERROR <appcore::DesktopUser> PKEXEC_UID 4294967295 is not a user id"},
      {"4 ", 4, std::nullopt, L"ERROR <appcore::DesktopUser> PKEXEC_UID 4  is not a user id"},
  };
  for (const auto& c : cases) {
    // A new table for each row keeps the seats of one row out of the next, which matters for the
    // rows that expect no seat.
    FakeLogind table;
    if (c.session_uid) {
      table.seats = {"seat0"};
      table.active_sessions["seat0"] = "c1";
      table.sessions["c1"] = FakeSession{"x11", 1, *c.session_uid};
    }
    ScopedEnv pkexec_uid("PKEXEC_UID", c.pkexec_uid);
    Log().Clear();
    EXPECT_EQ(DesktopUser(), c.expected) << (c.pkexec_uid ? c.pkexec_uid : "unset");
    if (*c.line != L'\0') {
      EXPECT_TRUE(Log().Has(c.line)) << c.line;
    }
  }
}

// Without root the process can act only for its effective user id, so PKEXEC_UID=0 must not turn
// root's session into an accepted one.
TEST_F(DesktopUserTest, WithoutRootOnlyASessionOfTheProcesssOwnUserCounts) {
  AsNonRoot([&] {
    ScopedEnv pkexec_uid("PKEXEC_UID", "0");  // means nothing without root
    OneSeat(FakeSession{"x11", 1, 0});
    Log().Clear();
    // Nothing is returned here, not even the process's own account without a session. That differs
    // from root with PKEXEC_UID, where the account is still returned when the session belongs to
    // someone else.
    EXPECT_EQ(DesktopUser(), std::nullopt);
    EXPECT_TRUE(
        Log().Has(L"ERROR <appcore::DesktopUser> Session c1 belongs to user 0, not to user " +
                  std::to_wstring(::geteuid()) + L" this process acts for"));
    logind_.sessions["c1"].uid = ::geteuid();
    const std::optional<UserInfo> own = AccountOf(::geteuid(), "c1");
    ASSERT_TRUE(own);
    // The user the body runs as may itself have a nologin shell, as nobody does, and then the
    // matching session still gives no desktop user.
    EXPECT_EQ(DesktopUser(), IsNologinShell(own->shell) ? std::nullopt : own);
  });
}

// Uses no table, so the call reaches the real system, and the outcome depends on the machine. That
// is why it stays outside the fixture and captures the log by itself.
TEST(SystemLogindTest, WithoutLogindThereAreNoSeats) {
  struct stat st {};
  const bool has_logind = ::stat("/run/systemd/seats", &st) == 0;
  auto pipeline = std::make_shared<log::Pipeline>();
  // Shared between the sink and the test, so the captured lines can still be read once the
  // pipeline holding the sink has been replaced.
  auto captured = std::make_shared<testing::CapturedLog>();
  pipeline->Add(std::make_unique<testing::CaptureSink>(captured));
  log::GetLogPipelineHolder().Replace(std::move(pipeline));
  const std::optional<LogindSession> session = LogindSession::FromCurrentActive();
  // The capturing pipeline is taken out before the first check or return, so it does not stay
  // installed for the tests that follow.
  log::GetLogPipelineHolder().Replace(std::make_shared<log::Pipeline>());
  if (has_logind) {
    // A machine with logind: whatever it answers, a missing session says why.
    if (!session) {
      EXPECT_EQ(captured->Count(L"ERROR <LogindSession::FromCurrentActive> "), 1u);
    }
    return;
  }
  EXPECT_EQ(session, std::nullopt);
  // Without logind the system may report an error or an empty list. Either is accepted, but the
  // sum of 1 demands exactly one of the two lines.
  EXPECT_EQ(captured->Count(L"ERROR <LogindSession::FromCurrentActive> Get empty seats list") +
                captured->Count(L"ERROR <LogindSession::FromCurrentActive> Get seats failed "),
            1u);
}

}  // namespace
}  // namespace quor::appcore
