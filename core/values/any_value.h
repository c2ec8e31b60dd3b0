// quor::AnyValue, the platform's dynamic value: null, bool, 64-bit integer, double, wide text,
// array or object, with copy-on-write sharing of containers and its own JSON text.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "core/text/allocator.h"
#include "core/text/encoding.h"
#include "core/text/exception.h"
#include "core/text/string_view.h"
#include "core/values/detail/containers.h"
#include "core/values/detail/document_text.h"
#include "core/values/parse_error.h"

namespace quor {

// A value read as another kind than the one it holds (or the writer meeting a valueless value).
class AnyValueWrongTypeException : public Exception {
 public:
  explicit AnyValueWrongTypeException(std::wstring&& details);
  AnyValueWrongTypeException(int code, std::wstring&& details, std::wstring&& message);
  std::vector<const std::type_info*> TypeHierarchy() const override;
};

// Text that is not a JSON value; carries the complete parse error text.
class AnyValueBadStringException : public Exception {
 public:
  explicit AnyValueBadStringException(std::wstring&& text);
  std::vector<const std::type_info*> TypeHierarchy() const override;
};

// A value's text as GetText gives it: a view of the characters the value holds, always followed by
// a zero, valid as long as the value holds them (as a reference to a held string would be). It
// reads as a StringView and a std::wstring_view, and becomes a std::wstring where one is needed.
//   std::wstring name = value.GetText();   // a copy
//   if (value.GetText() == L"active") ...
class ValueText : public StringView {
 public:
  using StringView::StringView;
  const wchar_t* c_str() const noexcept { return data(); }
  std::size_t length() const noexcept { return size(); }
  operator std::wstring() const { return str(); }  // NOLINT: reads where a string is needed
  friend bool operator==(const ValueText& a, const wchar_t* b) noexcept {
    return a.sv() == std::wstring_view(b);
  }
  friend bool operator==(const ValueText& a, const std::wstring& b) noexcept { return a.sv() == b; }
  friend bool operator==(const ValueText& a, std::wstring_view b) noexcept { return a.sv() == b; }
  friend bool operator==(const ValueText& a, const ValueText& b) noexcept {
    return a.sv() == b.sv();
  }
};

// A dynamic value. Copies share arrays and objects; the first change made through a value makes
// its container its own, and the container copies its elements on its own first change, so a
// change through one value is never seen through another.
//   AnyValue v = AnyValue::FromString(L"{\"a\":[1,2.5,\"x\"]}");
//   AnyValue w = v;  w[L"a"][0] = AnyValue(7);   // v still holds 1
//   v.ToString() == L"{\"a\":[1,2.5,\"x\"]}"
class AnyValue {
 public:
  enum class ValueType : std::int32_t {
    Null = 0,
    Bool = 1,
    Int = 2,
    Float = 3,
    Text = 4,
    Array = 5,
    Object = 6,
  };
  // What Type() reports for a value left without content by a failed assignment.
  static constexpr ValueType kValueless = static_cast<ValueType>(-1);

  AnyValue() noexcept = default;
  AnyValue(std::nullptr_t) noexcept {}                                  // NOLINT
  AnyValue(bool value) noexcept : v_(std::in_place_index<1>, value) {}  // NOLINT
  AnyValue(int value) noexcept : v_(std::in_place_index<2>, value) {}   // NOLINT
  AnyValue(long value) noexcept : v_(std::in_place_index<2>, value) {}  // NOLINT
  AnyValue(long long value) noexcept                                    // NOLINT
      : v_(std::in_place_index<2>, static_cast<std::int64_t>(value)) {}
  AnyValue(unsigned value) noexcept : v_(std::in_place_index<2>, value) {}  // NOLINT
  // A number of 2^63 or more throws the overflow error of CheckedCast.
  AnyValue(unsigned long value);                                          // NOLINT
  AnyValue(unsigned long long value);                                     // NOLINT
  AnyValue(double value) noexcept : v_(std::in_place_index<3>, value) {}  // NOLINT
  AnyValue(const wchar_t* text);                                          // NOLINT
  AnyValue(StringView text);                                              // NOLINT
  AnyValue(const wchar_t* text, std::size_t length);
  AnyValue(const std::wstring& text);                                                      // NOLINT
  AnyValue(std::wstring&& text) noexcept : v_(std::in_place_index<4>, std::move(text)) {}  // NOLINT
  // A new container object sharing the source's elements / taking them.
  AnyValue(const MixedArray& array);  // NOLINT
  AnyValue(MixedArray&& array);       // NOLINT
  AnyValue(const HashTable& table);   // NOLINT
  AnyValue(HashTable&& table);        // NOLINT

  AnyValue(const AnyValue& other) = default;
  // The source keeps its kind: an empty text, or an absent (empty-behaving) container.
  AnyValue(AnyValue&& other) noexcept;
  AnyValue& operator=(const AnyValue& other);
  AnyValue& operator=(AnyValue&& other) noexcept;
  // Releases nested containers one after another rather than one inside the other, so that
  // tearing down a deep document needs no more stack than a flat one. A scalar or text has
  // nothing nested and goes at once.
  ~AnyValue() {
    if (v_.index() >= kFirstContainerIndex) ReleaseNestedContainers();
  }

  AnyValue& operator=(std::nullptr_t) noexcept;
  AnyValue& operator=(bool value) noexcept;
  AnyValue& operator=(int value) noexcept { return *this = static_cast<std::int64_t>(value); }
  AnyValue& operator=(long value) noexcept;
  AnyValue& operator=(long long value) noexcept { return *this = static_cast<std::int64_t>(value); }
  AnyValue& operator=(double value) noexcept;
  AnyValue& operator=(std::wstring&& text) noexcept;
  AnyValue& operator=(MixedArray&& array);
  AnyValue& operator=(HashTable&& table);

  // The kind; kValueless (-1) for a valueless value.
  ValueType Type() const noexcept;
  // The display name of a kind: "null", "bool", "int", "float", "text", "array", "object", and
  // "unknown" for any other number.
  static const wchar_t* TypeName(ValueType type) noexcept;

  // Typed access; a value of another kind throws AnyValueWrongTypeException naming both kinds.
  bool GetBool() const;
  std::int64_t GetInt() const;
  double GetFloat() const;
  ValueText GetText() const;
  // A copy of the text; empty for every other kind.
  std::optional<std::wstring> TryGetText() const;
  // Read-only containers, never copied; an absent container reads as an empty one.
  const MixedArray& GetArray() const;
  const HashTable& GetObject() const;
  // Mutable containers: the value first makes its container its own.
  MixedArray& GetArray();
  HashTable& GetObject();
  // Containers without a kind test, for callers that know the kind.
  const MixedArray& ArrayRef() const;
  const HashTable& ObjectRef() const;
  MixedArray& ArrayRef();

  // The mutable element of an array value (range-checked by the array).
  AnyValue& operator[](std::size_t index);
  // The mutable member of an object value; an absent key throws HashKeyNotFoundException.
  AnyValue& operator[](StringView key);
  // The read-only member of an object value; an absent key throws HashKeyNotFoundException.
  const AnyValue& At(StringView key) const;
  const AnyValue& At(const wchar_t* key, std::size_t length) const;

  // Same kind and equal content; an Int and a Float compare as doubles. A not-a-number equals
  // nothing; valueless values equal nothing.
  bool operator==(const AnyValue& other) const;
  bool operator!=(const AnyValue& other) const { return !(*this == other); }
  // -1, 0 or 1: kinds by number (Int and Float together), floats by the total order of their
  // bits, texts by code point, containers lexicographically.
  int Compare(const AnyValue& other) const;

  // Appends the JSON text at the window's start (end = start + written). indent spaces per
  // level; 0 gives the compact form. Non-finite doubles are written as null.
  void WriteJson(Allocator<wchar_t>& out, unsigned indent = 0, unsigned level = 0) const;
  void WriteJsonTo(Allocator<wchar_t>& out) const { WriteJson(out, 0, 0); }
  // The compact JSON text.
  std::wstring ToString() const;

  // The value of a whole JSON text; anything but white space after the value throws.
  // Every error throws AnyValueBadStringException.
  //   AnyValue::FromString(L" 7 ").GetInt() == 7
  static AnyValue FromString(StringView text);
  // Parses the value at the start of the text into this value and returns the position of its
  // last character; text after it is not examined. On an error the handler receives the text and
  // ParseFailedPosition is returned (without a handler AnyValueBadStringException is thrown);
  // the value keeps its old content.
  std::size_t Parse(StringView text, ParseErrorHandler handler = {});
  // The same for bytes in an encoding; positions count the decoded characters.
  std::size_t Parse(const char* bytes, std::size_t length, Encoding::Type encoding,
                    ParseErrorHandler handler = {});
  std::size_t Parse(BinaryStringView bytes, Encoding::Type encoding,
                    ParseErrorHandler handler = {});
  // The worker: one value from the first non-space character at or after start.
  std::size_t ParseValue(const wchar_t* text, std::size_t length, std::size_t start,
                         ParseErrorHandler handler = {});

 private:
  friend struct detail::ContainerAccess;
  friend class MixedArray;
  friend class HashTable;

  // The containers are held in place: they are copy-on-write handles already, so a value costs
  // no allocation of its own. They stand last. A text is a string of its own, or one of a parsed
  // document's texts, kept with the others in the reader's chunks.
  using Storage = std::variant<std::monostate, bool, std::int64_t, double, std::wstring,
                               detail::DocumentText, MixedArray, HashTable>;
  static constexpr std::size_t kTextIndex = 4;
  static constexpr std::size_t kDocumentTextIndex = 5;
  static constexpr std::size_t kFirstContainerIndex = 6;
  static_assert(
      std::is_same_v<std::variant_alternative_t<kFirstContainerIndex, Storage>, MixedArray> &&
      std::variant_size_v<Storage> == kFirstContainerIndex + 2);

  [[noreturn]] void ThrowWrongType(ValueType requested) const;
  // The destructor's walk over a container this value holds.
  void ReleaseNestedContainers() noexcept;
  // True when the value holds an array or object nobody else shares, elements included: only
  // then does releasing it release what it holds.
  bool SolelyHoldsContainer() const noexcept;
  // The next element, from index `next` on, that solely holds a container of its own (next is
  // moved past it); null when there is none. The value must solely hold its container.
  AnyValue* NextNestedContainer(std::size_t& next) noexcept;

  Storage v_;
};

// The formatter's argument kinds: a value prints its compact JSON text, a kind its number.
// Exactly AnyValue: the value's implicit constructors must not turn other arguments into JSON.
template <class T>
requires std::same_as<T, AnyValue>
void ToString(const T& value, Allocator<wchar_t>& out) { value.WriteJson(out); }
void ToString(AnyValue::ValueType type, Allocator<wchar_t>& out);

// The compact JSON text as UTF-8.
std::ostream& operator<<(std::ostream& stream, const AnyValue& value);
// One white-space-delimited word (UTF-8 for the narrow stream) parsed into the value; errors throw
// AnyValueBadStringException.
std::istream& operator>>(std::istream& stream, AnyValue& value);
std::wistream& operator>>(std::wistream& stream, AnyValue& value);

// Defined here, where the elements' type is complete.
inline std::size_t MixedArray::Size() const noexcept { return data_ ? data_->items.size() : 0; }
inline std::size_t HashTable::Size() const noexcept { return data_ ? data_->entries.size() : 0; }

}  // namespace quor
