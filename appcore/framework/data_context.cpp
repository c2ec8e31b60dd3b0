// The data context's entries and the synchronizer's log line.
#include "appcore/framework/data_context.h"

#include <string>

#include "core/text/encoding.h"

namespace quor::appcore {

void* DataContext::FindEntry(std::uint64_t id) const noexcept {
  const auto found = entries_.find(id);
  return found == entries_.end() ? nullptr : found->second.get();
}

void DataContext::Replace(std::uint64_t id, Holder value) {
  const auto found = entries_.find(id);
  if (found == entries_.end()) {
    entries_.emplace(id, std::move(value));
    return;
  }
  // The old value is destroyed after the entry holds the new one, so a destructor that looks
  // into the context finds it whole.
  Holder old = std::exchange(found->second, std::move(value));
}

void DataContextSynchronizer::LogAlreadyPresent(std::string_view type_name) noexcept {
  try {
    generic::logging::LogFormatted(generic::logging::GenericLogLevel::kDebug,
                                   "DataContextSynchronizer::Watch", L"ALREADY LIES HERE %1%",
                                   FromUtf8(type_name));
  } catch (...) {
    // A log line that cannot be built is not worth failing the watch for.
  }
}

}  // namespace quor::appcore
