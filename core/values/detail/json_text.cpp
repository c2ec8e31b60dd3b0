// The JSON text of values, arrays and objects: the shared parser with its error protocol and the
// appending writers.
#include "core/values/detail/json_text.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <memory>
#include <utility>

#include "core/text/exception.h"
#include "core/text/format.h"
#include "core/text/from_string.h"
#include "core/text/indent.h"
#include "core/text/json_escape.h"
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

// The error reporters and the parsers of scalars and member keys stay out of line: their locals
// would otherwise sit in every frame of the recursion, and its depth is bounded by the frames'
// size (a nesting limit that must fit the smallest stack a parse runs on).
[[gnu::noinline]] std::size_t ValueError(const wchar_t* text, std::size_t length,
                                         std::size_t position, const wchar_t* reason,
                                         const ParseErrorHandler& handler) {
  return ReportJsonError(JsonParser::Value, text, length, position, reason, handler);
}

[[gnu::noinline]] std::size_t ArrayError(const wchar_t* text, std::size_t length,
                                         std::size_t position, const wchar_t* reason,
                                         const ParseErrorHandler& handler) {
  return ReportJsonError(JsonParser::Array, text, length, position, reason, handler);
}

[[gnu::noinline]] std::size_t ObjectError(const wchar_t* text, std::size_t length,
                                          std::size_t position, const wchar_t* reason,
                                          const ParseErrorHandler& handler) {
  return ReportJsonError(JsonParser::Object, text, length, position, reason, handler);
}

// True when the count characters at text spell word (lower case) in any mix of ASCII case.
bool MatchesLiteral(const wchar_t* text, const char* word, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    wchar_t c = text[i];
    if (c >= L'A' && c <= L'Z') c = c - L'A' + L'a';
    if (c != static_cast<wchar_t>(word[i])) return false;
  }
  return true;
}

std::size_t ParseNumber(AnyValue& target, const wchar_t* text, std::size_t length, std::size_t p,
                        const ParseErrorHandler& handler) {
  if (!IsNumberChar(text[p])) return ValueError(text, length, p, kExpectedNumber, handler);
  std::size_t end = FindNumberEnd(text, length, p);
  if (end == kNoPosition) end = length;
  const StringView token(text + p, end - p);
  bool is_float = false;
  for (const wchar_t c : token) {
    if (c == L'.' || c == L'e' || c == L'E') {
      is_float = true;
      break;
    }
  }
  // Integers that do not fit in 64 bits are errors, never doubles: an identifier or a counter
  // silently rounded would be worse than a refused document.
  if (is_float) {
    double value;
    try {
      value = FromString<double>(token);
    } catch (const Exception&) {
      return ValueError(text, length, p, kBadFloat, handler);
    }
    target = value;
  } else {
    long value;
    try {
      value = FromString<long>(token);
    } catch (const Exception&) {
      return ValueError(text, length, p, kBadInteger, handler);
    }
    target = value;
  }
  return end - 1;
}

// The content of a JSON string; only strings holding a backslash need the unescaper.
std::wstring StringContent(const wchar_t* content, std::size_t length, bool has_backslash) {
  if (has_backslash) return JsonUnescape(StringView(content, length));
  return std::wstring(content, length);
}

AnyValue* KeyError(const wchar_t* text, std::size_t length, std::size_t position,
                   const wchar_t* reason, const ParseErrorHandler& handler) {
  ObjectError(text, length, position, reason, handler);
  return nullptr;
}

// The literal `word` (in any mix of ASCII case) at p, read as `value`.
template <std::size_t N>
std::size_t ParseLiteral(AnyValue& target, AnyValue&& value, const char (&word)[N],
                         const wchar_t* text, std::size_t length, std::size_t p,
                         const wchar_t* reason, const ParseErrorHandler& handler) {
  constexpr std::size_t count = N - 1;
  if (length - p < count || !MatchesLiteral(text + p, word, count)) {
    return ValueError(text, length, p, reason, handler);
  }
  target = std::move(value);
  return p + count - 1;
}

// A string, literal or number starting at p.
[[gnu::noinline]] std::size_t ParseScalar(AnyValue& target, const wchar_t* text, std::size_t length,
                                          std::size_t p, const ParseErrorHandler& handler) {
  switch (text[p]) {
    case L'"': {
      bool has_backslash;
      const std::size_t close = FindClosingQuote(text, length, p, has_backslash);
      if (close == kNoPosition) return ValueError(text, length, p, kNoClosingQuote, handler);
      target = StringContent(text + p + 1, close - p - 1, has_backslash);
      return close;
    }
    case L'f':
    case L'F':
      return ParseLiteral(target, false, "false", text, length, p, kExpectedFalse, handler);
    case L'n':
    case L'N':
      return ParseLiteral(target, nullptr, "null", text, length, p, kExpectedNull, handler);
    case L't':
    case L'T':
      return ParseLiteral(target, true, "true", text, length, p, kExpectedTrue, handler);
    default:
      return ParseNumber(target, text, length, p, handler);
  }
}

// One member's `"key" :` from p (where a comma is expected first unless the object is still
// empty). Gives the slot its value is parsed into and moves p past the colon; null after
// reporting an error. A repeated key keeps its first value: the later one goes to `ignored`.
[[gnu::noinline]] AnyValue* ParseMemberKey(HashTable::Map& entries,
                                           std::unique_ptr<AnyValue>& ignored, const wchar_t* text,
                                           std::size_t length, std::size_t& p,
                                           const ParseErrorHandler& handler) {
  const std::size_t last = LastPosition(length);
  if (!entries.empty()) {
    if (text[p] != L',') return KeyError(text, length, p, kNoObjectComma, handler);
    p = SkipSpaces(text, length, p + 1);
    if (p == kNoPosition) return KeyError(text, length, last, kNoKeyOpeningQuote, handler);
  }
  if (text[p] != L'"') return KeyError(text, length, p, kNoKeyOpeningQuote, handler);
  bool has_backslash;
  const std::size_t close = FindClosingQuote(text, length, p, has_backslash);
  if (close == kNoPosition) return KeyError(text, length, p, kNoKeyClosingQuote, handler);
  std::wstring key = StringContent(text + p + 1, close - p - 1, has_backslash);
  const std::size_t colon = SkipSpaces(text, length, close + 1);
  if (colon == kNoPosition) return KeyError(text, length, last, kNoColon, handler);
  if (text[colon] != L':') return KeyError(text, length, colon, kNoColon, handler);
  p = colon + 1;
  const auto [slot, inserted] = entries.try_emplace(std::move(key));
  if (inserted) return &slot->second;
  if (!ignored) ignored = std::make_unique<AnyValue>();
  return ignored.get();
}

// Room the container writers reserve before writing: 32 characters per element plus 2.
void Reserve(Allocator<wchar_t>& out, std::size_t elements) {
  out.Ensure(out.end + 32 * elements + 2);
}

void AppendChar(wchar_t c, Allocator<wchar_t>& out) {
  wchar_t* data = out.Ensure(out.end + 1);
  data[out.end++] = c;
}

void AppendAscii(const char* text, std::size_t count, Allocator<wchar_t>& out) {
  wchar_t* data = out.Ensure(out.end + count) + out.end;
  for (std::size_t i = 0; i < count; ++i) data[i] = static_cast<unsigned char>(text[i]);
  out.end += count;
}

// The indentation runs of one pretty-printed level, kept on the heap: two inline runs in every
// frame of the recursion would make deep documents outgrow a coroutine's stack.
struct LevelIndentation {
  LevelIndentation(unsigned indent, unsigned level)
      : closing(static_cast<std::size_t>(indent) * level),
        member(static_cast<std::size_t>(indent) * (level + 1)) {}
  Indentation closing;
  Indentation member;
};

constexpr wchar_t kHexUpper[] = L"0123456789ABCDEF";

// Out of line like the parser's scalars, keeping the writer's recursion lean.
[[gnu::noinline]] void AppendScalar(const AnyValue& value, Allocator<wchar_t>& out) {
  switch (value.Type()) {
    case AnyValue::ValueType::Null:
      AppendAscii("null", 4, out);
      return;
    case AnyValue::ValueType::Bool:
      if (value.GetBool()) {
        AppendAscii("true", 4, out);
      } else {
        AppendAscii("false", 5, out);
      }
      return;
    case AnyValue::ValueType::Int:
      AppendInteger(value.GetInt(), out);
      return;
    case AnyValue::ValueType::Float:
      AppendJsonDouble(value.GetFloat(), out);
      return;
    case AnyValue::ValueType::Text:
      AppendJsonString(value.GetText(), out);
      return;
    default:
      break;
  }
  throw AnyValueWrongTypeException(
      Format(StringView(L"Тип значения AnyValue равен %1% - КРИТИЧЕСКАЯ ОШИБКА! Непредусмотренное "
                        L"значение типа AnyValue!"),
             static_cast<int>(value.Type())));
}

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
  const std::size_t p = SkipSpaces(text, length, start);
  if (p == kNoPosition) return ValueError(text, length, LastPosition(length), kEmptyText, handler);
  switch (text[p]) {
    case L'[':
      if (depth >= kMaxJsonDepth) return ValueError(text, length, p, kTooDeep, handler);
      return ParseJsonArray(ContainerAccess::MakeArray(target), text, length, p, handler,
                            depth + 1);
    case L'{':
      if (depth >= kMaxJsonDepth) return ValueError(text, length, p, kTooDeep, handler);
      return ParseJsonObject(ContainerAccess::MakeObject(target), text, length, p, handler,
                             depth + 1);
    default:
      return ParseScalar(target, text, length, p, handler);
  }
}

std::size_t ParseJsonArray(std::vector<AnyValue>& items, const wchar_t* text, std::size_t length,
                           std::size_t start, const ParseErrorHandler& handler, unsigned depth) {
  const std::size_t open = SkipSpaces(text, length, start);
  if (open == kNoPosition) {
    return ArrayError(text, length, LastPosition(length), kNoOpeningBracket, handler);
  }
  if (text[open] != L'[') return ArrayError(text, length, open, kNoOpeningBracket, handler);
  std::size_t r = open;
  for (;;) {
    std::size_t p = SkipSpaces(text, length, r + 1);
    if (p == kNoPosition) {
      return ArrayError(text, length, LastPosition(length), kNoClosingBracket, handler);
    }
    if (text[p] == L']') return p;
    if (!items.empty()) {
      if (text[p] != L',') return ArrayError(text, length, p, kNoArrayComma, handler);
      // Nothing after the comma is left to the value parser ("Передана пустая строка").
      p = p + 1;
    }
    // Parsed in place: a copy on this frame would multiply by the nesting depth.
    r = ParseJsonValue(items.emplace_back(), text, length, p, handler, depth);
    if (r == ParseFailedPosition) return r;
  }
}

std::size_t ParseJsonObject(HashTable::Map& entries, const wchar_t* text, std::size_t length,
                            std::size_t start, const ParseErrorHandler& handler, unsigned depth) {
  const std::size_t open = SkipSpaces(text, length, start);
  if (open == kNoPosition) {
    return ObjectError(text, length, LastPosition(length), kNoOpeningBrace, handler);
  }
  if (text[open] != L'{') return ObjectError(text, length, open, kNoOpeningBrace, handler);
  std::unique_ptr<AnyValue> ignored;
  std::size_t r = open;
  for (;;) {
    std::size_t p = SkipSpaces(text, length, r + 1);
    if (p == kNoPosition) {
      return ObjectError(text, length, LastPosition(length), kNoClosingBrace, handler);
    }
    if (text[p] == L'}') return p;
    AnyValue* const value = ParseMemberKey(entries, ignored, text, length, p, handler);
    if (value == nullptr) return ParseFailedPosition;
    // Parsed in place, like array elements.
    r = ParseJsonValue(*value, text, length, p, handler, depth);
    if (r == ParseFailedPosition) return r;
  }
}

void AppendJson(const AnyValue& value, Allocator<wchar_t>& out, unsigned indent, unsigned level) {
  switch (value.Type()) {
    case AnyValue::ValueType::Array:
      return AppendJsonArray(ContainerAccess::Items(value.ArrayRef()), out, indent, level);
    case AnyValue::ValueType::Object:
      return AppendJsonObject(ContainerAccess::Entries(value.ObjectRef()), out, indent, level);
    default:
      return AppendScalar(value, out);
  }
}

void AppendJsonArray(const std::vector<AnyValue>& items, Allocator<wchar_t>& out, unsigned indent,
                     unsigned level) {
  Reserve(out, items.size());
  AppendChar(L'[', out);
  if (indent == 0) {
    bool first = true;
    for (const AnyValue& item : items) {
      if (!first) AppendChar(L',', out);
      first = false;
      AppendJson(item, out, 0, level + 1);
    }
    AppendChar(L']', out);
    return;
  }
  const auto runs = std::make_unique<const LevelIndentation>(indent, level);
  AppendChar(L'\n', out);
  bool first = true;
  for (const AnyValue& item : items) {
    if (!first) {
      AppendChar(L',', out);
      AppendChar(L'\n', out);
    }
    first = false;
    runs->member.WriteTo(out);
    AppendJson(item, out, indent, level + 1);
  }
  AppendChar(L'\n', out);
  runs->closing.WriteTo(out);
  AppendChar(L']', out);
}

void AppendJsonObject(const HashTable::Map& entries, Allocator<wchar_t>& out, unsigned indent,
                      unsigned level) {
  Reserve(out, entries.size());
  AppendChar(L'{', out);
  if (indent == 0) {
    bool first = true;
    for (const auto& [key, value] : entries) {
      if (!first) AppendChar(L',', out);
      first = false;
      AppendJsonString(key, out);
      AppendChar(L':', out);
      AppendJson(value, out, 0, level + 1);
    }
    AppendChar(L'}', out);
    return;
  }
  const auto runs = std::make_unique<const LevelIndentation>(indent, level);
  AppendChar(L'\n', out);
  bool first = true;
  for (const auto& [key, value] : entries) {
    if (!first) {
      AppendChar(L',', out);
      AppendChar(L'\n', out);
    }
    first = false;
    runs->member.WriteTo(out);
    AppendJsonString(key, out);
    AppendChar(L':', out);
    AppendJson(value, out, indent, level + 1);
  }
  AppendChar(L'\n', out);
  runs->closing.WriteTo(out);
  AppendChar(L'}', out);
}

void AppendJsonString(StringView text, Allocator<wchar_t>& out) {
  // The common case needs no escape at all: reserve for the quotes and the text, copy runs.
  out.Ensure(out.end + text.size() + 2);
  AppendChar(L'"', out);
  const wchar_t* s = text.data();
  const std::size_t n = text.size();
  std::size_t run = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const wchar_t c = s[i];
    if (c >= 0x20 && c != L'"' && c != L'\\') continue;
    out.Append(s + run, i - run);
    run = i + 1;
    wchar_t escape[6] = {L'\\', 0, 0, 0, 0, 0};
    std::size_t count = 2;
    if (const wchar_t short_escape = quor::detail::ShortJsonEscape(c)) {
      escape[1] = short_escape;
    } else {
      // Control characters, and the negative code units no Unicode text holds, as \u00XX.
      const auto code = static_cast<std::uint32_t>(c) & 0xFFFF;
      escape[1] = L'u';
      escape[2] = kHexUpper[(code >> 12) & 0xF];
      escape[3] = kHexUpper[(code >> 8) & 0xF];
      escape[4] = kHexUpper[(code >> 4) & 0xF];
      escape[5] = kHexUpper[code & 0xF];
      count = 6;
    }
    out.Append(escape, count);
  }
  out.Append(s + run, n - run);
  AppendChar(L'"', out);
}

void AppendJsonDouble(double value, Allocator<wchar_t>& out) {
  if (!std::isfinite(value)) {
    // nan and inf are not JSON: a reader would refuse the whole document.
    AppendAscii("null", 4, out);
    return;
  }
  char buffer[32];
  const auto result =
      std::to_chars(buffer, buffer + sizeof buffer - 2, value, std::chars_format::general, 15);
  std::size_t count = static_cast<std::size_t>(result.ptr - buffer);
  // A double must read back as a double: "3" becomes "3.0". Deciding on the text rather than on
  // the value also covers 99999999999999.99, which 15 digits round to an integral text.
  if (std::memchr(buffer, '.', count) == nullptr && std::memchr(buffer, 'e', count) == nullptr) {
    buffer[count++] = '.';
    buffer[count++] = '0';
  }
  AppendAscii(buffer, count, out);
}

void AppendInteger(std::int64_t value, Allocator<wchar_t>& out) {
  char buffer[24];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  AppendAscii(buffer, static_cast<std::size_t>(result.ptr - buffer), out);
}

}  // namespace quor::detail
