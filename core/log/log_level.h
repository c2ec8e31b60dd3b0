// Log levels, record types and the level check every log call makes before it builds anything.
//   quor::logging::TryParseLogLevel(L" Отладочный ", level) -> true, level == 4
//   if (quor::log::IsLevelEnabled(3)) { ...build an extended-level message... }
#pragma once

#include <cstdint>
#include <memory>

#include "core/runtime/factory.h"
#include "core/text/string_view.h"

namespace quor {

namespace logging {

// The five verbosity levels; a message of level L is written when L != 0 and the configured
// level is at least L.
enum LogLevel : std::int32_t {
  kLevelOff = 0,       // "выключен"
  kLevelMinimal = 1,   // "минимальный"
  kLevelStandard = 2,  // "стандартный"
  kLevelExtended = 3,  // "расширенный"
  kLevelDebug = 4,     // "отладочный"
};

// Parses a level name (surrounding white space ignored, any letter case); digits are not
// accepted. Leaves level unchanged and returns false for anything else. Never throws.
bool TryParseLogLevel(StringView text, std::int32_t& level) noexcept;
// The same; an unknown name throws quor::Exception "Ошибка разбора уровня логирования".
std::int32_t ParseLogLevel(StringView text);

// The configured level ("Ядро.Логирование.Уровень", "стандартный" when unset or unparsable);
// follows changes of the parameter.
std::int32_t GetLogLevel();
bool IsLoggingEnabled();

}  // namespace logging

namespace log {

class Record;
class ThreadContext;

// Record types: a second classification, independent of the level, by which sinks route records.
using RecordType = std::int32_t;
inline constexpr RecordType kInfo = 0;
inline constexpr RecordType kWarning = 1;
inline constexpr RecordType kError = 2;
inline constexpr RecordType kClient = 3;
inline constexpr RecordType kInvoke = 4;
inline constexpr RecordType kConsole = 5;

// The word a log line prints for a record type: "INFO" ... "CONSOLE", "OTHER" for the rest.
StringView RecordTypeName(RecordType type) noexcept;

namespace detail {

// Decides whether a level is logged. Register another implementation through the factory to
// decide per thread, user or method; the newest registration answers every later check.
class ILogLevelChecker : public Factory::BaseFactoryObject<ILogLevelChecker> {
 public:
  // Reserved; the logging layer never calls it.
  virtual void Reserved() {}
  virtual bool IsEnabled(std::int32_t level, const ThreadContext* context) = 0;
  // Sees every record just before it enters the pipeline.
  virtual void OnWrite(const Record& record) { (void)record; }
};

// Answers by the configured level alone.
class DefaultLogLevelChecker final : public ILogLevelChecker {
 public:
  bool IsEnabled(std::int32_t level, const ThreadContext* context) override;
};

// The checker in force.
ILogLevelChecker& CurrentLevelChecker();

// The per-thread flag that is set while a level check or a record write runs on the thread, so
// that whatever they log is dropped instead of recursing.
bool& ReentryFlag() noexcept;

// Sets the flag for its lifetime and restores the previous value.
class ReentryScope {
 public:
  ReentryScope() noexcept : flag_(ReentryFlag()), previous_(flag_) { flag_ = true; }
  ~ReentryScope() { flag_ = previous_; }
  ReentryScope(const ReentryScope&) = delete;
  ReentryScope& operator=(const ReentryScope&) = delete;
  bool WasSet() const noexcept { return previous_; }

 private:
  bool& flag_;
  bool previous_;
};

}  // namespace detail

// The check every log call makes first: false while the process is exiting, false inside
// another level check or record write on this thread, else the checker's answer.
bool IsLevelEnabled(std::int32_t level) noexcept;

}  // namespace log

template <>
struct FactoryDefault<log::detail::ILogLevelChecker> {
  using type = log::detail::DefaultLogLevelChecker;
};

}  // namespace quor
