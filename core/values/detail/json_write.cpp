// The JSON text of values, arrays and objects: the appending writers.
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <system_error>

#include "core/text/format.h"
#include "core/text/indent.h"
#include "core/text/json_escape.h"
#include "core/values/detail/json_text.h"

namespace quor::detail {
namespace {

using Entries = HashTable::Entries;

// Room the container writers reserve before writing: 32 characters per element plus 2.
void Reserve(Allocator<wchar_t>& out, std::size_t elements) {
  out.Ensure(out.end + 32 * elements + 2);
}

// Writers reserve ahead (Reserve, AppendJsonString), so a character almost always fits: only then
// is the window asked again.
inline void AppendChar(wchar_t c, Allocator<wchar_t>& out) {
  wchar_t* data = out.end < out.reserved && out.hold_count > 0 ? out.data : out.Ensure(out.end + 1);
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

// Below this, a 15-digit text of a double is always finite.
constexpr double kLargestFifteenDigitDouble = 1.79769313486231e308;

// Out of line, keeping the writer's recursion lean; reads the value's storage directly.
[[gnu::noinline]] void AppendScalar(const AnyValue& value, Allocator<wchar_t>& out) {
  const auto& storage = ContainerAccess::Storage(value);
  switch (storage.index()) {
    case 0:
      AppendAscii("null", 4, out);
      return;
    case 1:
      if (*std::get_if<1>(&storage)) {
        AppendAscii("true", 4, out);
      } else {
        AppendAscii("false", 5, out);
      }
      return;
    case 2:
      AppendInteger(*std::get_if<2>(&storage), out);
      return;
    case 3:
      AppendJsonDouble(*std::get_if<3>(&storage), out);
      return;
    case ContainerAccess::kTextIndex:
      AppendJsonString(*std::get_if<ContainerAccess::kTextIndex>(&storage), out);
      return;
    case ContainerAccess::kDocumentTextIndex: {
      const DocumentText& text = *std::get_if<ContainerAccess::kDocumentTextIndex>(&storage);
      AppendJsonString(StringView(text.data(), text.size()), out);
      return;
    }
    default:
      break;
  }
  throw AnyValueWrongTypeException(
      Format(StringView(L"Тип значения AnyValue равен %1% - КРИТИЧЕСКАЯ ОШИБКА! Непредусмотренное "
                        L"значение типа AnyValue!"),
             static_cast<int>(value.Type())));
}

inline bool NeedsEscape(wchar_t c) { return c < 0x20 || c == L'"' || c == L'\\'; }

// Copies the characters of src up to the first that needs an escape (a control character or a
// negative code unit, a double quote, a backslash) to dst and returns their count; dst has room
// for count characters. Whole blocks of four are copied and tested with vector compares, so the
// text is read once; a block's characters after the one found are overwritten by the caller.
std::size_t CopyUntilEscape(const wchar_t* src, std::size_t count, wchar_t* dst) {
  static_assert(sizeof(wchar_t) == 4);
  using Block = std::int32_t __attribute__((vector_size(16)));
  std::size_t k = 0;
  for (; k + 4 <= count; k += 4) {
    Block block;
    std::memcpy(&block, src + k, sizeof block);
    std::memcpy(dst + k, &block, sizeof block);
    // Lane-typed constants: clang cannot compare a vector with a wchar_t scalar.
    const Block hit =
        (block < 0x20) | (block == std::int32_t{L'"'}) | (block == std::int32_t{L'\\'});
    std::uint64_t lanes[2];
    std::memcpy(lanes, &hit, sizeof lanes);
    if ((lanes[0] | lanes[1]) != 0) break;
  }
  for (; k < count; ++k) {
    if (NeedsEscape(src[k])) return k;
    dst[k] = src[k];
  }
  return count;
}

// Writes the items between the brackets, separated by commas: on one line without an indent, else
// each on a line of its own at the level's indentation. `write` writes one item.
template <typename Items, typename Write>
void AppendJsonItems(const Items& items, wchar_t open, wchar_t close, Allocator<wchar_t>& out,
                     unsigned indent, unsigned level, const Write& write) {
  Reserve(out, items.size());
  AppendChar(open, out);
  if (indent == 0) {
    bool first = true;
    for (const auto& item : items) {
      if (!first) AppendChar(L',', out);
      first = false;
      write(item);
    }
    AppendChar(close, out);
    return;
  }
  const auto runs = std::make_unique<const LevelIndentation>(indent, level);
  AppendChar(L'\n', out);
  bool first = true;
  for (const auto& item : items) {
    if (!first) {
      AppendChar(L',', out);
      AppendChar(L'\n', out);
    }
    first = false;
    runs->member.WriteTo(out);
    write(item);
  }
  AppendChar(L'\n', out);
  runs->closing.WriteTo(out);
  AppendChar(close, out);
}

}  // namespace

void AppendJson(const AnyValue& value, Allocator<wchar_t>& out, unsigned indent, unsigned level) {
  switch (ContainerAccess::Storage(value).index()) {
    case ContainerAccess::kArrayIndex:
      return AppendJsonArray(ContainerAccess::Items(value.ArrayRef()), out, indent, level);
    case ContainerAccess::kObjectIndex:
      return AppendJsonObject(ContainerAccess::Entries(value.ObjectRef()), out, indent, level);
    default:
      return AppendScalar(value, out);
  }
}

void AppendJsonArray(const MixedArray::ItemVector& items, Allocator<wchar_t>& out, unsigned indent,
                     unsigned level) {
  AppendJsonItems(items, L'[', L']', out, indent, level,
                  [&](const AnyValue& item) { AppendJson(item, out, indent, level + 1); });
}

void AppendJsonObject(const Entries& entries, Allocator<wchar_t>& out, unsigned indent,
                      unsigned level) {
  AppendJsonItems(entries, L'{', L'}', out, indent, level, [&](const auto& entry) {
    AppendJsonString(entry.first, out);
    AppendChar(L':', out);
    AppendJson(entry.second, out, indent, level + 1);
  });
}

void AppendJsonString(StringView text, Allocator<wchar_t>& out) {
  const wchar_t* s = text.data();
  const std::size_t n = text.size();
  // Room for the quotes and the text as it is; each escape asks for its own extra room, so the
  // window always has room for the rest of the text and the closing quote.
  wchar_t* data = out.Ensure(out.end + n + 2);
  std::size_t end = out.end;
  data[end++] = L'"';
  for (std::size_t i = 0;;) {
    const std::size_t clean = CopyUntilEscape(s + i, n - i, data + end);
    i += clean;
    end += clean;
    if (i == n) break;
    const wchar_t c = s[i++];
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
    out.end = end;
    data = out.Ensure(end + count + (n - i) + 1);
    std::memcpy(data + end, escape, count * sizeof(wchar_t));
    end += count;
  }
  data[end++] = L'"';
  out.end = end;
  // Without a hold the window sizes its target to every request: leave it at what was written.
  if (out.hold_count <= 0) out.Ensure(end);
}

void AppendJsonDouble(double value, Allocator<wchar_t>& out) {
  if (!std::isfinite(value)) {
    // nan and inf are not JSON: a reader would refuse the whole document.
    AppendAscii("null", 4, out);
    return;
  }
  char buffer[32];
  auto result =
      std::to_chars(buffer, buffer + sizeof buffer - 2, value, std::chars_format::general, 15);
  // Next to the largest double, 15 digits round up past it ("1.79769313486232e+308"), a text
  // that reads back as infinity: only there is the double written with the 17 digits that give
  // it back exactly.
  if (std::fabs(value) >= kLargestFifteenDigitDouble) {
    double back = 0;
    const auto read = std::from_chars(buffer, result.ptr, back);
    if (read.ec == std::errc::result_out_of_range || std::isinf(back)) {
      result =
          std::to_chars(buffer, buffer + sizeof buffer - 2, value, std::chars_format::general, 17);
    }
  }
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
