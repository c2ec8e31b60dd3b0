// Logger set-up.
#include "appcore/framework/setup_logger.h"

#include <exception>

#include "appcore/framework/generic_log.h"
#include "core/config/config.h"
#include "core/log/log_file.h"
#include "core/log/log_level.h"
#include "core/log/log_pipeline.h"
#include "core/text/format.h"

namespace quor::appcore {

namespace {

// Stores the directory in the runtime layer of the configuration and sets the application name,
// and only then rebuilds the pipeline, so both are in place for the rebuild. The platform level is
// read back from the configuration last. An exception from any step skips the later ones and ends
// as one error record through ReportFailure.
constexpr wchar_t kDataDirectoryParameter[] = L"Ядро.Сервер приложений.КаталогДанных";
constexpr wchar_t kLevelParameter[] = L"Ядро.Логирование.Уровень";
constexpr wchar_t kLevelDefault[] = L"минимальный";
constexpr wchar_t kFailure[] = L"Unable to reconfigure the logger: %1%";
constexpr wchar_t kUnknownError[] = L"Unknown error";
constexpr char kSetupLoggerScope[] = "appcore::SetupLogger";

void ReportFailure(const auto& reason) noexcept {
  std::wstring text;
  try {
    // Formatting can throw, and this function is noexcept, so a failure here must be swallowed;
    // the error record then goes out with an empty text.
    text = Format(kFailure, reason);
  } catch (...) {
    text.clear();
  }
  generic::logging::Log(generic::logging::GenericLogLevel::kError, text, kSetupLoggerScope);
}

}  // namespace

void SetupLogger(const std::wstring& directory, std::wstring applicationName) noexcept {
  try {
    Config& config = Config::Instance();
    config.Set(kDataDirectoryParameter, directory, ConfigLayer::Runtime);
    log::SetApplicationName(std::move(applicationName));
    log::ReconfigurePipeline();
    const std::wstring level_text = config.GetStringOr(kLevelParameter, kLevelDefault);
    const std::int32_t level = quor::logging::ParseLogLevel(level_text);
    // Both levels take the same parsed value, and only after everything that could fail earlier
    // has succeeded.
    generic::logging::DefaultPlatformLevel().exchange(level);
    generic::logging::ThreadPlatformLevel() = level;
  } catch (const std::exception& e) {
    ReportFailure(e);
  } catch (...) {
    ReportFailure(StringView(kUnknownError));
  }
}

}  // namespace quor::appcore
