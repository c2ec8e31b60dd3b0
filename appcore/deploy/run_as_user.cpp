/*
 * Builds the command lines for leaving root's account by runuser or setpriv, and starts a program
 * by the first. Run looks up the desktop user, wraps the program and its arguments with
 * RunAsUserArguments and returns without waiting, while AsAccountArguments only makes a list for
 * its caller to start. Both lists put the program and its arguments last.
 */
#include "appcore/deploy/run_as_user.h"

#include <cstdlib>

#include "appcore/deploy/detail/deploy_steps.h"
#include "appcore/framework/generic_log.h"
#include "core/runtime/child_process.h"
#include "core/text/encoding.h"

namespace quor::appcore {

namespace {

using generic::logging::GenericLogLevel;
using generic::logging::Log;

// NAME=value of this process's variable, or nothing when it is unset.
void PassVariable(const char* name, std::vector<std::wstring>& into) {
  const char* value = std::getenv(name);
  if (value == nullptr) return;
  // A variable that is set but empty still goes in, as "DISPLAY=".
  into.push_back(WidenAscii(name) + L"=" + PathBytesToWide(value));
}

}  // namespace

std::vector<std::wstring> RunAsUserArguments(const UserInfo& user, const std::wstring& program,
                                             const std::vector<std::wstring>& arguments) {
  const std::wstring runtime_dir = L"/run/user/" + std::to_wstring(user.uid);
  // The "--" ends runuser's own options. env takes leading NAME=value words as variables, so they
  // must all come before the program.
  std::vector<std::wstring> all = {L"-u", FromUtf8(user.name), L"--", L"env"};
  PassVariable("DISPLAY", all);
  PassVariable("XAUTHORITY", all);
  // Built from the uid, as /run/user/1000 for uid 1000, because this process's own value would not
  // be the user's.
  all.push_back(L"XDG_RUNTIME_DIR=" + runtime_dir);
  all.push_back(L"DBUS_SESSION_BUS_ADDRESS=unix:path=" + runtime_dir + L"/bus");
  all.push_back(program);
  all.insert(all.end(), arguments.begin(), arguments.end());
  return all;
}

std::vector<std::wstring> AsAccountArguments(std::uint32_t uid, std::uint32_t gid,
                                             const std::wstring& program,
                                             const std::vector<std::wstring>& arguments) {
  // setpriv refuses to change the gid unless told what to do with the supplementary groups.
  std::vector<std::wstring> all = {L"--reuid=" + std::to_wstring(uid),
                                   L"--regid=" + std::to_wstring(gid), L"--init-groups", L"--",
                                   program};
  all.insert(all.end(), arguments.begin(), arguments.end());
  return all;
}

std::optional<std::int32_t> RunnerAsUserLinux::Run() {
  const std::optional<UserInfo> user = DesktopUser();
  if (!user) {
    Log(GenericLogLevel::kError, L"Unable to get current user name", "RunnerAsUserLinux::Run");
    return std::nullopt;
  }
  Process child = Process::Start(
      ProcessStartOptions(L"runuser",
                          RunAsUserArguments(*user, PathBytesToWide(program_), arguments_))
          .SetFlags(0)
          .SetEnvironment(environment_));
  // A runuser that has already ended gives empty too, whatever its exit code.
  if (!child.IsRunning()) return std::nullopt;
  return child.Pid();
}

}  // namespace quor::appcore
