// The deployers' error sink and the texts of caught exceptions.
#include "appcore/deploy/error_sink.h"

#include <atomic>
#include <string>

#include "appcore/deploy/detail/deploy_steps.h"
#include "appcore/framework/generic_log.h"
#include "core/text/format.h"

namespace quor::remotehelper::deployers {

namespace {

std::atomic<ErrorSink> g_sink{nullptr};

std::wstring CurrentExceptionText(std::string_view scope) {
  const detail::CaughtException caught = detail::DescribeCurrentException();
  switch (caught.kind) {
    case detail::CaughtException::Kind::kQuor:
      return Format(L"[%1%] %2% quor exception: %3%", scope, scope, caught.message);
    case detail::CaughtException::Kind::kStandard:
      return Format(L"[%1%] %2% exception: %3%", scope, scope, caught.message);
    default:
      return Format(L"[%1%] %2% unknown exception", scope, scope);
  }
}

}  // namespace

ErrorSink SetErrorSink(ErrorSink sink) noexcept { return g_sink.exchange(sink); }

void ReportError(StringView text, std::string_view scope) noexcept {
  if (const ErrorSink sink = g_sink.load()) {
    sink(text);
  } else {
    appcore::generic::logging::Log(appcore::generic::logging::GenericLogLevel::kError, text, scope);
  }
}

void ReportCurrentException(std::string_view scope) noexcept {
  std::wstring text;
  try {
    text = CurrentExceptionText(scope);
  } catch (...) {
    return;
  }
  ReportError(text, scope);
}

}  // namespace quor::remotehelper::deployers
