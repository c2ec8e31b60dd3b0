// The installer's main sequence: options, start-up log, configuration, the mode's directories
// and log, the single-instance guard, the launch statistic, the locale and the application.
#include "installer/app/web_main.h"

#include <boost/filesystem/path.hpp>
#include <cerrno>
#include <cstdlib>
#include <exception>
#include <optional>
#include <stdexcept>
#include <system_error>

#include "appcore/deploy/error_sink.h"
#include "appcore/deploy/root_check.h"
#include "appcore/deploy/stop_signals.h"
#include "appcore/framework/generic_log.h"
#include "appcore/framework/setup_logger.h"
#include "appcore/system/double_start_preventer.h"
#include "core/config/config.h"
#include "core/config/mask_secrets.h"
#include "core/log/log_folder.h"
#include "core/log/log_pipeline.h"
#include "core/runtime/process_info.h"
#include "core/text/encoding.h"
#include "core/text/exception.h"
#include "core/text/failure_text.h"
#include "core/text/format.h"
#include "installer/app/environment_log.h"
#include "installer/app/execute_application.h"
#include "installer/app/report_to_stderr.h"
#include "installer/app/socks5_bridge.h"
#include "installer/pipeline/launch.h"
#include "installer/pipeline/statistics_sender.h"
#include "installer/stages/download_manager.h"
#include "installer/startup/app_settings.h"
#include "installer/startup/command_line_parser.h"
#include "installer/startup/config_sources.h"
#include "installer/startup/elevated_start.h"
#include "installer/startup/installer_helpers.h"
#include "installer/startup/installer_paths.h"
#include "installer/startup/locale_setup.h"
#include "installer/startup/option_arguments.h"
#include "installer/startup/parse_config.h"
#include "installer/startup/program_options.h"
#include "installer/startup/ui_testing_options.h"

namespace web {

namespace {

namespace logging = quor::appcore::generic::logging;
namespace setup = quor::shared::setup::web;
namespace helper = quor::shared::setup::web::Helper;
using logging::GenericLogLevel;
using setup::IsSet;
using setup::ParseConfig;
using setup::ProgramOptions;

constexpr char kScope[] = "web::MainImpl";
constexpr wchar_t kBanner[] = L"==========Start==========";
constexpr wchar_t kLaunchAction[] = L"Запуск";
// An unexpected failure of start-up (logged, never passed on to std::terminate), and every
// configuration that cannot be had or used.
constexpr int kStartupFailedExitCode = 1;
constexpr int kConfigFailedExitCode = 1;
// A command line that cannot be parsed.
constexpr int kBadCommandLineExitCode = 2;

void Debug(quor::StringView text) { logging::Log(GenericLogLevel::kDebug, text, kScope); }

// The directory exists, or it was made now.
bool Ensure(const std::string& path) {
  std::error_code error;
  return helper::EnsureOwnDirectory(path, error);
}

// Makes the log folder; true when the log may be set up there. A folder that could not be made
// is reported with the system's own reason (the log set-up, finding nothing, would only say that
// there is no such folder); what is in the way (a link, another user's folder) is for the set-up
// to judge and name.
bool PrepareLogFolder(const std::string& path) {
  std::error_code error;
  if (helper::EnsureOwnDirectory(path, error) || error.value() == ELOOP) return true;
  quor::log::ReportLogFailure(path, quor::ToUtf8(quor::ErrorReasonText(error.value())));
  return false;
}

// The embedded configuration, else "config.json" beside the executable; empty when neither.
// `source` names the one read, as a failure line shows it.
std::wstring DefaultConfigText(std::wstring& source) {
  std::wstring text = setup::resources::GetConfigResources();
  source = L"built into the program";
  if (text.empty()) {
    // A program without a section of its own is no failure yet: only the file beside it counts.
    ForgetRecordedCause();
    const std::string beside =
        (boost::filesystem::path(helper::ToNarrowPath(helper::ExecutableDirectory())) /
         "config.json")
            .string();
    source = helper::DisplayPath(beside);
    std::wstring reason;
    if (helper::ReadConfigFile(beside, text, reason) == helper::ConfigFileStatus::Refused) {
      logging::Log(GenericLogLevel::kError,
                   quor::FailureText(L"Cannot read config '%1%': %2%", beside, reason), kScope);
    }
  }
  return text;
}

// The application's directory under the base, which the configuration requires.
std::string RequireAppDirectory(const std::string& base, bool logFlavour) {
  std::optional<std::string> directory =
      helper::AppDirectory(ParseConfig::Instance().PrimaryAppSettings(), base, logFlavour);
  if (!directory) {
    throw std::runtime_error(
        "The installer's directories need a base directory: HOME is empty "
        "and no log_path was given");
  }
  return *directory;
}

// The start-up log in the work directory, which takes a run's lines until its mode's log opens.
void OpenStartupLog(const std::string& workDirectory) {
  if (!workDirectory.empty() && PrepareLogFolder(workDirectory)) {
    quor::appcore::SetupLogger(helper::FromNarrowPath(workDirectory), L"web");
    Debug(kBanner);
    helper::SetPermissions(workDirectory);
    NoteStartupLog();
  }
}

// A run without a base folder ends at once, saying why no folder could be had.
int RefuseMissingBaseFolder() {
  const char* home = std::getenv("HOME");
  NoteRunFailure(
      home == nullptr || *home == '\0'
          ? std::wstring(L"HOME is not set, and the account's home folder cannot be written")
          : L"HOME names a folder that is not there (" + helper::DisplayPath(home) +
                L"), and the account's home folder cannot be written",
      kGeneralErrorType);
  return kStartupFailedExitCode;
}

// The configuration's text: the file or URL the options name, else the embedded one or the file
// beside the program; `configSource` names it as a failure line shows it. False, with the run's
// failure noted, when there is none.
bool ReadConfigText(ProgramOptions& options, std::wstring& configText, std::wstring& configSource) {
  if (!options.config_path.value) {
    configText = DefaultConfigText(configSource);
    if (configText.empty()) {
      NoteRunFailureWithCause(
          quor::FailureText(L"no configuration is built into the program or found at %1%",
                            configSource),
          kGeneralErrorType);
      logging::Log(GenericLogLevel::kError, L"Config not found. Exit.", kScope);
      return false;
    }
  } else {
    std::wstring path = *options.config_path.value;
    // The line names what the reading or the download recorded: a status, a time-out, a size, the
    // absolute file a relative path was looked for as.
    ForgetRecordedCause();
    if (!helper::GetConfigByPath(path, configText)) {
      NoteRunFailureWithCause(
          quor::FailureText(L"the configuration '%1%' could not be had",
                            quor::MaskSecretText({}, *options.config_path.value)),
          kGeneralErrorType);
      logging::Log(GenericLogLevel::kError, L"Config failed. Exit.", kScope);
      return false;
    }
    if (path != *options.config_path.value) {
      options.config_path.value = path;
      Debug(L"Set config path to: " + quor::MaskSecretText({}, path));
    }
    configSource = quor::MaskSecretText({}, path);
  }
  return true;
}

// Reads the configuration's text into the configuration; false, with the run's failure noted,
// when it cannot be used.
bool InitConfig(const ProgramOptions& options, const std::wstring& configText,
                const std::wstring& configSource) {
  ParseConfig& config = ParseConfig::Instance();
  if (options.target_platform.value) {
    config.TargetPlatformOverride = setup::ParseTargetPlatform(*options.target_platform.value);
  }
  ForgetRecordedCause();
  if (!config.Init(configText)) {
    NoteRunFailureWithCause(
        quor::FailureText(L"the configuration %1% could not be used", configSource),
        kGeneralErrorType);
    logging::Log(GenericLogLevel::kError, L"Config initialization failure. Exit.", kScope);
    return false;
  }
  return true;
}

// The mode's folders: its log folder with its crash handler and log, and its temporary folder
// under the work directory. The crash handler lives as long as the run.
std::unique_ptr<CrashHandler> PrepareModeFolders(const std::string& modeName,
                                                 const std::string& logBaseDirectory,
                                                 const std::string& workDirectory,
                                                 bool workDirectoryMade) {
  const std::string logDirectory = RequireAppDirectory(logBaseDirectory, true);
  logging::LogFormatted(GenericLogLevel::kDebug, kScope, L"Log path: %1%",
                        helper::DisplayPath(logDirectory));
  if (Ensure(logDirectory)) helper::SetPermissions(logDirectory);

  const std::string dumpDirectory = (boost::filesystem::path(logDirectory) / "dumps").string();
  logging::LogFormatted(GenericLogLevel::kInfo, kScope, L"setting up crash handlers: %1%",
                        dumpDirectory);
  std::unique_ptr<CrashHandler> crashHandler = CreateCrashHandler(dumpDirectory, 10, true);

  if (PrepareLogFolder(logDirectory)) {
    quor::appcore::SetupLogger(helper::FromNarrowPath(logDirectory),
                               quor::Format(L"%1%", quor::FromUtf8(modeName)));
    Debug(kBanner);
  }

  const std::string tmpDirectory = RequireAppDirectory(workDirectory, false);
  // Nothing is made below a work directory that is not a real folder, such as a planted link.
  if (workDirectoryMade && Ensure(tmpDirectory)) {
    logging::LogFormatted(GenericLogLevel::kDebug, kScope, L"Tmp path: %1%",
                          helper::DisplayPath(tmpDirectory));
  }
  return crashHandler;
}

// Past the single-instance guard: the launch statistic, the locale and the application.
int LaunchApplication(const std::string& modeName, ProgramOptions& options) {
  ParseConfig& config = ParseConfig::Instance();
  Debug(L"Version: " + quor::FromUtf8(quor::shared::setup::web::InstallerVersion()));

  static quor::Config& platformConfig = quor::Config::Instance();
  setup::StatisticsSender::InitStatics(platformConfig);

  const bool updater = config.WebSetupSettings.FirmwareType == ParseConfig::kUpdater;
  if (updater && !IsSet(options.usual) && !IsSet(options.important) && !IsSet(options.obsolete)) {
    Debug(L"Exit, no update required");
    return 0;
  }

  setup::StatisticsSender& statistics = setup::StatisticsSender::Instance();
  statistics.useTestServer = options.targets.value && !options.targets.value->empty();
  // Given with any value, update_immediately marks a relaunch that was counted already.
  if (!updater && !options.update_immediately.value) {
    statistics.SendStatisticAction(kLaunchAction);
  }

  setup::SetLocale(options);

  logging::LogFormatted(GenericLogLevel::kInfo, kScope, L"Starting app with env: %1%",
                        DescribeEnvironment(quor::GetEnvironment()));

  quor::remotehelper::deployers::SetErrorSink(&setup::ExceptionLogFunc::Error);
  return ExecuteApplication(modeName, options);
}

int RunMainSequence(int argc, char** argv) {
  ProgramOptions options;
  std::wstring parseError;
  bool elevatedCopy = false;
  {
    const setup::BoostCommandLineParser parser(argc, argv);
    options = parser.Options();
    parseError = parser.Error();
    elevatedCopy = parser.ElevatedCopy();
  }
  // The elevated copy's secrets and private folder come before the log and before any thread.
  const setup::ElevatedStart elevated = setup::BeginElevatedStart(options);

  // A refused command line gives no log_path: its line goes to the start-up log in the home
  // directory, and to standard error, since a run that ends at once is looked at there.
  const std::string workDirectory = helper::WorkDirectory(options.log_path.value);
  const std::string logBaseDirectory = helper::LogBaseDirectory(options.log_path.value);
  // The set-up checks the folder itself and says on standard error why it cannot be used.
  const bool workDirectoryMade = Ensure(workDirectory);
  OpenStartupLog(workDirectory);
  // From here a stop signal is logged and waits (within a limit) for a running package to end
  // (stop_signals.h).
  quor::remotehelper::StopOnSignals();
  // A stop that leaves the package's processes running says so on standard error.
  quor::remotehelper::SetStopReport(&ReportStopWithLeftProcesses);

  if (!parseError.empty()) {
    logging::Log(GenericLogLevel::kError, parseError,
                 "BoostCommandLineParser::BoostCommandLineParser");
    NoteRunFailure(parseError, kGeneralErrorType);
    // An elevated copy's standard error goes nowhere: the launching instance is told instead.
    setup::ReportFailedElevatedStart(elevatedCopy, kBadCommandLineExitCode, parseError);
    return kBadCommandLineExitCode;
  }

  // Without a base folder nothing of the run can be kept: a HOME that is not there is never made.
  if (logBaseDirectory.empty()) return RefuseMissingBaseFolder();

  setup::OptionsLogger::Log(setup::ToArguments(options));
  setup::DropUiTestingForRoot(options, quor::appcore::IsRoot());
  // Options read and log open: the launching instance may end now.
  setup::FinishElevatedStart(elevated);
  // A SOCKS5 proxy reaches the update client through a local bridge.
  RegisterSocks5Bridge();

  // A configuration URL is fetched by the update client, over a direct connection.
  helper::SetConfigDownloader(
      [](const std::wstring& server, const std::wstring& rest, const std::string& file) {
        setup::DownloadManager manager;
        return manager.DownloadFile(server, rest, helper::FromNarrowPath(file), {}, nullptr,
                                    setup::kSmallDocument);
      });
  std::wstring configText;
  // The configuration a failure line names.
  std::wstring configSource;
  if (!ReadConfigText(options, configText, configSource)) return kConfigFailedExitCode;
  if (!InitConfig(options, configText, configSource)) return kConfigFailedExitCode;
  ParseConfig& config = ParseConfig::Instance();

  const std::string modeName = quor::ToUtf8(config.ModeName());
  setup::AimLogsAtUser(elevated, config.PrimaryAppSettings());

  const std::unique_ptr<CrashHandler> crashHandler =
      PrepareModeFolders(modeName, logBaseDirectory, workDirectory, workDirectoryMade);

  const std::unique_ptr<quor::appcore::DoubleStartPreventer> preventer =
      quor::appcore::CreateDoubleStartPreventer(modeName);
  if (!IsSet(options.multi_start) && preventer->IsDoubleStart()) {
    preventer->ShowExistingWindow(modeName);
    Debug(L"Exit, app is run");
    return 0;
  }

  return LaunchApplication(modeName, options);
}

}  // namespace

std::unique_ptr<CrashHandler> CreateCrashHandler(const std::string& /*dumpDirectory*/,
                                                 int /*maxDumps*/, bool /*enabled*/) {
  return nullptr;
}

int Main(int argc, char** argv) { return MainImpl(argc, argv); }

int MainImpl(int argc, char** argv) {
  // setlocale is not safe while another thread runs, and the log set-up starts its writer.
  setup::ApplyEnvironmentLocale();
  // The run tells its user on standard error in its own one line (ReportRunEnd), never with raw
  // log records, also when no log file can be written.
  quor::log::SetEarlyRecordsShown(false);
  logging::SetErrorListener(&NoteErrorRecord);
  int code = kStartupFailedExitCode;
  try {
    code = RunMainSequence(argc, argv);
  } catch (const std::exception& e) {
    logging::LogFormatted(GenericLogLevel::kError, kScope, L"%1%", e);
    NoteRunFailure(L"the start failed: " + quor::FromUtf8(e.what()), kGeneralErrorType);
  } catch (...) {
    logging::Log(GenericLogLevel::kError, L"Unknown exception", kScope);
    NoteRunFailure(L"the start failed", kGeneralErrorType);
  }
  // An elevated copy this run launched says at its end whether its logs reached the user; its
  // window is the user's meanwhile, this one is closed.
  AwaitElevatedCopy();
  ReportRunEnd(code);
  return code;
}

}  // namespace web
