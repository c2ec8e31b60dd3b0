// The desktop user through logind and the account database.
#include "appcore/deploy/desktop_user.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <system_error>

#include "appcore/deploy/elevated_copy.h"
#include "appcore/deploy/root_check.h"
#include "appcore/framework/generic_log.h"
#include "core/runtime/process_info.h"

namespace quor::appcore {

namespace {

using generic::logging::GenericLogLevel;
using generic::logging::Log;
using generic::logging::LogFormatted;

// Written in lower case because IsGraphical lowers the session's type before comparing.
constexpr const char* kGraphicalTypes[] = {"x11", "mir", "wayland"};

// Null stands for the machine's logind; the pointer is borrowed, so a source set here must outlive
// the lookups that use it.
std::atomic<const LogindSource*> g_source{nullptr};

const LogindSource& Source() {
  // Loaded once, so the null test and the use see the same pointer.
  const LogindSource* source = g_source.load();
  return source != nullptr ? *source : SystemLogind();
}

// sd-login's negative error number as the positive number and its message.
std::string ErrorMessage(int error) { return std::system_category().message(-error); }

// "[ x11, mir, wayland ]"
std::string GraphicalTypeList() {
  std::string list = "[ ";
  for (const char* type : kGraphicalTypes) {
    // The opening bracket and space are two characters, so only a longer list already holds a type
    // and needs a comma.
    if (list.size() > 2) list += ", ";
    list += type;
  }
  return list + " ]";
}

// The nologin refusal and the user id line both entry points share.
std::optional<UserInfo> AcceptLoginUser(std::optional<UserInfo> user, const char* scope) {
  if (!user) return std::nullopt;
  LogFormatted(GenericLogLevel::kDebug, scope, L"Get user id %1%", user->uid);
  if (IsNologinShell(user->shell)) {
    Log(GenericLogLevel::kWarning, L"Get nologin user, no HOME path here", scope);
    return std::nullopt;
  }
  return user;
}

std::optional<UserInfo> LogindUser() {
  // The seat is asked only when the environment's session gives no acceptable user, for example
  // because the variable is unset, the session is not graphical or the account has a nologin
  // shell.
  if (std::optional<UserInfo> user = UserByXDG_SESSION_ID()) return user;
  return UserByCurrentActiveSeat();
}

// The account of the user pkexec names, when logind has no session of that user to offer.
std::optional<UserInfo> PkexecAccount(std::uint32_t uid, const char* scope) {
  // Looked up without a session id, so the UserInfo returned has an empty session_id.
  std::optional<UserInfo> user = AccountOf(uid);
  if (!user) {
    LogFormatted(GenericLogLevel::kError, scope, L"No account for user id %1%", uid);
    return std::nullopt;
  }
  if (IsNologinShell(user->shell)) {
    Log(GenericLogLevel::kWarning, L"Get nologin user, no HOME path here", scope);
    return std::nullopt;
  }
  return user;
}

}  // namespace

namespace testing {
void SetLogindSource(const LogindSource* source) { g_source = source; }
}  // namespace testing

std::optional<LogindSession> LogindSession::FromCurrentActive() {
  constexpr char kScope[] = "LogindSession::FromCurrentActive";
  Log(GenericLogLevel::kTrace, L"Get logind session by seat", kScope);
  std::vector<std::string> seats;
  const int listed = Source().GetSeats(seats);
  // Failures are negative, so -2 is logged as 2 with the system's message for error 2; zero or
  // more is success, and an empty list is caught separately below.
  if (listed < 0) {
    LogFormatted(GenericLogLevel::kError, kScope, L"Get seats failed %1% %2%", -listed,
                 ErrorMessage(listed));
    return std::nullopt;
  }
  if (seats.empty()) {
    Log(GenericLogLevel::kError, L"Get empty seats list", kScope);
    return std::nullopt;
  }
  // Only the first seat counts, so active sessions on further seats are not considered.
  const std::string& seat = seats.front();
  LogFormatted(GenericLogLevel::kDebug, kScope, L"Get active session in seat %1%", seat);
  std::string session;
  const int asked = Source().GetActiveSession(seat, session);
  if (asked < 0) {
    LogFormatted(GenericLogLevel::kError, kScope, L"Get active session in seat %1% failed %2% %3%",
                 seat, -asked, ErrorMessage(asked));
    return std::nullopt;
  }
  LogFormatted(GenericLogLevel::kDebug, kScope, L"Get session id %1% by current active seat",
               session);
  return LogindSession(std::move(session));
}

std::optional<std::string> LogindSession::Type() const {
  std::string type;
  const int error = Source().GetSessionType(id_, type);
  if (error < 0) {
    LogFormatted(GenericLogLevel::kError, "LogindSession::Type",
                 L"Get session %1% type failed %2% %3%", id_, -error, ErrorMessage(error));
    return std::nullopt;
  }
  return type;
}

bool LogindSession::IsGraphical() const {
  std::optional<std::string> type = Type();
  // A failed query counts as not graphical; Type has already logged why.
  if (!type) return false;
  // tolower is undefined for a negative char, hence the unsigned char parameter. Wayland and
  // WAYLAND both match wayland.
  std::transform(type->begin(), type->end(), type->begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  for (const char* graphical : kGraphicalTypes) {
    if (*type == graphical) return true;
  }
  LogFormatted(GenericLogLevel::kDebug, "LogindSession::IsGraphical",
               L"Session %1% is not any of %2% type but %3% ", id_, GraphicalTypeList(), *type);
  return false;
}

bool LogindSession::IsActive() const {
  const int answer = Source().IsSessionActive(id_);
  // A query error is answered as inactive, so callers can tell it from a session that really is
  // inactive only by the log.
  if (answer < 0) {
    LogFormatted(GenericLogLevel::kError, "LogindSession::IsActive",
                 L"Get session %1% is active failed %2% %3%", id_, -answer, ErrorMessage(answer));
    return false;
  }
  return answer > 0;
}

std::optional<std::uint32_t> LogindSession::User() const {
  std::uint32_t uid = 0;
  const int error = Source().GetSessionUid(id_, uid);
  if (error < 0) {
    LogFormatted(GenericLogLevel::kError, "LogindSession::User",
                 L"Get session %1% user failed %2% %3%", id_, -error, ErrorMessage(error));
    return std::nullopt;
  }
  return uid;
}

std::optional<UserInfo> AccountOf(std::uint32_t uid, const std::string& session_id) {
  std::optional<AccountEntry> account = LookUpAccount(uid);
  if (!account) return std::nullopt;
  // The strings are moved out of the lookup's result; the session id comes from the caller and
  // only records how the user was found.
  return UserInfo{std::move(account->name), account->uid, std::move(account->home),
                  std::move(account->shell), session_id};
}

bool IsNologinShell(const std::string& shell) {
  // For /usr/sbin/nologin the last slash is at 9 and the comparison starts at 10; without a slash
  // it starts at 0. The whole rest must match, so /bin/nologin2 does not count.
  const std::size_t slash = shell.find_last_of('/');
  return shell.compare(slash == std::string::npos ? 0 : slash + 1, std::string::npos, "nologin") ==
         0;
}

std::optional<UserInfo> SessionQuerry::GetUserBySessionId(const std::string& session_id) {
  constexpr char kScope[] = "SessionQuerry::GetUserBySessionId";
  const LogindSession session(session_id);
  // Failing either check refuses the session; one that is not graphical is not asked for its
  // activity.
  if (!session.IsGraphical() || !session.IsActive()) {
    LogFormatted(GenericLogLevel::kError, kScope, L"Session %1% is neither graphical nor active",
                 session_id);
    return std::nullopt;
  }
  const std::optional<std::uint32_t> uid = session.User();
  if (!uid) {
    Log(GenericLogLevel::kError, L"User id not found, unable to get current active user", kScope);
    return std::nullopt;
  }
  LogFormatted(GenericLogLevel::kDebug, kScope, L"For user %1% get session %2%", *uid, session_id);
  return AccountOf(*uid, session_id);
}

std::optional<UserInfo> GetActiveUserInActiveSession() {
  constexpr char kScope[] = "appcore::GetActiveUserInActiveSession";
  std::optional<LogindSession> session = LogindSession::FromCurrentActive();
  // Stays empty on each failed path below, so one test handles them all; once it is set, session
  // is known to hold a value and can be dereferenced.
  std::optional<std::uint32_t> uid;
  if (!session) {
    Log(GenericLogLevel::kError, L"Session not found, unable to get current active user", kScope);
  } else if (!session->IsGraphical()) {
    LogFormatted(GenericLogLevel::kError, kScope, L"Current active session %1% is not graphical",
                 session->Id());
  } else {
    uid = session->User();
    if (!uid) {
      Log(GenericLogLevel::kError, L"User id not found, unable to get current active user", kScope);
    }
  }
  constexpr char kInfoScope[] = "SessionQuerry::GetCurrentUserInfo";
  if (!uid) {
    Log(GenericLogLevel::kError, L"Get active user in active session failed", kInfoScope);
    return std::nullopt;
  }
  LogFormatted(GenericLogLevel::kDebug, kInfoScope, L"Get active session %1%, active user %2%",
               session->Id(), *uid);
  return AccountOf(*uid, session->Id());
}

std::optional<UserInfo> UserByXDG_SESSION_ID() {
  constexpr char kScope[] = "appcore::UserByXDG_SESSION_ID";
  Log(GenericLogLevel::kTrace, L"Get user info by XDG_SESSION_ID env", kScope);
  const char* session_id = std::getenv("XDG_SESSION_ID");
  // An unset variable gets a warning rather than an error, and LogindUser then goes on to the
  // seat.
  if (session_id == nullptr) {
    Log(GenericLogLevel::kWarning, L"Unable to get session id by XDG_SESSION_ID env", kScope);
    return std::nullopt;
  }
  return AcceptLoginUser(SessionQuerry::GetUserBySessionId(session_id), kScope);
}

std::optional<UserInfo> UserByCurrentActiveSeat() {
  constexpr char kScope[] = "appcore::UserByCurrentActiveSeat";
  Log(GenericLogLevel::kTrace, L"Get user info by active session in current seat", kScope);
  return AcceptLoginUser(GetActiveUserInActiveSession(), kScope);
}

std::optional<UserInfo> DesktopUser() {
  constexpr char kScope[] = "appcore::DesktopUser";
  // The uid that logind's answer has to match. It is still empty at the lookup only for root
  // started without PKEXEC_UID, and then the user logind gives is accepted as is.
  std::optional<std::uint32_t> expected;
  const bool root = IsRoot();
  if (root) {
    // pkexec names the user who asked for the re-launch; logind may only confirm it.
    expected = elevation::PkexecUser();
    const char* pkexec_uid = std::getenv("PKEXEC_UID");
    // A value that is set but gives no uid ends the search: going on without an expected uid would
    // accept the user of whichever session logind offers.
    if (!expected && pkexec_uid != nullptr) {
      LogFormatted(GenericLogLevel::kError, kScope, L"PKEXEC_UID %1% is not a user id",
                   std::string(pkexec_uid));
      return std::nullopt;
    }
  } else {
    // An ordinary process may act only for itself, judged by its effective uid.
    expected = static_cast<std::uint32_t>(::geteuid());
  }

  if (std::optional<UserInfo> user = LogindUser()) {
    // With 1000 expected, a session of uid 1001 is logged and dropped, and control goes on to the
    // fallback below.
    if (!expected || user->uid == *expected) return user;
    LogFormatted(GenericLogLevel::kError, kScope,
                 L"Session %1% belongs to user %2%, not to user %3% this process acts for",
                 user->session_id, user->uid, *expected);
  }
  // Root that knows the uid can still get the account, though with no session id; an ordinary
  // process whose session is missing or belongs to another user ends with nothing.
  if (root && expected) return PkexecAccount(*expected, kScope);
  return std::nullopt;
}

}  // namespace quor::appcore
