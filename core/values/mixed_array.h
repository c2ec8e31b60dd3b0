// quor::MixedArray, the ordered array of dynamic values behind Array values: copies share their
// elements and copy them on the first change; reads and writes the JSON array form.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "core/text/allocator.h"
#include "core/text/exception.h"
#include "core/values/any_value.h"
#include "core/values/parse_error.h"

namespace quor {
namespace detail {
struct ContainerAccess;
}  // namespace detail

class HashTable;

// An index not below the size: "Индекс массива находится за пределами допустимых значений: 3.
// Размер: 3".
class MixedArrayIndexOutOfRangeException : public Exception {
 public:
  explicit MixedArrayIndexOutOfRangeException(std::wstring&& details);
  std::vector<const std::type_info*> TypeHierarchy() const override;
};

// Text that is not a JSON array; carries the complete parse error text.
class MixedArrayBadStringException : public Exception {
 public:
  explicit MixedArrayBadStringException(std::wstring&& text);
  std::vector<const std::type_info*> TypeHierarchy() const override;
};

//   MixedArray a;  a.Add(1L);  a.AddText(L"a");  a.AddNull();
//   MixedArray b = a;  b.Add(2.5);       // a still has three elements
//   AnyValue(a).ToString() == L"[1,\"a\",null]"
class MixedArray {
 public:
  struct Data {
    std::vector<AnyValue> items;
  };
  using const_iterator = std::vector<AnyValue>::const_iterator;
  using iterator = std::vector<AnyValue>::iterator;

  MixedArray();
  explicit MixedArray(AnyValue&& value);
  // Shares the other's elements.
  MixedArray(const MixedArray& other) noexcept = default;
  MixedArray& operator=(const MixedArray& other) noexcept = default;
  // Takes the other's elements; the source then reads as empty and may be assigned to again.
  MixedArray(MixedArray&& other) noexcept = default;
  MixedArray& operator=(MixedArray&& other) noexcept = default;
  ~MixedArray() = default;

  std::size_t Size() const noexcept { return data_ ? data_->items.size() : 0; }

  // The element at index; an index not below the size throws
  // MixedArrayIndexOutOfRangeException. The mutable forms make the elements this array's own.
  const AnyValue& At(std::size_t index) const;
  AnyValue& At(std::size_t index);
  AnyValue& operator[](std::size_t index) { return At(index); }

  const_iterator begin() const noexcept;
  const_iterator end() const noexcept;
  iterator begin();
  iterator end();

  void Add(AnyValue&& value);
  void AddText(StringView text);
  void AddNull();
  void Add(int value) { Add(static_cast<long>(value)); }
  void Add(long value);
  void Add(double value);
  void Add(HashTable&& table);
  void Add(bool) = delete;  // would silently append an Int; write Add(AnyValue(true))

  // Equal sizes and equal elements in order.
  bool operator==(const MixedArray& other) const;
  bool operator!=(const MixedArray& other) const { return !(*this == other); }
  // Lexicographic by AnyValue::Compare; a shorter prefix comes first.
  int Compare(const MixedArray& other) const;

  // Writes the JSON array at the window's start (end = start + written); indent 0 is compact.
  void WriteJson(Allocator<wchar_t>& out, unsigned indent = 0, unsigned level = 0) const;

  // Parses a JSON array from position 0 into this array and returns the position of the closing
  // bracket. On an error the handler receives the text (without a handler
  // MixedArrayBadStringException is thrown), ParseFailedPosition is returned and the array keeps
  // its old elements.
  std::size_t Parse(const wchar_t* text, std::size_t length, ParseErrorHandler handler = {});
  std::size_t Parse(const std::wstring& text, ParseErrorHandler handler = {});
  // The same from a start position.
  std::size_t ParseArray(const wchar_t* text, std::size_t length, std::size_t start,
                         ParseErrorHandler handler = {});

 private:
  friend struct detail::ContainerAccess;
  friend class AnyValue;

  // Makes the element data this array's own before a change.
  Data& Own();
  static const std::vector<AnyValue>& EmptyItems() noexcept;
  const std::vector<AnyValue>& Items() const noexcept {
    return data_ ? data_->items : EmptyItems();
  }

  std::shared_ptr<Data> data_;
};

}  // namespace quor
