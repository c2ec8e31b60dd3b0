// The headers pack: entries in blocks of 64, texts in a chunked storage, lookups by the
// upper-cased name's hash and length before any text is compared.
#include "core/runtime/http_headers_pack.h"

#include <algorithm>
#include <array>
#include <limits>

#include "core/text/char_class.h"
#include "core/text/exception.h"
#include "core/text/format.h"
#include "core/text/number_prefix.h"

namespace quor {

namespace {

constexpr wchar_t kInvalidCharacter[] = L"Invalid character in HTTP header %1%";
constexpr wchar_t kNotFound[] = L"Header was not found in headers pack";
constexpr wchar_t kInvalidIndex[] = L"Invalid header index in headers pack";
constexpr wchar_t kTooManyLongTexts[] = L"Too many long texts in headers pack";
constexpr wchar_t kUnknownId[] = L"Unknown HTTP header id %1%";
// No entry can have this index: IndexOf returns i only while i is below count_, so the largest
// size_t is free to mean a miss.
constexpr std::size_t kNotFoundIndex = std::numeric_limits<std::size_t>::max();

// Controls, ':' and the blank: what no ASCII character of a header name may be.
constexpr auto kRefusedInNames = [] {
  // Covers ASCII only, so a character must be checked to lie in 0..127 before it indexes this
  // table.
  std::array<bool, 128> refused{};
  for (int c = 0; c < 0x20; ++c) refused[c] = true;
  refused[0x7F] = refused[':'] = refused[' '] = true;
  return refused;
}();

// Covers 0x00-0x1F, 0x7F and 0x80-0x9F. The cast makes a negative wchar_t, where that type is
// signed, a large number that falls outside these ranges.
bool IsControl(wchar_t c) noexcept {
  const auto code = static_cast<std::uint32_t>(c);
  return code < 0x20 || (code >= 0x7F && code <= 0x9F);
}

// Maps a-z only and one character to one character, so the upper-cased name keeps its length and
// IndexOf can compare lengths before texts.
wchar_t AsciiUpper(wchar_t c) noexcept {
  return c >= L'a' && c <= L'z' ? static_cast<wchar_t>(c - L'a' + L'A') : c;
}

// Names the header even when its value was refused; the value itself does not go into the message.
[[noreturn]] void ThrowInvalidCharacter(StringView name) {
  throw Exception(0, Format(kInvalidCharacter, name));
}

}  // namespace

StringView GetHttpHeaderName(HttpHeaderId id) noexcept {
  switch (id) {
    case kHttpHeaderSetCookie:
      return L"Set-Cookie";
    case kHttpHeaderContentType:
      return L"Content-Type";
    case kHttpHeaderContentLength:
      return L"Content-Length";
    case kHttpHeaderContentDisposition:
      return L"Content-Disposition";
    case kHttpHeaderContentRange:
      return L"Content-Range";
    case kHttpHeaderConnection:
      return L"Connection";
    case kHttpHeaderApplicationTask:
      return L"X-Application-Task";
    case kHttpHeaderContentEncoding:
      return L"Content-Encoding";
    case kHttpHeaderTransferEncoding:
      return L"Transfer-Encoding";
    case kHttpHeaderExceptionType:
      return L"X-ExceptionType";
    case kHttpHeaderAllowOrigin:
      return L"Access-Control-Allow-Origin";
    case kHttpHeaderAllowHeaders:
      return L"Access-Control-Allow-Headers";
    case kHttpHeaderAllowMethods:
      return L"Access-Control-Allow-Methods";
    case kHttpHeaderOrigin:
      return L"Origin";
    case kHttpHeaderRequestHeaders:
      return L"Access-Control-Request-Headers";
    case kHttpHeaderRequestMethod:
      return L"Access-Control-Request-Method";
    case kHttpHeaderCacheControl:
      return L"Cache-Control";
    case kHttpHeaderEtag:
      return L"Etag";
    case kHttpHeaderVary:
      return L"Vary";
    case kHttpHeaderCid:
      return L"X-CID";
    case kHttpHeaderUid:
      return L"X-UID";
    case kHttpHeaderServer:
      return L"Server";
    case kHttpHeaderRequireRecent:
      return L"X-RequireRecent";
    case kHttpHeaderLastModification:
      return L"X-LastModification";
    default:
      // The ids have gaps (1 to 4, for example), and SetHeader relies on the empty text to refuse
      // them.
      return StringView();
  }
}

// ---- The text storage ----------------------------------------------------------------------

void HttpHeadersPack::ExtraHeaders::CopyChunk(const Chunk& from, Chunk& to) noexcept {
  // Copies only the filled part, because the characters behind it may never have been initialised.
  std::copy_n(from.text, from.fill, to.text);
  to.fill = from.fill;
}

// Chunks and long texts are copied in the same order and with the same fills, so a TextRef made
// for the other storage names the same text in this one. The pack's copy constructor depends on
// this when it copies its entries unchanged.
HttpHeadersPack::ExtraHeaders::ExtraHeaders(const ExtraHeaders& other)
    : long_text_limit_(other.long_text_limit_) {
  CopyChunk(other.own_, own_);
  further_.reserve(other.further_.size());
  for (const auto& chunk : other.further_) {
    further_.push_back(std::make_unique_for_overwrite<Chunk>());
    CopyChunk(*chunk, *further_.back());
  }
  long_texts_.reserve(other.long_texts_.size());
  for (const auto& text : other.long_texts_)
    long_texts_.push_back(std::make_unique<std::wstring>(*text));
}

HttpHeadersPack::ExtraHeaders::Chunk* HttpHeadersPack::ExtraHeaders::ChunkOf(
    std::int16_t number) noexcept {
  // The number must be kOwnChunk or that of an existing further chunk. kLongText or kNoText would
  // turn into a huge index here, so callers sort those out first.
  return number == TextRef::kOwnChunk ? &own_ : further_[static_cast<std::size_t>(number)].get();
}

const HttpHeadersPack::ExtraHeaders::Chunk* HttpHeadersPack::ExtraHeaders::ChunkOf(
    std::int16_t number) const noexcept {
  return number == TextRef::kOwnChunk ? &own_ : further_[static_cast<std::size_t>(number)].get();
}

// Tries places in a fixed order: the replaced text's place, the own chunk, the first further chunk
// with room, a new further chunk, and last a long text of its own.
HttpHeadersPack::TextRef HttpHeadersPack::ExtraHeaders::Store(StringView text,
                                                              const TextRef* replaced) {
  const std::size_t length = text.size();
  // A long text is not overwritten in place, since its chunk number is -2. The test is against
  // capacity, not length, so a place that now holds a shorter text can still take a longer one
  // later.
  if (replaced && (replaced->chunk == TextRef::kOwnChunk || replaced->chunk >= 0) &&
      replaced->capacity >= length) {
    wchar_t* at = ChunkOf(replaced->chunk)->text + replaced->offset;
    std::copy_n(text.data(), length, at);
    at[length] = L'\0';
    // Keeps the old capacity: 4 characters written over a place for 10 give length 4 and capacity
    // 10, and a later text of 9 still fits there.
    TextRef result = *replaced;
    result.length = static_cast<std::uint32_t>(length);
    return result;
  }

  if (length < kChunkSize) {
    // A chunk takes a text while its fill stays below the chunk's size; a new chunk always does.
    const auto has_room = [length](const Chunk& chunk) {
      // The 1 is for the closing NUL. With a fill of 590, a text of 8 gives 599 and is taken,
      // while one of 9 gives 600 and is not. A text of 599 therefore never fits here, even in an
      // empty chunk, and goes to a new further chunk, which it fills exactly.
      return chunk.fill + length + 1 < kChunkSize;
    };
    Chunk* chunk = nullptr;
    std::int16_t number = TextRef::kOwnChunk;
    if (has_room(own_)) {
      chunk = &own_;
    } else {
      for (std::size_t i = 0; i < further_.size() && !chunk; ++i) {
        if (has_room(*further_[i])) {
          chunk = further_[i].get();
          number = static_cast<std::int16_t>(i);
        }
      }
      // The limit keeps the highest chunk number at 32767, the largest a 16-bit signed number
      // holds. Once it is reached, short texts that fit nowhere are kept as long texts.
      if (!chunk && further_.size() < kMaxFurtherChunks) {
        // The text stays uninitialised, but fill still gets its default of 0, so the offset taken
        // below is valid.
        further_.push_back(std::make_unique_for_overwrite<Chunk>());
        chunk = further_.back().get();
        number = static_cast<std::int16_t>(further_.size() - 1);
      }
    }
    if (chunk) {
      const std::uint16_t offset = chunk->fill;
      std::copy_n(text.data(), length, chunk->text + offset);
      chunk->text[offset + length] = L'\0';
      chunk->fill = static_cast<std::uint16_t>(offset + length + 1);
      return {number, offset, static_cast<std::uint32_t>(length),
              static_cast<std::uint32_t>(length)};
    }
  }

  // Beyond the 16-bit index a long text would land on another header's text.
  if (long_texts_.size() >= long_text_limit_) throw Exception(0, kTooManyLongTexts);
  long_texts_.push_back(std::make_unique<std::wstring>(text.data(), length));
  return {TextRef::kLongText, static_cast<std::uint16_t>(long_texts_.size() - 1),
          static_cast<std::uint32_t>(length), static_cast<std::uint32_t>(length)};
}

// Only the last text of a chunk or of the long-text list can be taken back; for another one
// nothing changes, so the places of its neighbours hold. A further chunk opened for the text
// remains, ready for the next one.
void HttpHeadersPack::ExtraHeaders::Unstore(const TextRef& ref) noexcept {
  if (ref.chunk == TextRef::kLongText) {
    if (!long_texts_.empty() && ref.offset == long_texts_.size() - 1) long_texts_.pop_back();
  } else if (ref.chunk == TextRef::kOwnChunk || ref.chunk >= 0) {
    Chunk* chunk = ChunkOf(ref.chunk);
    // A text of 3 stored at offset 10 leaves the fill at 14, which equals 10 + 3 + 1, so the fill
    // returns to 10. If something had been stored behind it, the sums would differ.
    if (chunk->fill == ref.offset + ref.capacity + 1) chunk->fill = ref.offset;
  }
}

StringView HttpHeadersPack::ExtraHeaders::Text(const TextRef& ref) const noexcept {
  if (ref.chunk == TextRef::kNoText) return StringView();
  if (ref.chunk == TextRef::kLongText) return StringView(*long_texts_[ref.offset]);
  return StringView(ChunkOf(ref.chunk)->text + ref.offset, ref.length);
}

// The caller may change characters but not the length, which is held in the TextRef and, for a
// long text, in the string too.
wchar_t* HttpHeadersPack::ExtraHeaders::MutableText(const TextRef& ref) noexcept {
  if (ref.chunk == TextRef::kNoText) return nullptr;
  if (ref.chunk == TextRef::kLongText) return long_texts_[ref.offset]->data();
  return ChunkOf(ref.chunk)->text + ref.offset;
}

// Ends the validity of the TextRefs and views handed out before: the own chunk is refilled from
// its start and the other texts are freed.
void HttpHeadersPack::ExtraHeaders::Clear() noexcept {
  own_.fill = 0;
  further_.clear();
  long_texts_.clear();
}

// ---- Names as lookup keys ------------------------------------------------------------------

// A name upper-cased (ASCII letters only) with its hash, the sum of its code points. Short names
// are upper-cased on the stack; a long one takes a heap buffer freed with the key.
class HttpHeadersPack::Key {
 public:
  explicit Key(StringView name) : size_(name.size()) {
    wchar_t* out = stack_;
    // The stack buffer serves names of up to 199 characters; from 200 on the heap is used.
    if (size_ >= kStackSize) {
      heap_ = std::make_unique_for_overwrite<wchar_t[]>(size_);
      out = heap_.get();
    }
    // Summed unsigned, so that an overflow wraps instead of being undefined. The sum ignores
    // order: "ab" and "BA" both give 65 + 66 = 131, which is why a matching hash still needs the
    // text comparison.
    std::uint64_t sum = 0;
    for (std::size_t i = 0; i < size_; ++i) {
      out[i] = AsciiUpper(name.data()[i]);
      sum += static_cast<std::uint64_t>(static_cast<std::int64_t>(out[i]));
    }
    text_ = out;
    hash_ = static_cast<std::int64_t>(sum);
  }
  // text_ may point into this object's own stack_, so a copied key would refer to the buffer of
  // the first one.
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;

  StringView View() const noexcept { return StringView(text_, size_); }
  std::int64_t Hash() const noexcept { return hash_; }

 private:
  static constexpr std::size_t kStackSize = 200;
  wchar_t stack_[kStackSize];
  std::unique_ptr<wchar_t[]> heap_;
  const wchar_t* text_ = nullptr;
  std::size_t size_;
  std::int64_t hash_ = 0;
};

// ---- The pack ------------------------------------------------------------------------------

HttpHeadersPack::HttpHeadersPack() : storage_(std::make_unique<ExtraHeaders>()) {}

// The entries can be taken over as they are because the copied storage keeps each text at its
// place. A moved-from pack has no storage, and its copy has none either.
HttpHeadersPack::HttpHeadersPack(const HttpHeadersPack& other)
    : first_(other.first_),
      further_(other.further_),
      storage_(other.storage_ ? std::make_unique<ExtraHeaders>(*other.storage_) : nullptr),
      count_(other.count_) {}

// first_ is copied, so the other pack keeps stale entries there. Its count of 0 keeps lookups away
// from them and from its now null storage_, and later additions overwrite them.
HttpHeadersPack::HttpHeadersPack(HttpHeadersPack&& other) noexcept
    : first_(other.first_),
      further_(std::move(other.further_)),
      storage_(std::move(other.storage_)),
      count_(std::exchange(other.count_, 0)) {
  other.further_.clear();
}

HttpHeadersPack& HttpHeadersPack::operator=(const HttpHeadersPack& other) {
  if (this != &other) {
    // The copy is made before anything here changes, so a failed allocation leaves this pack as it
    // was. The old contents go into the copy by the swap and are freed with it.
    HttpHeadersPack copy(other);
    *this = std::move(copy);
  }
  return *this;
}

HttpHeadersPack& HttpHeadersPack::operator=(HttpHeadersPack&& other) noexcept {
  std::swap(first_, other.first_);
  std::swap(further_, other.further_);
  std::swap(storage_, other.storage_);
  std::swap(count_, other.count_);
  return *this;
}

HttpHeadersPack::~HttpHeadersPack() = default;

bool HttpHeadersPack::IsValidName(StringView name) {
  for (const wchar_t c : name) {
    if (c >= 0 && c < 128) {
      if (kRefusedInNames[static_cast<std::size_t>(c)]) return false;
    } else if (IsControl(c) || IsSpace(c)) {
      return false;
    }
  }
  return true;
}

bool HttpHeadersPack::IsValidValue(StringView value) noexcept {
  for (const wchar_t c : value) {
    if (IsControl(c) && c != L'\t') return false;
  }
  return true;
}

HttpHeadersPack::ExtraHeaders& HttpHeadersPack::Storage() {
  // The storage is missing after a move out of this pack; the next addition creates a new one.
  if (!storage_) storage_ = std::make_unique<ExtraHeaders>();
  return *storage_;
}

// Gives the entry at an index up to and including count_, the latter being the place for the next
// one. Growing further_ relocates its blocks, so a reference into them must not be kept across a
// call that may add a block.
HttpHeadersPack::Entry& HttpHeadersPack::Slot(std::size_t index) {
  if (index > count_) throw Exception(0, kInvalidIndex);
  if (index < kBlockSize) return first_[index];
  const std::size_t block = (index - kBlockSize) / kBlockSize;
  // Entries are added one at a time, so the block is at most one past the end: index 64 opens
  // block 0, index 128 block 1. A block left by a failed Append is found again by the next call.
  if (block == further_.size()) further_.emplace_back();
  // Index 130, for example, is in block (130 - 64) / 64 = 1 at position 66 % 64 = 2.
  return further_[block][(index - kBlockSize) % kBlockSize];
}

// Checks no bounds; the index must be below count_.
const HttpHeadersPack::Entry& HttpHeadersPack::At(std::size_t index) const noexcept {
  if (index < kBlockSize) return first_[index];
  return further_[(index - kBlockSize) / kBlockSize][(index - kBlockSize) % kBlockSize];
}

std::size_t HttpHeadersPack::IndexOf(const Key& key, std::size_t limit) const noexcept {
  const StringView wanted = key.View();
  // A limit beyond the end means the whole pack. With no entries the loop does not run, so a null
  // storage_ is not touched.
  limit = std::min(limit, count_);
  for (std::size_t i = 0; i < limit; ++i) {
    const Entry& entry = At(i);
    if (entry.hash == key.Hash() && entry.name.length == wanted.size() &&
        storage_->Text(entry.name) == wanted)
      return i;
  }
  return kNotFoundIndex;
}

// The hash and name must come from a Key, or from an entry of another pack, because lookups
// compare them with upper-cased keys.
void HttpHeadersPack::Append(std::int64_t hash, StringView name, StringView value) {
  Entry& slot = Slot(count_);
  ExtraHeaders& storage = Storage();
  const TextRef name_ref = storage.Store(name);
  TextRef value_ref;
  try {
    value_ref = storage.Store(value);
  } catch (...) {
    // The name was the last text stored, since the value's Store failed, so Unstore can give its
    // place back.
    storage.Unstore(name_ref);
    throw;
  }
  // The entry is filled only after both texts are stored, and the count grows last, so a failure
  // above leaves no half-made entry visible.
  slot.hash = hash;
  slot.name = name_ref;
  slot.value = value_ref;
  ++count_;
}

void HttpHeadersPack::CopyFrom(const HttpHeadersPack& other) {
  // Without this test the clearing below would destroy the very entries to be copied.
  if (&other == this) return;
  further_.clear();
  first_.fill(Entry{});
  count_ = 0;
  Storage().Clear();
  for (std::size_t i = 0; i < other.count_; ++i) {
    const Entry& entry = other.At(i);
    // Names are already checked, upper-cased and hashed in the other pack, so none of that is
    // repeated; only the texts get new places.
    Append(entry.hash, other.storage_->Text(entry.name), other.storage_->Text(entry.value));
  }
}

void HttpHeadersPack::Add(StringView name, StringView value) {
  if (!IsValidName(name) || !IsValidValue(value)) ThrowInvalidCharacter(name);
  const Key key(name);
  // Stores the key's upper-cased text, not the name as given, so "content-type" is later listed as
  // "CONTENT-TYPE".
  Append(key.Hash(), key.View(), value);
}

bool HttpHeadersPack::AddIfAbsent(StringView name, StringView value) {
  // Checked before the lookup, so a refused value throws even when the name is already there.
  if (!IsValidName(name) || !IsValidValue(value)) ThrowInvalidCharacter(name);
  const Key key(name);
  if (IndexOf(key, count_) != kNotFoundIndex) return false;
  Append(key.Hash(), key.View(), value);
  return true;
}

bool HttpHeadersPack::Contains(StringView name) const { return Contains(name, count_); }

bool HttpHeadersPack::Contains(StringView name, std::size_t limit) const {
  return IndexOf(Key(name), limit) != kNotFoundIndex;
}

std::optional<StringView> HttpHeadersPack::Find(StringView name) const {
  const std::size_t index = IndexOf(Key(name), count_);
  if (index == kNotFoundIndex) return std::nullopt;
  // The view points into the storage, so later additions leave it valid, while CopyFrom or the end
  // of the storage does not.
  return storage_->Text(At(index).value);
}

StringView HttpHeadersPack::Get(StringView name) const {
  const std::optional<StringView> value = Find(name);
  if (!value) throw Exception(0, kNotFound);
  return *value;
}

std::optional<StringView> HttpHeadersPack::FindLowerCased(StringView name) {
  const std::size_t index = IndexOf(Key(name), count_);
  if (index == kNotFoundIndex) return std::nullopt;
  const TextRef& ref = At(index).value;
  wchar_t* text = storage_->MutableText(ref);
  // Pure ASCII text is lowered in the loop below; one character outside that range sends the whole
  // value to ToLower. Either way the entry's stored length is used unchanged.
  if (std::all_of(text, text + ref.length, [](wchar_t c) { return c >= 0 && c < 128; })) {
    for (std::size_t i = 0; i < ref.length; ++i) {
      if (text[i] >= L'A' && text[i] <= L'Z') text[i] = static_cast<wchar_t>(text[i] - L'A' + L'a');
    }
  } else {
    ToLower(text, ref.length);
  }
  return storage_->Text(ref);
}

std::optional<StringView> HttpHeadersPack::GetContentType() const { return Find(L"Content-Type"); }

std::optional<StringView> HttpHeadersPack::GetUserAgent() const { return Find(L"User-Agent"); }

std::optional<std::uint64_t> HttpHeadersPack::GetContentLength() const {
  const std::optional<StringView> value = Find(L"Content-Length");
  if (!value) return std::nullopt;
  std::size_t consumed = 0;
  // The consumed count is dropped, so text behind the number is no error. A missing header gives
  // nullopt, unlike a value without a leading number, which gives 0.
  return detail::ParseUInt64Prefix(*value, &consumed);
}

std::optional<ContentDisposition> HttpHeadersPack::GetContentDisposition() const {
  const std::optional<StringView> value = Find(L"Content-Disposition");
  if (!value) return std::nullopt;
  return FromString<ContentDisposition>(*value);
}

void HttpHeadersPack::ForEach(detail::AbstractHttpHeadersIterator& iterator) const {
  for (std::size_t i = 0; i < count_; ++i) {
    const Entry& entry = At(i);
    iterator(storage_->Text(entry.name), storage_->Text(entry.value));
  }
}

void HttpHeadersPack::ForEachValue(StringView name,
                                   detail::AbstractHttpHeadersValuesIterator& iterator) const {
  const Key key(name);
  for (std::size_t i = 0; i < count_; ++i) {
    const Entry& entry = At(i);
    // The same test as in IndexOf, which cannot serve here because it stops at the first match.
    if (entry.hash == key.Hash() && entry.name.length == key.View().size() &&
        storage_->Text(entry.name) == key.View())
      iterator(storage_->Text(entry.value));
  }
}

// ---- Well-known headers --------------------------------------------------------------------

void WellKnownHttpHeaders::SetHeader(HttpHeaderId id, StringView value) {
  const StringView name = GetHttpHeaderName(id);
  // This also guards the index into refs_: ids from kHttpHeaderIdCount on have no name, so they
  // are refused before the array is touched.
  if (name.empty()) throw Exception(0, Format(kUnknownId, id));
  if (!HttpHeadersPack::IsValidValue(value)) ThrowInvalidCharacter(name);
  HttpHeadersPack::TextRef& ref = refs_[id];
  // The reference changes only after Store returns, so a failed Store leaves the header's old text
  // in force. Setting "close", then "keep-alive", takes a new place for 10 characters, and a
  // further "close" is written over that one.
  ref = storage_.Store(value, ref.chunk == HttpHeadersPack::TextRef::kNoText ? nullptr : &ref);
}

std::optional<StringView> WellKnownHttpHeaders::Find(HttpHeaderId id) const {
  // The range is tested first because the second test indexes refs_. An id below the limit but
  // without a name can never be set, so it gives nullopt rather than an error.
  if (id >= kHttpHeaderIdCount || refs_[id].chunk == HttpHeadersPack::TextRef::kNoText)
    return std::nullopt;
  return storage_.Text(refs_[id]);
}

void WellKnownHttpHeaders::ForEach(detail::AbstractHttpHeadersIterator& iterator) const {
  for (HttpHeaderId id = 0; id < kHttpHeaderIdCount; ++id) {
    // Only ids with a name can have been set, so the iterator does not get an empty name.
    if (refs_[id].chunk != HttpHeadersPack::TextRef::kNoText)
      iterator(GetHttpHeaderName(id), storage_.Text(refs_[id]));
  }
}

// Unlike SetHeader, accepts an id without a name if it is in range. For a header not set the
// result's chunk is kNoText, and a later SetHeader changes what the returned reference shows.
const HttpHeadersPack::TextRef& WellKnownHttpHeaders::Ref(HttpHeaderId id) const {
  if (id >= kHttpHeaderIdCount) throw Exception(0, Format(kUnknownId, id));
  return refs_[id];
}

}  // namespace quor
