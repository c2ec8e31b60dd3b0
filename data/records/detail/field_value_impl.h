// The members that every FieldValue<T> shares, written once over the value type's rules. A source
// file that builds cells of T specialises CellRules<T> (and any member that differs for T), then
// instantiates FieldValue<T>. Only the library's own sources include this header.
#pragma once

#include <istream>
#include <ostream>
#include <string>
#include <typeinfo>
#include <utility>

#include "data/records/field_exceptions.h"
#include "data/records/field_value.h"

namespace quor::detail {

// The rules of one value type:
//   static T Zero();                                    the zero value of NULL and new cells
//   static std::wstring Text(const T&);
//   static T Parse(StringView text, const T& stored);   throws DeStringifyError
//   static void Write(std::ostream&, const T&);
//   static bool Read(std::istream&, const T& stored, T& out);    false: nothing read, keep the cell
//   static bool ReadWide(std::wistream&, const T& stored, T& out);
//   static bool Equal(const T&, const T&);
//   static bool Less(const T&, const T&);
//   static void Sort(T&, bool unique);                  arrays only
template <class T>
struct CellRules;

}  // namespace quor::detail

namespace quor {

template <class T>
FieldValue<T>::FieldValue(std::uint32_t flags)
    : FieldData(flags), value_(detail::CellRules<T>::Zero()) {
  static_assert(alignof(FieldValue) <= kFieldDataAlignment);
}

template <class T>
FieldValue<T>::FieldValue(std::uint32_t flags, const T& value) : FieldData(flags), value_(value) {}

template <class T>
FieldValue<T>::~FieldValue() = default;

template <class T>
std::wstring FieldValue<T>::ToString() const {
  if (!HasValue()) return L"null";
  return detail::CellRules<T>::Text(value_);
}

template <class T>
void FieldValue<T>::FromString(StringView text) {
  if (text == StringView(L"null")) {
    if (!MayBeSetNull()) ThrowFieldNotNullable(-1, kFieldNotNullableText);
    SetNull();
    return;
  }
  T parsed = detail::CellRules<T>::Parse(text, value_);
  CheckWritable();
  value_ = std::move(parsed);
  MarkHasValue();
}

template <class T>
long long FieldValue<T>::WriteTo(std::ostream& stream) const {
  if (!HasValue()) ThrowFieldReadNull(-1, kFieldReadNullText);
  const auto before = stream.tellp();
  detail::CellRules<T>::Write(stream, value_);
  return static_cast<long long>(stream.tellp() - before);
}

template <class T>
void FieldValue<T>::ReadFrom(std::istream& stream) {
  T local = detail::CellRules<T>::Zero();
  if (!detail::CellRules<T>::Read(stream, value_, local)) return;
  CheckWritable();
  value_ = std::move(local);
  MarkHasValue();
}

template <class T>
void FieldValue<T>::ReadFromWide(std::wistream& stream) {
  T local = detail::CellRules<T>::Zero();
  if (!detail::CellRules<T>::ReadWide(stream, value_, local)) return;
  CheckWritable();
  value_ = std::move(local);
  MarkHasValue();
}

template <class T>
bool FieldValue<T>::Equals(const FieldData& other) const {
  const auto& peer = dynamic_cast<const FieldValue&>(other);
  if (flags_ != peer.flags_) return false;
  return !HasValue() || detail::CellRules<T>::Equal(value_, peer.value_);
}

template <class T>
bool FieldValue<T>::EqualsFormatted(const FieldData& other, const IFldFormat*) const {
  return Equals(other);
}

template <class T>
bool FieldValue<T>::EqualValues(const FieldData& other) const {
  const auto& peer = dynamic_cast<const FieldValue&>(other);
  if (!HasValue() && !peer.HasValue()) return true;
  return detail::CellRules<T>::Equal(value_, peer.value_);
}

template <class T>
bool FieldValue<T>::EqualValuesFormatted(const FieldData& other, const IFldFormat*) const {
  return EqualValues(other);
}

template <class T>
bool FieldValue<T>::Less(const FieldData& other) const {
  return detail::CellRules<T>::Less(value_, dynamic_cast<const FieldValue&>(other).value_);
}

template <class T>
void FieldValue<T>::Assign(const FieldData& other) {
  CheckAssignable(other);
  if (!HasValue(other.Flags())) {
    TakeFlags(other);
    return;
  }
  T copy = dynamic_cast<const FieldValue&>(other).value_;
  TakeFlags(other);
  value_ = std::move(copy);
  MarkHasValue();
}

template <class T>
void FieldValue<T>::SetNull() {
  FieldData::SetNull();
}

template <class T>
void FieldValue<T>::Sort(bool unique) {
  if constexpr (requires(T& value) { detail::CellRules<T>::Sort(value, unique); }) {
    detail::CellRules<T>::Sort(value_, unique);
  }
}

template <class T>
T FieldValue<T>::GetValue() const {
  if (!HasValue()) ThrowFieldReadNull(-1, kFieldReadNullText);
  return value_;
}

template <class T>
void FieldValue<T>::Set(T value) {
  CheckWritable();
  value_ = std::move(value);
  MarkHasValue();
}

namespace detail {

// The stream position moved by a write; what a cell's WriteTo returns.
template <class Write>
long long BytesWritten(std::ostream& stream, Write&& write) {
  const auto before = stream.tellp();
  write();
  return static_cast<long long>(stream.tellp() - before);
}

// A value read with the stream's own extraction; false when the extraction failed.
template <class Stream, class T>
bool Extract(Stream& stream, T& out) {
  T local = out;
  if (!(stream >> local)) return false;
  out = std::move(local);
  return true;
}

// Rules shared by the values read and written with the streams' own operators.
template <class T>
struct StreamedRules {
  static T Zero() { return T{}; }
  static T Parse(StringView text, const T&) { return FromString<T>(text); }
  static void Write(std::ostream& stream, const T& value) { stream << value; }
  static bool Read(std::istream& stream, const T&, T& out) { return Extract(stream, out); }
  static bool ReadWide(std::wistream& stream, const T&, T& out) { return Extract(stream, out); }
  static bool Equal(const T& a, const T& b) { return a == b; }
  static bool Less(const T& a, const T& b) { return a < b; }
};

}  // namespace detail

}  // namespace quor
