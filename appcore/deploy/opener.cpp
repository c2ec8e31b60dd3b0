#include "appcore/deploy/opener.h"

#include <limits.h>

#include <string>
#include <string_view>
#include <vector>

#include "appcore/deploy/detail/process_tree.h"
#include "appcore/deploy/root_check.h"
#include "appcore/deploy/run_as_user.h"
#include "appcore/framework/generic_log.h"
#include "core/runtime/child_output.h"
#include "core/runtime/child_process.h"
#include "core/text/encoding.h"

extern char** environ;

namespace quor::appcore {

namespace {

using generic::logging::GenericLogLevel;
using generic::logging::LogFormatted;

constexpr char kScope[] = "Opener::OpenWithResult";
// "which" answers at once; one still running then is ended with what it started.
constexpr std::chrono::seconds kWhichLimit{10};

bool StartsWithNoCase(std::wstring_view text, std::wstring_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    const wchar_t c = text[i] >= L'A' && text[i] <= L'Z' ? text[i] - L'A' + L'a' : text[i];
    if (c != prefix[i]) return false;
  }
  return true;
}

bool IsWebLink(std::wstring_view target) {
  return StartsWithNoCase(target, L"http://") || StartsWithNoCase(target, L"https://");
}

// Whether "which gio" names a program. Worked out on the first open; a "which" that cannot be
// started throws, and the next open asks again. Its answer is a path and a line end: one that
// goes on past that is killed with what it started and names nothing.
bool IsGioAvailable() {
  static const bool available = [] {
    Process which =
        Process::Start(ProcessStartOptions(L"which", {L"gio"}).SetNewProcessGroup(true));
    const ChildOutput output =
        ReadChildOutput(which, {.bound = PATH_MAX + 1, .limit = kWhichLimit});
    which.Wait(kInfiniteWait);
    if (output.end != ChildOutputEnd::Ended) {
      LogFormatted(GenericLogLevel::kWarning, kScope, L"\"which gio\" is not used: %1%",
                   output.reason);
      return false;
    }
    return !output.out.empty();
  }();
  return available;
}

// This process's environment with the run's mark in place of any other run's, for the opener's
// program: what it starts inherits the mark, so that a stop knows it for the opener's even in a
// session of its own after the opener has ended (detail/process_tree.h).
std::vector<std::wstring> MarkedEnvironment() {
  const std::string mark = remotehelper::detail::OpenerMark();
  const std::string_view name(mark.data(), mark.find('=') + 1);
  std::vector<std::wstring> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (!std::string_view(*entry).starts_with(name)) environment.push_back(PathBytesToWide(*entry));
  }
  environment.push_back(PathBytesToWide(mark));
  return environment;
}

OpenResult Refuse(std::wstring_view target, const wchar_t* why) {
  LogFormatted(GenericLogLevel::kError, kScope, L"Refused to open %1%: %2%", std::wstring(target),
               why);
  return OpenResult::kRefused;
}

}  // namespace

OpenResult Opener::OpenWithResult(std::wstring_view target) {
  target = target.substr(0, target.find(L'\0'));
  if (!IsWebLink(target) && !target.starts_with(L'/')) {
    return Refuse(target, L"neither an http(s) link nor an absolute path");
  }
  const bool gio = IsGioAvailable();
  std::vector<std::wstring> arguments;
  if (gio) arguments.emplace_back(L"open");
  arguments.emplace_back(target);
  if (IsRoot()) {
    RunnerAsUserLinux(gio ? "gio" : "xdg-open", std::move(arguments), MarkedEnvironment()).Run();
  } else {
    Process::Start(gio ? L"gio" : L"xdg-open", std::move(arguments), MarkedEnvironment(), 0);
  }
  const OpenResult result = OpenResult::kStarted;
  LogFormatted(GenericLogLevel::kDebug, kScope, L"%1% -> %2%", std::wstring(target),
               static_cast<std::int32_t>(result));
  return result;
}

OpenResult OpenUrl(const char* url) {
  const std::string bytes = url != nullptr ? url : "";
  std::wstring target =
      DecodeToString<Encoding::Utf8>(bytes, detail::BaseReplacePolicy<wchar_t>(L'?'));
  if (!IsWebLink(target)) return Refuse(target, L"not an http(s) link");
  for (std::size_t at = 0; (at = target.find(L'"', at)) != std::wstring::npos; at += 3) {
    target.replace(at, 1, L"%22");
  }
  return Opener::OpenWithResult(target);
}

}  // namespace quor::appcore
