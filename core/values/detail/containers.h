// quor::MixedArray and quor::HashTable, the array and the object behind dynamic values. An
// AnyValue holds them in place, so they are complete before it; their exceptions and the rest of
// their interface are in mixed_array.h and hash_table.h, which callers include.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/text/allocator.h"
#include "core/text/string_view.h"
#include "core/values/detail/container_allocator.h"
#include "core/values/hash_key.h"
#include "core/values/parse_error.h"

namespace quor {
class AnyValue;
class HashTable;
namespace detail {
struct ContainerAccess;
}  // namespace detail

//   MixedArray a;  a.Add(1L);  a.AddText(L"a");  a.AddNull();
//   MixedArray b = a;  b.Add(2.5);       // a still has three elements
//   AnyValue(a).ToString() == L"[1,\"a\",null]"
class MixedArray {
 public:
  using ItemVector = std::vector<AnyValue, detail::ContainerAllocator<AnyValue>>;
  struct Data {
    ItemVector items;
  };
  using const_iterator = ItemVector::const_iterator;
  using iterator = ItemVector::iterator;

  // Empty, without storage until the first element.
  MixedArray() noexcept = default;
  explicit MixedArray(AnyValue&& value);
  // Shares the other's elements.
  MixedArray(const MixedArray& other) noexcept = default;
  MixedArray& operator=(const MixedArray& other) noexcept = default;
  // Takes the other's elements; the source then reads as empty and may be assigned to again.
  MixedArray(MixedArray&& other) noexcept = default;
  MixedArray& operator=(MixedArray&& other) noexcept = default;
  ~MixedArray() = default;

  std::size_t Size() const noexcept;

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
  static const ItemVector& EmptyItems() noexcept;
  const ItemVector& Items() const noexcept { return data_ ? data_->items : EmptyItems(); }

  std::shared_ptr<Data> data_;
};

// The members are one vector sorted by key: a member costs no node of its own, look-ups are binary
// searches and iteration is a walk over contiguous storage. Adding or removing a key moves the
// members after it, so iterators and references into a table do not outlive a change of its keys
// (changing a value in place keeps them).
//   HashTable t{{L"b", AnyValue(2)}, {L"a", AnyValue(1)}};
//   t.ToString() == L"{\"a\":1,\"b\":2}"
//   HashTable u = t;  u.Set(L"a", AnyValue(5));   // t still has a = 1
class HashTable {
 public:
  // Keys ordered by their characters as signed 32-bit code units, then by length.
  struct KeyLess {
    using is_transparent = void;
    bool operator()(StringView a, StringView b) const noexcept;
  };
  // A member: the key (never to be changed through an iterator) and its value.
  using Entry = std::pair<HashKey, AnyValue>;
  using Entries = std::vector<Entry, detail::ContainerAllocator<Entry>>;
  struct Data {
    Entries entries;
  };
  using iterator = Entries::iterator;
  using const_iterator = Entries::const_iterator;

  // Empty, without storage until the first member.
  HashTable() noexcept = default;
  // The pairs in order; a repeated key keeps the value of its first pair.
  HashTable(std::initializer_list<std::pair<StringView, AnyValue>> pairs);
  HashTable(const HashTable& other) noexcept = default;
  HashTable& operator=(const HashTable& other) noexcept = default;
  // Takes the storage; the source then reads as empty and may be assigned to again.
  HashTable(HashTable&& other) noexcept = default;
  HashTable& operator=(HashTable&& other) noexcept = default;
  ~HashTable() = default;

  // Gives this table storage of its own (a no-op when it owns it already).
  void Detach();

  std::size_t Size() const noexcept;

  // Reading, never copying.
  const_iterator Find(StringView key) const;
  const AnyValue* TryGet(StringView key) const;
  // An absent key throws HashKeyNotFoundException.
  const AnyValue& At(StringView key) const;
  const AnyValue& At(const wchar_t* key, std::size_t length) const;
  // An absent key throws quor::Exception "GetItem: key '<key>' does not exist".
  const AnyValue& GetItem(StringView key) const;
  const_iterator begin() const noexcept;
  const_iterator end() const noexcept;

  // Changing: each detaches first.
  iterator Find(StringView key);
  AnyValue& At(StringView key);
  AnyValue& At(const wchar_t* key, std::size_t length);
  iterator begin();
  iterator end();

  // Adds the key only when it is absent; a present key keeps its value and the given one is
  // dropped. Returns the key's position and whether it was inserted.
  std::pair<iterator, bool> Insert(HashKey key, AnyValue&& value);
  std::pair<iterator, bool> Insert(const wchar_t* key, std::size_t length, AnyValue&& value);
  std::pair<iterator, bool> Insert(HashKey key, StringView text);
  std::pair<iterator, bool> Insert(HashKey key, const wchar_t* text, std::size_t length);
  // The hint only speeds the search.
  std::pair<iterator, bool> Insert(const_iterator hint, HashKey key, const wchar_t* text);
  std::pair<iterator, bool> Insert(const_iterator hint, HashKey key, HashTable&& table);
  std::pair<iterator, bool> Insert(const_iterator hint, HashKey key, MixedArray&& array);

  // Inserts the key or replaces its value.
  void Set(HashKey key, AnyValue&& value);
  void Set(const wchar_t* key, std::size_t length, AnyValue&& value);

  // Removes the key when present; returns the position after it, or end().
  iterator Erase(StringView key);

  // Lexicographic over (key, value) pairs in key order; a shorter prefix comes first.
  int Compare(const HashTable& other) const;
  // Same size and every key found in the other with an equal value.
  bool operator==(const HashTable& other) const;
  bool operator!=(const HashTable& other) const { return !(*this == other); }

  // Writes the JSON object at the window's start (end = start + written); indent 0 is compact.
  void WriteJson(Allocator<wchar_t>& out, unsigned indent = 0, unsigned level = 0) const;
  // The compact JSON text.
  std::wstring ToString() const;

  // Replaces the contents by the JSON object of the text and returns the position of its closing
  // brace; text after it is ignored. On an error the handler receives the text (without a
  // handler HashTableBadStringException is thrown), ParseFailedPosition is returned and the
  // table keeps its contents.
  std::size_t FromString(StringView text, ParseErrorHandler handler = {});
  // The same from a start position.
  std::size_t ParseObject(const wchar_t* text, std::size_t length, std::size_t start,
                          ParseErrorHandler handler = {});

 private:
  friend struct detail::ContainerAccess;
  friend class AnyValue;

  static const Entries& EmptyEntries() noexcept;
  const Entries& Members() const noexcept { return data_ ? data_->entries : EmptyEntries(); }
  Entries& OwnMembers() {
    Detach();
    return data_->entries;
  }
  // The first member whose key is not less than the key.
  static const_iterator LowerBound(const Entries& entries, StringView key) noexcept;
  static iterator LowerBound(Entries& entries, StringView key) noexcept;
  // The member of the key, or end.
  static const_iterator FindIn(const Entries& entries, StringView key) noexcept;
  // Inserts the member (make_key(), make()) when the key is absent; both are built only then.
  template <class MakeKey, class Make>
  std::pair<iterator, bool> InsertNew(StringView key, MakeKey&& make_key, Make&& make);

  std::shared_ptr<Data> data_;
};

}  // namespace quor
