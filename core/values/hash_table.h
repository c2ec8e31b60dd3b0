// quor::HashTable, the associative array of dynamic values behind Object values: keys in code
// unit order, storage shared between copies and cloned on the first change; JSON object text.
#pragma once

#include <concepts>
#include <cstddef>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/text/allocator.h"
#include "core/text/exception.h"
#include "core/text/string_view.h"
#include "core/values/any_value.h"
#include "core/values/mixed_array.h"
#include "core/values/parse_error.h"

namespace quor {
namespace detail {
struct ContainerAccess;
}  // namespace detail

// A key that must exist is absent: "Ключ <key> не найден в ассоциативном массиве!".
class HashKeyNotFoundException : public Exception {
 public:
  explicit HashKeyNotFoundException(std::wstring&& details);
  std::vector<const std::type_info*> TypeHierarchy() const override;
};

// Text that is not a JSON object; carries the complete parse error text.
class HashTableBadStringException : public Exception {
 public:
  explicit HashTableBadStringException(std::wstring&& text);
  std::vector<const std::type_info*> TypeHierarchy() const override;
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
  using Entry = std::pair<std::wstring, AnyValue>;
  using Entries = std::vector<Entry>;
  struct Data {
    Entries entries;
  };
  using iterator = Entries::iterator;
  using const_iterator = Entries::const_iterator;

  HashTable();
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

  std::size_t Size() const noexcept { return data_ ? data_->entries.size() : 0; }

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
  std::pair<iterator, bool> Insert(std::wstring&& key, AnyValue&& value);
  std::pair<iterator, bool> Insert(const wchar_t* key, std::size_t length, AnyValue&& value);
  std::pair<iterator, bool> Insert(std::wstring&& key, StringView text);
  std::pair<iterator, bool> Insert(std::wstring&& key, const wchar_t* text, std::size_t length);
  // The hint only speeds the search.
  std::pair<iterator, bool> Insert(const_iterator hint, std::wstring&& key, const wchar_t* text);
  std::pair<iterator, bool> Insert(const_iterator hint, std::wstring&& key, HashTable&& table);
  std::pair<iterator, bool> Insert(const_iterator hint, std::wstring&& key, MixedArray&& array);

  // Inserts the key or replaces its value.
  void Set(std::wstring&& key, AnyValue&& value);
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
  std::pair<iterator, bool> InsertNew(StringView key, MakeKey&& make_key, Make&& make) {
    Entries& entries = OwnMembers();
    // Keys added in order (the usual way tables are built) go to the end without a search.
    if (entries.empty() || KeyLess()(entries.back().first, key)) {
      entries.emplace_back(make_key(), make());
      return {entries.end() - 1, true};
    }
    auto place = LowerBound(entries, key);
    if (!KeyLess()(key, place->first)) return {place, false};
    return {entries.emplace(place, make_key(), make()), true};
  }

  std::shared_ptr<Data> data_;
};

// The formatter's argument kind: a table prints its compact JSON text.
template <class T>
requires std::same_as<T, HashTable>
void ToString(const T& table, Allocator<wchar_t>& out) { table.WriteJson(out); }

}  // namespace quor
