// The installer's stage classes: each is made by its pipeline controller with the run's
// environment, context and run control, and runs its body on the asynchronous worker through the
// stage runner (the parameter update alone works on the logic thread). The bodies not built yet
// report success without doing anything.
//   bool ok = downloadStage.Run();   // inside the stage's coroutine
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "appcore/deploy/application_version.h"
#include "installer/stages/stage_runner.h"
#include "installer/startup/app_settings.h"

namespace quor::shared::setup::web {

namespace status {
// Progress of the environment check, in percent.
struct Progress {
  std::int32_t percent = 0;
};
// Progress of the downloads (kind 0) or the installation (kind 1).
struct ProgressStage {
  std::int32_t kind = 0;
  std::uint64_t done = 0;
  std::uint64_t total = 0;
};
}  // namespace status

class CheckEnvironmentStage : private StageBase {
 public:
  using StageBase::StageBase;
  bool Run(bool noPause);
  bool Do(bool noPause);
};

class DownloadStage : private StageBase {
 public:
  using StageBase::StageBase;
  bool Run();
  bool Do();
};

class SetupStage : private StageBase {
 public:
  struct Signal {
    // One entry's installation progress.
    struct InstallPackageProgress {
      std::wstring internalName;
      std::int32_t progress = 0;
    };
  };

  using StageBase::StageBase;
  bool Run();
  bool Do();
};

class AnalyzeLogStage : private StageBase {
 public:
  using StageBase::StageBase;
  // Always true.
  bool Run();
  bool Do();
};

class RecoveryStage : private StageBase {
 public:
  using StageBase::StageBase;
  // Always true.
  bool Run();
  bool Do();
};

class OfflineArchiveStage : private StageBase {
 public:
  using StageBase::StageBase;
  // Always true.
  bool Run();
  bool Do();
};

class CreateArchiveStage : private StageBase {
 public:
  using StageBase::StageBase;
  bool Run();
  bool Do();
};

// Its body runs on the logic thread, inside the stage function: it hands the run parameters'
// install type and location to every entry and sets the reinstall flag.
class UpdateParamsStage : private StageBase {
 public:
  using StageBase::StageBase;
  bool Do();
};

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
