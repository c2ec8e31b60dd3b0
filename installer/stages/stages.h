// The installer's stage classes: each is made by its pipeline controller with the run's
// environment, context and run control, and runs its body on the asynchronous worker through the
// stage runner (the parameter update alone works on the logic thread). The bodies not built yet
// report success without doing anything.
//   bool ok = downloadStage.Run();   // inside the stage's coroutine
#pragma once

#include <cstdint>

#include "installer/stages/stage_runner.h"
#include "installer/stages/ui_signals.h"
#include "installer/startup/app_settings.h"

namespace quor::shared::setup::web {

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

}  // namespace quor::shared::setup::web
