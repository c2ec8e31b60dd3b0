// The changelog of the primary application: what changed in the versions newer than the
// installed one, as the update server publishes it.
//   std::optional<Changelog> changes = GetChangelog(environment, context, run, primary).Run(from);
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "appcore/deploy/application_version.h"
#include "installer/stages/stage_runner.h"
#include "installer/startup/app_settings.h"

namespace quor::shared::setup::web {

// The changes of one version, UTF-8.
struct ChangelogEntry {
  std::vector<std::string> added;
  std::vector<std::string> changed;
  std::vector<std::string> removed;
};
using Changelog = std::map<appcore::ApplicationVersion, ChangelogEntry>;

// The changes of the primary application's versions newer than a given one.
class GetChangelog : private StageBase {
 public:
  // `primary`: the primary application's settings, copied.
  GetChangelog(const ControllerContext& environment, PipelineContext& context,
               const RunControl& run, const AppSettings& primary);
  // Nothing when no changelog could be had.
  std::optional<Changelog> Run(const appcore::ApplicationVersion& from);
  std::optional<Changelog> Fetch(const appcore::ApplicationVersion& from);

 private:
  AppSettings primary_;
};

}  // namespace quor::shared::setup::web
