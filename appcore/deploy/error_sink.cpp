// The deployers' error sink and the texts of caught exceptions.
#include "appcore/deploy/error_sink.h"

#include <atomic>
#include <string>
#include <string_view>

#include "appcore/deploy/detail/deploy_steps.h"
#include "appcore/framework/generic_log.h"
#include "core/text/format.h"

namespace quor::remotehelper::deployers {

namespace {

// The process-wide sink, where null means log instead. It is atomic because SetErrorSink may swap
// it while ReportError reads it on another thread.
std::atomic<ErrorSink> g_sink{nullptr};

}  // namespace

std::wstring CurrentExceptionText(std::string_view operation, std::string_view subject) {
  const detail::CaughtException caught = detail::DescribeCurrentException();
  switch (caught.kind) {
    case detail::CaughtException::Kind::kQuor:
      return Format(L"[%1%] %2% quor exception: %3%", operation, subject, caught.message);
    case detail::CaughtException::Kind::kStandard:
      return Format(L"[%1%] %2% exception: %3%", operation, subject, caught.message);
    default:
      return Format(L"[%1%] %2% unknown exception", operation, subject);
  }
}

// The swap is one atomic step, but a report that has already loaded the old sink may still call it
// after this returns.
ErrorSink SetErrorSink(ErrorSink sink) noexcept { return g_sink.exchange(sink); }

void ReportError(StringView text, std::string_view scope) noexcept {
  // Loaded once, so the pointer tested is the one called even if the sink is cleared in between.
  if (const ErrorSink sink = g_sink.load()) {
    sink(text);
  } else {
    appcore::generic::logging::Log(appcore::generic::logging::GenericLogLevel::kError, text, scope);
  }
}

void ReportCurrentException(std::string_view scope) noexcept {
  std::wstring text;
  try {
    text = CurrentExceptionText(scope, scope);
  } catch (...) {
    // Building the text can throw, and an exception leaving this noexcept function would end the
    // process.
    return;
  }
  ReportError(text, scope);
}

}  // namespace quor::remotehelper::deployers
