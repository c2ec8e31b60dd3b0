// The JSON text of values, arrays and objects: the shared parser with its error protocol (the
// writers are in json_write.cpp).
#include "core/values/detail/json_text.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <locale>
#include <memory>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/text/char_class.h"
#include "core/text/encoding.h"
#include "core/text/exception.h"
#include "core/text/format.h"
#include "core/text/from_string.h"
#include "core/text/json_escape.h"
#include "core/text/locale.h"
#include "core/values/detail/container_allocator.h"
#include "core/values/detail/document_text.h"
#include "core/values/detail/json_known_keys.h"
#include "core/values/mixed_array.h"

namespace quor::detail {
namespace {

constexpr wchar_t kValueTemplate[] =
    L"Строка \"%1%\" в позиции %2% не соответствует JSON-формату:\n%3%";
constexpr wchar_t kArrayTemplate[] =
    L"Строка \"%1%\" в позиции %2% не соответствует формату JSON-массива:\n%3%";
constexpr wchar_t kObjectTemplate[] =
    L"Строка \"%1%\" в позиции %2% не соответствует формату JSON-объекта:\n%3%";

// Reasons of the value parser.
constexpr wchar_t kEmptyText[] = L"Передана пустая строка";
constexpr wchar_t kNoClosingQuote[] = L"Для строкового значения не найдена закрывающая кавычка";
constexpr wchar_t kExpectedFalse[] = L"Ожидался false-литерал";
constexpr wchar_t kExpectedNull[] = L"Ожидался null-литерал";
constexpr wchar_t kExpectedTrue[] = L"Ожидался true-литерал";
constexpr wchar_t kExpectedNumber[] = L"Ожидался числовой литерал";
constexpr wchar_t kBadFloat[] = L"Не удалось разобрать значение вещественного литерала";
constexpr wchar_t kBadInteger[] = L"Не удалось разобрать значение целочисленного литерала";
constexpr wchar_t kTooDeep[] = L"Превышена допустимая глубина вложенности массивов и объектов";

// Reasons of the array parser.
constexpr wchar_t kNoOpeningBracket[] = L"Отсутствует открывающий символ '['";
constexpr wchar_t kNoClosingBracket[] =
    L"Не удалось прочитать следующее значение массива из строки. Отсутствует закрывающий символ "
    L"']'";
constexpr wchar_t kNoArrayComma[] =
    L"Не удалось прочитать разделитель между значениями массива из строки. Отсутствует символ ','";

// Reasons of the object parser.
constexpr wchar_t kNoOpeningBrace[] = L"Нет открывающей скобки {";
constexpr wchar_t kNoClosingBrace[] = L"Не найдена закрывающая скобка '}'";
constexpr wchar_t kNoObjectComma[] = L"Ожидается разделитель между элементами в виде запятой ','";
constexpr wchar_t kNoKeyOpeningQuote[] =
    L"Ошибка функции разбора строки, ожидалась открывающая кавычка ключа ассоциативного массива";
constexpr wchar_t kNoKeyClosingQuote[] =
    L"Ошибка функции разбора строки, ожидалась закрывающая кавычка ключа ассоциативного массива";
constexpr wchar_t kNoColon[] = L"Ожидается разделитель между ключом и значением ':'";

using Entry = HashTable::Entry;
using Entries = HashTable::Entries;

// The error reporter stays out of line: it formats the whole text and runs only once per parse.
[[gnu::noinline, gnu::cold]] std::size_t ReportError(JsonParser parser, const wchar_t* text,
                                                     std::size_t length, std::size_t position,
                                                     const wchar_t* reason,
                                                     const ParseErrorHandler& handler) {
  return ReportJsonError(parser, text, length, position, reason, handler);
}

// True when the count characters at text spell word (lower case) in any mix of ASCII case.
template <class C>
bool MatchesLiteral(const C* text, const char* word, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    auto c = static_cast<wchar_t>(text[i]);
    if (c >= L'A' && c <= L'Z') c = c - L'A' + L'a';
    if (c != static_cast<wchar_t>(word[i])) return false;
  }
  return true;
}

bool IsAsciiNumberChar(unsigned c) {
  return (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.' || c == 'e' || c == 'E';
}

// True when no byte has its high bit set.
bool IsAscii(const char* bytes, std::size_t count) {
  std::uint64_t seen = 0;
  std::size_t i = 0;
  for (; i + 8 <= count; i += 8) {
    std::uint64_t block;
    std::memcpy(&block, bytes + i, 8);
    seen |= block;
  }
  for (; i < count; ++i) seen |= static_cast<unsigned char>(bytes[i]);
  return (seen & 0x8080808080808080ull) == 0;
}

// The value of a hex digit, -1 for any other byte.
int HexDigit(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The position of the first character at or after i that is not a blank (' '), or length:
// indented text starts every line with a run of them, taken here a block at a time.
template <class C>
std::size_t SkipBlanks(const C* text, std::size_t i, std::size_t length) {
#if defined(__SSE2__)
  constexpr std::size_t kLanes = 16 / sizeof(C);
  const __m128i blanks =
      sizeof(C) == 1 ? _mm_set1_epi8(' ') : _mm_set1_epi32(static_cast<int>(L' '));
  for (; i + kLanes <= length; i += kLanes) {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + i));
    const __m128i same =
        sizeof(C) == 1 ? _mm_cmpeq_epi8(block, blanks) : _mm_cmpeq_epi32(block, blanks);
    const auto others = static_cast<unsigned>(~_mm_movemask_epi8(same)) & 0xFFFFu;
    if (others != 0) return i + static_cast<std::size_t>(std::countr_zero(others)) / sizeof(C);
  }
#endif
  while (i < length && text[i] == C(' ')) ++i;
  return i;
}

// Strings of UTF-8 as wide strings. Whatever JsonUnescape or the strict UTF-8 decoder would
// refuse makes the functions return false, leaving the error to the decoding reader.
class Utf8Strings {
 public:
  // The content of a JSON string (the bytes between its quotes).
  bool Read(std::wstring& out, const char* content, std::size_t count, bool has_backslash) {
    if (has_backslash) return Unescape(out, content, count);
    if (IsAscii(content, count)) {
      out = std::wstring(content, content + count);
      return true;
    }
    return AppendDecoded(out, content, count);
  }

  // Bytes beyond the first of each character read so far: byte positions minus this count are
  // character positions.
  std::size_t ContinuationBytes() const noexcept { return continuation_bytes_; }

 private:
  bool AppendRun(std::wstring& out, const char* run, std::size_t count) {
    if (count == 0) return true;
    if (!IsAscii(run, count)) return AppendDecoded(out, run, count);
    const std::size_t at = out.size();
    out.resize(at + count);
    wchar_t* to = out.data() + at;
    for (std::size_t i = 0; i < count; ++i) to[i] = static_cast<wchar_t>(run[i]);
    return true;
  }

  bool AppendDecoded(std::wstring& out, const char* run, std::size_t count) {
    StlContainerAllocator<std::wstring> window(out);
    try {
      const StringView decoded = StringEncoder::DecodeUtf8(window, run, count);
      continuation_bytes_ += count - decoded.size();
    } catch (const EncodeException&) {
      return false;
    }
    return true;
  }

  // The four hex digits after the 'u' at pos (pos is moved onto the last one), as
  // ParseUnicodeEscape reads them.
  static bool Hex4(const char* s, std::size_t n, std::size_t& pos, std::uint32_t& unit) {
    if (pos + 4 >= n) return false;
    unit = 0;
    for (std::size_t k = 1; k <= 4; ++k) {
      const int digit = HexDigit(static_cast<unsigned char>(s[pos + k]));
      if (digit < 0) return false;
      unit = unit * 16 + static_cast<std::uint32_t>(digit);
    }
    pos += 4;
    return true;
  }

  // JsonUnescape over UTF-8: the same escapes, the same results.
  bool Unescape(std::wstring& out, const char* s, std::size_t n) {
    out.reserve(n);
    std::size_t i = 0;
    while (i < n) {
      const void* found = std::memchr(s + i, '\\', n - i);
      const std::size_t run =
          found ? static_cast<std::size_t>(static_cast<const char*>(found) - s) : n;
      if (!AppendRun(out, s + i, run - i)) return false;
      if (run >= n) break;
      i = run;                // at the backslash
      if (i + 1 >= n) break;  // a lone trailing backslash is dropped
      const auto c = static_cast<unsigned char>(s[i + 1]);
      if (const wchar_t plain = ShortJsonUnescape(c)) {
        out.push_back(plain);
        i += 2;
        continue;
      }
      switch (c) {
        case 'u': {
          std::size_t pos = i + 1;
          std::uint32_t unit;
          if (!Hex4(s, n, pos, unit) || (unit >= 0xDC00 && unit <= 0xDFFF)) return false;
          if (unit >= 0xD800 && unit <= 0xDBFF) {
            if (pos + 2 >= n || s[pos + 1] != '\\' || s[pos + 2] != 'u') return false;
            pos += 2;
            std::uint32_t low;
            if (!Hex4(s, n, pos, low) || low < 0xDC00 || low > 0xDFFF) return false;
            unit = (unit - 0xD800) * 0x400 + (low - 0xDC00) + 0x10000;
          }
          out.push_back(static_cast<wchar_t>(unit));
          i = pos + 1;
          continue;
        }
        default:
          // An unknown escape keeps its backslash; a character of several bytes after it is
          // decoded with the run it starts.
          out.push_back(L'\\');
          if (c >= 0x80) {
            i += 1;
            continue;
          }
          out.push_back(static_cast<wchar_t>(c));
          break;
      }
      i += 2;
    }
    return true;
  }

  std::size_t continuation_bytes_ = 0;
};

// What the reader does by the kind of its text. Wide text is the reference: its errors are reported
// and its characters classified as core/text's JSON scanners classify them. UTF-8 text reports
// nothing: every error, and every byte that is not ASCII outside a string, makes the reader give
// up so that the caller reads the decoded text instead.
template <class C>
struct JsonText;

template <>
struct JsonText<wchar_t> {
  static constexpr bool kReports = true;

  explicit JsonText(const ParseErrorHandler* error_handler) : handler(error_handler) {}

  bool IsSpace(wchar_t c) const {
    // Printable ASCII is never white space; the rest as quor::IsSpace says.
    if (c > L' ' && c < 0x7F) return false;
    if (static_cast<std::make_unsigned_t<wchar_t>>(c) < 128) {
      return (classes[c] & std::ctype_base::space) != 0;
    }
    return quor::IsSpace(c);
  }
  static bool IsNumberChar(wchar_t c) {
    if (static_cast<std::make_unsigned_t<wchar_t>>(c) < 128) return IsAsciiNumberChar(c);
    return detail::IsNumberChar(c);
  }
  // A number token may end at any character.
  static bool EndsNumber(wchar_t) { return true; }
  static std::size_t FindClosingQuote(const wchar_t* text, std::size_t length, std::size_t open,
                                      bool& has_backslash) {
    return detail::FindClosingQuote(text, length, open, has_backslash);
  }
  // True when the string's characters are its content as they stand.
  static bool IsPlain(const wchar_t*, std::size_t, bool has_backslash) { return !has_backslash; }
  // Broken escapes throw JsonUnescape's internal error.
  static bool ReadString(std::wstring& out, const wchar_t* content, std::size_t count,
                         bool has_backslash) {
    // Made whole and moved in: cheaper than filling the empty target.
    out = has_backslash ? JsonUnescape(StringView(content, count)) : std::wstring(content, count);
    return true;
  }
  template <class F>
  static auto WithToken(const wchar_t* token, std::size_t count, F&& use) {
    return use(StringView(token, count));
  }

  const std::ctype_base::mask* classes = WideAsciiClasses();
  const ParseErrorHandler* handler;
};

template <>
struct JsonText<char> {
  static constexpr bool kReports = false;

  explicit JsonText(const ParseErrorHandler*) {}

  bool IsSpace(char c) const {
    const auto byte = static_cast<unsigned char>(c);
    if (byte > ' ' && byte < 0x7F) return false;
    // A byte of a character beyond ASCII is taken for no space: whatever follows then fails,
    // and the decoding reader decides.
    return byte < 0x80 && (classes[byte] & std::ctype_base::space) != 0;
  }
  static bool IsNumberChar(char c) { return IsAsciiNumberChar(static_cast<unsigned char>(c)); }
  // A character beyond ASCII after a number might be a digit of the locale.
  static bool EndsNumber(char c) { return static_cast<unsigned char>(c) < 0x80; }
  static std::size_t FindClosingQuote(const char* text, std::size_t length, std::size_t open,
                                      bool& has_backslash) {
    return detail::FindClosingQuote(text, length, open, has_backslash);
  }
  // True when each byte of the string is a character of its content.
  static bool IsPlain(const char* content, std::size_t count, bool has_backslash) {
    return !has_backslash && IsAscii(content, count);
  }
  bool ReadString(std::wstring& out, const char* content, std::size_t count, bool has_backslash) {
    return strings.Read(out, content, count, has_backslash);
  }
  // The ASCII token widened, for the conversions of wide text.
  template <class F>
  static auto WithToken(const char* token, std::size_t count, F&& use) {
    wchar_t small[64];
    std::wstring large;
    wchar_t* wide = small;
    if (count > std::size(small)) {
      large.resize(count);
      wide = large.data();
    }
    for (std::size_t i = 0; i < count; ++i) wide[i] = static_cast<wchar_t>(token[i]);
    return use(StringView(wide, count));
  }

  const std::ctype_base::mask* classes = WideAsciiClasses();
  Utf8Strings strings;
};

// Objects of more members than this are sorted each time.
constexpr std::size_t kShapeKeys = 64;

// Texts this short stay in the string's own room (std::wstring keeps three characters in place).
constexpr std::size_t kTextInPlace = 3;

// One document's reader. It reads without recursion: the containers being read stand on a stack
// of their own, and the elements and members read so far on two shared stacks, from which each
// container takes its own when it closes.
template <class C>
class JsonReader {
 public:
  JsonReader(const C* text, std::size_t length, const ParseErrorHandler* handler)
      : text_(text), length_(length), chars_(handler) {}

  // The value from the first non-space character at or after start into target.
  std::size_t ReadValue(AnyValue& target, std::size_t start, unsigned depth) {
    depth_ = depth;
    top_ = &target;
    return Run(start, true);
  }

  // The array from the first non-space character at or after start, into items.
  std::size_t ReadArray(MixedArray::ItemVector& items, std::size_t start, unsigned depth) {
    const std::size_t open = SkipSpaces(start);
    if (open == kNoPosition) return Fail(JsonParser::Array, Last(), kNoOpeningBracket);
    if (text_[open] != C('[')) return Fail(JsonParser::Array, open, kNoOpeningBracket);
    depth_ = depth - 1;  // the array itself stands on the stack
    top_items_ = &items;
    open_.push_back({kArray, 0});
    return Run(open, false);
  }

  // The object from the first non-space character at or after start, into entries.
  std::size_t ReadObject(Entries& entries, std::size_t start, unsigned depth) {
    const std::size_t open = SkipSpaces(start);
    if (open == kNoPosition) return Fail(JsonParser::Object, Last(), kNoOpeningBrace);
    if (text_[open] != C('{')) return Fail(JsonParser::Object, open, kNoOpeningBrace);
    depth_ = depth - 1;
    top_entries_ = &entries;
    open_.push_back({kObject, 0});
    return Run(open, false);
  }

  JsonText<C>& Text() noexcept { return chars_; }

 private:
  enum Kind : unsigned char { kArray, kObject };
  struct Open {
    Kind kind;
    std::size_t mark;  // where its elements (members) begin on their stack
  };

  std::size_t Last() const noexcept { return LastPosition(length_); }

  std::size_t Fail(JsonParser parser, std::size_t position, const wchar_t* reason) {
    if constexpr (JsonText<C>::kReports) {
      return ReportError(parser, text_, length_, position, reason, *chars_.handler);
    } else {
      return ParseFailedPosition;
    }
  }

  std::size_t SkipSpaces(std::size_t start) const {
    for (std::size_t i = start; i < length_;) {
      const C c = text_[i];
      if (c == C(' ')) {
        i = SkipBlanks(text_, i + 1, length_);
      } else if (chars_.IsSpace(c)) {
        ++i;
      } else {
        return i;
      }
    }
    return kNoPosition;
  }

  // Where the next value goes: the top-level target, a new element, or the last member read.
  AnyValue& Slot() {
    if (open_.empty()) return *top_;
    if (open_.back().kind == kArray) return items_.emplace_back();
    return members_.back().second;
  }

  // From `position`: a value when value_next, otherwise what follows the character at position
  // inside the innermost open container. Returns the position of the last character read.
  std::size_t Run(std::size_t position, bool value_next) {
    std::size_t r = position;
    for (;;) {
      if (value_next) {
        const std::size_t p = SkipSpaces(r);
        if (p == kNoPosition) return Fail(JsonParser::Value, Last(), kEmptyText);
        const C c = text_[p];
        if (c == C('[') || c == C('{')) {
          if (depth_ + open_.size() >= kMaxJsonDepth) return Fail(JsonParser::Value, p, kTooDeep);
          if (c == C('[')) {
            open_.push_back({kArray, items_.size()});
          } else {
            open_.push_back({kObject, members_.size()});
          }
          r = p;
        } else {
          r = ReadScalar(Slot(), p);
          if (r == ParseFailedPosition) return r;
        }
        value_next = false;
      }
      if (open_.empty()) return r;
      const Open& open = open_.back();
      std::size_t p = SkipSpaces(r + 1);
      if (open.kind == kArray) {
        if (p == kNoPosition) return Fail(JsonParser::Array, Last(), kNoClosingBracket);
        if (text_[p] == C(']')) {
          if (CloseArray()) return p;
          r = p;
          continue;
        }
        if (items_.size() != open.mark) {
          if (text_[p] != C(',')) return Fail(JsonParser::Array, p, kNoArrayComma);
          // Nothing after the comma is left to the value ("Передана пустая строка").
          ++p;
        }
      } else {
        if (p == kNoPosition) return Fail(JsonParser::Object, Last(), kNoClosingBrace);
        if (text_[p] == C('}')) {
          if (CloseObject()) return p;
          r = p;
          continue;
        }
        p = ReadKey(p, members_.size() != open.mark);
        if (p == ParseFailedPosition) return p;
      }
      r = p;
      value_next = true;
    }
  }

  // One member's `"key" :` from p, where a comma comes first unless the object is still empty.
  // Puts the member on the stack and returns the position after the colon.
  std::size_t ReadKey(std::size_t p, bool after_member) {
    if (after_member) {
      if (text_[p] != C(',')) return Fail(JsonParser::Object, p, kNoObjectComma);
      p = SkipSpaces(p + 1);
      if (p == kNoPosition) return Fail(JsonParser::Object, Last(), kNoKeyOpeningQuote);
    }
    if (text_[p] != C('"')) return Fail(JsonParser::Object, p, kNoKeyOpeningQuote);
    const std::size_t close = ReadMemberKey(p);
    if (close == ParseFailedPosition) return close;
    const std::size_t colon = SkipSpaces(close + 1);
    if (colon == kNoPosition) return Fail(JsonParser::Object, Last(), kNoColon);
    if (text_[colon] != C(':')) return Fail(JsonParser::Object, colon, kNoColon);
    return colon + 1;
  }

  // The key whose opening quote is at p onto the stack as a new member; returns the position of
  // its closing quote. A key met before as the same characters is shared, not read again.
  std::size_t ReadMemberKey(std::size_t p) {
    bool has_backslash;
    const std::size_t close = chars_.FindClosingQuote(text_, length_, p, has_backslash);
    if (close == kNoPosition) return Fail(JsonParser::Object, p, kNoKeyClosingQuote);
    const C* content = text_ + p + 1;
    const std::size_t count = close - p - 1;
    if (!chars_.IsPlain(content, count, has_backslash)) {
      scratch_.clear();
      if (!chars_.ReadString(scratch_, content, count, has_backslash)) return ParseFailedPosition;
      AddMember(HashKey(scratch_));
      return close;
    }
    HashKey known;
    std::size_t hash = 0;
    if (keys_.Find(content, count, hash, known)) {
      AddMember(std::move(known));
    } else {
      AddMember(HashKey(content, content + count));
      keys_.Remember(content, count, hash, members_.back().first);
    }
    return close;
  }

  // A member of the key and a null value onto the stack, the value made in place.
  void AddMember(HashKey&& key) {
    members_.emplace_back(std::piecewise_construct, std::forward_as_tuple(std::move(key)),
                          std::forward_as_tuple());
  }

  // The elements (members) of the innermost container, taken off their stack in one allocation
  // of the right size; the container leaves the stack of open ones.
  template <class Vector>
  Vector TakeInnermost(Vector& stack) {
    const auto mark = static_cast<std::ptrdiff_t>(open_.back().mark);
    open_.pop_back();
    Vector taken(std::make_move_iterator(stack.begin() + mark),
                 std::make_move_iterator(stack.end()));
    stack.erase(stack.begin() + mark, stack.end());
    return taken;
  }

  // Ends the innermost array; true when it was the entry's own.
  bool CloseArray() {
    const ContainerStorageFromDocument from_document(containers_);
    MixedArray::ItemVector items = TakeInnermost(items_);
    if (open_.empty() && top_items_) {
      *top_items_ = std::move(items);
      return true;
    }
    ContainerAccess::MakeArray(Slot(), std::move(items));
    return false;
  }

  // Ends the innermost object; true when it was the entry's own.
  bool CloseObject() {
    const ContainerStorageFromDocument from_document(containers_);
    Entries entries = TakeMembers();
    if (open_.empty() && top_entries_) {
      *top_entries_ = std::move(entries);
      return true;
    }
    ContainerAccess::MakeObject(Slot(), std::move(entries));
    return false;
  }

  // The members of the innermost object, taken off their stack into one allocation of the right
  // size in the table's order: sorted by key, and of a repeated key only the first. Members in
  // order already (as the platform's writer writes them) are taken as they stand; others are
  // sorted as positions, so that each member is moved once. Objects of one shape (the same keys
  // in the same order) mostly repeat in a document, so the order found for a shape is kept and
  // the next object of that shape takes it without sorting.
  Entries TakeMembers() {
    const std::size_t mark = open_.back().mark;
    const Shape& shape = ShapeOf(mark, members_.size() - mark);
    if (shape.in_order) return TakeInnermost(members_);
    Entries taken;
    taken.reserve(shape.order.size());
    for (const std::size_t i : shape.order) taken.push_back(std::move(members_[mark + i]));
    open_.pop_back();
    members_.erase(members_.begin() + static_cast<std::ptrdiff_t>(mark), members_.end());
    return taken;
  }

  // The keys of an object and the order its members are taken in. The keys are held, so that no
  // other key can come to stand at their blocks' places while the shape is kept.
  struct Shape {
    std::vector<HashKey> keys;
    std::vector<std::size_t> order;  // positions from the object's first member
    bool in_order = false;
  };

  // The shape of the count members from mark: a kept one when its keys are these (the same
  // blocks, so the same texts), else found and kept in place of the one its slot held.
  const Shape& ShapeOf(std::size_t mark, std::size_t count) {
    const void* first_key = count ? members_[mark].first.data() : nullptr;
    Shape& shape =
        shapes_[(reinterpret_cast<std::uintptr_t>(first_key) / 16 + count) % std::size(shapes_)];
    if (count != 0 && shape.keys.size() == count) {
      std::size_t i = 0;
      while (i < count && members_[mark + i].first.data() == shape.keys[i].data()) ++i;
      if (i == count) return shape;
    }
    const auto first = members_.begin() + static_cast<std::ptrdiff_t>(mark);
    const auto less = [](const Entry& a, const Entry& b) {
      return HashTable::KeyLess()(a.first, b.first);
    };
    shape.in_order =
        std::adjacent_find(first, members_.end(), [&less](const Entry& a, const Entry& b) {
          return !less(a, b);
        }) == members_.end();
    shape.order.clear();
    if (!shape.in_order) {
      order_.resize(count);
      for (std::size_t i = 0; i < count; ++i) order_[i] = i;
      // Ties keep the text's order, so that the first of a repeated key comes first.
      std::sort(order_.begin(), order_.end(), [&](std::size_t a, std::size_t b) {
        if (less(first[a], first[b])) return true;
        return !less(first[b], first[a]) && a < b;
      });
      for (const std::size_t i : order_) {
        if (!shape.order.empty() && !less(first[shape.order.back()], first[i])) continue;
        shape.order.push_back(i);  // the first of its key
      }
    }
    shape.keys.clear();
    if (count <= kShapeKeys) {
      for (std::size_t i = 0; i < count; ++i) shape.keys.push_back(first[i].first);
    }
    return shape;
  }

  // The text whose opening quote is at p into target; returns the position of its closing quote.
  // A text of a few characters is a string of its own, which keeps them in place; a longer one
  // goes into the document's chunks.
  std::size_t ReadText(AnyValue& target, std::size_t p) {
    bool has_backslash;
    const std::size_t close = chars_.FindClosingQuote(text_, length_, p, has_backslash);
    if (close == kNoPosition) return Fail(JsonParser::Value, p, kNoClosingQuote);
    const C* content = text_ + p + 1;
    const std::size_t count = close - p - 1;
    if (chars_.IsPlain(content, count, has_backslash)) {
      if (count <= kTextInPlace) {
        ContainerAccess::MakeText(target, content, content + count);
      } else {
        ContainerAccess::MakeText(target, texts_.Make(content, count));
      }
      return close;
    }
    scratch_.clear();
    if (!chars_.ReadString(scratch_, content, count, has_backslash)) return ParseFailedPosition;
    if (scratch_.size() <= kTextInPlace) {
      ContainerAccess::MakeText(target, scratch_.data(), scratch_.data() + scratch_.size());
    } else {
      ContainerAccess::MakeText(target, texts_.Make(scratch_.data(), scratch_.size()));
    }
    return close;
  }

  // A string, literal or number starting at p.
  std::size_t ReadScalar(AnyValue& target, std::size_t p) {
    switch (text_[p]) {
      case C('"'):
        return ReadText(target, p);
      case C('f'):
      case C('F'):
        return ReadLiteral(target, false, "false", p, kExpectedFalse);
      case C('n'):
      case C('N'):
        return ReadLiteral(target, nullptr, "null", p, kExpectedNull);
      case C('t'):
      case C('T'):
        return ReadLiteral(target, true, "true", p, kExpectedTrue);
      default:
        return ReadNumber(target, p);
    }
  }

  // The literal `word` (in any mix of ASCII case) at p, read as `value`.
  template <class V, std::size_t N>
  std::size_t ReadLiteral(AnyValue& target, V value, const char (&word)[N], std::size_t p,
                          const wchar_t* reason) {
    constexpr std::size_t count = N - 1;
    if (length_ - p < count || !MatchesLiteral(text_ + p, word, count)) {
      return Fail(JsonParser::Value, p, reason);
    }
    target = value;
    return p + count - 1;
  }

  // Up to 18 ASCII digits after an optional minus sign cannot overflow, so they are converted
  // here, to what FromString<long> gives them; false leaves any other token to it.
  bool ReadShortInteger(AnyValue& target, std::size_t p, std::size_t end) const {
    const bool negative = text_[p] == C('-');
    std::size_t i = negative ? p + 1 : p;
    if (i == end || end - i > 18) return false;
    std::int64_t value = 0;
    for (; i < end; ++i) {
      const auto digit = static_cast<std::uint32_t>(text_[i]) - std::uint32_t{'0'};
      if (digit > 9) return false;
      value = value * 10 + digit;
    }
    target = negative ? -value : value;
    return true;
  }

  std::size_t ReadNumber(AnyValue& target, std::size_t p) {
    if (!chars_.IsNumberChar(text_[p])) return Fail(JsonParser::Value, p, kExpectedNumber);
    std::size_t end = p + 1;
    while (end < length_ && chars_.IsNumberChar(text_[end])) ++end;
    if (end < length_ && !chars_.EndsNumber(text_[end])) return ParseFailedPosition;
    bool is_float = false;
    for (std::size_t i = p; i < end; ++i) {
      if (text_[i] == C('.') || text_[i] == C('e') || text_[i] == C('E')) {
        is_float = true;
        break;
      }
    }
    if (!is_float && ReadShortInteger(target, p, end)) return end - 1;
    // Integers that do not fit in 64 bits are errors, never doubles: an identifier or a counter
    // silently rounded would be worse than a refused document.
    const bool converted =
        chars_.WithToken(text_ + p, end - p, [&target, is_float](StringView token) {
          try {
            if (is_float) {
              target = FromString<double>(token);
            } else {
              target = FromString<long>(token);
            }
          } catch (const Exception&) {
            return false;
          }
          return true;
        });
    if (!converted) return Fail(JsonParser::Value, p, is_float ? kBadFloat : kBadInteger);
    return end - 1;
  }

  const C* text_;
  std::size_t length_;
  JsonText<C> chars_;
  unsigned depth_ = 0;  // containers enclosing the text read, besides those on open_
  AnyValue* top_ = nullptr;
  MixedArray::ItemVector* top_items_ = nullptr;
  Entries* top_entries_ = nullptr;
  std::vector<Open> open_;
  MixedArray::ItemVector items_;
  Entries members_;
  std::vector<std::size_t> order_;  // ShapeOf's positions, kept for the next object
  Shape shapes_[32];
  KnownKeys<C> keys_;
  DocumentTexts texts_{length_};
  // The containers' storage, in chunks apart from the texts: releasing a tree walks only these.
  DocumentTexts containers_{length_};
  std::wstring scratch_;  // a key or text with escapes or characters to decode, as read
};

}  // namespace

std::size_t ReportJsonError(JsonParser parser, const wchar_t* text, std::size_t length,
                            std::size_t position, StringView reason,
                            const ParseErrorHandler& handler) {
  const wchar_t* pattern = parser == JsonParser::Value   ? kValueTemplate
                           : parser == JsonParser::Array ? kArrayTemplate
                                                         : kObjectTemplate;
  const std::wstring message =
      Format(StringView(pattern), StringView(text, length), position, reason);
  handler(message);
  return ParseFailedPosition;
}

std::size_t ParseJsonValue(AnyValue& target, const wchar_t* text, std::size_t length,
                           std::size_t start, const ParseErrorHandler& handler, unsigned depth) {
  return JsonReader<wchar_t>(text, length, &handler).ReadValue(target, start, depth);
}

std::size_t ParseJsonArray(MixedArray::ItemVector& items, const wchar_t* text, std::size_t length,
                           std::size_t start, const ParseErrorHandler& handler, unsigned depth) {
  return JsonReader<wchar_t>(text, length, &handler).ReadArray(items, start, depth);
}

std::size_t ParseJsonObject(Entries& entries, const wchar_t* text, std::size_t length,
                            std::size_t start, const ParseErrorHandler& handler, unsigned depth) {
  return JsonReader<wchar_t>(text, length, &handler).ReadObject(entries, start, depth);
}

std::size_t ParseJsonUtf8Value(AnyValue& target, const char* bytes, std::size_t length) {
  JsonReader<char> reader(bytes, length, nullptr);
  const std::size_t last = reader.ReadValue(target, 0, 0);
  if (last == ParseFailedPosition) return last;
  // The decoding reader decodes the whole text first: what follows the value must be valid too.
  const std::size_t tail = last + 1;
  if (!IsAscii(bytes + tail, length - tail)) {
    std::wstring decoded;
    StlContainerAllocator<std::wstring> window(decoded, 0);
    try {
      StringEncoder::DecodeUtf8(window, bytes + tail, length - tail);
    } catch (const EncodeException&) {
      return ParseFailedPosition;
    }
  }
  return last - reader.Text().strings.ContinuationBytes();
}

}  // namespace quor::detail
