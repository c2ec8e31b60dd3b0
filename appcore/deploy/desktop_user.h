// The person at the desktop, whom a root installer (after the pkexec re-launch) acts for: the home
// folder it works in and the programs it starts belong to that user. logind names the session
// (the one XDG_SESSION_ID names, else the active session of the first seat); the account database
// gives the user. $USER is never read; $HOME only by the home-folder query of a non-root process.
//   std::optional<UserInfo> user = DesktopUser();  // {"ann", 1000, "/home/ann", "/bin/bash", "2"}
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quor::appcore {

struct UserInfo {
  std::string name;
  std::uint32_t uid = 0;
  std::string home;
  std::string shell;
  std::string session_id;  // the session through which the user was found; may be empty

  friend bool operator==(const UserInfo&, const UserInfo&) = default;
};

// The sd-login calls this lookup makes. Each answers as sd-login does: a negative error number on
// failure, otherwise zero or more (IsSessionActive: positive for active).
class LogindSource {
 public:
  virtual ~LogindSource() = default;
  virtual int GetSeats(std::vector<std::string>& seats) const = 0;
  virtual int GetActiveSession(const std::string& seat, std::string& session) const = 0;
  virtual int GetSessionType(const std::string& session, std::string& type) const = 0;
  virtual int IsSessionActive(const std::string& session) const = 0;
  virtual int GetSessionUid(const std::string& session, std::uint32_t& uid) const = 0;
};

// The machine's logind through libsystemd.
const LogindSource& SystemLogind();

namespace testing {
// Tests answer the sd-login calls from their own table; null puts the machine's logind back.
// Set while no lookup runs.
void SetLogindSource(const LogindSource* source);
}  // namespace testing

// One logind session, held by its id; every query asks logind again.
class LogindSession {
 public:
  explicit LogindSession(std::string id) : id_(std::move(id)) {}

  // The active session of the first seat.
  static std::optional<LogindSession> FromCurrentActive();

  const std::string& Id() const noexcept { return id_; }
  std::optional<std::string> Type() const;
  // Of type x11, mir or wayland, in any case.
  bool IsGraphical() const;
  bool IsActive() const;
  std::optional<std::uint32_t> User() const;

 private:
  std::string id_;
};

struct SessionQuerry {
  // The user of a graphical and active session.
  static std::optional<UserInfo> GetUserBySessionId(const std::string& session_id);
};

// The account database's record of the user id (getpwuid_r), with the session id given; empty
// when the database has no entry.
std::optional<UserInfo> AccountOf(std::uint32_t uid, const std::string& session_id = {});

// True when the shell's last path component is exactly "nologin": such accounts have no desktop.
bool IsNologinShell(const std::string& shell);

// The user of the first seat's graphical active session (its activity is not asked again).
std::optional<UserInfo> GetActiveUserInActiveSession();
// The users of the session XDG_SESSION_ID names, and of the first seat's active session; both
// refuse nologin accounts.
std::optional<UserInfo> UserByXDG_SESSION_ID();
std::optional<UserInfo> UserByCurrentActiveSeat();

// The desktop user the platform acts for: its folders, the programs it opens and the
// applications it launches. logind's answer (XDG_SESSION_ID's session, else the first seat's)
// must name the uid the process expects: as root the PKEXEC_UID of the pkexec re-launch (whose
// account is then the answer even without logind), otherwise the process's own; root without
// PKEXEC_UID takes logind's answer as it is. A session of another uid is refused with an ERROR
// line. Empty when no user is found.
std::optional<UserInfo> DesktopUser();

}  // namespace quor::appcore
