// quor::ObjectId: an object named by an optional 64-bit number and a name, with its text form
// "<number or null>[,<name>]", its order and its stream forms.
//   ObjectId::FromString(L"42,abc") == ObjectId(42, L"abc");  ObjectId().ToString() == L"null"
#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <utility>

#include "core/text/allocator.h"
#include "core/text/from_string.h"
#include "core/text/string_view.h"

namespace quor {

class ObjectId {
 public:
  ObjectId() = default;
  ObjectId(std::optional<long> id, std::wstring name) : name_(std::move(name)), id_(id) {}

  const std::wstring& Name() const noexcept { return name_; }
  const std::optional<long>& Id() const noexcept { return id_; }

  // Writes the text form at the window's start (end = start + written).
  void ToString(Allocator<wchar_t>& out) const;
  std::wstring ToString() const;
  // The head before the first ',' is "null" or a strict 64-bit integer; everything after that
  // ',' is the name. Failures are DeStringifyError.
  static ObjectId FromString(StringView text);

  // Names first (code units, a prefix before the longer name), then no number before a number,
  // then the numbers: -1, 0 or 1.
  int Compare(const ObjectId& other) const noexcept;
  friend bool operator==(const ObjectId&, const ObjectId&) = default;

 private:
  std::wstring name_;
  std::optional<long> id_;
};

// For the positional formatter and the windows' writers.
void ToString(const ObjectId& value, Allocator<wchar_t>& out);

template <>
struct DeStringify<ObjectId> {
  static ObjectId FromString(const StringView& text) { return ObjectId::FromString(text); }
};

// The text form in Windows-1251.
std::ostream& operator<<(std::ostream& stream, const ObjectId& value);
// One word (ASCII only in a narrow stream), parsed; the target changes only when it parses.
std::istream& operator>>(std::istream& stream, ObjectId& value);
std::wistream& operator>>(std::wistream& stream, ObjectId& value);

}  // namespace quor
