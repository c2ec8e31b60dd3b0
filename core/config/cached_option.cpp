// Cached options: lookups after a change of the configuration, the fast path, and copies.
#include "core/config/cached_option.h"

#include <mutex>
#include <optional>
#include <type_traits>

#include "core/config/config.h"
#include "core/config/parameter_value.h"

namespace quor {

// Result of one lookup. At most one member is set, depending on T; with neither set the option
// falls back to its default.
template <class T>
struct Option<T>::Found {
  const T* shared = nullptr;  // bool, long, text array: the converted value in the store's cache
  std::optional<T> own;       // int: the value read
};

template <class T>
typename Option<T>::Found Option<T>::Lookup() const {
  Found found;
  if constexpr (std::is_same_v<T, int>) {
    found.own = config_->TryGet<int>(name_, false);
  } else {
    if (const ParameterValue* value = config_->GetConvertedValue<T>(name_)) {
      found.shared = &std::get<T>(value->Value());
    }
  }
  return found;
}

// Turns a lookup into a pointer that can be kept. For int with default 5 and first value 7, a
// change to 9 adds a second element, a return to 7 reuses the first, and a 5 points at default_.
// It may change values_, so Get calls it under the exclusive lock.
template <class T>
const T* Option<T>::Adopt(const Found& found) {
  if constexpr (std::is_same_v<T, int>) {
    if (!found.own || *found.own == default_) return &default_;
    // Elements are never removed, since pointers handed out by Get may still be in use; the list
    // grows only with new distinct values.
    for (const int& seen : values_) {
      if (seen == *found.own) return &seen;
    }
    values_.push_front(*found.own);
    return &values_.front();
  } else {
    return found.shared ? found.shared : &default_;
  }
}

template <class T>
Option<T>::Option(Config& config, StringView name, T default_value)
    : default_(std::move(default_value)), name_(name.str()), config_(&config) {
  // Read before the lookup: a change that lands in between leaves seen_ behind, and the next Get
  // looks again. The reverse order could miss it.
  seen_.store(config.ChangeCounter(), std::memory_order_relaxed);
  const Found found = Lookup();
  if constexpr (std::is_same_v<T, int>) {
    // The first value is kept even when it equals the default.
    if (found.own) {
      values_.push_front(*found.own);
      current_ = &values_.front();
    } else {
      current_ = &default_;
    }
  } else {
    current_ = Adopt(found);
  }
}

// A pointer into the other option's default_ or values_ would dangle once that option is gone, so
// both cases are redirected to own storage. Other types can share the pointer, which leads into
// the configuration's cache.
template <class T>
Option<T>::Option(const Option& other)
    : default_(other.default_), name_(other.name_), config_(other.config_) {
  std::shared_lock lock(other.guard_);
  // Copied under the same lock as current_, so the counter and the value it belongs to stay
  // together.
  seen_.store(other.seen_.load(std::memory_order_relaxed), std::memory_order_relaxed);
  if (other.current_ == &other.default_) {
    current_ = &default_;
  } else if constexpr (std::is_same_v<T, int>) {
    values_.push_front(*other.current_);
    current_ = &values_.front();
  } else {
    current_ = other.current_;
  }
}

template <class T>
const T* Option<T>::Get() {
  const std::uint64_t counter = config_->ChangeCounter();
  // The acquire pairs with the release store below: whoever sees the new counter also sees the
  // value adopted before it.
  if (counter == seen_.load(std::memory_order_acquire)) {
    std::shared_lock lock(guard_);
    return current_;
  }
  const std::uint64_t latest = config_->ChangeCounter();
  // Looked up without the guard: readers of the old value are not held up by the conversion.
  const Found found = Lookup();
  std::unique_lock lock(guard_);
  // Another thread may have been faster. If it stored 7 while this one looked up at 6, the test
  // fails and the newer value stays.
  if (seen_.load(std::memory_order_relaxed) < latest) {
    current_ = Adopt(found);
    seen_.store(latest, std::memory_order_release);
  }
  return current_;
}

template <class T>
Value<T>::Value(const Option<T>& option) : impl_(std::make_unique<ValueImpl<Option<T>>>(option)) {}

template <class T>
Value<T>::Value(StringView name, T default_value)
    : Value(Option<T>(Config::Instance(), name, std::move(default_value))) {}

template <class T>
Value<T>::Value(SimpleValue<T> fixed) : impl_(std::make_unique<ValueImpl<SimpleValue<T>>>(fixed)) {}

// The member templates are defined in this source file, so a further type needs its own
// instantiation here to link.
template class Option<bool>;
template class Option<int>;
template class Option<long>;
template class Option<OptArray<std::wstring>>;
template class Value<bool>;
template class Value<int>;
template class Value<long>;
template class Value<OptArray<std::wstring>>;

}  // namespace quor
