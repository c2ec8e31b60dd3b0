// The stage classes: each runner hands its body to the stage runner. The offline-archive bodies
// are in offline_archive.cpp.
#include "installer/stages/stages.h"

#include <algorithm>
#include <exception>
#include <filesystem>
#include <memory>
#include <system_error>
#include <thread>
#include <utility>

#include "appcore/framework/event_bus.h"
#include "appcore/framework/generic_log.h"
#include "appcore/deploy/stop_signals.h"
#include "appcore/framework/setup_logger.h"
#include "core/config/config.h"
#include "core/log/log_file.h"
#include "core/text/encoding.h"
#include "installer/stages/entry.h"
#include "installer/stages/log_text.h"
#include "installer/stages/pipeline_context.h"
#include "installer/startup/parse_config.h"
#include "installer/startup/program_options.h"

namespace quor::shared::setup::web {

namespace {

namespace logging = appcore::generic::logging;
using logging::GenericLogLevel;

constexpr wchar_t kDataDirectoryParameter[] = L"Ядро.Сервер приложений.КаталогДанных";
// The scope of every record of the environment-check, download and setup bodies.
constexpr char kStagesBodyScope[] = "(anonymous class)::operator()";
constexpr std::chrono::milliseconds kClosingPause(250);

void Pause(const PipelineContext& context, const StopToken& stop) {
  if (context.ClosingPauseCall) {
    context.ClosingPauseCall(kClosingPause, stop);
  } else if (Waitable* stopped = stop.StopWaitable()) {
    stopped->WaitFor(kClosingPause);
  } else {
    std::this_thread::sleep_for(kClosingPause);
  }
}

// Emits the event on the logic thread: the bus is never used from the worker. The task holds
// only the payload and the bus, so it may run after the stage has ended.
template <class Event>
void PostEvent(const ControllerContext& environment, Event event) {
  appcore::EventBus& bus = environment.app.event_bus;
  environment.app.logic_queue.Post([&bus, event = std::move(event)] { appcore::Emit(bus, event); });
}

// Inside a catch block of a body's loop: "<what> <entry> EXCEPTION: <text>" (or "... EXCEPTION!"
// for an exception that is no standard one), and the run's error becomes the stage exception of
// that entry.
void RecordEntryException(PipelineContext& context, const wchar_t* what,
                          const std::wstring& internalName) {
  try {
    throw;
  } catch (const std::exception& e) {
    logging::LogFormatted(GenericLogLevel::kError, kStagesBodyScope,
                          std::wstring(what) + L" %1% EXCEPTION: %2%", internalName,
                          DecodeLossy(e.what()));
  } catch (...) {
    logging::LogFormatted(GenericLogLevel::kError, kStagesBodyScope,
                          std::wstring(what) + L" %1% EXCEPTION!", internalName);
  }
  context.Error = ErrorInfo{ErrorTypes::StageException, {}, ToUtf8(internalName), {}};
}

void DebugStage(const std::wstring& text) {
  logging::Log(GenericLogLevel::kDebug, text, kStagesBodyScope);
}

// EntryFailureStops for the download and the setup, whose failures end the run: from the moment
// the run knows its failure, a stop is handed to it (never 128 + N that would hide it).
bool FailureEndsRun(PipelineContext& context, const IEntry& entry, ErrorTypes fatal,
                    const ParseConfig& config) {
  if (!EntryFailureStops(context, entry, fatal, config)) return false;
  remotehelper::RunFailed();
  return true;
}

std::uint64_t SizeSum(const EntryList& list, std::size_t count) {
  std::uint64_t sum = 0;
  for (std::size_t i = 0; i < count; ++i) sum += list[i].second;
  return sum;
}

}  // namespace

bool CheckEnvironmentStage::Run(bool noPause) {
  return RunBody([this, noPause] { return Do(noPause); }, false);
}

bool CheckEnvironmentStage::Do(bool noPause) {
  const ParseConfig& config = ParseConfig::Instance();
  context_->ResetErrorInfo();
  context_->SetUpList.clear();
  const std::size_t count = context_->Entries.size();
  bool result = true;
  std::int32_t passed = 0;
  std::wstring current;
  try {
    for (const std::unique_ptr<IEntry>& entry : context_->Entries) {
      current = entry->InternalName();
      const bool ok = entry->CheckEnvironment(*context_);
      result = result && ok;
      if (!ok && EntryFailureStops(*context_, *entry, ErrorTypes::GetVersionFailed, config)) break;
      ++passed;
      // Whole steps: three entries end at 99, and more than 100 entries show no advance at all.
      const std::int32_t step = count <= 100 ? 100 / static_cast<std::int32_t>(count) : 0;
      PostEvent(*environment_, status::Progress{step * passed});
    }
  } catch (...) {
    RecordEntryException(*context_, L"CheckEnvironmentStage", current);
    return false;
  }
  if (!noPause) Pause(*context_, run_->Token());
  return result;
}

bool DownloadStage::Run() {
  return RunBody([this] { return Do(); }, false);
}

bool DownloadStage::Do() {
  const ParseConfig& config = ParseConfig::Instance();
  context_->ResetErrorInfo();
  context_->FileList.clear();
  context_->InstallList.clear();
  bool result = true;
  std::wstring current;
  try {
    for (const std::unique_ptr<IEntry>& entry : context_->Entries) {
      current = entry->InternalName();
      EntryList files;
      EntryList installs;
      const bool ok = entry->BeforeSetup(*context_, files, installs);
      result = result && ok;
      if (!ok && FailureEndsRun(*context_, *entry, ErrorTypes::GetVersionFailed, config)) {
        return false;
      }
      DebugStage(L"BeforeSetup qty files: " + std::to_wstring(files.size()));
      context_->FileList.insert(context_->FileList.end(), files.begin(), files.end());
      DebugStage(L"BeforeSetup qty logs: " + std::to_wstring(installs.size()));
      context_->InstallList.insert(context_->InstallList.end(), installs.begin(), installs.end());
    }
  } catch (...) {
    RecordEntryException(*context_, L"BeforeSetup", current);
    return false;
  }
  // Any failed preparation, also one that the failure rule let pass, downloads nothing.
  if (!result) return false;

  try {
    if (!context_->OfflineArchiveDir) {
      // The highest percentage posted in this run: a retry's bar starts again from its own
      // beginning.
      std::int32_t reported = 0;
      const EntryList& fileList = context_->FileList;
      const DownloadProgress progress = [this, &fileList, &reported](const std::string& path,
                                                                     std::uint64_t received,
                                                                     std::uint64_t /*size*/) {
        const std::uint64_t total = SizeSum(fileList, fileList.size());
        if (total == 0) return true;
        // The files before the one in progress count as complete. The first element is not
        // searched: its predecessors sum to 0 either way.
        const std::wstring name = DecodeLossy(path);
        std::uint64_t before = 0;
        for (std::size_t k = 1; k < fileList.size(); ++k) {
          if (fileList[k].first == name) {
            before = SizeSum(fileList, k);
            break;
          }
        }
        const std::uint64_t done = before + received;
        const auto percent = static_cast<std::int32_t>(done * 100 / total);
        if (percent > reported) {
          reported = percent;
          PostEvent(*environment_, status::ProgressStage{0, done, total});
        }
        return true;
      };
      for (const std::unique_ptr<IEntry>& entry : context_->Entries) {
        current = entry->InternalName();
        const bool ok = entry->Download(*context_, &progress);
        result = result && ok;
        if (!ok && FailureEndsRun(*context_, *entry, ErrorTypes::GetVersionFailed, config)) {
          break;
        }
      }
    }
    PostEvent(*environment_, status::ProgressStage{0, 1, 1});
  } catch (...) {
    RecordEntryException(*context_, L"DownloadStage", current);
    return false;
  }
  Pause(*context_, run_->Token());
  return result;
}

bool SetupStage::Run() {
  // Connected and disconnected on the logic thread, where the signals are emitted: every signal
  // the body posted is queued before the body's result and so is handled while connected.
  appcore::ScopedConnections connections(environment_->app.event_bus);
  appcore::Subscribe<Signal::InstallPackageProgress>(
      connections, [context = context_,
                    environment = environment_](const Signal::InstallPackageProgress& signal) {
        // The value is widened with its sign and compared unsigned: a negative report is the
        // largest progress there is.
        const auto value = static_cast<std::uint64_t>(static_cast<std::int64_t>(signal.progress));
        std::uint64_t done = 0;
        for (auto& [name, progress] : context->InstallList) {
          if (name == signal.internalName) progress = std::max(progress, value);
          done += progress;
        }
        const std::uint64_t total = 100 * static_cast<std::uint64_t>(context->InstallList.size());
        if (total == 0) return;
        PostEvent(*environment, status::ProgressStage{1, done, total});
      });
  return RunBody([this] { return Do(); }, false);
}

const IEntry* ArmedEntry(const std::vector<std::unique_ptr<IEntry>>& entries,
                         const std::vector<std::wstring>& setUp) {
  const IEntry* last = nullptr;
  for (const std::unique_ptr<IEntry>& entry : entries) {
    if (std::find(setUp.begin(), setUp.end(), entry->InternalName()) != setUp.end()) continue;
    switch (entry->Course()) {
      case IEntry::SetupCourse::kRunsTool:
        last = entry.get();
        break;
      case IEntry::SetupCourse::kFails:
        last = nullptr;
        break;
      case IEntry::SetupCourse::kEndsWell:
        break;
    }
  }
  return last;
}

bool SetupStage::Do() {
  const ParseConfig& config = ParseConfig::Instance();
  context_->ResetErrorInfo();
  bool result = true;
  std::wstring current;
  // The run succeeds with the last package tool it starts when every entry before it succeeded
  // and every entry after it will end well without one: a stop that meets that tool ends the run
  // as the tool ends, and a run without a window ends as it succeeded from the moment the tool is
  // seen to succeed, so that a stop that comes later cannot make an installed package a stopped
  // run's. Which tool is last is what the entries will do, not their places; an entry after it
  // that will fail without a tool (its package file missing, no deployer, setup skipped) keeps
  // the run unarmed, so that a stop then ends as the run would end, never as a success.
  const IEntry* last = ArmedEntry(context_->Entries, context_->SetUpList);
  try {
    for (const std::unique_ptr<IEntry>& entry : context_->Entries) {
      current = entry->InternalName();
      std::vector<std::wstring>& setUp = context_->SetUpList;
      if (std::find(setUp.begin(), setUp.end(), current) != setUp.end()) {
        logging::LogFormatted(GenericLogLevel::kDebug, kStagesBodyScope,
                              L"SetupStage skip install: %1%", current);
        continue;
      }
      // Called by the package tool's reader: it only posts, the signal is emitted on the logic
      // thread.
      const SetupProgress progress = [environment = environment_,
                                      name = current](std::uint64_t value) {
        PostEvent(*environment,
                  Signal::InstallPackageProgress{name, static_cast<std::int32_t>(value)});
      };
      std::int64_t errorCode = 0;
      if (entry.get() == last && result) {
        if (::web::IsGuiMode(environment_->options)) {
          remotehelper::InstallingLastPackage();
        } else {
          remotehelper::ClaimEndWhenInstalled();
        }
      }
      const bool ok = entry->Setup(*context_, errorCode, &progress);
      result = result && ok;
      if (ok) {
        setUp.push_back(current);
      } else if (FailureEndsRun(*context_, *entry, ErrorTypes::SetupFailed, config)) {
        break;
      }
    }
    PostEvent(*environment_, status::ProgressStage{1, 1, 1});
  } catch (...) {
    RecordEntryException(*context_, L"SetupStage", current);
    return false;
  }
  if (context_->OfflineArchiveDir) {
    std::error_code ignored;
    std::filesystem::remove_all(*context_->OfflineArchiveDir, ignored);
  }
  Pause(*context_, run_->Token());
  return result;
}

bool AnalyzeLogStage::Run() {
  RunBody([this] { return Do(); }, false);
  return true;
}
bool AnalyzeLogStage::Do() {
  const ProgramOptions& options = environment_->options;
  // Either option asks for an analysis whatever happened, of the first entry.
  const bool asked = HasText(options.analyze_log_path) || HasText(options.error);
  for (const std::unique_ptr<IEntry>& entry : context_->Entries) {
    ErrorInfo info;
    entry->GetErrorInfo(info);
    if (asked || info.type == ErrorTypes::SetupFailed) {
      entry->Analyze(*context_);
      break;
    }
  }
  return true;
}

bool RecoveryStage::Run() {
  RunBody([this] { return Do(); }, false);
  return true;
}
bool RecoveryStage::Do() {
  const std::wstring directory = Config::Instance().GetStringOrEmpty(kDataDirectoryParameter);
  if (directory.empty()) return true;
  const std::wstring saved = log::GetApplicationName();
  appcore::SetupLogger(directory, L"PackageRecovery");
  appcore::SetupLogger(directory, saved);
  return true;
}

}  // namespace quor::shared::setup::web
