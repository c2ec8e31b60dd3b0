// One configured application carried through a pipeline run: its settings, the install type
// chosen for it, the primary package selected for that type with the local path and the download
// addresses derived from it, and the result code of its last phase.
//   auto entries = CreateEntries(environment, context, ParseConfig::Instance());
//   if (!entries[0]->Setup(context, errorCode, &progress)) ...   // the phases: entry_phases.cpp
//   ErrorInfo info;  entries[0]->GetErrorInfo(info);   // info.type: the last phase's code
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "appcore/deploy/deployer.h"
#include "installer/stages/download_manager.h"
#include "installer/stages/error_info.h"
#include "installer/startup/app_settings.h"
#include "installer/startup/parse_config.h"

namespace quor::shared::setup::web {

struct ControllerContext;
class PipelineContext;

// (package path on the update server or InternalName, size in bytes or progress).
using EntryList = std::vector<std::pair<std::wstring, std::uint64_t>>;
// The installation's progress as the package tool reports it.
using SetupProgress = std::function<void(std::uint64_t)>;

class IEntry {
 public:
  virtual ~IEntry() = default;

  virtual std::wstring ProductName() const = 0;
  virtual std::wstring InternalName() const = 0;
  // Selects the primary package for the install type in force; true when one was selected.
  virtual bool Init(PipelineContext& context) = 0;
  // The install phases, in the order a run calls them; each leaves its result code.
  // True when the application needs installing (or the check is skipped).
  virtual bool CheckEnvironment(PipelineContext& context) = 0;
  // Checks again, selects the primary package and appends what will be downloaded (path, size)
  // and installed (InternalName, 0); true when the entry may go on to download.
  virtual bool BeforeSetup(PipelineContext& context, EntryList& files, EntryList& installs) = 0;
  // True when every package arrived; `progress` may be null.
  virtual bool Download(PipelineContext& context, const DownloadProgress* progress) = 0;
  // Installs the primary package; a failed installation leaves the deployer's code in
  // `errorCode`. `progress` may be null.
  virtual bool Setup(PipelineContext& context, std::int64_t& errorCode,
                     const SetupProgress* progress) = 0;
  // What Setup, called now, will do: start a package tool, end well without one (already
  // current, no package for this system), or fail without one. The run arms its success before
  // the last entry that starts a tool, and only when every entry after it ends well without one:
  // an entry that does not say is taken to start a tool.
  enum class SetupCourse { kRunsTool, kEndsWell, kFails };
  virtual SetupCourse Course() const { return SetupCourse::kRunsTool; }
  virtual bool BreakSetup() = 0;
  virtual bool AfterSetup() = 0;
  virtual bool Run() = 0;
  virtual bool Rollback() = 0;
  // Replaces info by the last phase's code with this application's InternalName.
  virtual void GetErrorInfo(ErrorInfo& info) const = 0;
  // Replaces the last phase's code (the run clears it when the user reinstalls).
  virtual void SetErrorType(ErrorTypes type) = 0;
  virtual bool SetInstallType(const std::wstring& type) = 0;
  virtual bool SetInstallLocation(const std::wstring& location) = 0;
  // Explains a failed installation from the install log as the run's error; always true. An
  // option `error` that is no plain number is logged as a WARNING and passed over.
  virtual bool Analyze(PipelineContext& context) = 0;
};

class Entry final : public IEntry {
 public:
  // Makes the primary application's temporary folder and this entry's package folder in it,
  // unless the work folder (log_path/.tmp) is no real folder of this user's own; then the
  // entry's downloads fail (GetVersionFailed) instead of writing through it. Throws when the run has no temporary
  // folder (no log_path and no home folder) or the configuration has no primary application.
  Entry(const ControllerContext& environment, const AppSettings& settings,
        const ParseConfig& config = ParseConfig::Instance());

  std::wstring ProductName() const override { return appSettings_.ProductName; }
  std::wstring InternalName() const override { return appSettings_.InternalName; }
  bool Init(PipelineContext& context) override;
  bool CheckEnvironment(PipelineContext& context) override;
  bool BeforeSetup(PipelineContext& context, EntryList& files, EntryList& installs) override;
  bool Download(PipelineContext& context, const DownloadProgress* progress) override;
  bool Setup(PipelineContext& context, std::int64_t& errorCode,
             const SetupProgress* progress) override;
  // kEndsWell for an application already current or without a package for this system; kFails
  // for a package file that is not there, a type no deployer installs, and with option
  // skip_setup.
  SetupCourse Course() const override;
  bool BreakSetup() override;
  bool AfterSetup() override;
  bool Run() override;
  bool Rollback() override;
  void GetErrorInfo(ErrorInfo& info) const override;
  void SetErrorType(ErrorTypes type) override { resultCode_ = type; }
  bool SetInstallType(const std::wstring& type) override;
  bool SetInstallLocation(const std::wstring& location) override;
  bool Analyze(PipelineContext& context) override;

  ErrorTypes ResultCode() const noexcept { return resultCode_; }
  const std::wstring& InstallType() const noexcept { return installType_; }
  const std::optional<std::wstring>& InstallLocation() const noexcept { return installLocation_; }
  const InstallPackage& PrimaryPackage() const noexcept { return primaryPackage_; }
  const std::optional<PackageType>& PreferredPackageType() const noexcept {
    return preferredPackageType_;
  }
  const std::string& TmpDirectory() const noexcept { return tmpDirectory_; }
  // Where this entry's packages are kept: its own folder in the temporary folder, so that two
  // applications whose package files share a name never meet.
  std::string PackageDirectory() const;
  const std::string& InstallerPath() const noexcept { return installerPath_; }
  // The log the package tool writes while installing; option analyze_log_path replaces it.
  const std::string& InstallLogPath() const noexcept { return installLogPath_; }
  const std::vector<std::wstring>& UpdateUrls() const noexcept { return updateUrls_; }
  const std::wstring& Domain() const noexcept { return domain_; }
  const std::wstring& LastVersion() const noexcept { return lastVersion_; }
  const std::wstring& InstalledVersion() const noexcept { return installedVersion_; }
  const std::wstring& InstalledType() const noexcept { return installedType_; }

 private:
  // Why Setup starts no package tool, read from the phases before it; kNone when it starts one.
  enum class SetupSkip { kNone, kOption, kNoPackage, kCurrent, kNoInstaller, kNoDeployer };
  SetupSkip SkipReason() const;
  // The first usable package of the install type becomes the primary one: None, NoPackage, or
  // InstallError for a package without a URL.
  ErrorTypes SelectPrimaryPackage(const PipelineContext& context);
  void ApplyPrimaryPackage(PipelineContext& context);
  // The two version checks of CheckEnvironment and BeforeSetup: GetVersionFailed when the
  // version rules could not be had, ActualVersionInstalled when the application needs no
  // installation, None when it does.
  ErrorTypes CheckVersions(PipelineContext& context);
  // False, after an ERROR line, when downloads may not be stored in the work folder.
  bool WorkFolderUsable() const;
  // The package tool's parameters: for an sh package the server the script installs from and
  // the version, then the package's configured parameters.
  remotehelper::deployers::PackageParameters SetupArguments(const PipelineContext& context) const;
  // logs/<date>/<date and time>_<InstallLogName> in the primary application's log folder.
  std::string NewInstallLogPath() const;

  ErrorTypes resultCode_ = ErrorTypes::None;
  // The package tool's exit code when Setup's install failed with one; Analyze names it.
  std::optional<int> packageExitCode_;
  // What the run itself could not make for the package tool, when that failed the install.
  std::optional<std::string> runFailure_;
  const ControllerContext& environment_;
  const ParseConfig& config_;
  AppSettings appSettings_;
  std::string tmpDirectory_;
  std::string installLogPath_;
  std::string installerPath_;
  std::optional<std::wstring> installLocation_;
  std::wstring domain_;
  InstallPackage primaryPackage_;
  std::optional<PackageType> preferredPackageType_;
  PackageType packageType_ = PackageType::kNone;
  TargetPlatform targetPlatform_ = TargetPlatform::kWin32;
  std::vector<std::wstring> updateUrls_;
  std::wstring installType_;
  std::wstring installedType_;
  std::wstring installedVersion_;
  std::wstring lastVersion_;
  // False when the work folder is no private folder of this user (a planted link, another
  // user's folder): nothing is downloaded below it.
  bool workFolderUsable_ = false;
  // Why the work folder could not be made, in the system's words; empty when it is there but
  // not private.
  std::wstring workFolderProblem_;
};

// The name of an application's package folder: its InternalName, or the MurmurHash3 text of it
// when the name cannot be one folder's name (empty, ".", "..", a "/" or NUL in it, too long).
std::string PackageFolderName(const std::wstring& internalName);

// One entry per configured application that option install_block does not name (exact match),
// each initialised with the context; "Add Entry name: <ProductName>" for each. An exception of
// an entry leaves, and the entries made so far are released.
std::vector<std::unique_ptr<IEntry>> CreateEntries(const ControllerContext& environment,
                                                   PipelineContext& context,
                                                   const ParseConfig& config);

}  // namespace quor::shared::setup::web
