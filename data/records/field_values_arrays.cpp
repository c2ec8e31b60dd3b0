// The cells of the ten array types: text form and streams from the arrays' own writers and
// readers, element-wise equality, lexicographic order and sorting.
#include <algorithm>
#include <boost/uuid/uuid.hpp>
#include <cmath>

#include "core/text/format_boost.h"
#include "core/text/opt_array.h"
#include "core/text/opt_array_io.h"
#include "core/text/uuid.h"
#include "core/values/date_time_arrays.h"
#include "core/values/decimal_io.h"
#include "data/records/detail/field_value_impl.h"

namespace quor {
namespace detail {

// The order of present elements, and the elements that have no place in it (NaN, not-a-time).
template <class E>
struct ElementOrder {
  static bool Equal(const E& a, const E& b) { return a == b; }
  static bool Less(const E& a, const E& b) { return a < b; }
  static bool Unordered(const E&) { return false; }
};

template <>
struct ElementOrder<double> {
  static bool Equal(double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); }
  static bool Less(double a, double b) { return a < b; }
  static bool Unordered(double a) { return std::isnan(a); }
};

template <>
struct ElementOrder<Date> {
  static bool Equal(Date a, Date b) { return a == b; }
  static bool Less(Date a, Date b) { return a.DayNumber() < b.DayNumber(); }
  static bool Unordered(Date) { return false; }
};

template <>
struct ElementOrder<DateTime> {
  static bool Equal(DateTime a, DateTime b) { return a == b; }
  static bool Less(DateTime a, DateTime b) { return a.Ticks() < b.Ticks(); }
  static bool Unordered(DateTime) { return false; }
};

// Time and interval elements: the special-value order, not-a-time outside it.
template <class E>
struct TickOrder {
  static bool Equal(E a, E b) { return a == b; }
  static bool Less(E a, E b) { return a < b; }
  static bool Unordered(E a) { return a.IsNotADateTime(); }
};
template <>
struct ElementOrder<Time> : TickOrder<Time> {};
template <>
struct ElementOrder<TimeInterval> : TickOrder<TimeInterval> {};

template <class E>
struct CellRules<OptArray<E>> {
  using Array = OptArray<E>;
  using Order = ElementOrder<E>;

  static Array Zero() { return Array(); }
  static std::wstring Text(const Array& value) { return ToWString(value); }
  static Array Parse(StringView text, const Array&) { return FromString<Array>(text); }
  static void Write(std::ostream& stream, const Array& value) { stream << value; }
  // One word; a stream without one gives the empty array.
  static bool Read(std::istream& stream, const Array&, Array& out) {
    stream >> out;
    return true;
  }
  static bool ReadWide(std::wistream& stream, const Array&, Array& out) {
    stream >> out;
    return true;
  }

  static bool ItemEqual(const std::optional<E>& a, const std::optional<E>& b) {
    if (!a || !b) return !a && !b;
    return Order::Equal(*a, *b);
  }
  static bool Equal(const Array& a, const Array& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), ItemEqual);
  }

  // Absent before present; present elements by their order. Elements that are equivalent (NaN,
  // not-a-time against anything) pass the decision to the next pair; a proper prefix comes first.
  static bool Less(const Array& a, const Array& b) {
    const std::size_t common = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < common; ++i) {
      if (!b[i]) {
        if (a[i]) return false;
        continue;
      }
      if (!a[i]) return true;
      if (Order::Less(*a[i], *b[i])) return true;
      if (Order::Less(*b[i], *a[i])) return false;
    }
    return a.size() < b.size();
  }

  // Absent elements first, then the ordered ones sorted, then the unordered ones: the comparator
  // only ever sees elements of a strict weak order.
  static void Sort(Array& value, bool unique) {
    auto present = std::stable_partition(value.begin(), value.end(),
                                         [](const std::optional<E>& item) { return !item; });
    auto unordered = std::stable_partition(
        present, value.end(), [](const std::optional<E>& item) { return !Order::Unordered(*item); });
    std::sort(present, unordered, [](const std::optional<E>& a, const std::optional<E>& b) {
      return Order::Less(*a, *b);
    });
    if (unique) value.erase(std::unique(value.begin(), value.end(), ItemEqual), value.end());
  }
};

}  // namespace detail

template class FieldValue<OptArray<long>>;
template class FieldValue<OptArray<double>>;
template class FieldValue<OptArray<bool>>;
template class FieldValue<OptArray<std::wstring>>;
template class FieldValue<OptArray<boost::uuids::uuid>>;
template class FieldValue<OptArray<Decimal>>;
template class FieldValue<OptArray<Date>>;
template class FieldValue<OptArray<Time>>;
template class FieldValue<OptArray<DateTime>>;
template class FieldValue<OptArray<TimeInterval>>;

}  // namespace quor
