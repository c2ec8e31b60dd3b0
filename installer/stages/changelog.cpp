// The changelog request: the file of the interface language from the update server, read into
// the changes by version.
#include "installer/stages/changelog.h"

#include <exception>
#include <utility>

#include "appcore/framework/generic_log.h"
#include "core/text/exception.h"
#include "core/values/any_value.h"
#include "core/values/hash_table.h"
#include "core/values/mixed_array.h"
#include "installer/stages/log_text.h"
#include "installer/stages/pipeline_context.h"
#include "installer/startup/installer_helpers.h"
#include "installer/startup/locale_setup.h"

namespace quor::shared::setup::web {

namespace {

using appcore::generic::logging::GenericLogLevel;
using appcore::generic::logging::Log;
using appcore::generic::logging::LogFormatted;

constexpr const char* kChangelogFetchScope = "(anonymous class)::operator()";
constexpr const char* kParseScope = "GetChangelog::ParseChangelog";

// A member that is not an array reads as an empty list, an element that is not text as "".
std::vector<std::string> ReadList(const HashTable& changes, const wchar_t* name) {
  std::vector<std::string> list;
  // A missing member gives an empty list too, so a version may leave out any of its three lists.
  const AnyValue* member = changes.TryGet(name);
  if (member == nullptr || member->Type() != AnyValue::ValueType::Array) return list;
  const MixedArray& items = member->GetArray();
  list.reserve(items.Size());
  for (const AnyValue& item : items) {
    // An element that is not text keeps its place as an empty string, so the list is as long as
    // the array in the file.
    list.push_back(item.Type() == AnyValue::ValueType::Text ? ToUtf8(item.GetText())
                                                             : std::string());
  }
  return list;
}

std::optional<Changelog> ParseMembers(const std::string& text,
                                      const appcore::ApplicationVersion& from) {
  HashTable document;
  document.FromString(FromUtf8(text));
  Changelog changelog;
  // Members come in the order of their names.
  for (const auto& [name, value] : std::as_const(document)) {
    const appcore::ApplicationVersion version = appcore::ParseVersion4(ToUtf8(name).c_str());
    if (version == appcore::ApplicationVersion{}) {
      LogFormatted(GenericLogLevel::kError, kParseScope, L"Bad version format %1%", name);
      return std::nullopt;
    }
    // Strictly newer: the version equal to `from` is left out.
    if (!(from < version)) continue;
    // The value is looked at only for newer versions; what an older member holds plays no part in
    // the result.
    const HashTable& changes = value.GetObject();
    // An equal version met earlier keeps its changes.
    changelog.emplace(version, ChangelogEntry{ReadList(changes, L"added"),
                                              ReadList(changes, L"changed"),
                                              ReadList(changes, L"removed")});
  }
  return changelog;
}

}  // namespace

GetChangelog::GetChangelog(const ControllerContext& environment, PipelineContext& context,
                           const RunControl& run, const AppSettings& primary)
    : StageBase(environment, context, run), primary_(primary) {}

std::optional<Changelog> GetChangelog::Run(const appcore::ApplicationVersion& from) {
  // The body holds its own copy of `from` rather than the caller's reference, but reaches the
  // settings through `this`, so the stage must outlive the body.
  return RunBody([this, from] { return Fetch(from); }, std::optional<Changelog>());
}

std::optional<Changelog> GetChangelog::Fetch(const appcore::ApplicationVersion& from) {
  if (primary_.ChangelogDir.empty()) {
    Log(GenericLogLevel::kWarning, L"ChangelogDir is not set", kChangelogFetchScope);
    return std::nullopt;
  }
  const ProgramOptions& options = environment_->options;
  // The parts are joined without a separator, so ChangelogDir has to bring its own trailing slash:
  // "changes/" and "en" give "changes/en.json", while "changes" would give "changesen.json".
  const std::wstring name = primary_.ChangelogDir + CurrentLanguage() + L".json";
  const std::wstring base =
      Helper::GetDomain(options, primary_.InternalName, primary_.DownloadSettings);
  const std::wstring path =
      VersionBranch(options, primary_.InternalName, primary_.UpdateUrlName, name);
  LogFormatted(GenericLogLevel::kDebug, kChangelogFetchScope, L"GetChangelog from %1%%2%", base,
               path);
  std::optional<std::string> body = context_->DownloadManager.Fetch(base, path);
  // Only an absent body ends here; an empty one still goes to the parser.
  if (!body) return std::nullopt;
  return ParseChangelog(*body, from);
}

// The boundary for parse failures: an exception from ParseMembers is logged and becomes nothing,
// and the entries gathered up to then are dropped with it. An empty changelog is a different
// answer, meaning that the file was read and holds no newer version.
std::optional<Changelog> GetChangelog::ParseChangelog(const std::string& text,
                                                      const appcore::ApplicationVersion& from) {
  // Logged before parsing starts, so the text that caused a failure precedes its error in a debug
  // log.
  LogFormatted(GenericLogLevel::kDebug, kParseScope, L"Parse changes from %1%, from version %2%",
               DecodeLossy(text), appcore::ApplicationVersionToText(from));
  try {
    return ParseMembers(text, from);
  } catch (const quor::Exception& error) {
    LogFormatted(GenericLogLevel::kError, kParseScope, L"Parse changes error %1%", error.Details());
  } catch (const std::exception& error) {
    LogFormatted(GenericLogLevel::kError, kParseScope, L"Parse changes error %1%",
                 DecodeLossy(error.what()));
  }
  // Reached only after one of the handlers has logged its error.
  return std::nullopt;
}

}  // namespace quor::shared::setup::web
