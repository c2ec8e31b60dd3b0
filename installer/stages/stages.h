// The installer's stage classes: each is made by its pipeline controller with the run's
// environment, context and run control, and runs its body on the asynchronous worker through the
// stage runner (the parameter update alone works on the logic thread). The environment-check,
// download and setup bodies drive the entries' phases and report progress through tasks posted to
// the logic queue. The create-archive body packs what an install needs into one ZIP archive, and
// the offline-archive body unpacks such an archive for the install that follows (offline_archive.cpp).
//   bool ok = downloadStage.Run();   // inside the stage's coroutine
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "appcore/deploy/package_type.h"
#include "installer/stages/stage_runner.h"
#include "installer/stages/ui_signals.h"
#include "installer/startup/app_settings.h"

namespace quor::shared::setup::web {

// The environment-check, download and setup bodies end with a pause (250 ms on the worker), so
// that the window shows the final progress before the next stage replaces the page. It ends early
// when the run stops; the context's ClosingPauseCall, when set, is called instead.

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

// The entry before whose setup the run arms its success: the last one not set up yet (not in
// `setUp`) that will start a package tool, when every entry after it will end well without one;
// null when there is none or an entry after it will fail without a tool.
//   ArmedEntry({tool, current}, {})  == tool
//   ArmedEntry({tool, no file}, {})  == nullptr
const IEntry* ArmedEntry(const std::vector<std::unique_ptr<IEntry>>& entries,
                         const std::vector<std::wstring>& setUp);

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

// The staging folder of the offline archives: "offline_archive" in the primary application's
// temporary folder under the work directory; nothing when there is no work directory.
std::optional<std::string> OfflineArchiveFolder(const ProgramOptions& options);

// With the option offline_archive: unpacks the archive into the staging folder (emptied first)
// and records that folder as the run's offline archive folder, so the version check, the package
// path and the setup take everything from it. The sizes the archive declares are judged before
// anything is unpacked (the free space is read through the download manager's free_space seam
// when it is set, and its document_limit bounds the rules files). An archive that is missing,
// cannot be read, would not leave 64 MiB free, has a rules file beyond the small-document limit or
// holds an entry that is refused (a name leaving the folder, a link) or damaged is not used at all:
// the folder is left empty after an ERROR line, and error type 21 is recorded with that line's
// text.
class OfflineArchiveStage : private StageBase {
 public:
  using StageBase::StageBase;
  // False only when an archive was given and refused (its error recorded): the run then fails.
  bool Run();
  bool Do();
};

// With the option create_offline_archive: gathers, for every configured application, its release
// JSON, its shell package (checked against its published SHA-256) and the repository folder of
// the chosen package format into the staging folder, then stores them in one ZIP archive (entries
// stored, ZIP64). Progress goes to standard output, failures to the log; a failure records error
// type 21 with its cause in words, or with no text when a download's own ERROR record names it
// (18 when no package format is known, with advice on standard error), so the run ends in Fail.
// Anything but a regular file at the archive's path (a folder, link, device, FIFO, socket) is
// refused before anything is fetched, and left as it is.
// How a new archive's temporary is made: unnamed where the file system allows it, else named with
// this program's mark; the second is what a file system without unnamed files gets, and tests
// choose it to go that way on any file system.
enum class ArchiveTemporary { kUnnamed, kNamed };

class CreateArchiveStage : private StageBase {
 public:
  using StageBase::StageBase;
  // False when no archive was asked for; true otherwise, made or not. An archive asked for and
  // not made always leaves an error recorded, whatever stopped the body.
  bool Run();
  // False when no archive was asked for; true otherwise, made or not.
  bool Do();

  // Writes UpdateUrlName + ".json" into the rules folder; false (after a WARNING) when the file
  // cannot be written.
  bool WriteReleaseJson(const std::wstring& version, const AppSettings& app,
                        const std::wstring& released, const std::string& rulesFolder);
  // The shell package at "/<UpdateUrlName>/<version><Url>" into
  // staging/<UpdateUrlName>/master<Url>, bounded by HEAD's length, else by its configured size.
  bool DownloadPackage(const std::wstring& domain, const AppSettings& app,
                       const std::wstring& version, const InstallPackage& package,
                       const std::string& staging);
  // The repository folder "rpm_repo" or "deb_repo" of the version, mirrored folder by folder;
  // false for another format.
  bool DownloadRepository(const std::wstring& domain, const AppSettings& app,
                          const std::wstring& version,
                          remotehelper::deployers::PacketManagerType format,
                          const std::string& staging);
  // Mirrors the folder whose JSON index the server gives at `remotePath` into `localDir`. False
  // when an index is not had, an item's name is unsafe (empty, ".", "..", holding "/" or NUL) or
  // folders nest deeper than 32 levels; a file that is not had is reported and left out. Throws
  // std::runtime_error for an index that is not a UTF-8 JSON array of objects with text "type"
  // and "name".
  bool DownloadDirectory(const std::wstring& host, const std::wstring& remotePath,
                         const std::string& localDir, int depth = 0);
  // Stores every regular file below `dir` (links are not followed) in a new archive written
  // beside `archive` without a name (`temporary`), which replaces a file at `archive` by a rename
  // once it is whole; that rename claims the run's end first. Entry names are the paths relative
  // to `dir`. False when anything but a regular file is
  // at `archive` (looked at again right before the rename), the archive cannot be made or put in
  // place, or (after WARNINGs in the log) a file cannot be added or the archive cannot be closed;
  // `cause` then says why in words, and nothing is left of the new archive.
  static bool AddDirectoryToArchive(const std::string& dir, const std::string& archive,
                                    std::wstring* cause = nullptr,
                                    ArchiveTemporary temporary = ArchiveTemporary::kUnnamed);

 private:
  bool made_ = false;  // the archive is in place
};

// Its body runs on the logic thread, inside the stage function: it hands the run parameters'
// install type and location to every entry and sets the reinstall flag.
class UpdateParamsStage : private StageBase {
 public:
  using StageBase::StageBase;
  bool Do();
};

}  // namespace quor::shared::setup::web
