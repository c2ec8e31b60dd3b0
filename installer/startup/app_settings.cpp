// Reading one "AppSettings" entry of the installer configuration into an AppSettings record, and
// the texts that name target platforms and package kinds.
#include "installer/startup/app_settings.h"

#include <array>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "appcore/framework/generic_log.h"
#include "core/text/exception.h"
#include "core/text/format.h"
#include "core/text/uuid.h"
#include "core/values/any_value.h"
#include "core/values/hash_table.h"
#include "core/values/mixed_array.h"
#include "installer/startup/detail/config_reading.h"
#include "installer/startup/parse_config.h"

namespace quor::shared::setup::web {
namespace {

using appcore::generic::logging::GenericLogLevel;
using appcore::generic::logging::Log;

// Fills an AppSettings record in place from one configuration entry: plain texts and flags first,
// then the version paths, the download server, the error-skipping flags and last the packages.
// Each package element passes a platform filter and then a table that merges elements with equal
// keys, and what remains is moved into the record. Failure has two forms that callers must both
// handle: a required container of the wrong kind, or no package left, returns false, while an
// absent required key or an unknown platform name throws. Either way the record may already be
// partly filled.
constexpr const char* kAppSettingsScope = "ParseConfig::ParseAppSettings";

using detail::Low32;
using detail::MemberOrNull;

// A value of another type counts as absent, so the text "true" or the number 1 yields the fallback
// and not true.
bool FlagOr(const HashTable& object, const wchar_t* key, bool fallback) {
  const AnyValue* value = object.TryGet(key);
  if (value && value->Type() == AnyValue::ValueType::Bool) return value->GetBool();
  return fallback;
}

// Folds "absent" and "not a text" into an empty string; fields where that difference must survive
// call OptionalText directly.
std::wstring TextOrEmpty(const HashTable& object, const wchar_t* key) {
  return OptionalText(object, key).value_or(std::wstring());
}

// The platforms this build installs for when no override is given.
const std::vector<TargetPlatform>& AcceptedPlatforms() {
  // Built once, on the first call, so the returned reference stays valid. AcceptedPlatform takes
  // front(), so the list must not be empty and only its first element has an effect.
  static const std::vector<TargetPlatform> platforms{TargetPlatform::kLinux};
  return platforms;
}

// The extension (without its dot) of the Url's last path segment, as a path library would see
// it: "." and ".." and names without a dot have none.
std::wstring_view UrlExtension(std::wstring_view url) {
  // For "pool/app-1.2.rpm" the segment is "app-1.2.rpm" and the last dot gives "rpm". Cutting at
  // the slash first keeps a dot in a folder or host name from being taken for the extension. The
  // result is a view into the argument, whose text must outlive it.
  const std::size_t slash = url.rfind(L'/');
  const std::wstring_view segment = slash == std::wstring_view::npos ? url : url.substr(slash + 1);
  if (segment.empty() || segment == L"." || segment == L"..") return {};
  const std::size_t dot = segment.rfind(L'.');
  if (dot == std::wstring_view::npos) return {};
  return segment.substr(dot + 1);
}

RunAfterInstall ReadRunAfterInstall(const HashTable& object) {
  RunAfterInstall run;
  run.BinaryName = MemberOrNull(object, L"BinaryName").GetText();
  run.FullBinaryPath = OptionalText(object, L"FullBinaryPath");
  run.ImpersonateUser = FlagOr(object, L"ImpersonateUser", false);
  run.RunAlways = FlagOr(object, L"RunAlways", false);
  if (const AnyValue* params = object.TryGet(L"RunParams")) {
    std::vector<std::wstring> texts;
    for (const AnyValue& item : params->GetArray()) {
      // Items that are not texts are dropped, so the parameters after them move up one position.
      if (item.Type() == AnyValue::ValueType::Text) texts.push_back(item.GetText());
    }
    // RunParams stays unset when no text was found, which makes an empty array look the same as a
    // missing key.
    if (!texts.empty()) run.RunParams = std::move(texts);
  }
  return run;
}

// Packages by "<Type>_<Id>" in the order their keys first appeared in the document.
class PackageTable {
 public:
  void Put(std::wstring&& key, InstallPackage&& package) {
    // The size before the push is the index the new package will get, so index_ and packages_ stay
    // in step. When the key already exists, try_emplace changes nothing and returns the earlier
    // place.
    auto [place, added] = index_.try_emplace(std::move(key), packages_.size());
    if (added) {
      packages_.push_back(std::move(package));
      return;
    }
    InstallPackage& stored = packages_[place->second];
    // On equal keys the higher platform number wins, and a tie goes to the newcomer. ReadPackage
    // lets just one platform through, so in practice the last element wins but keeps the first
    // one's position: A1, B, A2 with A1 and A2 sharing a key becomes A2, B.
    if (static_cast<std::uint32_t>(stored.OS) > static_cast<std::uint32_t>(package.OS)) return;
    stored = std::move(package);
  }
  bool Empty() const { return packages_.empty(); }
  // Mutable so that the caller can move the packages out; after that the table is spent and must
  // not be filled further.
  std::vector<InstallPackage>& Packages() { return packages_; }

 private:
  // Holds positions and not pointers, because growth of packages_ would leave pointers dangling.
  std::unordered_map<std::wstring, std::size_t> index_;
  std::vector<InstallPackage> packages_;
};

// Reads one element of "Types" into the table. An element of another platform is passed over
// after its "Url" and "OS", so it may lack every other key.
void ReadPackage(const HashTable& object, TargetPlatform accepted, PackageTable& table) {
  InstallPackage package;
  package.Url = MemberOrNull(object, L"Url").GetText();
  // Parsed before the filter, so an unknown platform name throws even in an element that would
  // have been passed over, and ends the reading of the whole entry.
  TargetPlatform os = ParseTargetPlatform(MemberOrNull(object, L"OS").GetText());
  // Must come before the comparison: AcceptedPlatform maps the obsolete name the same way, so
  // kMacos itself would match no target.
  if (os == TargetPlatform::kMacos) os = TargetPlatform::kMacosX86_64;
  if (os != accepted) return;
  package.OS = os;

  if (const AnyValue* params = object.TryGet(L"Params");
      params && params->Type() == AnyValue::ValueType::Object) {
    for (const auto& [name, value] : params->GetObject()) {
      package.Params.emplace_back(name, value.GetText());
    }
  }
  if (const AnyValue* run = object.TryGet(L"RunAfterInstall");
      run && run->Type() == AnyValue::ValueType::Object) {
    package.RunAfterInstall = ReadRunAfterInstall(run->GetObject());
  }
  // A given text is final: an unrecognised one yields kNone without a second try through the Url.
  // The extension is used just when the key is absent or not a text.
  if (const AnyValue* kind = object.TryGet(L"PackageType");
      kind && kind->Type() == AnyValue::ValueType::Text) {
    package.PackageType = ParsePackageType(kind->GetText());
  } else {
    package.PackageType = ParsePackageType(UrlExtension(package.Url));
  }
  package.Type = MemberOrNull(object, L"Type").GetText();
  std::wstring id;
  if (std::optional<std::wstring> given = OptionalText(object, L"Id")) {
    id = std::move(*given);
  } else {
    // A fresh identifier makes the key unique, so packages without an Id are not merged even when
    // their Type is equal.
    id = ToWString(GenerateUuid());
  }
  std::wstring key = package.Type + L"_" + id;
  package.InstallScope = OptionalText(object, L"InstallScope") == L"perUser"
                             ? InstallScope::perUser
                             : InstallScope::perMachine;
  package.RequireElevation = FlagOr(object, L"RequireElevation", true);
  package.InstallPath = MemberOrNull(object, L"InstallPath").GetText();
  package.BundlePath = OptionalText(object, L"BundlePath");
  package.CanSelectInstallPath = FlagOr(object, L"CanSelectInstallPath", true);
  package.Size = Low32(MemberOrNull(object, L"Size").GetInt());
  package.LogSize = Low32(MemberOrNull(object, L"LogSize").GetInt());
  package.Optional = FlagOr(object, L"Optional", false);
  package.ProductId = OptionalText(object, L"ProductId");
  // Must stay the last step, since both key and package are moved from here.
  table.Put(std::move(key), std::move(package));
}

TargetPlatform AcceptedPlatform(const std::optional<TargetPlatform>& override_platform) {
  if (!override_platform) return AcceptedPlatforms().front();
  // Packages read with the obsolete "macos" are kept as macos-x86_64 ones; a target given with
  // that name means the same packages.
  if (*override_platform == TargetPlatform::kMacos) return TargetPlatform::kMacosX86_64;
  return *override_platform;
}

// The value of a required container member, or null (after the DEBUG line) when it is of
// another kind. An absent key throws HashKeyNotFoundException.
const AnyValue* RequiredContainer(const HashTable& object, const wchar_t* key,
                                  AnyValue::ValueType kind, const wchar_t* failure) {
  const AnyValue& value = object.At(key);
  // Null reports only a wrong kind, so callers turn it into a false result, while an absent key
  // has already thrown one line above.
  if (value.Type() != kind) {
    Log(GenericLogLevel::kDebug, failure, kAppSettingsScope);
    return nullptr;
  }
  return &value;
}

}  // namespace

TargetPlatform ParseTargetPlatform(const std::wstring& text) {
  static constexpr std::array<std::pair<const wchar_t*, TargetPlatform>, 6> kNames{{
      {L"win32", TargetPlatform::kWin32},
      {L"win64", TargetPlatform::kWin64},
      {L"macos-x86_64", TargetPlatform::kMacosX86_64},
      {L"macos-arm64", TargetPlatform::kMacosArm64},
      {L"macos", TargetPlatform::kMacos},
      {L"linux", TargetPlatform::kLinux},
  }};
  // Only a warning: the lookup below still finds the name and returns kMacos, which the caller has
  // to map to a concrete architecture.
  if (text == L"macos") {
    Log(GenericLogLevel::kWarning,
        L"macos - является устаревшим наименованием, пропишите отдельные пакеты под "
        L"поддерживаемые архитектуры используя macos-x86_64 и macos-arm64",
        "(anonymous namespace)::ParseTargetPlatform");
  }
  // The comparison is exact, so "Linux" with a capital letter reaches the throw below.
  for (const auto& [name, platform] : kNames) {
    if (text == name) return platform;
  }
  throw Exception(Format(StringView(L"Unknown platform string %1%"), text));
}

PackageType ParsePackageType(std::wstring_view text) {
  static constexpr std::array<std::pair<std::wstring_view, PackageType>, 6> kNames{{
      {L"msi", PackageType::kMsi},
      {L"rpm", PackageType::kRpm},
      {L"deb", PackageType::kDeb},
      {L"pkg", PackageType::kPkg},
      {L"dmg", PackageType::kDmg},
      {L"sh", PackageType::kSh},
  }};
  for (const auto& [name, type] : kNames) {
    if (text == name) return type;
  }
  // Unlike an unknown platform, an unknown kind is no error, so a package with an unusual
  // extension is still kept.
  return PackageType::kNone;
}

std::optional<std::wstring> OptionalText(const HashTable& object, const std::wstring& key) {
  const AnyValue* value = object.TryGet(key);
  if (!value) return std::nullopt;
  return value->TryGetText();
}

bool ParseConfig::ParseAppSettings(const AnyValue& entry, AppSettings& settings,
                                   const std::optional<TargetPlatform>& targetPlatformOverride) {
  const HashTable& object = entry.GetObject();

  // These eight keys are required even where their text may be unimportant: At throws on the first
  // one missing, before any container is looked at.
  settings.Manufacturer = object.At(L"Manufacturer").GetText();
  settings.InternalName = object.At(L"InternalName").GetText();
  settings.ExeName = object.At(L"ExeName").GetText();
  settings.ProductName = object.At(L"ProductName").GetText();
  settings.UpdateUrlName = object.At(L"UpdateUrlName").GetText();
  settings.Description = object.At(L"Description").GetText();
  settings.ServiceName = object.At(L"ServiceName").GetText();
  settings.InstallLogName = object.At(L"InstallLogName").GetText();

  settings.ChangelogDir = TextOrEmpty(object, L"ChangelogDir");
  settings.ChangelogDetailsUrl = TextOrEmpty(object, L"ChangelogDetailsUrl");
  settings.TrustedCertificate = TextOrEmpty(object, L"TrustedCertificate");

  settings.IsCenter = FlagOr(object, L"__IsCenter__", false);
  // IsHideName is an optional field, but after this line it is always set; an absent key reads as
  // false.
  settings.IsHideName = FlagOr(object, L"IsHideName", false);

  const AnyValue* versions =
      RequiredContainer(object, L"AppVersions", AnyValue::ValueType::Array, L"AppVersions - failed");
  if (!versions) return false;
  for (const AnyValue& version : versions->GetArray()) {
    // Appends in document order, which is the order in which the version rules try the paths.
    // Nothing is cleared first, so the record should be a fresh one; a second reading into it
    // would add to the list.
    settings.AppVersions.push_back(version.GetText());
  }

  const AnyValue* download = RequiredContainer(object, L"DownloadSettings",
                                               AnyValue::ValueType::Object,
                                               L"DownloadSettings - failed");
  if (!download) return false;
  {
    const HashTable& server = download->GetObject();
    // Read into a local so that a missing Scheme or Domain throws before the record's own
    // DownloadSettings is touched.
    DownloadSettings read;
    read.Scheme = server.At(L"Scheme").GetText();
    read.Domain = server.At(L"Domain").GetText();
    // Port is the one optional member here; when absent or not an integer it stays 0.
    if (const AnyValue* port = server.TryGet(L"Port");
        port && port->Type() == AnyValue::ValueType::Int) {
      read.Port = Low32(port->GetInt());
    }
    settings.DownloadSettings = std::move(read);
  }

  const AnyValue* setup = RequiredContainer(object, L"SetupSettings", AnyValue::ValueType::Object,
                                            L"SetupSettings - failed");
  if (!setup) return false;
  const HashTable& setup_object = setup->GetObject();

  const AnyValue* skip = RequiredContainer(setup_object, L"SkipOnError",
                                           AnyValue::ValueType::Object, L"SkipOnError - failed");
  if (!skip) return false;
  {
    const HashTable& flags = skip->GetObject();
    // All four flags are required, and the record takes them together once the last has been read.
    SkipOnError read;
    read.CheckEnvironment = flags.At(L"CheckEnvironment").GetBool();
    read.Download = flags.At(L"Download").GetBool();
    read.Setup = flags.At(L"Setup").GetBool();
    read.Analyze = flags.At(L"Analyze").GetBool();
    settings.SetupSettings.SkipOnError = read;
  }

  const AnyValue* types_object = RequiredContainer(
      setup_object, L"InstallTypes", AnyValue::ValueType::Object, L"InstallTypes - failed");
  if (!types_object) return false;
  const HashTable& install_types = types_object->GetObject();
  settings.SetupSettings.InstallTypes.DefaultType = install_types.At(L"DefaultType").GetText();
  const AnyValue* types =
      RequiredContainer(install_types, L"Types", AnyValue::ValueType::Array, L"Types - failed");
  if (!types) return false;

  const TargetPlatform accepted = AcceptedPlatform(targetPlatformOverride);
  PackageTable table;
  for (const AnyValue& element : types->GetArray()) {
    // Elements that are not objects are skipped without a log line.
    if (element.Type() != AnyValue::ValueType::Object) continue;
    ReadPackage(element.GetObject(), accepted, table);
  }

  // Also reached when "Types" is an empty array or holds no objects, not just when the platform
  // filter removed everything.
  if (table.Empty()) {
    Log(GenericLogLevel::kError,
        L"Packages were filtered for current Platform, configuration is incorrect",
        kAppSettingsScope);
    return false;
  }
  std::vector<InstallPackage>& kept = settings.SetupSettings.InstallTypes.Types;
  // Keeps the order in which keys first appeared, and this matters because FindByName returns the
  // first package whose Type matches.
  for (InstallPackage& package : table.Packages()) kept.push_back(std::move(package));
  return true;
}

}  // namespace quor::shared::setup::web
