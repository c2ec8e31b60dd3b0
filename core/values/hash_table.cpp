// The associative array of dynamic values: copy-on-write storage, look-ups by key view, order and
// its JSON object text.
#include "core/values/hash_table.h"

#include <algorithm>

#include "core/text/format.h"
#include "core/values/detail/json_text.h"

namespace quor {
namespace {

// Keeps members in one vector sorted by key, so look-ups are binary searches and two tables can be
// compared in a single parallel walk. Const methods read the storage as it stands, while the
// changing ones first obtain a vector through OwnMembers, so that other holders of shared storage
// are unaffected. The insertions and Set go through InsertNew, which keeps the keys ordered and
// unique. Parsing fills a separate vector and swaps it in only on success.
void ThrowBadHashTableString(const std::wstring& text) {
  throw HashTableBadStringException(std::wstring(text));
}

[[noreturn]] void ThrowKeyNotFound(StringView key) {
  std::wstring details = L"Ключ ";
  details.append(key.data(), key.size());
  details += L" не найден в ассоциативном массиве!";
  throw HashKeyNotFoundException(std::move(details));
}

// Orders by code unit, with a prefix before the longer key: "ab" < "abc" < "b". Going through
// int32 gives the same order whether wchar_t is signed or unsigned. The stored order and Compare
// both rest on this function, so they change together.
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
  // The order is strict: equal keys are less in neither direction, which is how InsertNew and
  // FindIn detect a match.
  return CompareKeys(a, b) < 0;
}

// make_key and make run only when the key is new, so on a duplicate the caller's key and value are
// not moved from; Set depends on that. key may view the very HashKey that make_key moves away, so
// it must not be read after that call.
template <class MakeKey, class Make>
std::pair<HashTable::iterator, bool> HashTable::InsertNew(StringView key, MakeKey&& make_key,
                                                          Make&& make) {
  Entries& entries = OwnMembers();
  // Keys added in order (the usual way tables are built) go to the end without a search.
  if (entries.empty() || KeyLess()(entries.back().first, key)) {
    entries.emplace_back(make_key(), make());
    return {entries.end() - 1, true};
  }
  // The last key is not less than key here, so the search cannot return end() and place can be
  // dereferenced. With keys a and c, b lands on c, is less than it, and goes in before it.
  auto place = LowerBound(entries, key);
  if (!KeyLess()(key, place->first)) return {place, false};
  return {entries.emplace(place, make_key(), make()), true};
}

HashTable::HashTable(std::initializer_list<std::pair<StringView, AnyValue>> pairs)
    : data_(std::make_shared<Data>()) {
  // Sized for every pair; when a key repeats, the first pair keeps its value.
  data_->entries.reserve(pairs.size());
  for (const auto& [key, value] : pairs) {
    // Captured by name, as clang before 16 cannot capture a structured binding.
    InsertNew(
        key, [&key = key] { return HashKey(key); }, [&value = value] { return value; });
  }
}

const HashTable::Entries& HashTable::EmptyEntries() noexcept {
  static const Entries empty;
  return empty;
}

HashTable::const_iterator HashTable::LowerBound(const Entries& entries, StringView key) noexcept {
  return std::lower_bound(
      entries.begin(), entries.end(), key,
      [](const Entry& entry, StringView k) { return KeyLess()(entry.first, k); });
}

HashTable::iterator HashTable::LowerBound(Entries& entries, StringView key) noexcept {
  return std::lower_bound(
      entries.begin(), entries.end(), key,
      [](const Entry& entry, StringView k) { return KeyLess()(entry.first, k); });
}

HashTable::const_iterator HashTable::FindIn(const Entries& entries, StringView key) noexcept {
  const auto place = LowerBound(entries, key);
  // The lower bound of a missing key is its next greater neighbour, hence the second comparison:
  // among a and c, looking for b stops at c and yields end().
  return place != entries.end() && !KeyLess()(key, place->first) ? place : entries.end();
}

void HashTable::Detach() {
  // A sole owner writes in place. If the storage is shared, this table moves to its own copy and
  // the other holders keep the old one; iterators and references taken earlier still point into
  // that old storage. With no storage yet, an empty one is made.
  if (data_ && data_.use_count() == 1) return;
  // Keys and values copied; nested arrays and objects stay shared until changed through a value.
  data_ = data_ ? std::make_shared<Data>(*data_) : std::make_shared<Data>();
}

HashTable::const_iterator HashTable::Find(StringView key) const { return FindIn(Members(), key); }

const AnyValue* HashTable::TryGet(StringView key) const {
  // Reads without detaching. The pointer goes into the vector itself, so inserting or erasing a
  // member can leave it dangling.
  const Entries& entries = Members();
  const auto found = FindIn(entries, key);
  return found == entries.end() ? nullptr : &found->second;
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

HashTable::const_iterator HashTable::begin() const noexcept { return Members().begin(); }

HashTable::const_iterator HashTable::end() const noexcept { return Members().end(); }

HashTable::iterator HashTable::Find(StringView key) {
  // Owned storage is requested even if the key turns out to be missing. FindIn gives a const
  // iterator, and its offset from cbegin() turns it into a writable one; for a missing key the
  // offset is size(), which is end().
  Entries& entries = OwnMembers();
  return entries.begin() + (FindIn(entries, key) - entries.cbegin());
}

AnyValue& HashTable::At(StringView key) {
  Entries& entries = OwnMembers();
  const auto found = FindIn(entries, key);
  if (found == entries.end()) ThrowKeyNotFound(key);
  return entries[static_cast<std::size_t>(found - entries.cbegin())].second;
}

AnyValue& HashTable::At(const wchar_t* key, std::size_t length) {
  return At(StringView(key, length));
}

HashTable::iterator HashTable::begin() { return OwnMembers().begin(); }

HashTable::iterator HashTable::end() { return OwnMembers().end(); }

std::pair<HashTable::iterator, bool> HashTable::Insert(HashKey key, AnyValue&& value) {
  return InsertNew(
      key, [&key] { return std::move(key); }, [&value] { return std::move(value); });
}

std::pair<HashTable::iterator, bool> HashTable::Insert(const wchar_t* key, std::size_t length,
                                                       AnyValue&& value) {
  // The HashKey, and with it a new block, is made only if the key is not there yet.
  const StringView view(key, length);
  return InsertNew(
      view, [view] { return HashKey(view); }, [&value] { return std::move(value); });
}

std::pair<HashTable::iterator, bool> HashTable::Insert(HashKey key, StringView text) {
  return InsertNew(
      key, [&key] { return std::move(key); }, [text] { return AnyValue(text); });
}

std::pair<HashTable::iterator, bool> HashTable::Insert(HashKey key, const wchar_t* text,
                                                       std::size_t length) {
  return Insert(std::move(key), StringView(text, length));
}

// The hint forms search all the same: a hint taken before the detach would point into storage
// this table has just left.
std::pair<HashTable::iterator, bool> HashTable::Insert(const_iterator, HashKey key,
                                                       const wchar_t* text) {
  return InsertNew(
      key, [&key] { return std::move(key); }, [text] { return AnyValue(text); });
}

std::pair<HashTable::iterator, bool> HashTable::Insert(const_iterator, HashKey key,
                                                       HashTable&& table) {
  return InsertNew(
      key, [&key] { return std::move(key); }, [&table] { return AnyValue(std::move(table)); });
}

std::pair<HashTable::iterator, bool> HashTable::Insert(const_iterator, HashKey key,
                                                       MixedArray&& array) {
  return InsertNew(
      key, [&key] { return std::move(key); }, [&array] { return AnyValue(std::move(array)); });
}

void HashTable::Set(HashKey key, AnyValue&& value) {
  const auto [place, inserted] = InsertNew(
      key, [&key] { return std::move(key); }, [&value] { return std::move(value); });
  // The value is still intact here, as InsertNew moves it only into a new entry.
  if (!inserted) place->second = std::move(value);
}

void HashTable::Set(const wchar_t* key, std::size_t length, AnyValue&& value) {
  const StringView view(key, length);
  const auto [place, inserted] = InsertNew(
      view, [view] { return HashKey(view); }, [&value] { return std::move(value); });
  if (!inserted) place->second = std::move(value);
}

HashTable::iterator HashTable::Erase(StringView key) {
  Entries& entries = OwnMembers();
  const auto found = FindIn(entries, key);
  // A missing key is no error; otherwise the result is the member that followed the erased one.
  if (found == entries.end()) return entries.end();
  return entries.erase(found);
}

int HashTable::Compare(const HashTable& other) const {
  const Entries& a = Members();
  const Entries& b = other.Members();
  auto x = a.begin();
  auto y = b.begin();
  for (; x != a.end() && y != b.end(); ++x, ++y) {
    // The first difference decides, keys before values: {a:1, b:2} against {a:1, c:0} gives -1
    // from b < c without looking at 2 and 0. If all common pairs match, the table that ends first
    // is the lesser.
    const int keys = CompareKeys(x->first, y->first);
    if (keys != 0) return keys;
    const int values = x->second.Compare(y->second);
    if (values != 0) return values;
  }
  if (x == a.end()) return y == b.end() ? 0 : -1;
  return 1;
}

bool HashTable::operator==(const HashTable& other) const {
  const Entries& a = Members();
  const Entries& b = other.Members();
  if (a.size() != b.size()) return false;
  // Both sorted with unique keys: every key of one is found in the other exactly when the keys
  // match pairwise.
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].first != b[i].first || !(a[i].second == b[i].second)) return false;
  }
  return true;
}

void HashTable::WriteJson(Allocator<wchar_t>& out, unsigned indent, unsigned level) const {
  AllocatorHold hold(&out);
  out.end = out.start;
  detail::AppendJsonObject(Members(), out, indent, level);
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
  if (!handler) handler = ParseErrorHandler(&ThrowBadHashTableString);
  // Parsed aside, so a failed or throwing parse leaves the table's members unchanged.
  Entries entries;
  const std::size_t close = detail::ParseJsonObject(entries, text, length, start, handler, 1);
  // Replaces the old members instead of merging. The vector is taken as it comes, so look-ups rely
  // on the parser delivering unique keys sorted by KeyLess.
  if (close != ParseFailedPosition) OwnMembers().swap(entries);
  return close;
}

}  // namespace quor
