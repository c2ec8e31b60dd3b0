// The array of dynamic values: copy-on-write element data, order and its JSON array text.
#include "core/values/mixed_array.h"

#include "core/text/format.h"
#include "core/values/detail/json_text.h"
#include "core/values/hash_table.h"

namespace quor {
namespace {

// Implements an array whose copies hold one element block together until one of them changes. Each
// mutating method passes through Own(), which gives this array a block of its own before anything
// is edited; const methods read through Items() and leave the block shared. Parsing collects
// elements aside and installs them only on success. When the caller gives no error handler,
// parsing falls back to a function that throws the complete error text.
void ThrowBadMixedArrayString(const std::wstring& text) {
  throw MixedArrayBadStringException(std::wstring(text));
}

}  // namespace

MixedArrayIndexOutOfRangeException::MixedArrayIndexOutOfRangeException(std::wstring&& details)
    : Exception(std::move(details)) {}

std::vector<const std::type_info*> MixedArrayIndexOutOfRangeException::TypeHierarchy() const {
  return AppendType<MixedArrayIndexOutOfRangeException>(Exception::TypeHierarchy());
}

MixedArrayBadStringException::MixedArrayBadStringException(std::wstring&& text)
    : Exception(std::move(text)) {}

std::vector<const std::type_info*> MixedArrayBadStringException::TypeHierarchy() const {
  return AppendType<MixedArrayBadStringException>(Exception::TypeHierarchy());
}

MixedArray::MixedArray(AnyValue&& value) : data_(std::make_shared<Data>()) {
  data_->items.push_back(std::move(value));
}

// One constant vector serves all callers, so a reference to "no elements" needs no block to be
// allocated.
const MixedArray::ItemVector& MixedArray::EmptyItems() noexcept {
  static const ItemVector empty;
  return empty;
}

// Returns a block that no other array holds: a null data_ gets an empty one, a shared one is
// cloned, a sole one is reused. After a clone, references and iterators taken earlier still point
// into the old block, not into this array.
MixedArray::Data& MixedArray::Own() {
  if (!data_) {
    data_ = std::make_shared<Data>();
  } else if (data_.use_count() != 1) {
    // Each element is copied by its own rules: texts copied, nested containers shared.
    data_ = std::make_shared<Data>(*data_);
  }
  return *data_;
}

const AnyValue& MixedArray::At(std::size_t index) const {
  const MixedArray::ItemVector& items = Items();
  if (index >= items.size()) {
    throw MixedArrayIndexOutOfRangeException(
        Format(StringView(L"Индекс массива находится за пределами допустимых значений: %1%. "
                          L"Размер: %2%"),
               index, items.size()));
  }
  return items[index];
}

AnyValue& MixedArray::At(std::size_t index) {
  // Detaching must come first: a reference into a shared block would let the caller change every
  // copy. The const overload then checks the index, and the cast only removes the const added for
  // that call.
  Own();
  return const_cast<AnyValue&>(static_cast<const MixedArray&>(*this).At(index));
}

MixedArray::const_iterator MixedArray::begin() const noexcept { return Items().begin(); }

MixedArray::const_iterator MixedArray::end() const noexcept { return Items().end(); }

// Mutable iteration detaches even if the loop only reads. begin() and end() each call Own(), and
// the second call normally finds a sole holder and keeps the block. Copying the array between the
// two calls would make the second one clone, leaving iterators into different blocks.
MixedArray::iterator MixedArray::begin() { return Own().items.begin(); }

MixedArray::iterator MixedArray::end() { return Own().items.end(); }

void MixedArray::Add(AnyValue&& value) { Own().items.push_back(std::move(value)); }

void MixedArray::AddText(StringView text) { Own().items.emplace_back(text); }

void MixedArray::AddNull() { Own().items.emplace_back(); }

void MixedArray::Add(long value) { Own().items.emplace_back(value); }

void MixedArray::Add(double value) { Own().items.emplace_back(value); }

void MixedArray::Add(HashTable&& table) { Own().items.emplace_back(std::move(table)); }

bool MixedArray::operator==(const MixedArray& other) const {
  const MixedArray::ItemVector& a = Items();
  const MixedArray::ItemVector& b = other.Items();
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (!(a[i] == b[i])) return false;
  }
  return true;
}

// Lexicographic order: the first differing pair decides, and when the common part is equal the
// shorter array comes first. Thus [1] against [1,2] compares one pair, finds it equal and returns
// -1.
int MixedArray::Compare(const MixedArray& other) const {
  const MixedArray::ItemVector& a = Items();
  const MixedArray::ItemVector& b = other.Items();
  const std::size_t common = a.size() < b.size() ? a.size() : b.size();
  for (std::size_t i = 0; i < common; ++i) {
    const int order = a[i].Compare(b[i]);
    if (order != 0) return order;
  }
  return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

void MixedArray::WriteJson(Allocator<wchar_t>& out, unsigned indent, unsigned level) const {
  AllocatorHold hold(&out);
  // Rewinds the buffer, so the JSON replaces what it held instead of following it.
  out.end = out.start;
  detail::AppendJsonArray(Items(), out, indent, level);
}

std::size_t MixedArray::Parse(const wchar_t* text, std::size_t length, ParseErrorHandler handler) {
  return ParseArray(text, length, 0, handler);
}

std::size_t MixedArray::Parse(const std::wstring& text, ParseErrorHandler handler) {
  return ParseArray(text.data(), text.size(), 0, handler);
}

std::size_t MixedArray::ParseArray(const wchar_t* text, std::size_t length, std::size_t start,
                                   ParseErrorHandler handler) {
  if (!handler) handler = ParseErrorHandler(&ThrowBadMixedArrayString);
  // A separate vector keeps the old elements intact if the parse fails, whether the handler throws
  // or returns. Own() is called only on success, so a failed parse does not detach a shared block
  // either.
  ItemVector items;
  const std::size_t close = detail::ParseJsonArray(items, text, length, start, handler, 1);
  if (close != ParseFailedPosition) Own().items = std::move(items);
  return close;
}

}  // namespace quor
