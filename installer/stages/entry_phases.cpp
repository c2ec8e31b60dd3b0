// The install phases of an application entry: the environment check, the pre-setup check with
// the package selection and sizes, the downloads and the installation through the deployer.
#include <algorithm>
#include <filesystem>
#include <memory>
#include <system_error>

#include "appcore/framework/generic_log.h"
#include "core/text/encoding.h"
#include "core/text/exception.h"
#include "core/values/date_time.h"
#include "installer/stages/checks.h"
#include "installer/stages/entry.h"
#include "installer/stages/install_params.h"
#include "installer/stages/installed_version.h"
#include "installer/stages/pipeline_context.h"
#include "installer/stages/version_rules.h"
#include "installer/startup/controller_context.h"
#include "installer/startup/installer_helpers.h"
#include "installer/startup/installer_paths.h"
#include "installer/startup/program_options.h"

namespace quor::shared::setup::web {

namespace {

namespace logging = appcore::generic::logging;
using logging::GenericLogLevel;
using logging::LogFormatted;
using remotehelper::deployers::CreateDeployer;
using remotehelper::deployers::Deployer;
using remotehelper::deployers::DeployResult;
using remotehelper::deployers::InstallParams;
using remotehelper::deployers::PackageParameters;

// The bit with value 1 means nothing to the download itself; kVerifyHash checks the published
// hash before and after the transfer.
constexpr std::uint32_t kPackageDownloadFlags = 1 | kVerifyHash;

// An option that was not given counts as false.
bool Given(const ProgramOption<bool>& option) { return option.value.value_or(false); }

void DebugEntry(const std::wstring& text, const char* scope) {
  logging::Log(GenericLogLevel::kDebug, text, scope);
}

}  // namespace

ErrorTypes Entry::CheckVersions(PipelineContext& context) {
  // A run from an offline archive takes its packages from there, so the work folder is not asked
  // about and no ERROR line is written for it.
  if (!context.OfflineArchiveDir && !WorkFolderUsable()) return ErrorTypes::GetVersionFailed;
  const std::wstring tmp = Helper::FromNarrowPath(tmpDirectory_);
  // The order matters: `lastVersion_` goes through this check before AppVersion is given it, and
  // SetupArguments later passes it to an sh package. A failure ends the checks before the
  // installed version is looked at.
  if (!Check::CloudVersions(environment_, context, appSettings_, lastVersion_, tmp, config_)) {
    return ErrorTypes::GetVersionFailed;
  }
  // False is no failure here: it means that the application needs no installation.
  if (!Check::AppVersion(environment_, context, appSettings_, installedVersion_, lastVersion_,
                         installedType_, config_)) {
    return ErrorTypes::ActualVersionInstalled;
  }
  return ErrorTypes::None;
}

bool Entry::CheckEnvironment(PipelineContext& context) {
  constexpr char kScope[] = "Entry::CheckEnvironment";
  DebugEntry(L"CheckEnvironment: " + appSettings_.ProductName, kScope);
  // Skipping returns before `resultCode_` is assigned, so a code left by Init, such as NoPackage,
  // stays in place.
  if (Given(environment_.options.skip_check) ||
      appSettings_.SetupSettings.SkipOnError.CheckEnvironment) {
    DebugEntry(L"Skip \u0441heck", kScope);  // the "с" is Cyrillic, as the log has always shown it
    return true;
  }
  resultCode_ = CheckVersions(context);
  // False covers two cases, an application already current and version rules that could not be
  // had; `resultCode_` tells them apart.
  return resultCode_ == ErrorTypes::None;
}

bool Entry::BeforeSetup(PipelineContext& context, EntryList& files, EntryList& installs) {
  constexpr char kScope[] = "Entry::BeforeSetup";
  // The code of the earlier phase is cleared even when the option below skips the rest. Download
  // and Setup then see None and work with the path and URLs from Init.
  resultCode_ = ErrorTypes::None;
  DebugEntry(L"BeforeSetup: " + appSettings_.ProductName, kScope);
  if (Given(environment_.options.skip_before_setup)) {
    DebugEntry(L"Skip BeforeSetup", kScope);
    return true;
  }
  const ErrorTypes versions = CheckVersions(context);
  if (versions == ErrorTypes::GetVersionFailed) {
    resultCode_ = versions;
    return false;
  }
  // True lets the run go on, while the stored code makes Download and Setup pass this entry over.
  // Nothing is appended to `files` or `installs`. NoPackage below works the same way.
  if (versions == ErrorTypes::ActualVersionInstalled) {
    resultCode_ = versions;
    DebugEntry(L"Skip BeforeSetup: is last version", kScope);
    return true;
  }

  // The selection again, for the install type in force by now.
  const ErrorTypes selected = SelectPrimaryPackage(context);
  if (selected == ErrorTypes::NoPackage) {
    LogFormatted(GenericLogLevel::kDebug, kScope,
                 L"Skip BeforeSetup: package for '%1%' is not available", installType_);
    resultCode_ = selected;
    return true;
  }
  // Unlike a missing package, an empty URL stops the entry: the error is also set on the context,
  // and SkipOnError has no say in it.
  if (selected == ErrorTypes::InstallError) {
    LogFormatted(GenericLogLevel::kDebug, kScope,
                 L"Skip BeforeSetup: package with invalid url '%1%'", installType_);
    resultCode_ = selected;
    ErrorInfo::Set(context, ErrorTypes::InstallError, "");
    return false;
  }
  // This comes before the size check, which needs the `updateUrls_` rebuilt here for the package
  // just selected.
  ApplyPrimaryPackage(context);

  // Kept in the field because Download fetches from the same domain.
  domain_ = Helper::GetDomain(environment_.options, appSettings_.InternalName,
                              appSettings_.DownloadSettings);
  LogFormatted(GenericLogLevel::kDebug, kScope, L"Domain: %1%", domain_);
  bool ok = true;
  if (!context.OfflineArchiveDir) {
    ok = Check::DownloadSize(context, domain_, updateUrls_, files);
    // A failed size check does not return at once: SkipOnError.Download may still let the entry go
    // on, and then it must be listed in `installs` as well.
    if (!ok) resultCode_ = ErrorTypes::GetVersionFailed;
  }
  const std::vector<InstallPackage>& packages = appSettings_.SetupSettings.InstallTypes.Types;
  const auto installed = FindByName(packages.begin(), packages.end(), installType_,
                                    [](const InstallPackage& p) { return !p.Optional; });
  if (installed != packages.end()) installs.emplace_back(appSettings_.InternalName, 0);
  // With a failed size check and SkipOnError.Download set, this returns true while `resultCode_`
  // stays GetVersionFailed; Download clears that code when it starts its work.
  return ok || appSettings_.SetupSettings.SkipOnError.Download;
}

bool Entry::Download(PipelineContext& context, const DownloadProgress* progress) {
  constexpr char kScope[] = "Entry::Download";
  DebugEntry(L"Download: " + appSettings_.ProductName, kScope);
  if (Given(environment_.options.skip_download)) {
    DebugEntry(L"Skip download", kScope);
    return true;
  }
  // This and the next check read the code BeforeSetup left, so they must stay above the line that
  // resets it.
  if (resultCode_ == ErrorTypes::NoPackage) {
    DebugEntry(L"Skip download: no package for this type", kScope);
    return true;
  }
  if (resultCode_ == ErrorTypes::ActualVersionInstalled) {
    DebugEntry(L"Skip download: is last version", kScope);
    return true;
  }
  resultCode_ = ErrorTypes::None;
  if (!WorkFolderUsable()) {
    resultCode_ = ErrorTypes::GetVersionFailed;
    // The code is kept even when SkipOnError turns the answer into true; Setup then finds out for
    // itself whether the installer file exists.
    return appSettings_.SetupSettings.SkipOnError.Download;
  }
  // A package whose answer names no length is bounded by its configured size.
  std::uint64_t configuredSize = 0;
  // The URLs no longer say which package they came from, so one bound serves them all: the largest
  // size configured for the type, optional packages included. Sizes 40, 0 and 90 give 90. A size
  // of zero or less is left out, since a negative one would turn into a huge unsigned number.
  for (const InstallPackage& package : appSettings_.SetupSettings.InstallTypes.Types) {
    if (package.Type == installType_ && package.Size > 0) {
      configuredSize = std::max(configuredSize, static_cast<std::uint64_t>(package.Size));
    }
  }
  bool ok = true;
  // A failed download does not end the loop; the remaining packages are still tried, and one
  // failure is enough to make the phase fail.
  for (const std::wstring& url : updateUrls_) {
    // Each entry's packages go into its own folder, where Setup looks for the primary one.
    const std::wstring destination =
        Helper::FromNarrowPath(Helper::PackageFilePath(PackageDirectory(), url));
    if (!context.DownloadManager.DownloadFile(domain_, url, destination,
                                              context.DownloadManager.stop, progress,
                                              kPackageDownloadFlags, configuredSize)) {
      DebugEntry(L"[DownloadFile] " + url + L" - failed", kScope);
      resultCode_ = ErrorTypes::GetVersionFailed;
      ok = false;
    }
  }
  LogFormatted(GenericLogLevel::kDebug, kScope, L"IsDownload: %1%", ok ? 1 : 0);
  return ok || appSettings_.SetupSettings.SkipOnError.Download;
}

PackageParameters Entry::SetupArguments(const PipelineContext& context) const {
  PackageParameters arguments;
  // For other package types the map reaches PrepareParams empty.
  if (packageType_ == PackageType::kSh) {
    const ProgramOptions& options = environment_.options;
    const std::wstring& name = appSettings_.InternalName;
    // A key is written only when the option was given and has a value for this application;
    // otherwise it stays absent, which the "-version" test below depends on.
    const auto set = [&](const char* key, const std::optional<OptionMap>& option) {
      if (!option) return;
      const auto found = option->find(name);
      if (found != option->end()) arguments[key] = Helper::ToNarrowPath(found->second);
    };
    if (const auto& targets = options.targets.value) {
      for (const std::wstring& target : *targets) {
        // The update options count only for applications that option targets names. If
        // update_version has a value for this one but targets does not list it, the value is
        // ignored and `lastVersion_` is used.
        if (target != name) continue;
        set("-prefix", options.update_prefix.value);
        set("-version", options.update_version.value);
        set("-domain", options.update_domain.value);
        set("-scheme", options.update_scheme.value);
      }
    }
    // The archive replaces any scheme and domain set from the options above. "-version" is not
    // filled in from `lastVersion_` here; one given by option stays.
    if (context.OfflineArchiveDir) {
      arguments["-scheme"] = "file";
      arguments["-domain"] = *context.OfflineArchiveDir;
    } else if (arguments.find("-version") == arguments.end()) {
      arguments["-version"] = Helper::ToNarrowPath(lastVersion_);
    }
  }
  Check::PrepareParams(context, appSettings_, installType_, arguments);
  return arguments;
}

std::string Entry::NewInstallLogPath() const {
  const std::string base = Helper::LogBaseDirectory(environment_.options.log_path.value);
  const std::optional<std::string> folder =
      Helper::AppLogDirectory(config_.PrimaryAppSettings(), base);
  // Setup catches this exception, so a missing log folder ends as SetupFailed before any package
  // tool starts.
  if (!folder) {
    throw Exception(-1, L"No log folder for the installation of " + appSettings_.ProductName);
  }
  // The clock is read twice: near midnight the file may carry the next day's date.
  const std::wstring day = DateTime::Now().ToString(L"%Y%m%d");
  // The name is exact only to the second: two installations begun within the same second with the
  // same InstallLogName get the same path.
  const std::wstring moment = DateTime::Now().ToString(L"%Y-%m-%d_%H-%M-%S");
  return (std::filesystem::path(*folder) / "logs" / Helper::ToNarrowPath(day) /
          Helper::ToNarrowPath(moment + L"_" + appSettings_.InstallLogName))
      .string();
}

// The order of the tests decides the answer. The result codes come before the file test because an
// entry that is current or has no package may well have no file, and would otherwise count as
// failed. It changes no state, so Course and Setup can both ask.
Entry::SetupSkip Entry::SkipReason() const {
  if (Given(environment_.options.skip_setup)) return SetupSkip::kOption;
  if (resultCode_ == ErrorTypes::NoPackage) return SetupSkip::kNoPackage;
  if (resultCode_ == ErrorTypes::ActualVersionInstalled) return SetupSkip::kCurrent;
  std::error_code ignored;
  // The overload with an error code answers false for a path that cannot be examined, where the
  // other one would throw.
  if (installerPath_.empty() || !std::filesystem::exists(installerPath_, ignored)) {
    return SetupSkip::kNoInstaller;
  }
  // A deployer only copies its arguments when it is made.
  if (!CreateDeployer(packageType_, installerPath_, {})) return SetupSkip::kNoDeployer;
  return SetupSkip::kNone;
}

// Course and Setup share SkipReason, so the forecast matches what Setup would do at that moment.
// It can change when a phase sets a new code or the package file appears. kRunsTool promises no
// success: Setup can still fail while preparing the parameters or the log path.
IEntry::SetupCourse Entry::Course() const {
  switch (SkipReason()) {
    case SetupSkip::kNone:
      return SetupCourse::kRunsTool;
    case SetupSkip::kNoPackage:
    case SetupSkip::kCurrent:
      return SetupCourse::kEndsWell;
    case SetupSkip::kOption:
    case SetupSkip::kNoInstaller:
    case SetupSkip::kNoDeployer:
      break;
  }
  return SetupCourse::kFails;
}

bool Entry::Setup(PipelineContext& context, std::int64_t& errorCode,
                  const SetupProgress* progress) {
  constexpr char kScope[] = "Entry::Setup";
  DebugEntry(L"Setup: " + appSettings_.ProductName, kScope);
  switch (SkipReason()) {
    case SetupSkip::kOption:
      DebugEntry(L"Skip setup", kScope);
      resultCode_ = ErrorTypes::InstallError;
      return false;
    // The code stays NoPackage although the answer is true, so GetErrorInfo still reports why
    // nothing was installed. The current version below is handled alike.
    case SetupSkip::kNoPackage:
      DebugEntry(L"Skip setup: no package for this type", kScope);
      return true;
    case SetupSkip::kCurrent:
      DebugEntry(L"Skip setup: is last version", kScope);
      return true;
    case SetupSkip::kNoInstaller:
      LogFormatted(GenericLogLevel::kError, kScope, L"Installer not found: %1%", installerPath_);
      resultCode_ = ErrorTypes::SetupFailed;
      return false;
    case SetupSkip::kNoDeployer:  // said below, after the reinstall line
    case SetupSkip::kNone:
      break;
  }
  if (context.Reinstall) DebugEntry(L"Need reinstall", kScope);
  // Cleared only now, because SkipReason reads the code: cleared any earlier, an application
  // already current would be installed again.
  resultCode_ = ErrorTypes::None;
  try {
    const PackageParameters arguments = SetupArguments(context);
    // SkipReason made a deployer with empty arguments just to see whether the type has one; this
    // one carries the real parameters and does the work.
    const std::unique_ptr<Deployer> deployer =
        CreateDeployer(packageType_, installerPath_, arguments);
    // The kNoDeployer case ends here, having passed through the switch above.
    if (!deployer) {
      // msi, pkg, dmg and unknown packages are never installed here.
      LogFormatted(GenericLogLevel::kError, kScope, L"No deployer for package type %1%",
                   packageType_);
      resultCode_ = ErrorTypes::SetupFailed;
      return false;
    }
    installLogPath_ = NewInstallLogPath();
    InstallParams params;
    params.local_run = context.InstallScope == 0;
    params.local_run_allowed = true;
    if (progress) {
      // The lambda copies the pointer, not the function, so the caller's `progress` must stay
      // alive until Install returns. A null pointer leaves the callback unset. A negative
      // percentage would arrive as a very large unsigned number.
      params.progress = [progress](int percent) {
        (*progress)(static_cast<std::uint64_t>(static_cast<std::int64_t>(percent)));
      };
    }
    params.log_file = installLogPath_;
    const DeployResult result = deployer->Install(params);
    if (result.Succeeded()) {
      LogFormatted(GenericLogLevel::kDebug, kScope, L"Installation result: %1%", result.Text());
    } else {
      // The details are stored for Analyze to explain the failure. `errorCode` is written only on
      // this path: after a success, a skip or an exception it keeps the caller's value.
      resultCode_ = ErrorTypes::SetupFailed;
      errorCode = result.ErrorCode();
      packageExitCode_ = result.ToolExitCode();
      runFailure_ = result.RunFailureText();
      // The cast prints a negative code as unsigned: -1 appears as 18446744073709551615.
      LogFormatted(GenericLogLevel::kError, kScope, L"Installation failed: %1%",
                   static_cast<std::uint64_t>(errorCode));
    }
    // SkipOnError.Setup turns a failed installation into true, yet `resultCode_` stays
    // SetupFailed.
    return result.Succeeded() || appSettings_.SetupSettings.SkipOnError.Setup;
  } catch (const Exception& error) {
    DebugEntry(L"Can't install: " + error.Details(), kScope);
  } catch (const std::exception& error) {
    DebugEntry(L"Can't install: " + FromUtf8(error.what()), kScope);
  } catch (...) {
    DebugEntry(L"Can't install", kScope);
  }
  // Reached only after an exception. SkipOnError.Setup is not consulted here, so the answer is
  // false whatever the configuration says.
  resultCode_ = ErrorTypes::SetupFailed;
  return false;
}

// This hook and the three after it only log and return true. They leave `resultCode_` alone, so
// GetErrorInfo still gives the outcome of the phase before them.
bool Entry::BreakSetup() {
  DebugEntry(L"BreakSetup: " + appSettings_.ProductName, "Entry::BreakSetup");
  return true;
}

bool Entry::AfterSetup() {
  DebugEntry(L"AfterSetup: " + appSettings_.ProductName, "Entry::AfterSetup");
  return true;
}

bool Entry::Run() {
  DebugEntry(L"Run: " + appSettings_.ProductName, "Entry::Run");
  return true;
}

// Nothing is undone here: downloaded packages and whatever Setup installed stay where they are.
bool Entry::Rollback() {
  DebugEntry(L"Rollback: " + appSettings_.ProductName, "Entry::Rollback");
  return true;
}

}  // namespace quor::shared::setup::web
