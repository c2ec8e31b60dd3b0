// The installer's stage classes: each is made by its pipeline controller with the run's
// environment, context and run control, and runs its body on the asynchronous worker through the
// stage runner (the parameter update alone works on the logic thread). The environment-check,
// download and setup bodies drive the entries' phases and report progress through tasks posted to
// the logic queue; the offline-archive and create-archive bodies are not built yet and report
// success without doing anything.
//   bool ok = downloadStage.Run();   // inside the stage's coroutine
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "installer/stages/stage_runner.h"
#include "installer/stages/ui_signals.h"
#include "installer/startup/app_settings.h"

namespace quor::shared::setup::web {

// The pause at the end of the environment-check, download and setup bodies (250 ms on the
// worker), so that the window shows the final progress before the next stage replaces the page.
// It ends early when the run stops. Tests replace it; an empty function restores the real one.
using ClosingPause = std::function<void(std::chrono::milliseconds, const StopToken& stop)>;
void SetClosingPauseForTesting(ClosingPause pause);

// Checks every entry's environment (the version rules and the installed version) and posts
// status::Progress after each entry that passed; empties the set-up list, so that a setup after
// it installs every entry again.
class CheckEnvironmentStage : private StageBase {
 public:
  using StageBase::StageBase;
  bool Run(bool noPause);
  bool Do(bool noPause);
};

// Prepares every entry (fills the context's file and install lists) and, when all passed and the
// run has no offline archive, downloads their packages, posting status::ProgressStage of kind 0
// whenever the whole percentage over the file list grows within this run.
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
  // Turns the signals into status::ProgressStage of kind 1 while the body runs: the handler is
  // connected here, on the logic thread, before the body is submitted and disconnected when its
  // result is back (the event bus has no lock), so it sees every signal the body posted.
  bool Run();
  // Installs every entry not yet in the set-up list; removes the offline archive's folder after
  // the loop.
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
