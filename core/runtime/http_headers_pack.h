// The headers of one HTTP request or response: name and value pairs in the order of adding,
// repeated names allowed, found by name without regard to ASCII letter case. A typical request
// costs no allocation beyond the pack's text storage: the first 64 entries live inside the pack
// and every text is packed into the storage's fixed chunks.
//   HttpHeadersPack headers;
//   headers.Add(L"content-type", L"text/html");
//   headers.Find(L"Content-Type")  // "text/html"
// A name or value holding a line break or another control character (a tab is allowed in
// values), or a name holding ':' or white space, is refused, so that no text from outside can
// add a header line.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/runtime/content_disposition.h"
#include "core/runtime/http_answer_bounds.h"  // kMaxHttpHeadBytes, kMaxHttpHeadLines
#include "core/text/string_view.h"

namespace quor {

// The ids of the well-known headers of a response (GetHttpHeaderName).
using HttpHeaderId = unsigned int;
inline constexpr HttpHeaderId kHttpHeaderSetCookie = 0;
inline constexpr HttpHeaderId kHttpHeaderContentType = 5;
inline constexpr HttpHeaderId kHttpHeaderContentLength = 9;
inline constexpr HttpHeaderId kHttpHeaderContentDisposition = 10;
inline constexpr HttpHeaderId kHttpHeaderContentRange = 11;
inline constexpr HttpHeaderId kHttpHeaderConnection = 12;
inline constexpr HttpHeaderId kHttpHeaderApplicationTask = 18;
inline constexpr HttpHeaderId kHttpHeaderContentEncoding = 28;
inline constexpr HttpHeaderId kHttpHeaderTransferEncoding = 29;
inline constexpr HttpHeaderId kHttpHeaderExceptionType = 48;
inline constexpr HttpHeaderId kHttpHeaderAllowOrigin = 55;
inline constexpr HttpHeaderId kHttpHeaderAllowHeaders = 56;
inline constexpr HttpHeaderId kHttpHeaderAllowMethods = 57;
inline constexpr HttpHeaderId kHttpHeaderOrigin = 58;
inline constexpr HttpHeaderId kHttpHeaderRequestHeaders = 59;
inline constexpr HttpHeaderId kHttpHeaderRequestMethod = 60;
inline constexpr HttpHeaderId kHttpHeaderCacheControl = 62;
inline constexpr HttpHeaderId kHttpHeaderEtag = 63;
inline constexpr HttpHeaderId kHttpHeaderVary = 72;
inline constexpr HttpHeaderId kHttpHeaderCid = 73;
inline constexpr HttpHeaderId kHttpHeaderUid = 74;
inline constexpr HttpHeaderId kHttpHeaderServer = 75;
inline constexpr HttpHeaderId kHttpHeaderRequireRecent = 77;
inline constexpr HttpHeaderId kHttpHeaderLastModification = 78;
// Ids from here on have no name.
inline constexpr HttpHeaderId kHttpHeaderIdCount = 79;

// The header's name ("Content-Type" for 5); the empty text for an id without one.
StringView GetHttpHeaderName(HttpHeaderId id) noexcept;

namespace detail {

// Told every entry of a pack: its name (upper-cased as stored) and its value.
class AbstractHttpHeadersIterator {
 public:
  virtual ~AbstractHttpHeadersIterator() = default;
  virtual void operator()(StringView name, StringView value) = 0;
};

// Told every value of one name.
class AbstractHttpHeadersValuesIterator {
 public:
  virtual ~AbstractHttpHeadersValuesIterator() = default;
  virtual void operator()(StringView value) = 0;
};

//   HttpHeadersTemplateIterator each([&](StringView name, StringView value) { ... });
//   headers.ForEach(each);
template <class Callable>
class HttpHeadersTemplateIterator final : public AbstractHttpHeadersIterator {
 public:
  explicit HttpHeadersTemplateIterator(Callable callable) : callable_(std::move(callable)) {}
  void operator()(StringView name, StringView value) override { callable_(name, value); }

 private:
  Callable callable_;
};

template <class Callable>
class HttpHeadersValuesTemplateIterator final : public AbstractHttpHeadersValuesIterator {
 public:
  explicit HttpHeadersValuesTemplateIterator(Callable callable) : callable_(std::move(callable)) {}
  void operator()(StringView value) override { callable_(value); }

 private:
  Callable callable_;
};

}  // namespace detail

class HttpHeadersPack {
 public:
  // Where a text lives in a storage.
  struct TextRef {
    static constexpr std::int16_t kOwnChunk = -1;
    static constexpr std::int16_t kLongText = -2;
    static constexpr std::int16_t kNoText = -10;

    std::int16_t chunk = kNoText;  // kOwnChunk, kLongText, kNoText or a further chunk's number
    std::uint16_t offset = 0;      // in the chunk, or the long-text index
    std::uint32_t length = 0;
    std::uint32_t capacity = 0;  // room at that place
  };

  // The text storage: texts below 600 characters are packed, each followed by a NUL, into the
  // storage's own chunk and then into further chunks of 600 characters; longer ones are kept
  // one string each. Texts are never moved, so a view stays valid while the storage lives and
  // is not cleared.
  class ExtraHeaders {
   public:
    static constexpr std::size_t kChunkSize = 600;
    static constexpr std::size_t kMaxFurtherChunks = 32768;
    // The long-text index is 16 bits wide.
    static constexpr std::size_t kMaxLongTexts = 65536;

    explicit ExtraHeaders(std::size_t long_text_limit = kMaxLongTexts)
        : long_text_limit_(long_text_limit) {}
    ExtraHeaders(const ExtraHeaders& other);
    ExtraHeaders& operator=(const ExtraHeaders&) = delete;

    // Stores the text over `replaced` when that place has room for it, else at a new place.
    // Beyond the long-text limit throws quor::Exception (code 0), storing nothing.
    TextRef Store(StringView text, const TextRef* replaced = nullptr);
    // Takes back the text that the last Store put at a new place.
    void Unstore(const TextRef& ref) noexcept;
    StringView Text(const TextRef& ref) const noexcept;
    wchar_t* MutableText(const TextRef& ref) noexcept;
    // Empties the storage as a whole.
    void Clear() noexcept;

    std::size_t FurtherChunkCount() const noexcept { return further_.size(); }
    std::size_t LongTextCount() const noexcept { return long_texts_.size(); }

   private:
    // Only the first `fill` characters are ever read, so the rest is left uninitialised.
    struct Chunk {
      std::uint16_t fill = 0;
      wchar_t text[kChunkSize];
    };
    static void CopyChunk(const Chunk& from, Chunk& to) noexcept;
    Chunk* ChunkOf(std::int16_t number) noexcept;
    const Chunk* ChunkOf(std::int16_t number) const noexcept;

    Chunk own_;
    std::vector<std::unique_ptr<Chunk>> further_;            // by chunk number
    std::vector<std::unique_ptr<std::wstring>> long_texts_;  // each text stays where it is
    std::size_t long_text_limit_;
  };

  HttpHeadersPack();
  HttpHeadersPack(const HttpHeadersPack& other);
  // The moved-from pack is empty.
  HttpHeadersPack(HttpHeadersPack&& other) noexcept;
  HttpHeadersPack& operator=(const HttpHeadersPack& other);
  // The two packs trade contents.
  HttpHeadersPack& operator=(HttpHeadersPack&& other) noexcept;
  ~HttpHeadersPack();

  // Replaces the contents with the other pack's entries, their texts stored anew here.
  void CopyFrom(const HttpHeadersPack& other);

  // Appends an entry; repeated names are kept. Throws quor::Exception (code 0) "Invalid character
  // in HTTP header <name>" for a refused name or value, adding nothing.
  void Add(StringView name, StringView value);
  // As Add when no entry has the name; false, adding nothing, when one has.
  bool AddIfAbsent(StringView name, StringView value);

  bool Contains(StringView name) const;
  // Looks only at the entries added before the limit-th one.
  bool Contains(StringView name, std::size_t limit) const;
  // The value of the first entry with the name.
  std::optional<StringView> Find(StringView name) const;
  // As Find; a missing name throws quor::Exception (code 0) "Header was not found in headers pack".
  StringView Get(StringView name) const;
  // As Find, after lower-casing the stored value in place (later lookups see it lower-cased).
  std::optional<StringView> FindLowerCased(StringView name);

  std::optional<StringView> GetContentType() const;
  std::optional<StringView> GetUserAgent() const;
  // The leading number of "Content-Length", read leniently (" 42" 42, "12ab" 12, "ab" 0, "-5" 0).
  std::optional<std::uint64_t> GetContentLength() const;
  // "Content-Disposition" parsed; a malformed value throws DeStringifyError.
  std::optional<ContentDisposition> GetContentDisposition() const;

  // Every entry in the order of adding, with its name upper-cased as stored.
  void ForEach(detail::AbstractHttpHeadersIterator& iterator) const;
  // The values of one name in the order of adding.
  void ForEachValue(StringView name, detail::AbstractHttpHeadersValuesIterator& iterator) const;

  std::size_t Count() const noexcept { return count_; }
  bool Empty() const noexcept { return count_ == 0; }

  // The names that Add refuses, and the values.
  static bool IsValidName(StringView name);
  static bool IsValidValue(StringView value) noexcept;

 private:
  struct Entry {
    std::int64_t hash = -1;
    TextRef name;
    TextRef value;
  };
  static constexpr std::size_t kBlockSize = 64;
  using Block = std::array<Entry, kBlockSize>;
  class Key;

  Entry& Slot(std::size_t index);
  const Entry& At(std::size_t index) const noexcept;
  ExtraHeaders& Storage();
  // The index of the first entry below the limit that has the key's name, or SIZE_MAX.
  std::size_t IndexOf(const Key& key, std::size_t limit) const noexcept;
  // Stores an upper-cased name and its value as the next entry; all or nothing.
  void Append(std::int64_t hash, StringView name, StringView value);

  Block first_;
  std::vector<Block> further_;
  std::unique_ptr<ExtraHeaders> storage_;
  std::size_t count_ = 0;
};

// The well-known headers of a response, one text per id, in a storage of their own.
class WellKnownHttpHeaders {
 public:
  // Sets the id's text; a text no longer than the id's old place is written over it. An id without
  // a name throws quor::Exception (code 0); a refused value throws as HttpHeadersPack::Add does.
  void SetHeader(HttpHeaderId id, StringView value);
  // The id's text, if set.
  std::optional<StringView> Find(HttpHeaderId id) const;
  // Every set header in id order.
  void ForEach(detail::AbstractHttpHeadersIterator& iterator) const;
  // Where the id's text lives.
  const HttpHeadersPack::TextRef& Ref(HttpHeaderId id) const;

 private:
  HttpHeadersPack::ExtraHeaders storage_;
  std::array<HttpHeadersPack::TextRef, kHttpHeaderIdCount> refs_{};
};

}  // namespace quor
