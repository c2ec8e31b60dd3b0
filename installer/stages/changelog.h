// The changelog of the primary application: what changed in the versions newer than the
// installed one, as the update server publishes it in the interface language.
//   std::optional<Changelog> changes = GetChangelog(environment, context, run, primary).Run(from);
#pragma once

#include <optional>
#include <string>

#include "appcore/deploy/application_version.h"
#include "installer/stages/changelog_entry.h"
#include "installer/stages/stage_runner.h"
#include "installer/startup/app_settings.h"

namespace quor::shared::setup::web {

// The changes of the primary application's versions newer than a given one. The file is
// "<ChangelogDir><language>.json" on the application's update server, beside its versions file.
class GetChangelog : private StageBase {
 public:
  // `primary`: the primary application's settings, copied.
  GetChangelog(const ControllerContext& environment, PipelineContext& context,
               const RunControl& run, const AppSettings& primary);
  // Fetch on the worker; nothing when no changelog could be had.
  std::optional<Changelog> Run(const appcore::ApplicationVersion& from);
  // Nothing without a ChangelogDir, when the server gives no file, or when the file is unusable.
  std::optional<Changelog> Fetch(const appcore::ApplicationVersion& from);

  // The versions of a changelog file (a JSON object of version -> {"added", "changed",
  // "removed"}) newer than `from`; an empty changelog when none is. Nothing for a text that is
  // not such an object, or when a member's name is not a version (all parts 0): a changelog
  // with versions left out would show the user a wrong history.
  static std::optional<Changelog> ParseChangelog(const std::string& text,
                                                 const appcore::ApplicationVersion& from);

 private:
  AppSettings primary_;
};

}  // namespace quor::shared::setup::web
