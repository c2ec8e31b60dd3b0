// Cached options: a named parameter with a default whose converted value is kept until the
// configuration changes, so a hot path pays one atomic load and one shared lock per read.
//   static Value<int> parts(L"Ядро.Логирование.ЧастейФайловыхЛоговВДень", 20);
//   int n = *parts.Get();  // 20 until a layer sets the parameter
#pragma once

#include <atomic>
#include <cstdint>
#include <forward_list>
#include <memory>
#include <shared_mutex>
#include <string>
#include <utility>

#include "core/text/opt_array.h"
#include "core/text/string_view.h"

namespace quor {

class Config;

// One parameter read as T (bool, int, long or OptArray<std::wstring>). The pointer Get returns
// stays valid after later changes: for bool, long and text arrays it points into the store's
// value cache (valid for the whole run), for int into the option's own list of seen values.
template <class T>
class Option {
 public:
  // Reads the parameter once; a value that does not convert throws ParameterValueTypeMismatch.
  Option(Config& config, StringView name, T default_value);
  // A copy with its own default: a copy of an option pointing to its default points to its own.
  Option(const Option& other);
  Option& operator=(const Option&) = delete;

  // The current value; looks the parameter up again only after a change of the configuration.
  const T* Get();

  const std::wstring& Name() const noexcept { return name_; }

 private:
  struct Found;
  Found Lookup() const;
  const T* Adopt(const Found& found);

  mutable std::shared_mutex guard_;
  std::atomic<std::uint64_t> seen_{0};
  const T* current_ = nullptr;
  std::forward_list<T> values_;  // only the int option keeps values of its own
  T default_;
  std::wstring name_;
  Config* config_;
};

// A fixed value behind the same interface as an option.
template <class T>
struct SimpleValue {
  T value;
};

// Owns one source of a T (an option or a fixed value) behind a small interface.
template <class T>
class Value {
 public:
  class IValue {
   public:
    virtual ~IValue() = default;
    virtual std::unique_ptr<IValue> Clone() const = 0;
    virtual const T* Get() = 0;
  };

  template <class Source>
  class ValueImpl;

  explicit Value(const Option<T>& option);
  // An option of the process-wide store.
  Value(StringView name, T default_value);
  explicit Value(SimpleValue<T> fixed);
  Value(const Value& other) : impl_(other.impl_->Clone()) {}
  Value& operator=(const Value& other) {
    impl_ = other.impl_->Clone();
    return *this;
  }
  Value(Value&&) noexcept = default;
  Value& operator=(Value&&) noexcept = default;

  const T* Get() const { return impl_->Get(); }
  const T& operator*() const { return *Get(); }

 private:
  std::unique_ptr<IValue> impl_;
};

template <class T>
template <class Source>
class Value<T>::ValueImpl final : public Value<T>::IValue {
 public:
  explicit ValueImpl(const Source& source) : source_(source) {}
  std::unique_ptr<IValue> Clone() const override { return std::make_unique<ValueImpl>(source_); }
  const T* Get() override {
    if constexpr (std::is_same_v<Source, SimpleValue<T>>) {
      return &source_.value;
    } else {
      return source_.Get();
    }
  }

 private:
  Source source_;
};

extern template class Option<bool>;
extern template class Option<int>;
extern template class Option<long>;
extern template class Option<OptArray<std::wstring>>;
extern template class Value<bool>;
extern template class Value<int>;
extern template class Value<long>;
extern template class Value<OptArray<std::wstring>>;

}  // namespace quor
