// Level names, the configured level that follows its parameter, and the level check.
#include "core/log/log_level.h"

#include <atomic>
#include <cstdlib>

#include "core/config/config.h"
#include "core/config/configure_reloader.h"
#include "core/runtime/execution_context.h"
#include "core/log/log_context.h"
#include "core/runtime/quick_exit.h"
#include "core/text/compare.h"
#include "core/text/exception.h"
#include "core/text/trim.h"

namespace quor {

namespace {

constexpr wchar_t kLevelParameter[] = L"Ядро.Логирование.Уровень";
constexpr wchar_t kLevelDefault[] = L"стандартный";
constexpr wchar_t kParseError[] = L"Ошибка разбора уровня логирования";

constexpr StringView kLevelNames[] = {
    L"выключен", L"минимальный", L"стандартный", L"расширенный", L"отладочный",
};

// The one holder of the configured level; re-reads the parameter whenever it changes.
class LoggerLevel final : public ConfigureReloader {
 public:
  static std::int32_t Get() {
    static LoggerLevel* holder = Make();  // lives for the whole process
    return holder->level_.load(std::memory_order_relaxed);
  }

  void Reload(const Names&) override {
    std::int32_t level = logging::kLevelStandard;
    logging::TryParseLogLevel(Config::Instance().GetStringOr(kLevelParameter, kLevelDefault),
                              level);
    level_.exchange(level);
  }

 private:
  static LoggerLevel* Make() noexcept {
    // The configuration store may log while it is read; those records are dropped rather than
    // asking for the level that is being made. A failure here ends the process.
    log::detail::ReentryScope guard;
    try {
      auto* holder = new LoggerLevel;
      holder->SetParameters({kLevelParameter});
      holder->Reload({});
      holder->TrackAll();
      return holder;
    } catch (...) {
      std::abort();
    }
  }

  std::atomic<std::int32_t> level_{logging::kLevelStandard};
};

// The re-entry flag lives with the execution context when there is one, since a context's work
// may move between threads.
constexpr ExecutionContextKey kReentryKey{
    {'q', 'u', 'o', 'r', '.', 'l', 'o', 'g', '.', 'r', 'e', 'e', 'n', 't', 'r', 'y'}};

}  // namespace

namespace logging {

bool TryParseLogLevel(StringView text, std::int32_t& level) noexcept {
  try {
    const StringView trimmed = Trim(text);
    // The usual spelling is the exact one, which needs no case mapping (nor the locale it
    // loads); the names differ from one another in any case, so the answer is the same.
    for (std::int32_t i = 0; i < 5; ++i) {
      if (trimmed == kLevelNames[i]) {
        level = i;
        return true;
      }
    }
    for (std::int32_t i = 0; i < 5; ++i) {
      const StringView name = kLevelNames[i];
      if (trimmed.size() == name.size() && EqualsNoCase(trimmed, name.data(), name.size())) {
        level = i;
        return true;
      }
    }
  } catch (...) {
  }
  return false;
}

std::int32_t ParseLogLevel(StringView text) {
  std::int32_t level = kLevelOff;
  if (!TryParseLogLevel(text, level)) throw Exception(std::wstring(kParseError));
  return level;
}

std::int32_t GetLogLevel() { return LoggerLevel::Get(); }

bool IsLoggingEnabled() { return LoggerLevel::Get() != kLevelOff; }

}  // namespace logging

namespace log {

StringView RecordTypeName(RecordType type) noexcept {
  static constexpr StringView kNames[] = {L"INFO",   L"WARNING", L"ERROR",
                                          L"CLIENT", L"INVOKE",  L"CONSOLE"};
  if (type < 0 || type > kConsole) return L"OTHER";
  return kNames[type];
}

namespace detail {

bool DefaultLogLevelChecker::IsEnabled(std::int32_t level, const ThreadContext*) {
  return level != logging::kLevelOff && LoggerLevel::Get() >= level;
}

ILogLevelChecker& CurrentLevelChecker() { return *Factory::Find<ILogLevelChecker>(); }

bool& ReentryFlag() noexcept { return PerExecutionContext<bool, kReentryKey>(); }

}  // namespace detail

bool IsLevelEnabled(std::int32_t level) noexcept {
  if (IsLoggingOff()) return false;
  if (detail::ReentryFlag()) return false;
  detail::ReentryScope guard;
  try {
    const std::shared_ptr<ThreadContext>& context = CurrentOrNewThreadContext();
    return detail::CurrentLevelChecker().IsEnabled(level, context.get());
  } catch (...) {
    return false;
  }
}

}  // namespace log

}  // namespace quor
