// The positional formatter's engine (wide and narrow) and its fixed error texts.
#include "core/text/format.h"

#include <cstring>

#include "core/text/encoding.h"
#include "core/text/exception.h"
#include "core/text/from_string.h"

namespace quor {

namespace {

// Marks an argument that was converted to an empty text: it is not converted again.
constexpr std::size_t kConvertedEmpty = static_cast<std::size_t>(-1);

// The pieces are joined around text taken from the format. kMissingPercent and kNonNumericIndex
// begin with the quote that closes the one opened by kParsePrefix, so they must directly follow
// the format text.
constexpr wchar_t kParsePrefix[] = L"Ошибка разбора строки формата \"";
constexpr wchar_t kMissingPercent[] = L"\":\nотсутствует завершающий символ '%' в аргументе \"";
constexpr wchar_t kNonNumericIndex[] = L"\":\nаргумент имеет нечисловой индекс: ";
constexpr wchar_t kMissingArgPrefix[] = L"В строке формата \"";
constexpr wchar_t kMissingArgMiddle[] = L"\" встречена ссылка на несуществующий аргумент \"";
constexpr wchar_t kMissingArgCount[] = L"\nКоличество переданных аргументов: ";

// Texts of the format inside the messages: wide as is, narrow bytes as ASCII with U+FFFD.
void AppendText(std::wstring& message, StringView text) {
  message.append(text.data(), text.size());
}
void AppendText(std::wstring& message, BinaryStringView text) {
  // Replacing bytes instead of throwing lets the format error itself reach the caller, whatever
  // bytes the format holds.
  AppendToString(message, text, L'\uFFFD');
}

std::wstring StartMessage() {
  std::wstring message;
  message.reserve(256);
  return message;
}

// unclosed must point into format, at the '%' without a partner; the message quotes from there to
// the end. For "a %1" that is "%1", 4 - 2 = 2 characters.
template <class C>
[[noreturn]] void ThrowMissingPercent(BasicStringView<C> format, const C* unclosed) {
  std::wstring message = StartMessage();
  message += kParsePrefix;
  AppendText(message, format);
  message += kMissingPercent;
  AppendText(message, BasicStringView<C>(unclosed, format.data() + format.size() - unclosed));
  message += L'"';
  throw Exception(std::move(message));
}

template <class C>
[[noreturn]] void ThrowNonNumericIndex(BasicStringView<C> format, BasicStringView<C> index) {
  std::wstring message = StartMessage();
  message += kParsePrefix;
  AppendText(message, format);
  message += kNonNumericIndex;
  AppendText(message, index);
  throw Exception(std::move(message));
}

template <class C>
[[noreturn]] void ThrowMissingArgument(BasicStringView<C> format, unsigned int index,
                                       std::size_t count) {
  std::wstring message = StartMessage();
  message += kMissingArgPrefix;
  AppendText(message, format);
  message += kMissingArgMiddle;
  AppendToString(message, index);
  message += kMissingArgCount;
  AppendToString(message, static_cast<unsigned long>(count));
  throw Exception(std::move(message));
}

// The argument number between two '%'. Plain short digit runs (the usual "1".."9") are read
// here; anything else goes through the strict conversion so that signs, leading zeros and
// overflow follow its rules.
template <class C>
unsigned int ParseIndex(BasicStringView<C> format, BasicStringView<C> index) {
  // Nine digits reach at most 999999999, which fits a 32-bit unsigned int, so the sum below cannot
  // overflow.
  if (index.size() <= 9) {
    unsigned int value = 0;
    bool digits = index.size() != 0;
    for (const C c : index) {
      if (c < C('0') || c > C('9')) {
        digits = false;
        break;
      }
      // "12" is read as 0 * 10 + 1 = 1, then 1 * 10 + 2 = 12.
      value = value * 10 + static_cast<unsigned int>(c - C('0'));
    }
    if (digits) return value;
  }
  try {
    return FromString<unsigned int>(index);
  } catch (const Exception&) {
    // The conversion error knows only the index text; it is replaced by one that also quotes the
    // whole format.
    ThrowNonNumericIndex(format, index);
  }
}

// Returns null when the range holds no '%', also for an empty range, which is how a lone '%' at
// the very end is noticed.
template <class C>
const C* FindPercent(const C* p, const C* e) {
  return std::char_traits<C>::find(p, static_cast<std::size_t>(e - p), C('%'));
}

// Copies literal text up to each '%', then resolves the placeholder. The first use of an argument
// writes it at the end of the output and records its place in cache; later uses copy it from
// there. For "%1% of %2% (%1%)" with 3 and "ten", argument 1 is kept as offset 0, length 1 and
// argument 2 as offset 5, length 3; the last "%1%" copies one character from offset 0 to 10.
template <class C>
BasicStringView<C> FormatImpl(Allocator<C>& out, BasicStringView<C> format,
                              const detail::LazyToStringable<C>* const* args, std::size_t count,
                              detail::ArgCache* cache) {
  {
    AllocatorHold hold(&out);
    const C* p = format.data();
    const C* const e = p + format.size();
    while (p != e) {
      const C* percent = FindPercent(p, e);
      if (!percent) {
        out.Append(p, static_cast<std::size_t>(e - p));
        break;
      }
      if (percent != p) out.Append(p, static_cast<std::size_t>(percent - p));
      // The bound is tested first so that percent[1] is not read past the end.
      if (percent + 1 != e && percent[1] == C('%')) {
        out.Append(percent, 1);
        p = percent + 2;
        continue;
      }
      const C* close = FindPercent(percent + 1, e);
      if (!close) ThrowMissingPercent(format, percent);
      const unsigned int index =
          ParseIndex(format, BasicStringView<C>(percent + 1, close - percent - 1));
      // Moving past the closing '%' keeps "%1%%2%" two placeholders: its middle "%%" is never seen
      // as an escape.
      p = close + 1;
      // Must come before the cache access: index 0 would wrap in index - 1, and with no arguments
      // args and cache are null.
      if (index == 0 || index > count) ThrowMissingArgument(format, index, count);

      detail::ArgCache& entry = cache[index - 1];
      if (entry.length != 0) {
        // Written before in this run: copy it within the target (re-read data after Ensure).
        C* data = out.Ensure(out.end + entry.length);
        // The source was written earlier and ends at or before out.end, so the two ranges do not
        // overlap.
        std::memcpy(data + out.end, data + out.start + entry.offset, entry.length * sizeof(C));
        out.end += entry.length;
      } else if (entry.offset != kConvertedEmpty) {
        const std::size_t start = out.start;
        // The argument writes at its window's start, so the window is moved to the end of the
        // output for this call. start is put back on success and on failure alike, because cached
        // offsets count from it.
        out.start = out.end;
        try {
          args[index - 1]->ToString(out);
        } catch (...) {
          out.start = start;
          throw;
        }
        entry.length = out.end - out.start;
        // A text of length 0 would look like an unconverted entry, so the marker is stored in its
        // offset.
        entry.offset = entry.length != 0 ? out.start - start : kConvertedEmpty;
        out.start = start;
      }
    }
  }
  // Built after the hold has ended, so that data is read after any trimming of the target.
  return BasicStringView<C>(out.data + out.start, out.end - out.start);
}

}  // namespace

void ToString(const std::string& text, Allocator<wchar_t>& out) {
  ToString(std::string_view(text), out);
}

void ToString(std::string_view text, Allocator<wchar_t>& out) {
  static constexpr wchar_t kReplacement = L'?';
  StringEncoder::DecodeUtf8(out, text.data(), text.size(), &kReplacement);
}

namespace detail {

// The length is given explicitly and leaves out the terminator.
void WriteNull(Allocator<wchar_t>& out) { out.Write(L"null", 4); }
void WriteNull(Allocator<char>& out) { out.Write("null", 4); }

StringView Format(Allocator<wchar_t>& out, StringView format,
                  const LazyToStringable<wchar_t>* const* args, std::size_t count,
                  ArgCache* cache) {
  return FormatImpl(out, format, args, count, cache);
}

BinaryStringView Format(Allocator<char>& out, BinaryStringView format,
                        const LazyToStringable<char>* const* args, std::size_t count,
                        ArgCache* cache) {
  return FormatImpl(out, format, args, count, cache);
}

}  // namespace detail

}  // namespace quor
