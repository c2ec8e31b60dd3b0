// The JSON reader and writer shared by quor::AnyValue, quor::MixedArray and quor::HashTable:
// one parser with a nesting limit over wide text or UTF-8, and appending writers for the three
// kinds.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "core/text/allocator.h"
#include "core/text/string_view.h"
#include "core/values/any_value.h"
#include "core/values/hash_table.h"
#include "core/values/mixed_array.h"
#include "core/values/parse_error.h"

namespace quor::detail {

// The containers' insides, for the reader and the writer.
struct ContainerAccess {
  static const MixedArray::ItemVector& Items(const MixedArray& array) noexcept {
    return array.Items();
  }
  static MixedArray::ItemVector& OwnItems(MixedArray& array) { return array.Own().items; }
  static const HashTable::Entries& Entries(const HashTable& table) noexcept {
    return table.Members();
  }
  static HashTable::Entries& OwnEntries(HashTable& table) { return table.OwnMembers(); }
  static const AnyValue::Storage& Storage(const AnyValue& value) noexcept { return value.v_; }
  // Where each kind stands in the storage.
  static constexpr std::size_t kTextIndex = AnyValue::kTextIndex;
  static constexpr std::size_t kDocumentTextIndex = AnyValue::kDocumentTextIndex;
  static constexpr std::size_t kArrayIndex = AnyValue::kFirstContainerIndex;
  static constexpr std::size_t kObjectIndex = AnyValue::kFirstContainerIndex + 1;
  // Makes the value a text of the characters (widened code units), or an empty text to be filled.
  template <class C>
  static void MakeText(AnyValue& value, const C* first, const C* last) {
    value.v_.emplace<std::wstring>(first, last);
  }
  static std::wstring& MakeText(AnyValue& value) { return value.v_.emplace<std::wstring>(); }
  // Makes the value one of a parsed document's texts.
  static void MakeText(AnyValue& value, DocumentText&& text) noexcept {
    value.v_.emplace<DocumentText>(std::move(text));
  }
  // Makes the value a new array (object) of the elements (members), taken as they are; its
  // shared block comes from the container storage (the document's, while one is read).
  static void MakeArray(AnyValue& value, MixedArray::ItemVector&& items) {
    value.v_.emplace<MixedArray>().data_ = std::allocate_shared<MixedArray::Data>(
        ContainerAllocator<MixedArray::Data>(), MixedArray::Data{std::move(items)});
  }
  static void MakeObject(AnyValue& value, HashTable::Entries&& entries) {
    value.v_.emplace<HashTable>().data_ = std::allocate_shared<HashTable::Data>(
        ContainerAllocator<HashTable::Data>(), HashTable::Data{std::move(entries)});
  }
};

// Which parser found an error: it picks the error text's template.
enum class JsonParser { Value, Array, Object };

// Formats the error with the parser's template (the whole text, the position, the reason), hands
// it to the handler and returns ParseFailedPosition.
std::size_t ReportJsonError(JsonParser parser, const wchar_t* text, std::size_t length,
                            std::size_t position, StringView reason,
                            const ParseErrorHandler& handler);

// The last position of a text, 0 for an empty one: where errors without a position of their own
// are reported.
inline std::size_t LastPosition(std::size_t length) { return length ? length - 1 : 0; }

// Workers; depth counts the containers enclosing what is parsed. The handler is never empty. They
// fill the (new, empty) target; after a failure it may hold what was read before the error.
std::size_t ParseJsonValue(AnyValue& target, const wchar_t* text, std::size_t length,
                           std::size_t start, const ParseErrorHandler& handler, unsigned depth);
std::size_t ParseJsonArray(MixedArray::ItemVector& items, const wchar_t* text, std::size_t length,
                           std::size_t start, const ParseErrorHandler& handler, unsigned depth);
std::size_t ParseJsonObject(HashTable::Entries& entries, const wchar_t* text, std::size_t length,
                            std::size_t start, const ParseErrorHandler& handler, unsigned depth);

// The value at the start of UTF-8 bytes, read without decoding the whole text first. Returns the
// position of its last character counted in characters, as ParseJsonValue over the decoded text
// would. Reports nothing: it returns ParseFailedPosition for any text the decoding reader is to
// read instead (every error, invalid UTF-8 anywhere in the bytes, anything but ASCII outside
// strings, escapes JsonUnescape refuses), so that errors keep their texts and positions.
std::size_t ParseJsonUtf8Value(AnyValue& target, const char* bytes, std::size_t length);

// Appending writers: each adds its text after the window's end and leaves start alone. The
// caller holds the window for the whole run.
void AppendJson(const AnyValue& value, Allocator<wchar_t>& out, unsigned indent, unsigned level);
void AppendJsonArray(const MixedArray::ItemVector& items, Allocator<wchar_t>& out, unsigned indent,
                     unsigned level);
void AppendJsonObject(const HashTable::Entries& entries, Allocator<wchar_t>& out, unsigned indent,
                      unsigned level);
// A double quote, the text with JSON escapes, a double quote.
void AppendJsonString(StringView text, Allocator<wchar_t>& out);
// A double in general notation with 15 significant digits (17 for the few next to the largest
// double, whose 15-digit text would read back as infinity); ".0" is added when the text would
// otherwise read back as an integer; not-a-number and the infinities are written as null.
void AppendJsonDouble(double value, Allocator<wchar_t>& out);
void AppendInteger(std::int64_t value, Allocator<wchar_t>& out);

}  // namespace quor::detail
