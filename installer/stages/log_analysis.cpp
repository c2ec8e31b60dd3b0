// The install-log analyser and the entry's analysis phase.
#include "installer/stages/log_analysis.h"

#include <string_view>
#include <vector>

#include "appcore/deploy/log_process.h"
#include "appcore/deploy/package_tool_errors.h"
#include "appcore/framework/generic_log.h"
#include "core/runtime/checked_file.h"
#include "core/text/digits.h"
#include "core/text/encoding.h"
#include "installer/stages/entry.h"
#include "installer/stages/log_text.h"
#include "installer/stages/pipeline_context.h"
#include "installer/startup/controller_context.h"
#include "installer/startup/installer_paths.h"
#include "installer/startup/locale_setup.h"
#include "installer/startup/program_options.h"

namespace quor::remotehelper::deployers {

namespace {

namespace logging = appcore::generic::logging;
using logging::GenericLogLevel;
using shared::setup::web::DecodeLossy;

// The output pump writes this between a record's prefix and a line of the tool's error stream.
constexpr std::string_view kErrorStreamTag = " e: ";
// Searched in this order; a message is quoted from the first one found.
constexpr std::string_view kErrorMarkers[] = {"Ошибка", "ошибка", "Error", "error"};
// A marked message and up to this many error-stream messages after it, minus one, are quoted:
// tools tend to explain an error on the lines that follow it.
constexpr int kQuotedLines = 8;
// An install log holds at most its limit and the one record that says what was left out: a larger
// file is no install log of ours, and is not read.
// The pump writes a long line in pieces of kMaxLineBytes, each in a record of its own.
constexpr LineBounds kLogLineBounds{kMaxLineBytes + 4096, kInstallLogLimit + 64 * 1024};

}  // namespace

LogAnalyzer::Result ShLogAnalyzer::Run() {
  constexpr char kScope[] = "ShLogAnalyzer::Run";
  logging::Log(GenericLogLevel::kDebug, L"AnalyzeLog: Path: " + DecodeLossy(path_), kScope);
  // A path given by --analyze_log_path may name anything: a FIFO, a device, a file larger than an
  // install log can be or one that grows while it is read is not analysed.
  std::string text;
  std::vector<std::string> errorLines;
  int window = 0;
  const LinesRead read = ReadLines(path_, kLogLineBounds, [&](std::string_view view) {
    std::string line(view);
    if (line.size() < kErrorStreamTag.size()) return true;
    const std::size_t tag = line.find(kErrorStreamTag);
    if (tag == std::string::npos) return true;
    if (line.back() == '\r') line.pop_back();
    errorLines.push_back(line);
    std::string_view message =
        std::string_view(line).substr(std::min(line.size(), tag + kErrorStreamTag.size()));
    if (message.empty()) return true;
    bool marked = false;
    for (const std::string_view marker : kErrorMarkers) {
      const std::size_t at = message.find(marker);
      if (at != std::string_view::npos) {
        message.remove_prefix(at);
        window = kQuotedLines;
        marked = true;
        break;
      }
    }
    if (!marked && window <= 0) {
      window = 0;
      return true;
    }
    text.append(message);
    text += '\n';
    --window;
    return true;
  });
  if (read.status != OpenStatus::Opened) {
    if (read.status != OpenStatus::Missing) {
      logging::LogFormatted(GenericLogLevel::kWarning, kScope,
                            L"The install log %1% is not analysed: %2%", DecodeLossy(path_),
                            read.reason);
    }
    text.clear();
    errorLines.clear();
  }

  int code = 5001;
  if (text.empty()) {
    code = kNothingFound;
    const PackageToolErrorTable& table = PackageToolErrorMarkers();
    // From the last line to the first, so that the earliest matching line decides.
    for (auto line = errorLines.rbegin(); line != errorLines.rend(); ++line) {
      for (const auto& [key, value] : table) {
        if (key.empty() || line->find(key) != std::string::npos) {
          code = value;
          logging::Log(GenericLogLevel::kDebug, L"Found execute code: " + std::to_wstring(code),
                       kScope);
          break;
        }
      }
    }
  }
  logging::Log(GenericLogLevel::kDebug, L"Return code: " + std::to_wstring(code), kScope);
  logging::Log(GenericLogLevel::kDebug, L"Return error text: " + DecodeLossy(text), kScope);
  return {std::move(text), code};
}

std::unique_ptr<LogAnalyzer> MakeShLogAnalyzer(const std::string& path) {
  return std::make_unique<ShLogAnalyzer>(path);
}

}  // namespace quor::remotehelper::deployers

namespace quor::shared::setup::web {

std::string PackageFailureText(std::optional<int> exitCode) {
  if (!exitCode || *exitCode == 0) return "the package's installer failed";
  // The process layer's codes of a child ended by signal n.
  if (*exitCode > 1000 && *exitCode < 1000 + 65) {
    return "the package's installer was ended by signal " + std::to_string(*exitCode - 1000);
  }
  return "the package's installer ended with exit code " + std::to_string(*exitCode);
}

bool Entry::Analyze(PipelineContext& context) {
  namespace logging = appcore::generic::logging;
  using logging::GenericLogLevel;
  constexpr char kScope[] = "Entry::Analyze";
  logging::Log(GenericLogLevel::kDebug, L"Analyze: " + appSettings_.ProductName, kScope);
  context.ResetErrorInfo();
  const ProgramOptions& options = environment_.options;
  if (options.skip_analyze.value.value_or(false)) {
    logging::Log(GenericLogLevel::kDebug, L"Skip analyze by config", kScope);
    return true;
  }
  if (options.error.value && !options.error.value->empty()) {
    // A testing option, read strictly: a text that is not an error type's number is not used,
    // and the analysis goes on as without it.
    if (const std::optional<std::uint32_t> type =
            ParseDigits<std::uint32_t>(*options.error.value)) {
      logging::Log(GenericLogLevel::kDebug, L"Testing error: " + std::to_wstring(*type), kScope);
      ErrorInfo::Set(context, static_cast<ErrorTypes>(*type), "");
      return true;
    }
    logging::Log(GenericLogLevel::kWarning,
                 L"Testing error is not a number, not used: " + *options.error.value, kScope);
  }
  if (resultCode_ == ErrorTypes::NoPackage) {
    logging::Log(GenericLogLevel::kDebug, L"Skip analyze: no package for this type", kScope);
    return true;
  }
  if (resultCode_ == ErrorTypes::ActualVersionInstalled) {
    logging::Log(GenericLogLevel::kDebug, L"Skip analyze: is last version, not install", kScope);
    return true;
  }
  if (options.analyze_log_path.value && !options.analyze_log_path.value->empty()) {
    installLogPath_ = Helper::ToNarrowPath(*options.analyze_log_path.value);
  }
  logging::LogFormatted(GenericLogLevel::kDebug, kScope, L"PackageType: %1%", packageType_);
  const std::string application = ToUtf8(appSettings_.InternalName);
  if (packageType_ == PackageType::kRpm || packageType_ == PackageType::kDeb ||
      packageType_ == PackageType::kSh) {
    const remotehelper::deployers::LogAnalyzer::Result result =
        remotehelper::deployers::MakeShLogAnalyzer(installLogPath_)->Run();
    if (result.code == remotehelper::deployers::LogAnalyzer::kNothingFound) {
      // The log says nothing of why: the package's own exit code is the truth the run tells.
      // The run's own failure is never told as the package's.
      const std::string text = runFailure_ ? *runFailure_ : PackageFailureText(packageExitCode_);
      logging::Log(GenericLogLevel::kError, FromUtf8(text), kScope);
      context.Error = ErrorInfo{ErrorTypes::SetupFailed, text, application, {}};
    } else {
      context.Error = ErrorInfo{static_cast<ErrorTypes>(result.code), result.text, application, {}};
    }
  } else {
    context.Error = ErrorInfo{ErrorTypes::InstallError, {}, application, {}};
  }
  return true;
}

}  // namespace quor::shared::setup::web
