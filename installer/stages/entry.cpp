// Application entries: construction, the primary package and the paths derived from it.
#include "installer/stages/entry.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <system_error>
#include <utility>

#include "appcore/framework/generic_log.h"
#include "core/runtime/text_digest.h"
#include "core/text/encoding.h"
#include "core/text/exception.h"
#include "installer/stages/log_text.h"
#include "installer/stages/pipeline_context.h"
#include "installer/startup/controller_context.h"
#include "installer/startup/installer_helpers.h"
#include "installer/startup/installer_paths.h"
#include "installer/startup/program_options.h"

namespace quor::shared::setup::web {

namespace {

namespace logging = appcore::generic::logging;
using logging::GenericLogLevel;
using logging::LogFormatted;

// A file name may take this many bytes.
constexpr std::size_t kMaxFolderNameBytes = 255;

// The first non-optional package of the type that the run's package manager can install (an sh
// package always can; a run that knows no package manager takes any).
ErrorTypes PrimaryPackage(const PipelineContext& context, const AppSettings& settings,
                          const std::wstring& typeName, InstallPackage& package,
                          const std::optional<PackageType>& preferred) {
  constexpr char kScope[] = "(anonymous namespace)::PrimaryPackage";
  const std::vector<InstallPackage>& types = settings.SetupSettings.InstallTypes.Types;
  const auto found =
      FindByName(types.begin(), types.end(), typeName, [&](const InstallPackage& candidate) {
        // An optional package never becomes the primary one; UpdateUrls adds it to the downloads
        // instead.
        if (candidate.Optional) return false;
        // With kDeb as the run's package manager, `preferred` holds kDeb: a kRpm candidate is
        // refused, a kDeb or kSh one is taken. If the manager is known but `preferred` is empty,
        // only kSh qualifies.
        return !context.PackageManager || candidate.PackageType == PackageType::kSh ||
               (preferred && *preferred == candidate.PackageType);
      });
  // Having no package is an ordinary outcome, so it is logged at debug level: BeforeSetup,
  // Download and Setup all return true on NoPackage.
  if (found == types.end()) {
    LogFormatted(GenericLogLevel::kDebug, kScope,
                 L"Primary package for configuration %1% is missing, will be skip install",
                 typeName);
    return ErrorTypes::NoPackage;
  }
  // Only the package found is judged; a later one of the same type with a URL is not tried in its
  // place. Both failure returns leave `package` as it was, so the caller keeps its earlier
  // selection and must go by the code returned.
  if (found->Url.empty()) {
    LogFormatted(GenericLogLevel::kError, kScope,
                 L"Primary package for configuration %1% contains invalid url %2%! Installation "
                 L"failed",
                 typeName, found->Url);
    return ErrorTypes::InstallError;
  }
  LogFormatted(GenericLogLevel::kInfo, kScope,
               L"Primary package for configuration[%1%] - { url: %2%, type: %3% }", typeName,
               found->Url, found->PackageType);
  package = *found;
  return ErrorTypes::None;
}

// The primary package's download path first, then those of the optional packages of the type
// that the run's package manager installs.
std::vector<std::wstring> UpdateUrls(const PipelineContext& context, const ProgramOptions& options,
                                     const AppSettings& settings, const InstallPackage& primary,
                                     const std::wstring& installType,
                                     const std::optional<PackageType>& preferred) {
  constexpr char kScope[] = "(anonymous namespace)::UpdateUrls";
  std::vector<std::wstring> urls;
  // The primary package has already passed the selection, so it goes in unfiltered and the list is
  // never empty.
  urls.push_back(
      VersionBranch(options, settings.InternalName, settings.UpdateUrlName, primary.Url));
  LogFormatted(GenericLogLevel::kDebug, kScope, L"Primary package download url: %1%", urls.back());
  for (const InstallPackage& package : settings.SetupSettings.InstallTypes.Types) {
    if (package.Type != installType || !package.Optional) continue;
    // This filter is narrower than the one in PrimaryPackage: once a package manager is known, an
    // optional sh package is passed over too. Without a known manager, every optional package of
    // the type is added.
    if (context.PackageManager && !(preferred && *preferred == package.PackageType)) continue;
    urls.push_back(
        VersionBranch(options, settings.InternalName, settings.UpdateUrlName, package.Url));
    LogFormatted(GenericLogLevel::kDebug, kScope, L"Optional package download link: %1%",
                 urls.back());
  }
  return urls;
}

}  // namespace

std::string PackageFolderName(const std::wstring& internalName) {
  // The explicit length 2 keeps the NUL in the set of characters searched for; built from the bare
  // literal, the string would end after the "/" and a name with a NUL in it would pass.
  const bool oneName = !internalName.empty() && internalName != L"." && internalName != L".." &&
                       internalName.find_first_of(std::wstring(L"/\0", 2)) == std::wstring::npos;
  if (oneName) {
    try {
      std::string name = Helper::ToNarrowPath(internalName);
      // The limit is checked after the conversion because it counts bytes: 200 characters of two
      // bytes each make 400, over 255, and the name goes to the digest.
      if (name.size() <= kMaxFolderNameBytes) return name;
    } catch (const Exception&) {
      // Text the file-system encoding cannot carry: named by its digest below.
    }
  }
  // The digest depends on the name alone, so each call for one application gives the same folder,
  // which the downloads and the installer path rely on.
  return ToUtf8(Murmur3Hex(internalName));
}

// The settings are copied, but `environment` and `config` are kept as references and must outlive
// the entry. An unusable work folder does not throw here: it is only recorded, and the phases that
// need the folder fail later.
Entry::Entry(const ControllerContext& environment, const AppSettings& settings,
             const ParseConfig& config)
    : environment_(environment), config_(config), appSettings_(settings) {
  const std::string workRoot = Helper::WorkDirectory(environment_.options.log_path.value);
  // The folder comes from the primary application's settings, so entries of one run share it;
  // PackageDirectory keeps their packages apart.
  std::optional<std::string> tmp = Helper::AppTmpDirectory(config_.PrimaryAppSettings(), workRoot);
  if (!tmp) {
    throw Exception(-1, L"No temporary folder for the application " + appSettings_.ProductName);
  }
  // This has to be set before PackageDirectory is called below, which builds its path from it.
  tmpDirectory_ = std::move(*tmp);
  // Nothing is made below a work folder that is not a real folder of this user's, such as a
  // planted link: the folders below it would be made wherever the link points.
  std::error_code error;
  if (!Helper::EnsureDirectory(workRoot, error, CommitPoint())) {
    // A folder that cannot be written (a read-only file system, no permission, a file in the
    // way, a name too long, links that lead round in a loop) is named with the system's reason:
    // ownership is not the problem. A link in its place that leads anywhere else is a matter of
    // ownership, said as such below.
    struct stat followed {};
    // ELOOP alone does not tell a link that leads elsewhere from links that go round in a loop.
    // ::stat follows links, so it fails with ELOOP only for a real loop. `errno` is read directly
    // after the call, before anything else can change it.
    const bool loop = error && error.value() == ELOOP && ::stat(workRoot.c_str(), &followed) != 0 &&
                      errno == ELOOP;
    // A permission error such as EACCES fills in the reason. ELOOP from a link to another existing
    // folder leaves it empty, and WorkFolderUsable then reports a folder that is not private.
    if (error && (error.value() != ELOOP || loop)) {
      workFolderProblem_ = L"The work folder " + Helper::DisplayPath(workRoot) +
                           L" cannot be written: " + ErrorReasonText(error.value());
    }
  } else if (Helper::IsPrivateFolder(workRoot)) {
    // The package folder is made only once the work folder has proved private. If that check
    // fails, or this call fails without an error code, the reason stays empty and the flag stays
    // false.
    if (Helper::EnsureDirectory(PackageDirectory(), error, CommitPoint())) {
      Helper::SetPermissions(workRoot);
      workFolderUsable_ = true;
    } else if (error) {
      workFolderProblem_ = L"The work folder " + Helper::DisplayPath(PackageDirectory()) +
                           L" cannot be written: " + ErrorReasonText(error.value());
    }
  }
}

bool Entry::WorkFolderUsable() const {
  // The constructor logs nothing about the folder; the ERROR line appears here, each time a phase
  // asks, so one run can show it more than once.
  if (!workFolderUsable_) {
    if (!workFolderProblem_.empty()) {
      logging::Log(GenericLogLevel::kError, workFolderProblem_, "Entry::WorkFolderUsable");
    } else {
      logging::LogFormatted(GenericLogLevel::kError, "Entry::WorkFolderUsable",
                            L"The work folder of %1% is not a private folder of this user: "
                            L"nothing is downloaded there",
                            appSettings_.ProductName);
    }
  }
  return workFolderUsable_;
}

std::string Entry::PackageDirectory() const {
  return (std::filesystem::path(tmpDirectory_) / PackageFolderName(appSettings_.InternalName))
      .string();
}

bool Entry::Init(PipelineContext& context) {
  logging::Log(GenericLogLevel::kDebug, L"Init: " + appSettings_.ProductName, "Entry::Init");
  // A type set earlier through SetInstallType is kept. CreateEntries calls Init right after
  // construction, so there the default applies, and a type set afterwards counts from the
  // selection in BeforeSetup.
  if (installType_.empty()) installType_ = appSettings_.SetupSettings.InstallTypes.DefaultType;
  // Any other manager, or none, leaves the preference as it was, empty at first. BeforeSetup
  // selects with the same field, so Init has to run before it.
  if (context.PackageManager == PacketManagerType::kRpm) preferredPackageType_ = PackageType::kRpm;
  if (context.PackageManager == PacketManagerType::kDeb) preferredPackageType_ = PackageType::kDeb;
  const ErrorTypes code = SelectPrimaryPackage(context);
  if (code == ErrorTypes::None) {
    ApplyPrimaryPackage(context);
  } else {
    resultCode_ = code;
  }
  return code == ErrorTypes::None;
}

ErrorTypes Entry::SelectPrimaryPackage(const PipelineContext& context) {
  // Qualified: the entry's accessor of the same name would hide it.
  return web::PrimaryPackage(context, appSettings_, installType_, primaryPackage_,
                             preferredPackageType_);
}

// Call this only after a successful selection: everything here is derived from `primaryPackage_`,
// and a repeated call replaces the earlier path and URLs.
void Entry::ApplyPrimaryPackage(PipelineContext& context) {
  constexpr char kScope[] = "Entry::ApplyPrimaryPackage";
  packageType_ = primaryPackage_.PackageType;
  targetPlatform_ = primaryPackage_.OS;
  LogFormatted(GenericLogLevel::kDebug, kScope, L"PackageType: %1%", packageType_);
  LogFormatted(GenericLogLevel::kDebug, kScope, L"TargetPlatform: %1%", targetPlatform_);
  if (!context.OfflineArchiveDir) {
    // Download builds its destinations from the same folder with the same helper, so that Setup
    // finds the file there.
    installerPath_ = Helper::PackageFilePath(PackageDirectory(), primaryPackage_.Url);
  } else {
    // The archive keeps each application's packages under UpdateUrlName/master.
    std::filesystem::path inside;
    if (!appSettings_.UpdateUrlName.empty()) inside /= ToUtf8(appSettings_.UpdateUrlName);
    inside /= "master";
    // relative_path drops a leading "/"; appending an absolute path would discard the parts before
    // it. UpdateUrlName "desk" with the URL "/deb/a.deb" gives desk/master/deb/a.deb.
    inside /= std::filesystem::path(ToUtf8(primaryPackage_.Url)).relative_path();
    // The package must stay inside the archive: a ".." would take it from anywhere.
    const bool leaves = std::any_of(inside.begin(), inside.end(),
                                    [](const std::filesystem::path& part) { return part == ".."; });
    if (leaves) {
      LogFormatted(GenericLogLevel::kError, kScope, L"Package path leaves the offline archive: %1%",
                   DecodeLossy(inside.string()));
      // An empty path also removes one left by an earlier selection, and makes SkipReason answer
      // kNoInstaller, so Setup fails instead of installing.
      installerPath_.clear();
    } else {
      installerPath_ = (std::filesystem::path(*context.OfflineArchiveDir) / inside).string();
    }
  }
  LogFormatted(GenericLogLevel::kDebug, kScope, L"InstallerPath: %1%", installerPath_);
  updateUrls_ = web::UpdateUrls(context, environment_.options, appSettings_, primaryPackage_,
                                installType_, preferredPackageType_);
  LogFormatted(GenericLogLevel::kDebug, kScope, L"UpdateUrls qty: %1%", updateUrls_.size());
}

void Entry::GetErrorInfo(ErrorInfo& info) const {
  info = ErrorInfo{resultCode_, {}, ToUtf8(appSettings_.InternalName), {}};
}

bool Entry::SetInstallType(const std::wstring& type) {
  constexpr char kScope[] = "Entry::SetInstallType";
  logging::Log(GenericLogLevel::kDebug, L"SetInstallType: " + appSettings_.ProductName, kScope);
  logging::Log(GenericLogLevel::kDebug, L"SetInstallType. type: " + type, kScope);
  // The caller's type is stored first and stands unless option update_type names this application
  // by its exact InternalName. No package is selected here; that waits for the next Init or
  // BeforeSetup.
  installType_ = type;
  if (const auto& chosen = environment_.options.update_type.value) {
    const auto found = chosen->find(appSettings_.InternalName);
    if (found != chosen->end()) installType_ = found->second;
  }
  logging::Log(GenericLogLevel::kDebug, L"Result Install type: " + installType_, kScope);
  return true;
}

bool Entry::SetInstallLocation(const std::wstring& location) {
  installLocation_ = location;
  LogFormatted(GenericLogLevel::kInfo, "Entry::SetInstallLocation",
               L"SetInstallLocation %1% for %2%", location, appSettings_.InternalName);
  return true;
}

std::vector<std::unique_ptr<IEntry>> CreateEntries(const ControllerContext& environment,
                                                   PipelineContext& context,
                                                   const ParseConfig& config) {
  const std::vector<std::wstring> blocked =
      environment.options.install_block.value.value_or(std::vector<std::wstring>{});
  std::vector<std::unique_ptr<IEntry>> entries;
  for (const AppSettings& settings : config.Apps) {
    // A blocked application is passed over before its entry is made, because the constructor
    // already creates folders.
    if (std::find(blocked.begin(), blocked.end(), settings.InternalName) != blocked.end()) {
      continue;
    }
    entries.push_back(std::make_unique<Entry>(environment, settings, config));
    logging::Log(GenericLogLevel::kDebug, L"Add Entry name: " + entries.back()->ProductName(),
                 "web::CreateEntries");
    // The result is not needed here: an entry without a usable package stays in the list with its
    // code, and BeforeSetup selects again.
    entries.back()->Init(context);
  }
  return entries;
}

}  // namespace quor::shared::setup::web
