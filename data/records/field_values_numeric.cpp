// The cells of numbers, Booleans, enumerations, links, object identifiers, money, dates, times,
// date-times and intervals.
#include <cmath>
#include <optional>

#include "core/text/format.h"
#include "core/values/date.h"
#include "core/values/date_time.h"
#include "core/values/date_time_text.h"
#include "core/values/decimal.h"
#include "core/values/decimal_io.h"
#include "core/values/time_interval.h"
#include "core/values/time_of_day.h"
#include "data/records/detail/field_value_impl.h"
#include "data/records/field_value_types.h"
#include "data/records/object_id.h"

namespace quor {
namespace detail {

template <>
struct CellRules<long> : StreamedRules<long> {
  static std::wstring Text(long value) { return std::to_wstring(value); }
};

template <>
struct CellRules<bool> : StreamedRules<bool> {
  static std::wstring Text(bool value) { return value ? L"true" : L"false"; }
};

// Equal when a == b or both are NaN, so a value equals its copy (infinities and NaN included).
template <>
struct CellRules<double> : StreamedRules<double> {
  static std::wstring Text(double value) { return quor::Format(L"%1%", value); }
  static bool Equal(double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); }
};

// The stream forms carry the plain number.
template <class T, class Number, Number T::*member>
struct NumberRules {
  static T Zero() { return T{}; }
  static std::wstring Text(const T& value) { return std::to_wstring(value.*member); }
  static T Parse(StringView text, const T&) { return FromString<T>(text); }
  static void Write(std::ostream& stream, const T& value) { stream << value.*member; }
  template <class Stream>
  static bool ReadNumber(Stream& stream, T& out) {
    Number number = 0;
    if (!(stream >> number)) return false;
    out.*member = number;
    return true;
  }
  static bool Read(std::istream& stream, const T&, T& out) { return ReadNumber(stream, out); }
  static bool ReadWide(std::wistream& stream, const T&, T& out) { return ReadNumber(stream, out); }
  static bool Equal(const T& a, const T& b) { return a.*member == b.*member; }
  static bool Less(const T& a, const T& b) { return a.*member < b.*member; }
};

template <>
struct CellRules<EnumInfo> : NumberRules<EnumInfo, int, &EnumInfo::index> {};
template <>
struct CellRules<LinkInfo> : NumberRules<LinkInfo, long, &LinkInfo::link> {};

template <>
struct CellRules<ObjectId> : StreamedRules<ObjectId> {
  static std::wstring Text(const ObjectId& value) { return value.ToString(); }
  static bool Less(const ObjectId& a, const ObjectId& b) { return a.Compare(b) < 0; }
};

// Money keeps the precision of the stored decimal when set from text or a wide stream; a byte
// stream gives precision 2.
template <>
struct CellRules<Decimal> : StreamedRules<Decimal> {
  static Decimal Zero() { return Decimal(2); }
  static std::wstring Text(const Decimal& value) { return value.ToString(); }
  static Decimal Parse(StringView text, const Decimal& stored) {
    Decimal parsed = stored;
    parsed.FromString(text);
    return parsed;
  }
  static bool Read(std::istream& stream, const Decimal&, Decimal& out) {
    out = Decimal(2);
    return Extract(stream, out);
  }
  static bool ReadWide(std::wistream& stream, const Decimal& stored, Decimal& out) {
    out = stored;
    return Extract(stream, out);
  }
};

template <>
struct CellRules<Date> : StreamedRules<Date> {
  static std::wstring Text(const Date& value) { return value.ToString(); }
  // The day numbers: -infinity, the dates, not-a-date, +infinity.
  static bool Less(const Date& a, const Date& b) { return a.DayNumber() < b.DayNumber(); }
};

// Not-a-time is unordered; the infinities sit at the ends.
template <>
struct CellRules<Time> : StreamedRules<Time> {
  static std::wstring Text(const Time& value) { return quor::Format(L"%1%", value); }
};

template <>
struct CellRules<DateTime> : StreamedRules<DateTime> {
  static std::wstring Text(const DateTime& value) { return value.ToText(); }
  // The stored words: not-a-datetime after every point in time, before +infinity.
  static bool Less(const DateTime& a, const DateTime& b) { return a.Ticks() < b.Ticks(); }
};

template <>
struct CellRules<TimeInterval> : StreamedRules<TimeInterval> {
  static std::wstring Text(const TimeInterval& value) { return value.ToString(); }
};

// The integer family: long, link and identifier cells compare with one another by their
// numbers; an identifier counts only while it holds a value.
struct IntegerView {
  bool is_id = false;
  long number = 0;             // of a long or link cell
  const ObjectId* id = nullptr;  // of an identifier cell
  std::uint32_t flags = 0;
};

std::optional<IntegerView> ViewOf(const FieldData& cell) {
  if (const auto* l = dynamic_cast<const FieldValue<long>*>(&cell)) {
    return IntegerView{false, l->Stored(), nullptr, cell.Flags()};
  }
  if (const auto* k = dynamic_cast<const FieldValue<LinkInfo>*>(&cell)) {
    return IntegerView{false, k->Stored().link, nullptr, cell.Flags()};
  }
  if (const auto* o = dynamic_cast<const FieldValue<ObjectId>*>(&cell)) {
    return IntegerView{true, 0, &o->Stored(), cell.Flags()};
  }
  return std::nullopt;
}

// An identifier that must hold a value before it is compared with a number.
void RequireValue(const IntegerView& view) {
  if (!FieldData::HasValue(view.flags)) ThrowFieldReadNull(-1, kFieldReadNullText);
}

// An identifier that stands for the plain number: no name and a number equal to it.
bool IdIsNumber(const ObjectId& id, long number) {
  return id.Name().empty() && id.Id() && *id.Id() == number;
}

bool IntegerEquals(const IntegerView& self, const FieldData& other) {
  const auto peer = ViewOf(other);
  if (!peer) return false;
  if (!self.is_id && peer->is_id) {
    RequireValue(*peer);
    if (!peer->id->Id()) return false;
    if (self.flags != peer->flags) return false;
    return !FieldData::HasValue(self.flags) || self.number == *peer->id->Id();
  }
  if (self.flags != peer->flags) return false;
  if (!FieldData::HasValue(self.flags)) return true;
  if (!self.is_id) return self.number == peer->number;
  if (peer->is_id) return *self.id == *peer->id;
  return IdIsNumber(*self.id, peer->number);
}

bool IntegerEqualValues(const IntegerView& self, const FieldData& other, bool same_class) {
  const auto peer = ViewOf(other);
  if (!peer) return false;
  const bool self_value = FieldData::HasValue(self.flags);
  const bool peer_value = FieldData::HasValue(peer->flags);
  if (!self.is_id && peer->is_id) {
    RequireValue(*peer);
    return peer->id->Id() && self.number == *peer->id->Id();
  }
  if (!self_value && !peer_value) return true;
  if (same_class) {
    return self.is_id ? *self.id == *peer->id : self.number == peer->number;
  }
  // Across classes the other side's value decides; only this side holding one is a read of an
  // empty cell.
  if (!peer_value) ThrowFieldReadNull(-1, kFieldReadNullText);
  if (!self.is_id) return self.number == peer->number;
  return IdIsNumber(*self.id, peer->number);
}

bool IntegerLess(const IntegerView& self, const FieldData& other) {
  const auto peer = ViewOf(other);
  if (!peer) throw std::bad_cast();
  if (!self.is_id) {
    if (!peer->is_id) return self.number < peer->number;
    RequireValue(*peer);
    return peer->id->Id() && self.number < *peer->id->Id();
  }
  if (peer->is_id) return self.id->Compare(*peer->id) < 0;
  RequireValue(*peer);
  return self.id->Compare(ObjectId(peer->number, std::wstring())) < 0;
}

}  // namespace detail

#define QUOR_INTEGER_FAMILY(T, view)                                                    \
  template <>                                                                           \
  bool FieldValue<T>::Equals(const FieldData& other) const {                            \
    return detail::IntegerEquals(view, other);                                          \
  }                                                                                     \
  template <>                                                                           \
  bool FieldValue<T>::EqualValues(const FieldData& other) const {                       \
    return detail::IntegerEqualValues(view, other, typeid(other) == typeid(*this));     \
  }                                                                                     \
  template <>                                                                           \
  bool FieldValue<T>::Less(const FieldData& other) const {                              \
    return detail::IntegerLess(view, other);                                            \
  }
QUOR_INTEGER_FAMILY(long, (detail::IntegerView{false, value_, nullptr, flags_}))
QUOR_INTEGER_FAMILY(LinkInfo, (detail::IntegerView{false, value_.link, nullptr, flags_}))
QUOR_INTEGER_FAMILY(ObjectId, (detail::IntegerView{true, 0, &value_, flags_}))
#undef QUOR_INTEGER_FAMILY

template class FieldValue<long>;
template class FieldValue<LinkInfo>;
template class FieldValue<ObjectId>;
template class FieldValue<bool>;
template class FieldValue<double>;
template class FieldValue<EnumInfo>;
template class FieldValue<Decimal>;
template class FieldValue<Date>;
template class FieldValue<Time>;
template class FieldValue<DateTime>;
template class FieldValue<TimeInterval>;

}  // namespace quor
