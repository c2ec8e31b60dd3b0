// The start of the installer's elevated copy.
#include "installer/startup/elevated_start.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <type_traits>
#include <vector>

#include "appcore/deploy/elevated_copy.h"
#include "appcore/deploy/platform_dirs.h"
#include "appcore/framework/generic_log.h"
#include "core/log/log_pipeline.h"
#include "core/runtime/quick_exit.h"
#include "core/text/encoding.h"
#include "installer/startup/installer_paths.h"

namespace quor::shared::setup::web {

namespace {

namespace logging = appcore::generic::logging;
namespace elevation = appcore::elevation;
using logging::GenericLogLevel;

constexpr char kElevatedStartScope[] = "ElevatedStart";
constexpr char kPrivateParent[] = "/var/tmp";

// What the exit handler needs; written on the main thread before the handler is registered
// and while the run sets up, read once at the end.
struct HandBack {
  std::mutex mutex;
  std::string from;
  // Where the logs may go, the first one that is a folder taken.
  std::vector<std::string> targets;
  std::string prefix;
  uid_t user = 0;
  gid_t group = static_cast<gid_t>(-1);
};

HandBack& TheHandBack() {
  static auto* hand_back = new HandBack;  // used by the exit handler: never destroyed
  return *hand_back;
}

// At the end of the elevated copy: its logs go to the user, and only then is its private folder
// (with the downloaded packages and its work files) removed. Logs that could not be handed back
// stay in the folder, root's own (0700), whose path the start line gave the launching instance;
// the end line tells it which it was (standard error goes nowhere in the copy).
void HandLogsBackAtExit() {
  // Logging is off by now: what was logged is written out before it is copied.
  log::FlushLogPipeline();
  HandBack& hand_back = TheHandBack();
  std::lock_guard lock(hand_back.mutex);
  std::string error = "no log folder of the user's was there to take them";
  for (const std::string& target : hand_back.targets) {
    struct stat st {};
    if (::lstat(target.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
    error.clear();
    elevation::HandLogsBack(hand_back.from, target, hand_back.user, hand_back.group,
                            hand_back.prefix, error);
    break;
  }
  if (error.empty()) {
    // The folder is root's own (0700) in a sticky folder: nobody else can have put a link there.
    std::error_code ignored;
    std::filesystem::remove_all(hand_back.from, ignored);
  }
  elevation::ReportLogsEnd(error);
}

// Gives a hidden text option its value; false when the name is no such option.
bool SetHiddenOption(ProgramOptions& options, const std::wstring& name, const std::wstring& value) {
  bool set = false;
  ForEachOption(options, [&](auto& option) {
    using T = typename std::decay_t<decltype(option.value)>::value_type;
    if constexpr (std::is_same_v<T, std::wstring>) {
      if (option.hidden && option.name == name) {
        option.value = value;
        set = true;
      }
    }
  });
  return set;
}

void ReceiveSecrets(ElevatedStart& start, ProgramOptions& options) {
  if (!elevation::IsPipe(STDIN_FILENO)) return;
  std::optional<elevation::ElevationSecrets> secrets = elevation::ReadSecretsLine(
      STDIN_FILENO, elevation::kSecretsLineLimit, elevation::kSecretsLineWait, start.secretsError);
  // Nothing else is read from the launching instance.
  const int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (null >= 0) {
    ::dup2(null, STDIN_FILENO);
    ::close(null);
  }
  if (!secrets) return;
  // Only the names are ever shown.
  auto received = [&](const std::wstring& name) {
    if (!start.secretNames.empty()) start.secretNames += L", ";
    start.secretNames += name;
  };
  for (const auto& [name, value] : secrets->options) {
    if (SetHiddenOption(options, name, value)) {
      received(name);
    } else {
      start.secretsError = L"The secrets line names an option that is no secret: " + name;
    }
  }
  if (secrets->http_proxy) {
    ::setenv("HTTP_PROXY", quor::ToUtf8(*secrets->http_proxy).c_str(), 1);
    received(L"HTTP_PROXY");
  }
}

void PrepareFolders(ElevatedStart& start, ProgramOptions& options) {
  start.user = elevation::PkexecUser();
  if (!start.user) return;
  std::vector<char> buffer(1 << 16);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(*start.user, &entry, buffer.data(), buffer.size(), &found) == 0 && found) {
    start.group = found->pw_gid;
  }
  if (options.log_path.value && !options.log_path.value->empty()) {
    start.userLogBase = Helper::ToNarrowPath(*options.log_path.value);
  } else if (std::optional<std::string> home = appcore::CreatePlatformDirs()->GetUserHomeFolder()) {
    start.userLogBase = *home;
  }
  std::optional<std::string> folder =
      elevation::MakePrivateFolder(kPrivateParent, ProductWordLower() + "-elevated-",
                                   start.folderError);
  if (!folder) return;
  start.privateFolder = *folder;
  {
    HandBack& hand_back = TheHandBack();
    std::lock_guard lock(hand_back.mutex);
    hand_back.from = start.privateFolder;
  }
  AtQuickExit(&HandLogsBackAtExit);
  // Everything the run makes (its work folder, downloads and logs) goes below log_path.
  options.log_path.value = Helper::FromNarrowPath(start.privateFolder);
}

}  // namespace

ElevatedStart BeginElevatedStart(ProgramOptions& options) {
  ElevatedStart start;
  start.elevated = options.force_use_uac_privilege.value.value_or(false);
  if (!start.elevated) return start;
  ReceiveSecrets(start, options);
  PrepareFolders(start, options);
  return start;
}

void FinishElevatedStart(const ElevatedStart& start) {
  if (!start.elevated) return;
  if (!start.secretsError.empty())
    logging::Log(GenericLogLevel::kError, start.secretsError, kElevatedStartScope);
  if (!start.secretNames.empty()) {
    logging::LogFormatted(GenericLogLevel::kInfo, kElevatedStartScope, L"Secrets received: %1%",
                          start.secretNames);
  }
  if (start.user) {
    if (start.privateFolder.empty()) {
      logging::LogFormatted(GenericLogLevel::kError, kElevatedStartScope,
                            L"No private folder for the elevated run: %1%", start.folderError);
    } else {
      logging::LogFormatted(GenericLogLevel::kInfo, kElevatedStartScope,
                            L"Elevated run for user %1% works in %2%; its logs go to %3%",
                            static_cast<std::uint64_t>(*start.user), start.privateFolder,
                            start.userLogBase);
      HandBack& hand_back = TheHandBack();
      std::lock_guard lock(hand_back.mutex);
      if (!start.userLogBase.empty()) {
        hand_back.targets = {Helper::WorkDirectory(Helper::FromNarrowPath(start.userLogBase))};
      }
      hand_back.prefix = "elevated-" + std::to_string(::getpid()) + "_";
      hand_back.user = *start.user;
      hand_back.group = start.group;
    }
  }
  elevation::ReportStarted(start.privateFolder);
}

void ReportFailedElevatedStart(bool elevatedCopy, int exitCode, const std::wstring& what) {
  if (elevatedCopy) elevation::ReportFailedStart(exitCode, quor::ToUtf8(what));
}

void AimLogsAtUser(const ElevatedStart& start, const AppSettings& settings) {
  if (start.privateFolder.empty() || start.userLogBase.empty()) return;
  const std::optional<std::string> folder = Helper::AppLogDirectory(settings, start.userLogBase);
  if (!folder) return;
  HandBack& hand_back = TheHandBack();
  std::lock_guard lock(hand_back.mutex);
  hand_back.targets.insert(hand_back.targets.begin(), *folder);
}

}  // namespace quor::shared::setup::web
