// The least log seam of the configuration store for INFO records at a level ("минимальный" = 1,
// "расширенный" = 3); errors and warnings go through quor::LogError/quor::LogWarning. The logging
// pipeline installs the real level test and writer; until then nothing is enabled.
#pragma once

#include "core/text/string_view.h"

namespace quor {

inline constexpr int kConfigLogMinimal = 1;
inline constexpr int kConfigLogExtended = 3;

struct ConfigLogSink {
  // Whether a record of the level is written in the calling context.
  bool (*is_level_enabled)(int level) = nullptr;
  // Writes one INFO record of the level; may throw (the seam swallows it).
  void (*write_info)(int level, StringView text) = nullptr;
};

// Installs the sink and returns the previous one; a sink with null members disables logging.
//   ConfigLogSink old = SetConfigLogSink({&Enabled, &Write});  ...  SetConfigLogSink(old);
ConfigLogSink SetConfigLogSink(ConfigLogSink sink) noexcept;

namespace detail {
bool ConfigLogEnabled(int level) noexcept;
// Writes the record when the level is enabled; never throws.
void ConfigLogInfo(int level, StringView text) noexcept;
}  // namespace detail

}  // namespace quor
