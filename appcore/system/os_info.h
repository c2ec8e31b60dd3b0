// The running Linux system named in a small table, for the supported-OS check and the statistics;
// and the one runner of shell commands that the OS readers share.
//   HashTable info = informers::GetOSInfo();
//   info.At(L"OSVersion").GetText() == L"Debian GNU/Linux 12"
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/values/hash_table.h"

namespace quor::appcore::informers {

// "OSType" ("Linux"), "OSVersion" (text, may be empty), "SystemArch" (uname's machine, only when
// uname works) and "OSBase" (64 or 32; 64 when uname fails). A fresh table on every call.
HashTable GetOSInfo();

// 64 when the machine name holds "64" anywhere (x86_64, aarch64, ppc64le), else 32.
int OSBaseForMachine(std::string_view machine);

// The OS version text, read once per process: the lsb text on CentOS, else the os-release text.
// lsb_release is run only when os-release names CentOS or gives nothing.
std::wstring GetOSVersion();

// The lsb text when it names CentOS in any letter case, else the os-release text.
std::wstring ChooseOSVersion(const std::wstring& os_release, const std::wstring& lsb);

// Every KEY=VALUE line of an os-release file, in order and as written: the key is not trimmed
// (an indented or commented key is taken as it stands) and the value runs to the line's end.
// Empty when the file cannot be read or passes its bounds (lines of 4 KiB, 64 KiB in all), which
// a WARNING names.
std::vector<std::pair<std::string, std::string>> ReadOsReleaseLines(const std::string& path);

// NAME and VERSION_ID of an os-release file joined by a blank, double quotes removed (single
// quotes stay); the last line of a key wins. Empty when the file is missing or either value is
// empty.
std::wstring ReadOsRelease(const std::string& path = "/etc/os-release");

// Runs a shell command line as RunShellCommand does.
using ShellCommandRunner =
    std::function<bool(const std::wstring& command, std::wstring& output, bool merge_errors)>;

// "Distributor ID" and "Release" of `lsb_release -a` joined by a blank; empty when either is
// missing. lsb_release is run only when `command -v` finds it. The runner is a seam for tests.
std::wstring ReadLsbRelease();
std::wstring ReadLsbRelease(const ShellCommandRunner& run);

inline constexpr std::chrono::milliseconds kShellCommandLimit{10'000};

// Runs the command line through /bin/sh (with " 2>&1" when `merge_errors`), one command at a
// time in the process, once: its output is read while it runs. True when it ended within the
// limit; `output` then holds the output trimmed of white space at both ends, invalid UTF-8 as
// '?'. A system query answers in a few KiB: a command still running at the limit, or one whose
// output passes 64 KiB (detail::kSystemQueryOutputBound), is killed there with its process group,
// and a WARNING names the command and what ended it. False leaves `output` as it was. Throws when
// the shell cannot be started. `started`, when given, runs as the shell has started and before
// its limit counts: a test's seam to wait there for what the command does first, so that a loaded
// machine cannot end the run before it is seen.
bool RunShellCommand(const std::wstring& command, std::wstring& output, bool merge_errors,
                     std::chrono::milliseconds limit = kShellCommandLimit,
                     const std::function<void()>& started = {});

}  // namespace quor::appcore::informers
