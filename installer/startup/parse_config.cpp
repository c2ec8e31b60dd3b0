// The installer configuration document read into the process-wide ParseConfig object, and the
// queries over it.
#include "installer/startup/parse_config.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "appcore/framework/generic_log.h"
#include "core/config/mask_secrets.h"
#include "core/text/encoding.h"
#include "core/text/exception.h"
#include "core/text/failure_text.h"
#include "core/text/format.h"
#include "core/values/any_value.h"
#include "core/values/base64.h"
#include "core/values/hash_table.h"
#include "core/values/json_syntax_error.h"
#include "core/values/mixed_array.h"
#include "installer/startup/detail/config_reading.h"

namespace quor::shared::setup::web {
namespace {

using appcore::generic::logging::GenericLogLevel;
using appcore::generic::logging::Log;
using appcore::generic::logging::LogFormatted;

// Parses the JSON configuration text into one shared ParseConfig object and answers questions
// about it. Init fills the general settings first, then one AppSettings for each entry marked for
// installation, then the embedded resources, and finally derives the install scope and the need
// for elevation from all the packages kept. The small readers above it differ in how they treat an
// absent or mistyped member, and an exception from one of them ends Init with false. The queries
// read what Init stored, so they need a successful Init first; those about the primary application
// throw when no kept entry matched its name.
constexpr const char* kInitScope = "ParseConfig::Init";

using detail::Low32;
using detail::MemberOrNull;

// When OptionalText yields nothing the field keeps the value it had, so defaults set in the
// settings types survive.
void LenientText(const HashTable& object, const wchar_t* key, std::wstring& field) {
  if (std::optional<std::wstring> text = OptionalText(object, key)) field = std::move(*text);
}

// Only a real JSON boolean is taken: a member holding the text "true" or the number 1 leaves the
// field as it was, without an error.
void LenientBool(const HashTable& object, const wchar_t* key, bool& field) {
  const AnyValue* value = object.TryGet(key);
  if (value && value->Type() == AnyValue::ValueType::Bool) field = value->GetBool();
}

// A section: absent gives nothing; present must be an object.
const HashTable* Section(const HashTable& object, const wchar_t* key) {
  // The pointer refers into the parsed document and is valid only as long as the root value in
  // Init; copy out whatever must outlive it.
  const AnyValue* value = object.TryGet(key);
  return value ? &value->GetObject() : nullptr;
}

// A list: absent or not an array is skipped.
const MixedArray* List(const HashTable& object, const wchar_t* key) {
  const AnyValue* value = object.TryGet(key);
  if (!value || value->Type() != AnyValue::ValueType::Array) return nullptr;
  return &value->GetArray();
}

// A strict list: absent is skipped; present must be an array.
const MixedArray* StrictList(const HashTable& object, const wchar_t* key) {
  // The type is not tested here, unlike in List: a present member of another type goes straight to
  // GetArray rather than being skipped.
  const AnyValue* value = object.TryGet(key);
  return value ? &value->GetArray() : nullptr;
}

// The three texts are gathered in a local object, so if reading one of them throws, the caller's
// version info is left untouched.
VersionInfo ReadVersionInfo(const HashTable& object) {
  VersionInfo info;
  info.Icon = object.At(L"Icon").GetText();
  info.PrimaryText = object.At(L"PrimaryText").GetText();
  info.SecondaryText = object.At(L"SecondaryText").GetText();
  return info;
}

// Members read through LenientBool or LenientText may leave the value already in the welcome
// object; Title, DrawAutoStart and DrawCreateShortcut are assigned from the document
// unconditionally.
void ReadWelcomeInfo(const HashTable& object, WelcomeInfo& welcome) {
  welcome.Title = MemberOrNull(object, L"Title").GetText();
  if (const HashTable* left = Section(object, L"LeftVersionInfo")) {
    welcome.LeftVersionInfo = ReadVersionInfo(*left);
  }
  if (const HashTable* right = Section(object, L"RightVersionInfo")) {
    welcome.RightVersionInfo = ReadVersionInfo(*right);
  }
  welcome.DrawAutoStart = MemberOrNull(object, L"DrawAutoStart").GetBool();
  welcome.DrawCreateShortcut = MemberOrNull(object, L"DrawCreateShortcut").GetBool();
  LenientBool(object, L"IsLeftVersionChoosen", welcome.IsLeftVersionChoosen);
  LenientText(object, L"InstallTypeLeft", welcome.InstallTypeLeft);
  LenientText(object, L"InstallTypeRight", welcome.InstallTypeRight);
  LenientBool(object, L"IsAutoStart", welcome.IsAutoStart);
  LenientBool(object, L"IsCreateShortcut", welcome.IsCreateShortcut);
  LenientBool(object, L"DrawSetupDefender", welcome.DrawSetupDefender);
  LenientBool(object, L"IsSetupDefender", welcome.IsSetupDefender);
  LenientBool(object, L"DrawReplaceUserInit", welcome.DrawReplaceUserInit);
  LenientBool(object, L"IsReplaceUserInit", welcome.IsReplaceUserInit);
  if (const MixedArray* features = StrictList(object, L"FeaturesInfo")) {
    for (const AnyValue& element : *features) {
      const HashTable& feature = element.GetObject();
      // The full name matters: this namespace declares its own ToUtf8, which throws on text it
      // cannot convert, while quor::ToUtf8 replaces such characters.
      std::string icon = quor::ToUtf8(MemberOrNull(feature, L"Icon").GetText());
      std::string text = quor::ToUtf8(MemberOrNull(feature, L"Text").GetText());
      welcome.FeaturesInfo.emplace_back(std::move(icon), std::move(text));
    }
  }
}

// Adds the slides in document order to whatever the vector already holds. Each one is completed
// before it is pushed, so an exception midway leaves the earlier slides but no half-filled one.
void ReadPreviews(const HashTable& object, const wchar_t* key, std::vector<PreviewInfo>& into) {
  const MixedArray* list = List(object, key);
  if (!list) return;
  for (const AnyValue& element : *list) {
    const HashTable& slide = element.GetObject();
    PreviewInfo preview;
    preview.Resource = MemberOrNull(slide, L"Resource").GetText();
    preview.Title = MemberOrNull(slide, L"Title").GetText();
    preview.Info = MemberOrNull(slide, L"Info").GetText();
    into.push_back(std::move(preview));
  }
}

void ReadWebSetupSettings(const HashTable& object, WebSetupSettings& settings) {
  LenientText(object, L"ExeName", settings.ExeName);
  LenientText(object, L"LogName", settings.LogName);
  settings.Theme = MemberOrNull(object, L"Theme").GetText();
  LenientText(object, L"ProductIcon", settings.ProductIcon);
  LenientText(object, L"Description", settings.Description);
  settings.Primary = MemberOrNull(object, L"Primary").GetText();
  // ModeName and IsUninstaller choose by this number; a value they do not know is stored all the
  // same.
  settings.FirmwareType = Low32(MemberOrNull(object, L"FirmwareType").GetInt());

  if (const MixedArray* patterns = List(object, L"SupportedOS")) {
    std::vector<std::wstring> collected;
    for (const AnyValue& pattern : *patterns) collected.push_back(pattern.GetText());
    // The collected list replaces the old one in a single step, so a pattern that throws leaves
    // the field unchanged. An empty array still assigns an empty list, while an absent member
    // assigns nothing.
    settings.SupportedOS = std::move(collected);
  }
  if (const MixedArray* languages = List(object, L"Languages")) {
    // Unlike SupportedOS, these are added to the languages already there, one by one.
    for (const AnyValue& language : *languages) settings.Languages.push_back(language.GetText());
  }

  if (const HashTable* fail = Section(object, L"FailPageInfo")) {
    settings.FailPageInfo.InstructionsUrl = fail->At(L"InstructionsUrl").GetText();
    settings.FailPageInfo.TechSupportUrl = fail->At(L"TechSupportUrl").GetText();
  }
  if (const HashTable* urls = Section(object, L"UrlsInfo")) {
    UrlsInfo& info = settings.UrlsInfo;
    info.LicenseAgreement = urls->At(L"LicenseAgreement").GetText();
    info.PersonalData = urls->At(L"PersonalData").GetText();
    info.WhatRead = urls->At(L"WhatRead").GetText();
    info.Download = urls->At(L"Download").GetText();
    info.Requirements = urls->At(L"Requirements").GetText();
    info.ConfigureAntivirus = urls->At(L"ConfigureAntivirus").GetText();
  }

  if (const MixedArray* errors = StrictList(object, L"ErrorsInfo")) {
    for (const AnyValue& element : *errors) {
      const HashTable& error = element.GetObject();
      const AnyValue* code = error.TryGet(L"ErrorCode");
      // Without a code the entry could not be looked up later, so it is passed over silently.
      if (!code) continue;
      // Entries with the same code share one description, and the later one overwrites all four
      // texts. If the first gives Title and Url and the second only Title, Url ends up unset.
      ErrorDescription& description = settings.ErrorsInfo[Low32(code->GetInt())];
      description.Title = OptionalText(error, L"Title");
      description.Url = OptionalText(error, L"Url");
      description.Info = OptionalText(error, L"Info");
      description.Details = OptionalText(error, L"Details");
    }
  }

  if (const HashTable* welcome = Section(object, L"WelcomeInfo")) {
    ReadWelcomeInfo(*welcome, settings.WelcomeInfo);
  }
  if (const HashTable* finish = Section(object, L"FinishInfo")) {
    LenientBool(*finish, L"DrawRestartOS", settings.FinishInfo.DrawRestartOS);
    LenientBool(*finish, L"IsRestartOS", settings.FinishInfo.IsRestartOS);
  }
  if (const HashTable* uninstall = Section(object, L"UninstallWelcomeInfo")) {
    UninstallWelcomeInfo& info = settings.UninstallWelcomeInfo;
    LenientBool(*uninstall, L"DrawSaveUserPreferences", info.DrawSaveUserPreferences);
    LenientBool(*uninstall, L"IsSaveUserPreferences", info.IsSaveUserPreferences);
    LenientBool(*uninstall, L"DrawSaveDatabase", info.DrawSaveDatabase);
    LenientBool(*uninstall, L"IsSaveDatabase", info.IsSaveDatabase);
  }

  ReadPreviews(object, L"PreviewInfo", settings.PreviewInfo);
  ReadPreviews(object, L"ExtraPreviewInfo", settings.ExtraPreviewInfo);
}

void ReadResources(const MixedArray& resources,
                   std::unordered_map<std::wstring, ConfigResource>& into) {
  for (const AnyValue& element : resources) {
    const HashTable& resource = element.GetObject();
    const std::wstring& value = MemberOrNull(resource, L"Value").GetText();
    // Three bytes at most for every four characters; white space only shrinks it.
    std::vector<unsigned char> data(value.size());
    // The buffer is cut to the count that DecodeBlock returns: a Value of 8 characters gets 8
    // bytes of room, of which at most 6 remain.
    data.resize(Base64::DecodeBlock(reinterpret_cast<char*>(data.data()), value.data(),
                                    value.size()));
    // No decoded bytes counts as a failure and skips only this resource, not the whole
    // configuration. So no stored resource is empty, and an empty span from GetBytes means that
    // the name was not found.
    if (data.empty()) {
      LogFormatted(GenericLogLevel::kDebug, kInitScope, StringView(L"Resource %1%: decode failed"),
                   MemberOrNull(resource, L"Name").TryGetText().value_or(std::wstring()));
      continue;
    }
    std::wstring name = MemberOrNull(resource, L"Name").GetText();
    const std::int32_t format = Low32(MemberOrNull(resource, L"Format").GetInt());
    // The first resource with a given name stays; try_emplace ignores a later one with the same
    // name.
    into.try_emplace(std::move(name), ConfigResource{format, std::move(data)});
  }
}

// At most this many characters of the document are quoted around a syntax error.
constexpr std::size_t kExcerptLength = 200;

// A log line quotes none of the document but the excerpt around the syntax error's place, which
// is counted in lines and columns from 1; the reader's own words for it go to the debug log.
// Empty when the error is not the reader's.
std::wstring DescribeSyntaxError(const std::wstring& text, const std::wstring& error) {
  const std::optional<JsonSyntaxError> place = FindJsonSyntaxError(text, error);
  if (!place) return {};
  LogFormatted(GenericLogLevel::kDebug, kInitScope, StringView(L"JSON reader: %1%"), place->reason);
  // Centres the excerpt on the error without going below the start of the text: position 250
  // starts it at 150, position 40 starts it at 0. Near the end of the text substr simply returns
  // fewer characters.
  const std::size_t from =
      place->position > kExcerptLength / 2 ? place->position - kExcerptLength / 2 : 0;
  const std::wstring excerpt = text.substr(from, kExcerptLength);
  // The excerpt is the user's own text: never touched as a reason would be.
  return FailureText(StringView(L"JSON syntax error at line %1%, column %2%"), place->line,
                     place->column) +
         L"; near: " + MaskSecretText({}, excerpt);
}

}  // namespace

// Created on the first call and shared by the whole process; GetBytes goes through it too.
ParseConfig& ParseConfig::Instance() {
  static ParseConfig instance;
  return instance;
}

// Fields are filled in place, with no rollback: after a false result, whatever was read before the
// failure is still there. Nothing is cleared at the start either, so a second call would add to
// Apps and to the lists from the first.
bool ParseConfig::Init(const std::wstring& text) {
  try {
    // This value owns the document that the references and section pointers below point into, so
    // it must outlive all the reading in this block.
    const AnyValue root_value = AnyValue::FromString(StringView(text));
    const HashTable& root = root_value.GetObject();

    // Must come before the applications: the loop below compares each one with the Primary name
    // read here.
    ReadWebSetupSettings(root.At(L"WebSetupSettings").GetObject(), WebSetupSettings);

    const AnyValue& entries = root.At(L"AppSettings");
    // Anything but an array gives no applications, yet Init still succeeds; PrimaryAppSettings
    // then throws when asked.
    if (entries.Type() == AnyValue::ValueType::Array) {
      const MixedArray& list = entries.GetArray();
      // Counts all entries of the document, including those the loop skips, so it can exceed the
      // size of Apps.
      Log(GenericLogLevel::kDebug, L"AppEntry size: " + std::to_wstring(list.Size()), kInitScope);
      for (const AnyValue& entry : list) {
        if (entry.Type() != AnyValue::ValueType::Object) continue;
        if (!entry.GetObject().At(L"IsInstall").GetBool()) continue;
        AppSettings settings;
        // Stored whatever the result: a partly read entry still names its application.
        ParseAppSettings(entry, settings, TargetPlatformOverride);
        // The size before the push is the index this entry is about to get, and the name must be
        // compared before settings is moved away. Skipped entries do not count: if the first of
        // three has IsInstall false and the third is primary, the index is 1. Should two kept
        // entries carry the primary name, the later one wins.
        if (settings.InternalName == WebSetupSettings.Primary) PrimaryIndex = Apps.size();
        Apps.push_back(std::move(settings));
      }
    }

    if (const MixedArray* resources = List(root, L"Resources")) {
      // The list sits at the root of the document, but its content is kept in WebSetupSettings,
      // where GetBytes looks it up.
      ReadResources(*resources, WebSetupSettings.Resources);
    }

    // Looks at every install type of every kept application, not just the default ones. Both
    // results only ever widen: a single perMachine package, or a single one that requires
    // elevation, settles it for the whole run.
    for (const AppSettings& app : Apps) {
      for (const InstallPackage& package : app.SetupSettings.InstallTypes.Types) {
        // The web:: prefix is needed because inside this class InstallScope names the member, not
        // the enumeration.
        if (package.InstallScope == web::InstallScope::perMachine) {
          InstallScope = web::InstallScope::perMachine;
        }
        if (package.RequireElevation) RequireElevation = true;
      }
    }

    LogFormatted(GenericLogLevel::kDebug, kInitScope, StringView(L"InstallScope %1%"),
                 std::wstring(InstallScope == web::InstallScope::perMachine ? L"perMachine"
                                                                            : L"perUser"));
    LogFormatted(GenericLogLevel::kDebug, kInitScope, StringView(L"RequireElevation %1%"),
                 std::wstring(RequireElevation ? L"true" : L"false"));
    Log(GenericLogLevel::kDebug, L"Config parsing complete", kInitScope);
    return true;
  } catch (const AnyValueBadStringException& error) {
    // Never the whole document: it may be large, and it is the user's, not the log's.
    std::wstring details = DescribeSyntaxError(text, error.Details());
    // DescribeSyntaxError returns an empty text when it cannot place the error, and the log line
    // still needs a reason.
    if (details.empty()) details = L"the text is not a JSON document";
    LogFormatted(GenericLogLevel::kError, kInitScope, StringView(L"Config parsing failure: %1%"),
                 details);
  } catch (const Exception& error) {
    LogFormatted(GenericLogLevel::kError, kInitScope, StringView(L"Config parsing failure: %1%"),
                 error.Details());
  } catch (...) {
    Log(GenericLogLevel::kError, L"Config parsing failure: unknown error", kInitScope);
  }
  // Reached only from the handlers above, each of which has already logged the failure.
  return false;
}

std::wstring ParseConfig::ModeName() const {
  switch (WebSetupSettings.FirmwareType) {
    case kInstaller:
      return L"Installer";
    case kUpdater:
      return L"Updater";
    case kUninstaller:
      return L"Uninstaller";
    default:
      // An unknown firmware type gives an empty name, not an exception, so callers must be ready
      // for one.
      return {};
  }
}

// The reference points into Apps and stops being valid once that vector changes. Besides an index
// never set, an index beyond the end is refused too.
const AppSettings& ParseConfig::PrimaryAppSettings() const {
  if (!PrimaryIndex || *PrimaryIndex >= Apps.size()) {
    throw Exception(-1, L"Incorrect configuration, couldn't find primary app settings");
  }
  return Apps[*PrimaryIndex];
}

bool ParseConfig::IsPrimary(const std::wstring& name) const {
  // An exact, case-sensitive comparison with the configured name; it can be true even when that
  // application is not in Apps.
  return name == WebSetupSettings.Primary;
}

bool ParseConfig::IsUninstaller() const { return WebSetupSettings.FirmwareType == kUninstaller; }

// Looks up the primary application's DefaultType among its install types and returns a copy of the
// match, or nothing when no type matches. A missing primary application is a different case and
// throws.
std::optional<InstallPackage> ParseConfig::PrimaryInstallType() const {
  const AppSettings& primary = PrimaryAppSettings();
  const std::vector<InstallPackage>& types = primary.SetupSettings.InstallTypes.Types;
  auto found =
      FindByName(types.begin(), types.end(), primary.SetupSettings.InstallTypes.DefaultType, {});
  if (found == types.end()) return std::nullopt;
  return *found;
}

std::wstring ParseConfig::PrimaryInternalName() const { return PrimaryAppSettings().InternalName; }

std::wstring ParseConfig::InstallPath() const {
  const AppSettings& primary = PrimaryAppSettings();
  const std::vector<InstallPackage>& types = primary.SetupSettings.InstallTypes.Types;
  auto found =
      FindByName(types.begin(), types.end(), primary.SetupSettings.InstallTypes.DefaultType, {});
  // An empty path can mean either that no type matched DefaultType or that the matching package
  // has no path of its own.
  std::wstring path = found == types.end() ? std::wstring() : found->InstallPath;
  LogFormatted(GenericLogLevel::kDebug, "ParseConfig::InstallPath",
               StringView(L"Parse: InstallLocation: %1%"), path);
  return path;
}

// The span does not own its bytes: they belong to the Resources entry and must not be used after
// it is gone. A missing name is not an error, only a debug line and an empty span.
ByteSpan ParseConfig::GetBytes(const std::wstring& name) {
  const auto& resources = Instance().WebSetupSettings.Resources;
  const auto found = resources.find(name);
  if (found != resources.end()) return ByteSpan(found->second.Data.data(), found->second.Data.size());
  LogFormatted(GenericLogLevel::kDebug, "bin_res_config::GetBytes",
               StringView(L"[ParseConfig::GetBytes] Resource [%1%] not found"), name);
  return {};
}

}  // namespace quor::shared::setup::web
