// The framework's log call: one line "LEVEL <scope> text" handed to the platform's logging, at a
// platform level that logger set-up chooses for DEBUG, TRACE and INFO.
//   generic::logging::Log(GenericLogLevel::kWarning, L"still running", "ControlledThread::Stop");
//   // -> a WARNING record "WARNING <ControlledThread::Stop> still running"
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/text/allocator.h"
#include "core/text/format.h"
#include "core/text/string_view.h"

namespace quor::appcore::generic::logging {

// TRACE is 1 and DEBUG 0: callers that pass numbers rely on this order.
enum class GenericLogLevel : std::int32_t {
  kDebug = 0,
  kTrace = 1,
  kInfo = 2,
  kWarning = 3,
  kError = 4,
};

// "DEBUG", "TRACE", "INFO", "WARNING", "ERROR"; "UNKNOWN" for any other value.
void GenericLogLevelName(GenericLogLevel level, Allocator<wchar_t>& out);
void ToString(GenericLogLevel level, Allocator<wchar_t>& out);

// "%1% <%2%> %3%": the level's name, the scope decoded from UTF-8 ('?' for invalid bytes), the
// text. May throw what the formatter throws.
std::wstring FormatRecord(GenericLogLevel level, std::string_view scope, StringView text);

// Writes one record; levels outside 0 to 4 write nothing. Never throws.
void Log(GenericLogLevel level, StringView text, std::string_view scope) noexcept;

// Told the scope and text of every ERROR record, on the thread that logs it, so that a program can
// name the cause of its failure; it must not log. Null (the start) tells nobody.
using ErrorListener = void (*)(std::string_view scope, StringView text) noexcept;
void SetErrorListener(ErrorListener listener) noexcept;

// Formats the message with the positional formatter, then writes it as Log does. Never throws: a
// message that cannot be formatted is written with an empty text, so the record is not lost.
//   LogFormatted(GenericLogLevel::kError, "Pipeline::Run", L"stage %1% failed", name);
template <class... Args>
void LogFormatted(GenericLogLevel level, const char* scope, StringView format,
                  const Args&... args) noexcept {
  std::wstring text;
  try {
    text = Format(format, args...);
  } catch (...) {
    text.clear();
  }
  Log(level, text, scope);
}

// The platform level of DEBUG, TRACE and INFO records: process-wide (1 until logger set-up
// changes it) and per thread (copied from the process-wide value on the thread's first use).
std::atomic<std::int32_t>& DefaultPlatformLevel() noexcept;
std::int32_t& ThreadPlatformLevel() noexcept;

}  // namespace quor::appcore::generic::logging
