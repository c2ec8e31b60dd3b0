// ParameterValue: one configuration value with its declared type and text form, immutable once
// made apart from the slot that remembers its form converted to another kind.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <string>
#include <variant>

#include "core/config/cluster_endpoint.h"
#include "core/config/config_types.h"
#include "core/text/opt_array.h"
#include "core/text/string_view.h"
#include "core/values/any_value.h"
#include "core/values/date.h"
#include "core/values/date_time.h"
#include "core/values/hash_table.h"
#include "core/values/time_of_day.h"

namespace quor {

class ParameterValue {
 public:
  // The kinds, by index: 0 text, 1 Boolean, 2 integer, 3 real, 4 time, 5 date, 6 date-time,
  // 7 hash table, 8 any-value, 9 text array, 10 integer array, 11 real array, 12 cluster endpoint.
  using Variant =
      std::variant<std::wstring, bool, long, double, Time, Date, DateTime, HashTable, AnyValue,
                   OptArray<std::wstring>, OptArray<long>, OptArray<double>, ClusterEndpoint>;
  enum Kind : std::size_t {
    kText = 0,
    kBoolean = 1,
    kInteger = 2,
    kReal = 3,
    kTime = 4,
    kDate = 5,
    kDateTime = 6,
    kHashTable = 7,
    kAnyValue = 8,
    kTextArray = 9,
    kIntegerArray = 10,
    kRealArray = 11,
    kClusterEndpoint = 12,
  };

  // A value with its text and type, e.g. a Boolean with the text "да" and the type String. For a
  // text value the text argument is ignored: the value is its own text.
  ParameterValue(Variant value, std::wstring text, CloudConfigType type);
  ParameterValue(const ParameterValue&) = delete;
  ParameterValue& operator=(const ParameterValue&) = delete;

  // Made in one allocation with its control block. The text defaults to ToStoredText(value).
  static std::shared_ptr<ParameterValue> Make(Variant value, std::wstring text,
                                              CloudConfigType type);
  static std::shared_ptr<ParameterValue> Make(Variant value, CloudConfigType type);

  std::size_t Kind() const noexcept { return value_.index(); }
  const Variant& Value() const noexcept { return value_; }
  CloudConfigType Type() const noexcept { return type_; }
  // The value itself for a text, the text field for every other kind.
  StringView TextForm() const noexcept;

  // The type a value of this kind is naturally declared with.
  CloudConfigType NaturalType() const noexcept;
  // "true", "42", "\"a\",null" (arrays without brackets), JSON for tables and any-values.
  static std::wstring ToDisplayText(const Variant& value);
  std::wstring ToDisplayText() const { return ToDisplayText(value_); }
  // The display text, with the arrays in brackets: "[\"a\",null]", "[]".
  static std::wstring ToStoredText(const Variant& value);

  // Compares the values only (kind and contents), never type or text; NaN equals nothing.
  bool operator==(const ParameterValue& other) const;
  bool operator!=(const ParameterValue& other) const { return !(*this == other); }

  // The converted-form slot: this value converted to another kind, or null. The target lives as
  // long as the store's value cache (the whole run), and its Kind() tells the slot's kind, so the
  // pointer alone is the one unit that is read and replaced.
  const ParameterValue* Converted() const noexcept {
    return converted_.load(std::memory_order_acquire);
  }
  void SetConverted(const ParameterValue* value) const noexcept {
    converted_.store(value, std::memory_order_release);
  }

 private:
  Variant value_;
  CloudConfigType type_;
  std::wstring text_;
  mutable std::atomic<const ParameterValue*> converted_{nullptr};
};

}  // namespace quor
