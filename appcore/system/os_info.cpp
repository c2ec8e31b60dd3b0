// OS identification from /etc/os-release (read directly) and lsb_release, and the shell-command
// runner.
#include "appcore/system/os_info.h"

#include <sys/utsname.h>

#include <cctype>
#include <map>
#include <mutex>

#include "appcore/framework/generic_log.h"
#include "appcore/system/detail/child_output.h"
#include "appcore/system/detail/text.h"
#include "core/runtime/checked_file.h"
#include "core/runtime/child_process.h"
#include "core/text/char_class.h"
#include "core/text/encoding.h"
#include "core/values/any_value.h"

namespace quor::appcore::informers {

namespace {

// An os-release holds a few hundred bytes in lines of a few dozen.
constexpr LineBounds kOsReleaseBounds{4096, 64 * 1024};

std::string_view TrimBytes(std::string_view text) {
  auto space = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  return text;
}

std::wstring TrimWide(const std::wstring& text) {
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && IsSpace(text[begin])) ++begin;
  while (end > begin && IsSpace(text[end - 1])) --end;
  return text.substr(begin, end - begin);
}

std::mutex& ShellCommandMutex() {
  static std::mutex mutex;
  return mutex;
}

}  // namespace

bool RunShellCommand(const std::wstring& command, std::wstring& output, bool merge_errors,
                     std::chrono::milliseconds limit, const std::function<void()>& started) {
  std::lock_guard lock(ShellCommandMutex());
  // Once: a query that did not answer within its limit will not the next time either, and every
  // run of it would cost the whole limit again.
  Process child = Process::StartShell(command + (merge_errors ? L" 2>&1" : L""), {},
                                      ProcessStartOptions::kPipeStreams, {}, true);
  if (started) started();
  std::string bytes;
  if (!detail::FinishQuery(child, bytes, limit, command, "informers::RunShellCommand")) {
    return false;
  }
  output = detail::DecodeUtf8Replacing(TrimBytes(bytes));
  return true;
}

std::vector<std::pair<std::string, std::string>> ReadOsReleaseLines(const std::string& path) {
  std::vector<std::pair<std::string, std::string>> lines;
  // Opened without waiting and read only when it is a regular file of the size an os-release can
  // have: a FIFO, an endless line or a file that keeps growing there never holds the run.
  const LinesRead read = ReadLines(path, kOsReleaseBounds, [&](std::string_view line) {
    const std::size_t equals = line.find('=');
    if (equals != std::string_view::npos) {
      lines.emplace_back(line.substr(0, equals), line.substr(equals + 1));
    }
    return true;
  });
  if (read.status == OpenStatus::Opened) return lines;
  if (read.status != OpenStatus::Missing) {
    generic::logging::LogFormatted(generic::logging::GenericLogLevel::kWarning,
                                   "informers::ReadOsReleaseLines", L"%1% is not read: %2%",
                                   detail::DecodeUtf8Replacing(path), read.reason);
  }
  return {};
}

std::wstring ReadOsRelease(const std::string& path) {
  std::string name;
  std::string version;
  for (auto& [key, value] : ReadOsReleaseLines(path)) {
    std::string* target = key == "NAME" ? &name : key == "VERSION_ID" ? &version : nullptr;
    if (!target) continue;
    std::erase(value, '"');
    *target = std::move(value);
  }
  if (name.empty() || version.empty()) return std::wstring();
  return detail::DecodeUtf8Replacing(name + " " + version);
}

std::wstring ReadLsbRelease() {
  return ReadLsbRelease([](const std::wstring& command, std::wstring& output, bool merge_errors) {
    return RunShellCommand(command, output, merge_errors);
  });
}

std::wstring ReadLsbRelease(const ShellCommandRunner& run) {
  std::map<std::wstring, std::wstring> fields{{L"Distributor ID", L""}, {L"Release", L""}};
  std::wstring output;
  run(L"command -v lsb_release", output, false);
  if (output.empty()) return std::wstring();
  run(L"lsb_release -a", output, true);
  std::size_t begin = 0;
  while (begin <= output.size()) {
    std::size_t end = output.find(L'\n', begin);
    if (end == std::wstring::npos) end = output.size();
    const std::wstring line = TrimWide(output.substr(begin, end - begin));
    begin = end + 1;
    const std::size_t tab = line.find(L'\t');
    // "Distributor ID:\tDebian": the key loses the colon before the tab.
    std::wstring key = line;
    std::wstring value = line;
    if (tab != std::wstring::npos) {
      key = line.substr(0, tab == 0 ? 0 : tab - 1);
      value = line.substr(tab + 1);
    }
    const auto field = fields.find(key);
    if (field != fields.end()) field->second = value;
  }
  const std::wstring& distributor = fields[L"Distributor ID"];
  const std::wstring& release = fields[L"Release"];
  if (distributor.empty() || release.empty()) return std::wstring();
  return distributor + L" " + release;
}

std::wstring ChooseOSVersion(const std::wstring& os_release, const std::wstring& lsb) {
  if (!lsb.empty() && ToLower(std::wstring(lsb)).find(L"centos") != std::wstring::npos) return lsb;
  return os_release;
}

std::wstring GetOSVersion() {
  static const std::wstring version = [] {
    const std::wstring os_release = ReadOsRelease();
    // lsb_release takes a fifth of a second to start on most systems, and its text is chosen
    // only on CentOS, whose os-release names it too: it is asked only there, or without one.
    const bool centos = ToLower(std::wstring(os_release)).find(L"centos") != std::wstring::npos;
    return ChooseOSVersion(os_release, os_release.empty() || centos ? ReadLsbRelease() : L"");
  }();
  return version;
}

int OSBaseForMachine(std::string_view machine) {
  return machine.find("64") != std::string_view::npos ? 64 : 32;
}

HashTable GetOSInfo() {
  HashTable info;
  info.Set(L"OSType", AnyValue(L"Linux"));
  info.Set(L"OSVersion", AnyValue(GetOSVersion()));
  struct utsname name {};
  if (::uname(&name) == 0) {
    info.Set(L"SystemArch", AnyValue(detail::DecodeUtf8Replacing(name.machine)));
    info.Set(L"OSBase", AnyValue(OSBaseForMachine(name.machine)));
  } else {
    info.Set(L"OSBase", AnyValue(64));
  }
  return info;
}

}  // namespace quor::appcore::informers
