// The framework log call.
#include "appcore/framework/generic_log.h"

#include "core/log/log.h"
#include "core/text/format.h"

namespace quor::appcore::generic::logging {

namespace {

constexpr wchar_t kRecordFormat[] = L"%1% <%2%> %3%";

// The separate flag lets value hold any level, with no number reserved for "not set yet".
struct ThreadLevel {
  bool initialised = false;
  std::int32_t value = 0;
};

thread_local ThreadLevel t_level;

std::atomic<ErrorListener> g_error_listener{nullptr};

// Warnings and errors come through here without the IsLevelEnabled test, so the thread's level
// does not silence them.
void WriteTyped(log::RecordType type, const std::wstring& text) {
  log::LogRecordPtr record;
  log::MakeRecord(record, quor::logging::kLevelMinimal, StringView(text));
  log::SetRecordType(record, type);
  log::WriteRecord(std::move(record));
}

}  // namespace

void GenericLogLevelName(GenericLogLevel level, Allocator<wchar_t>& out) {
  static constexpr StringView kNames[] = {L"DEBUG", L"TRACE", L"INFO", L"WARNING", L"ERROR"};
  // The unsigned cast lets one comparison reject both ends: -1 becomes 4294967295 and yields
  // UNKNOWN.
  const auto index = static_cast<std::uint32_t>(level);
  const StringView name = index < 5 ? kNames[index] : StringView(L"UNKNOWN");
  out.Write(name.data(), name.size());
}

void ToString(GenericLogLevel level, Allocator<wchar_t>& out) { GenericLogLevelName(level, out); }

std::wstring FormatRecord(GenericLogLevel level, std::string_view scope, StringView text) {
  return Format(kRecordFormat, level, scope, text);
}

void Log(GenericLogLevel level, StringView text, std::string_view scope) noexcept {
  std::wstring record;
  try {
    record = FormatRecord(level, scope, text);
  } catch (...) {
    // An empty record is still written, and for an error the listener still gets the original
    // text.
    record.clear();
  }
  try {
    switch (level) {
      case GenericLogLevel::kDebug:
      case GenericLogLevel::kTrace:
      case GenericLogLevel::kInfo: {
        const std::int32_t platform_level = ThreadPlatformLevel();
        // DEBUG, TRACE and INFO share the thread's level, so they are switched on or off together.
        if (log::IsLevelEnabled(platform_level)) log::Log(platform_level, record);
        break;
      }
      case GenericLogLevel::kWarning:
        WriteTyped(log::kWarning, record);
        break;
      case GenericLogLevel::kError:
        WriteTyped(log::kError, record);
        // Loaded once, so a concurrent reset to null cannot fall between the test and the call.
        if (const ErrorListener listener = g_error_listener.load()) listener(scope, text);
        break;
      default:
        break;
    }
  } catch (...) {
  }
}

void SetErrorListener(ErrorListener listener) noexcept { g_error_listener.store(listener); }

std::atomic<std::int32_t>& DefaultPlatformLevel() noexcept {
  static std::atomic<std::int32_t> level{quor::logging::kLevelMinimal};
  return level;
}

std::int32_t& ThreadPlatformLevel() noexcept {
  if (!t_level.initialised) {
    // Copied once per thread: changing the default later does not reach threads that have already
    // read it.
    t_level.value = DefaultPlatformLevel().load();
    t_level.initialised = true;
  }
  return t_level.value;
}

}  // namespace quor::appcore::generic::logging
