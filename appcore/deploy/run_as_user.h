// Starting a program as the desktop user (desktop_user.h) from a root process, so that a browser
// or a launched application runs in the user's account and session, not in root's:
//   runuser -u <user> -- env DISPLAY=... XAUTHORITY=... XDG_RUNTIME_DIR=/run/user/<uid>
//       DBUS_SESSION_BUS_ADDRESS=unix:path=/run/user/<uid>/bus <program> <arguments...>
// (DISPLAY and XAUTHORITY as this process has them, left out when unset). Without those
// variables the program finds neither the user's display nor the user's session bus.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "appcore/deploy/desktop_user.h"

namespace quor::appcore {

class Runner {
 public:
  virtual ~Runner() = default;
  // Starts the program without waiting; its process id while it runs, else empty.
  virtual std::optional<std::int32_t> Run() = 0;
  // Why the last Run started nothing, where the runner can tell more than its log line.
  virtual std::optional<std::wstring> FailureText() const = 0;
};

class RunnerAsUserLinux final : public Runner {
 public:
  // `environment`: runuser's whole environment (NAME=VALUE entries); empty: this process's.
  RunnerAsUserLinux(std::string program, std::vector<std::wstring> arguments,
                    std::vector<std::wstring> environment = {})
      : program_(std::move(program)),
        arguments_(std::move(arguments)),
        environment_(std::move(environment)) {}

  // Starts runuser for the desktop user; its streams are /dev/null, so a chatty program never
  // writes into a closed pipe. No desktop user: ERROR "Unable to get current user name", empty.
  // A runuser that cannot be started throws as Process::Start does.
  std::optional<std::int32_t> Run() override;
  std::optional<std::wstring> FailureText() const override { return std::nullopt; }

 private:
  std::string program_;
  std::vector<std::wstring> arguments_;
  std::vector<std::wstring> environment_;
};

// setpriv's arguments for running the program with its arguments with the account's uid, gid and
// supplementary groups (after "setpriv"). setpriv only changes the ids and then becomes the
// program: no session is opened and no watching parent stands between the caller and the program
// (runuser's would kill the program 2 s after passing on a signal). For package tools run for
// the desktop user, so that the kernel checks what they touch against that user's rights.
std::vector<std::wstring> AsAccountArguments(std::uint32_t uid, std::uint32_t gid,
                                             const std::wstring& program,
                                             const std::vector<std::wstring>& arguments);

// runuser's arguments for running the program with its arguments as the user (after "runuser").
// DISPLAY and XAUTHORITY keep their bytes, as paths do.
std::vector<std::wstring> RunAsUserArguments(const UserInfo& user, const std::wstring& program,
                                             const std::vector<std::wstring>& arguments);

}  // namespace quor::appcore
