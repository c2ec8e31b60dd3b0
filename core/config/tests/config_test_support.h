// Shared helpers of the configuration tests: a log capture over both log seams, unique
// parameter names, and storing values of any kind and type.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/config/config.h"
#include "core/config/config_log.h"
#include "core/config/detail/config_impl.h"
#include "core/config/parameter_value.h"
#include "core/text/error_log.h"

namespace quor::testing_support {

inline Config& Store() { return Config::Instance(); }

// Stores a value in the runtime layer, the one the tests change.
inline void Set(const std::wstring& name, const std::wstring& value) {
  Store().Set(name, value, ConfigLayer::Runtime);
}

struct LogLine {
  int level;
  int type;  // 0 INFO, 1 WARNING, 2 ERROR
  std::wstring text;
};

// Captures every record of both seams while it lives; INFO records up to max_level.
class LogCapture {
 public:
  explicit LogCapture(int max_level = 3) {
    std::lock_guard lock(Mutex());
    Lines().clear();
    MaxLevel() = max_level;
    previous_error_ = SetErrorLogWriter(&WriteError);
    previous_sink_ = SetConfigLogSink({&Enabled, &WriteInfo});
  }
  ~LogCapture() {
    SetErrorLogWriter(previous_error_);
    SetConfigLogSink(previous_sink_);
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<LogLine> Take() {
    std::lock_guard lock(Mutex());
    std::vector<LogLine> lines;
    lines.swap(Lines());
    return lines;
  }
  // Every captured text joined by line feeds (kept).
  std::wstring AllText() {
    std::lock_guard lock(Mutex());
    std::wstring all;
    for (const LogLine& line : Lines()) all += line.text + L"\n";
    return all;
  }
  std::vector<std::wstring> TextsOfType(int type) {
    std::lock_guard lock(Mutex());
    std::vector<std::wstring> texts;
    for (const LogLine& line : Lines()) {
      if (line.type == type) texts.push_back(line.text);
    }
    return texts;
  }

 private:
  static std::mutex& Mutex() {
    static std::mutex mutex;
    return mutex;
  }
  static std::vector<LogLine>& Lines() {
    static std::vector<LogLine> lines;
    return lines;
  }
  static std::atomic<int>& MaxLevel() {
    static std::atomic<int> level{0};
    return level;
  }
  static void WriteError(int level, int type, StringView text) {
    std::lock_guard lock(Mutex());
    Lines().push_back({level, type, text.str()});
  }
  static bool Enabled(int level) { return level <= MaxLevel().load(); }
  static void WriteInfo(int level, StringView text) {
    std::lock_guard lock(Mutex());
    Lines().push_back({level, 0, text.str()});
  }

  ErrorLogWriter previous_error_ = nullptr;
  ConfigLogSink previous_sink_;
};

// A parameter name no other test uses.
inline std::wstring UniqueName(const std::wstring& stem) {
  static std::atomic<int> counter{0};
  return L"Тест." + stem + L"." + std::to_wstring(counter.fetch_add(1));
}

// Stores a value of any kind and type in the process-wide store, as Set does for texts.
inline Config::Impl::Outcome StoreValue(const std::wstring& name, ParameterValue::Variant value,
                                        CloudConfigType type,
                                        ConfigLayer layer = ConfigLayer::Runtime) {
  return Config::Instance().GetImpl().Store(name, ParameterValue::Make(std::move(value), type),
                                            layer);
}

}  // namespace quor::testing_support
