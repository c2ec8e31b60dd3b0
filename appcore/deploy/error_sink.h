// Where the deployers report errors they catch on output pump threads and in progress handlers,
// which go on afterwards. The installer's pipelines, above this library, install their own sink;
// without one the texts are logged at ERROR as they are.
//   try { handler(line); } catch (...) { ReportCurrentException("LogProcess"); }
//   // -> "[LogProcess] LogProcess exception: <what()>"
#pragma once

#include <string>
#include <string_view>

#include "core/text/string_view.h"

namespace quor::remotehelper::deployers {

// Takes one error text; called from any thread; must not throw.
using ErrorSink = void (*)(StringView text) noexcept;

// Installs the sink (null: log at ERROR) and returns the previous one.
ErrorSink SetErrorSink(ErrorSink sink) noexcept;

// Hands the text to the sink, or logs it at ERROR with the scope when there is none.
void ReportError(StringView text, std::string_view scope) noexcept;

// The text of the exception being handled: "[%1%] %2% quor exception: %3%" (a quor::Exception,
// %3% its details), "[%1%] %2% exception: %3%" (another standard exception, %3% its message
// decoded from UTF-8, "?" for invalid bytes) or "[%1%] %2% unknown exception", %1% the operation
// and %2% the subject. Call it inside a catch block only; throws when the text cannot be built.
std::wstring CurrentExceptionText(std::string_view operation, std::string_view subject);

// Reports the exception being handled as "[%1%] %2% quor exception: %3%" (a quor::Exception, %3%
// its details), "[%1%] %2% exception: %3%" (another standard exception, %3% its message decoded
// from UTF-8, "?" for invalid bytes) or "[%1%] %2% unknown exception", %1% and %2% both the
// scope. Reports nothing when the text cannot be built. Call it inside a catch block only.
void ReportCurrentException(std::string_view scope) noexcept;

}  // namespace quor::remotehelper::deployers
