// The stage classes: each runner hands its body to the stage runner. The bodies not built yet
// report success.
#include "installer/stages/stages.h"

#include <memory>

#include "appcore/framework/setup_logger.h"
#include "core/config/config.h"
#include "core/log/log_file.h"
#include "installer/stages/entry.h"
#include "installer/stages/pipeline_context.h"
#include "installer/startup/program_options.h"

namespace quor::shared::setup::web {

namespace {

constexpr wchar_t kDataDirectoryParameter[] = L"Ядро.Сервер приложений.КаталогДанных";

bool IsGiven(const std::optional<std::wstring>& option) { return option && !option->empty(); }

}  // namespace

bool CheckEnvironmentStage::Run(bool noPause) {
  return RunBody([this, noPause] { return Do(noPause); }, false);
}
bool CheckEnvironmentStage::Do(bool /*noPause*/) { return true; }

bool DownloadStage::Run() {
  return RunBody([this] { return Do(); }, false);
}
bool DownloadStage::Do() { return true; }

bool SetupStage::Run() {
  return RunBody([this] { return Do(); }, false);
}
bool SetupStage::Do() { return true; }

bool AnalyzeLogStage::Run() {
  RunBody([this] { return Do(); }, false);
  return true;
}
bool AnalyzeLogStage::Do() {
  const ProgramOptions& options = environment_->options;
  // Either option asks for an analysis whatever happened, of the first entry.
  const bool asked = IsGiven(options.analyze_log_path.value) || IsGiven(options.error.value);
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

bool OfflineArchiveStage::Run() {
  RunBody([this] { return Do(); }, false);
  return true;
}
bool OfflineArchiveStage::Do() { return true; }

bool CreateArchiveStage::Run() {
  return RunBody([this] { return Do(); }, false);
}
// Until archives can be made, the body only answers whether one was asked for.
bool CreateArchiveStage::Do() { return IsGiven(environment_->options.create_offline_archive.value); }

}  // namespace quor::shared::setup::web
