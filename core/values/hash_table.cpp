// The associative array of dynamic values: copy-on-write storage, look-ups by key view, order and
// its JSON object text.
#include "core/values/hash_table.h"

#include "core/text/format.h"
#include "core/values/detail/json_text.h"

namespace quor {
namespace {

void ThrowBadString(const std::wstring& text) {
  throw HashTableBadStringException(std::wstring(text));
}

[[noreturn]] void ThrowKeyNotFound(StringView key) {
  std::wstring details = L"Ключ ";
  details.append(key.data(), key.size());
  details += L" не найден в ассоциативном массиве!";
  throw HashKeyNotFoundException(std::move(details));
}

int CompareKeys(StringView a, StringView b) {
  const std::size_t common = a.size() < b.size() ? a.size() : b.size();
  for (std::size_t i = 0; i < common; ++i) {
    const auto x = static_cast<std::int32_t>(a.data()[i]);
    const auto y = static_cast<std::int32_t>(b.data()[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

}  // namespace

HashKeyNotFoundException::HashKeyNotFoundException(std::wstring&& details)
    : Exception(std::move(details)) {}

std::vector<const std::type_info*> HashKeyNotFoundException::TypeHierarchy() const {
  return AppendType<HashKeyNotFoundException>(Exception::TypeHierarchy());
}

HashTableBadStringException::HashTableBadStringException(std::wstring&& text)
    : Exception(std::move(text)) {}

std::vector<const std::type_info*> HashTableBadStringException::TypeHierarchy() const {
  return AppendType<HashTableBadStringException>(Exception::TypeHierarchy());
}

bool HashTable::KeyLess::operator()(StringView a, StringView b) const noexcept {
  return CompareKeys(a, b) < 0;
}

HashTable::HashTable() : data_(std::make_shared<Data>()) {}

HashTable::HashTable(std::initializer_list<std::pair<StringView, AnyValue>> pairs)
    : data_(std::make_shared<Data>()) {
  for (const auto& [key, value] : pairs) data_->map.try_emplace(key.str(), value);
}

const HashTable::Map& HashTable::EmptyMap() noexcept {
  static const Map empty;
  return empty;
}

void HashTable::Detach() {
  if (data_ && data_.use_count() == 1) return;
  // Keys and values copied; nested arrays and objects stay shared until changed through a value.
  data_ = data_ ? std::make_shared<Data>(*data_) : std::make_shared<Data>();
}

HashTable::const_iterator HashTable::Find(StringView key) const { return Entries().find(key); }

const AnyValue* HashTable::TryGet(StringView key) const {
  const Map& map = Entries();
  const auto found = map.find(key);
  return found == map.end() ? nullptr : &found->second;
}

const AnyValue& HashTable::At(StringView key) const {
  const AnyValue* value = TryGet(key);
  if (!value) ThrowKeyNotFound(key);
  return *value;
}

const AnyValue& HashTable::At(const wchar_t* key, std::size_t length) const {
  return At(StringView(key, length));
}

const AnyValue& HashTable::GetItem(StringView key) const {
  const AnyValue* value = TryGet(key);
  if (!value) throw Exception(-1, Format(StringView(L"GetItem: key '%1%' does not exist"), key));
  return *value;
}

HashTable::const_iterator HashTable::begin() const noexcept { return Entries().begin(); }

HashTable::const_iterator HashTable::end() const noexcept { return Entries().end(); }

HashTable::iterator HashTable::Find(StringView key) { return OwnMap().find(key); }

AnyValue& HashTable::At(StringView key) {
  Map& map = OwnMap();
  const auto found = map.find(key);
  if (found == map.end()) ThrowKeyNotFound(key);
  return found->second;
}

AnyValue& HashTable::At(const wchar_t* key, std::size_t length) {
  return At(StringView(key, length));
}

HashTable::iterator HashTable::begin() { return OwnMap().begin(); }

HashTable::iterator HashTable::end() { return OwnMap().end(); }

std::pair<HashTable::iterator, bool> HashTable::Insert(std::wstring&& key, AnyValue&& value) {
  return InsertNew(std::move(key), [&value] { return std::move(value); });
}

std::pair<HashTable::iterator, bool> HashTable::Insert(const wchar_t* key, std::size_t length,
                                                       AnyValue&& value) {
  Map& map = OwnMap();
  const StringView view(key, length);
  auto place = map.lower_bound(view);
  if (place != map.end() && !map.key_comp()(view, place->first)) return {place, false};
  return {map.emplace_hint(place, view.str(), std::move(value)), true};
}

std::pair<HashTable::iterator, bool> HashTable::Insert(std::wstring&& key, StringView text) {
  return InsertNew(std::move(key), [text] { return AnyValue(text); });
}

std::pair<HashTable::iterator, bool> HashTable::Insert(std::wstring&& key, const wchar_t* text,
                                                       std::size_t length) {
  return Insert(std::move(key), StringView(text, length));
}

// The hint forms search all the same: the search is logarithmic anyway, and a hint taken before
// the detach would point into storage this table has just left.
std::pair<HashTable::iterator, bool> HashTable::Insert(const_iterator, std::wstring&& key,
                                                       const wchar_t* text) {
  return InsertNew(std::move(key), [text] { return AnyValue(text); });
}

std::pair<HashTable::iterator, bool> HashTable::Insert(const_iterator, std::wstring&& key,
                                                       HashTable&& table) {
  return InsertNew(std::move(key), [&table] { return AnyValue(std::move(table)); });
}

std::pair<HashTable::iterator, bool> HashTable::Insert(const_iterator, std::wstring&& key,
                                                       MixedArray&& array) {
  return InsertNew(std::move(key), [&array] { return AnyValue(std::move(array)); });
}

void HashTable::Set(std::wstring&& key, AnyValue&& value) {
  Map& map = OwnMap();
  auto found = map.find(key);
  if (found == map.end()) {
    map.emplace(std::move(key), std::move(value));
  } else {
    found->second = std::move(value);
  }
}

void HashTable::Set(const wchar_t* key, std::size_t length, AnyValue&& value) {
  Map& map = OwnMap();
  const StringView view(key, length);
  auto found = map.find(view);
  if (found == map.end()) {
    map.emplace(view.str(), std::move(value));
  } else {
    found->second = std::move(value);
  }
}

HashTable::iterator HashTable::Erase(StringView key) {
  Map& map = OwnMap();
  auto found = map.find(key);
  if (found == map.end()) return map.end();
  return map.erase(found);
}

int HashTable::Compare(const HashTable& other) const {
  const Map& a = Entries();
  const Map& b = other.Entries();
  auto x = a.begin();
  auto y = b.begin();
  for (; x != a.end() && y != b.end(); ++x, ++y) {
    const int keys = CompareKeys(x->first, y->first);
    if (keys != 0) return keys;
    const int values = x->second.Compare(y->second);
    if (values != 0) return values;
  }
  if (x == a.end()) return y == b.end() ? 0 : -1;
  return 1;
}

bool HashTable::operator==(const HashTable& other) const {
  const Map& a = Entries();
  const Map& b = other.Entries();
  if (a.size() != b.size()) return false;
  for (const auto& [key, value] : a) {
    const auto found = b.find(key);
    if (found == b.end() || !(value == found->second)) return false;
  }
  return true;
}

void HashTable::WriteJson(Allocator<wchar_t>& out, unsigned indent, unsigned level) const {
  AllocatorHold hold(&out);
  out.end = out.start;
  detail::AppendJsonObject(Entries(), out, indent, level);
}

std::wstring HashTable::ToString() const {
  std::wstring text;
  StlContainerAllocator<std::wstring> window(text, 0);
  WriteJson(window);
  return text;
}

std::size_t HashTable::FromString(StringView text, ParseErrorHandler handler) {
  return ParseObject(text.data(), text.size(), 0, handler);
}

std::size_t HashTable::ParseObject(const wchar_t* text, std::size_t length, std::size_t start,
                                   ParseErrorHandler handler) {
  if (!handler) handler = ParseErrorHandler(&ThrowBadString);
  Map entries;
  const std::size_t close = detail::ParseJsonObject(entries, text, length, start, handler, 1);
  if (close != ParseFailedPosition) OwnMap().swap(entries);
  return close;
}

}  // namespace quor
