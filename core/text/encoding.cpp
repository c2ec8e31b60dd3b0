// Encoding names, the encoding errors, the run-time-typed entry points and the encoder object.
#include "core/text/encoding.h"

#include <cstring>
#include <cwchar>
#include <stdexcept>
#include <utility>

#include "core/text/detail/encoding_codec.h"
#include "core/text/error_context.h"
#include "core/text/format.h"
#include "core/text/internal_error_format.h"

namespace quor {
namespace {

constexpr wchar_t kInvalidSequenceText[] =
    L"Во входных данных встречена недопустимая последовательность.";
constexpr wchar_t kIncompleteSequenceText[] =
    L"Во входных данных встречена неполная многобайтовая последовательность.";
constexpr wchar_t kUtf8DecodeErrorFormat[] =
    L"Во входных данных встречена недопустимая последовательность. Ошибка при перекодировке "
    L"текста: %1%%2%??? на позиции %3%";
constexpr wchar_t kUnsupportedEncodingFormat[] = L"Кодировка \"%1%\" не поддерживается";
constexpr wchar_t kRecodingFailedMessage[] = L"Ошибка при перекодировке текста";
constexpr wchar_t kUnknownEncodingName[] = L"неизвестная кодировка";
// How many of the characters decoded before a UTF-8 error its message quotes.
constexpr std::size_t kQuotedCharacters = 32;

}  // namespace

// The switch has no default, so a number outside the enumeration falls through to the last return.
// ThrowUnsupportedEncoding relies on that to name such a number in its message.
StringView Encoding::GetName(Type type) noexcept {
  switch (type) {
    case FileSystem:
      return L"кодировка файловой системы";
    case Windows1251:
      return L"Windows-1251";
    case Cp866:
      return L"CP866";
    case Utf8:
      return L"UTF-8";
    case Utf16Le:
      return L"UTF-16LE";
    case Utf16Be:
      return L"UTF-16BE";
    case Ascii:
      return L"ASCII";
    case Koi8R:
      return L"KOI8-R";
    case Iso8859_5:
      return L"ISO-8859-5";
  }
  return kUnknownEncodingName;
}

EncodeException::EncodeException(std::wstring&& details) : Exception(std::move(details)) {}
EncodeException::EncodeException(std::wstring&& details, std::wstring&& message)
    : Exception(std::move(details), std::move(message)) {}
// The flag is what tells a failure at position 0 from an error without a position, since position_
// is 0 in both.
EncodeException::EncodeException(std::wstring&& details, std::size_t position)
    : Exception(std::move(details)), position_(position), has_position_(true) {}

UnsupportedEncodingException::UnsupportedEncodingException(int code, std::wstring&& details,
                                                           std::wstring&& message)
    : Exception(code, std::move(details), std::move(message)) {}

std::vector<const std::type_info*> UnsupportedEncodingException::TypeHierarchy() const {
  return AppendType<UnsupportedEncodingException>(Exception::TypeHierarchy());
}

namespace detail {

void ThrowInvalidSequence() {
  throw EncodeException(DescribeActions(kInvalidSequenceText), kRecodingFailedMessage);
}

// `decoded` points at the start of the output and `count` is how much of it was written. With
// count 40 the message quotes 32 characters from decoded + 8, after an ellipsis, and gives
// position 40; with count 5 it quotes all five and no ellipsis. The number goes only into the
// text: HasPosition() stays false.
void ThrowUtf8DecodeError(const wchar_t* decoded, std::size_t count) {
  // The last characters before the break make the broken place easy to find in the input.
  const std::size_t quoted = count < kQuotedCharacters ? count : kQuotedCharacters;
  throw EncodeException(DescribeActions(
      Format(kUtf8DecodeErrorFormat, StringView(count >= kQuotedCharacters ? L"..." : L""),
             StringView(decoded + (count - quoted), quoted), count)));
}

// Only an invalid sequence carries the position. EINVAL is how iconv reports input that ends
// inside a character; any other errno value is passed on as the system's own text.
void ThrowIconvError(int error, std::size_t position) {
  if (error == EILSEQ) throw EncodeException(DescribeActions(kInvalidSequenceText), position);
  if (error == EINVAL) throw EncodeException(DescribeActions(kIncompleteSequenceText));
  throw EncodeException(DescribeActions(SystemErrorText(error)));
}

std::wstring SystemErrorText(int error) {
  char buffer[256];
  // This is the GNU form of strerror_r, which may return a static string and leave `buffer`
  // unused, so only the returned pointer is read.
  const char* text = strerror_r(error, buffer, sizeof buffer);
  std::mbstate_t state{};
  const char* source = text;
  // With a null destination the call only measures: it returns the wide length without the
  // terminator, or -1 when the bytes are not valid in the current C locale. In that case
  // WidenAscii still gives a readable text.
  const std::size_t length = std::mbsrtowcs(nullptr, &source, 0, &state);
  if (length == static_cast<std::size_t>(-1)) return WidenAscii(text);
  std::wstring wide(length, L'\0');
  source = text;
  state = std::mbstate_t{};
  // The limit equals the measured length, so the terminator is not written over the string's own
  // one.
  std::mbsrtowcs(wide.data(), &source, length, &state);
  return wide;
}

void ThrowUnsupportedEncoding(Encoding::Type type) {
  ThrowUnsupportedEncodingErrorFormat(-1, kUnsupportedEncodingFormat, Encoding::GetName(type));
}

std::wstring DecodeToString(BinaryStringView bytes, DecodeFunction* decode,
                            const wchar_t* replacement) {
  std::wstring result;
  // The codec writes into `result` through this window, starting at offset 0, which is why the
  // view it returns can be ignored.
  StlContainerAllocator<std::wstring> window(result, 0);
  decode(window, bytes.data(), bytes.size(), replacement);
  return result;
}

std::string EncodeToString(StringView text, EncodeFunction* encode, const char* replacement) {
  std::string result;
  StlContainerAllocator<std::string> window(result, 0);
  encode(window, text.data(), text.size(), replacement);
  return result;
}

}  // namespace detail

namespace {

struct Conversions {
  detail::DecodeFunction* decode;
  detail::EncodeFunction* encode;
};

// Taking the addresses here gives one table entry per encoding. The table below is indexed by the
// enumerator's value, so its entries must keep the enumeration's order: Cp866 is 2 and therefore
// stands third.
template <Encoding::Type T>
constexpr Conversions kConversionsOf = {&detail::Codec<T>::Decode, &detail::Codec<T>::Encode};

// By encoding number.
constexpr Conversions kConversions[] = {
    kConversionsOf<Encoding::FileSystem>, kConversionsOf<Encoding::Windows1251>,
    kConversionsOf<Encoding::Cp866>,      kConversionsOf<Encoding::Utf8>,
    kConversionsOf<Encoding::Utf16Le>,    kConversionsOf<Encoding::Utf16Be>,
    kConversionsOf<Encoding::Ascii>,      kConversionsOf<Encoding::Koi8R>,
    kConversionsOf<Encoding::Iso8859_5>};

const Conversions& ConversionsOf(Encoding::Type type) {
  // The check must come before the indexing, because an enum value cast from a stored number can
  // be anything. A new encoding needs this upper bound moved along with the table, GetName and
  // CreateImpl.
  if (type < Encoding::FileSystem || type > Encoding::Iso8859_5) {
    detail::ThrowUnsupportedEncoding(type);
  }
  return kConversions[type];
}

}  // namespace

BinaryStringView StringEncoder::Encode(Allocator<char>& window, const wchar_t* text,
                                       std::size_t count, Encoding::Type type) {
  return ConversionsOf(type).encode(window, text, count, nullptr);
}

// The pointer goes to the codec unchanged, so passing null here selects the throwing policy, just
// as the overload without a replacement does.
BinaryStringView StringEncoder::Encode(Allocator<char>& window, const wchar_t* text,
                                       std::size_t count, Encoding::Type type,
                                       const char* replacement) {
  return ConversionsOf(type).encode(window, text, count, replacement);
}

StringView StringEncoder::Decode(Allocator<wchar_t>& window, const char* bytes, std::size_t count,
                                 Encoding::Type type) {
  return ConversionsOf(type).decode(window, bytes, count, nullptr);
}

StringView StringEncoder::Decode(Allocator<wchar_t>& window, const char* bytes, std::size_t count,
                                 Encoding::Type type, const wchar_t* replacement) {
  return ConversionsOf(type).decode(window, bytes, count, replacement);
}

// One encoding's conversions with the throwing policy; no state of its own.
template <Encoding::Type T>
class StringEncoder::ImplEncoder final : public StringEncoder::IImplEncoder {
 public:
  std::string Encode(const wchar_t* text, std::size_t count) const override {
    return EncodeToString<T>({text, count}, ExceptionThrowPolicy{});
  }
  BinaryStringView Encode(Allocator<char>& window, const wchar_t* text,
                          std::size_t count) const override {
    // T is fixed when the class is instantiated, so the codec is called directly, with no table
    // lookup or range check.
    return detail::Codec<T>::Encode(window, text, count, nullptr);
  }
  std::wstring Decode(const char* bytes, std::size_t count) const override {
    return DecodeToString<T>({bytes, count}, ExceptionThrowPolicy{});
  }
  StringView Decode(Allocator<wchar_t>& window, const char* bytes,
                    std::size_t count) const override {
    return detail::Codec<T>::Decode(window, bytes, count, nullptr);
  }
  Encoding::Type GetType() const override { return T; }
  // With no state to carry over, a fresh object of the same T is a complete copy.
  std::unique_ptr<IImplEncoder> Clone() const override { return std::make_unique<ImplEncoder>(); }
};

void StringEncoder::CreateImpl(Encoding::Type type, std::unique_ptr<IImplEncoder>& target) {
  // Emptying the target first means that a failed call leaves it null and not holding the previous
  // encoding.
  target.reset();
  // The encoding is a template argument, so the run-time number has to be mapped to a class case
  // by case. Every case returns, which leaves the throw after the switch to unknown numbers.
  switch (type) {
    case Encoding::FileSystem:
      target = std::make_unique<ImplEncoder<Encoding::FileSystem>>();
      return;
    case Encoding::Windows1251:
      target = std::make_unique<ImplEncoder<Encoding::Windows1251>>();
      return;
    case Encoding::Cp866:
      target = std::make_unique<ImplEncoder<Encoding::Cp866>>();
      return;
    case Encoding::Utf8:
      target = std::make_unique<ImplEncoder<Encoding::Utf8>>();
      return;
    case Encoding::Utf16Le:
      target = std::make_unique<ImplEncoder<Encoding::Utf16Le>>();
      return;
    case Encoding::Utf16Be:
      target = std::make_unique<ImplEncoder<Encoding::Utf16Be>>();
      return;
    case Encoding::Ascii:
      target = std::make_unique<ImplEncoder<Encoding::Ascii>>();
      return;
    case Encoding::Koi8R:
      target = std::make_unique<ImplEncoder<Encoding::Koi8R>>();
      return;
    case Encoding::Iso8859_5:
      target = std::make_unique<ImplEncoder<Encoding::Iso8859_5>>();
      return;
  }
  throw std::logic_error("Unknown encoding");
}

StringEncoder::StringEncoder(Encoding::Type type) { CreateImpl(type, impl_); }
// `other` must still hold an implementation. Moving from an encoder leaves its impl_ null, after
// which it can only be assigned to or destroyed.
StringEncoder::StringEncoder(const StringEncoder& other) : impl_(other.impl_->Clone()) {}
StringEncoder& StringEncoder::operator=(const StringEncoder& other) {
  // The clone is made before the old implementation is released, so if the allocation throws, this
  // encoder keeps its encoding.
  if (this != &other) impl_ = other.impl_->Clone();
  return *this;
}
StringEncoder::~StringEncoder() = default;

std::string StringEncoder::Encode(StringView text, std::size_t count) const {
  // A view of size npos has no known length, so it is measured up to its NUL, which must be there
  // even when `count` is small. For L"Да" the size becomes 2; count 1 then encodes one character,
  // and the default npos encodes both.
  const std::size_t size =
      text.size() == std::wstring::npos ? std::wcslen(text.data()) : text.size();
  // A count past the text would read memory the view does not cover.
  return impl_->Encode(text.data(), count < size ? count : size);
}

Encoding::Type StringEncoder::GetType() const { return impl_->GetType(); }

std::wstring FromUtf8(BinaryStringView bytes) {
  // The codec receives a pointer into this temporary policy, which lives until the full expression
  // ends and so outlasts the conversion.
  return DecodeToString<Encoding::Utf8>(bytes, detail::BaseReplacePolicy<wchar_t>(L'\xFFFD'));
}

StringView FromUtf8(Allocator<wchar_t>& window, BinaryStringView bytes) {
  return DecodeText<Encoding::Utf8>(window, bytes, detail::BaseReplacePolicy<wchar_t>(L'\xFFFD'));
}

std::string ToUtf8(StringView text) {
  // The policy holds a single char, so U+FFFD, which takes three bytes in UTF-8, could not serve
  // as the replacement here.
  return EncodeToString<Encoding::Utf8>(text, detail::BaseReplacePolicy<char>('?'));
}

namespace {

// Adding the byte to the base gives its escape: 0xFF becomes 0xDCFF. Only bytes from 0x80 up are
// ever escaped, so the results stay within the two bounds below.
constexpr wchar_t kEscapedByteBase = 0xDC00;
constexpr wchar_t kEscapedFirst = 0xDC80;
constexpr wchar_t kEscapedLast = 0xDCFF;

// The length of the valid UTF-8 sequence at `at` and its code point; 0 when none starts there.
std::size_t ValidUtf8At(const unsigned char* at, std::size_t left, char32_t& code) {
  // The first byte is read unchecked, so the caller must pass at least one byte.
  const unsigned char lead = at[0];
  std::size_t length = 0;
  char32_t min = 0;
  if (lead < 0x80) {
    code = lead;
    return 1;
  } else if (lead >= 0xC2 && lead <= 0xDF) {
    // The lead byte gives the length and the top bits, and each later byte adds six more. For D0
    // 94, 0x10 shifted left by six is 0x400, and adding 0x14 makes U+0414. 0xC0 and 0xC1 are left
    // out because they could only start overlong forms.
    length = 2, code = lead & 0x1F, min = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, code = lead & 0x0F, min = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, code = lead & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  if (left < length) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if ((at[i] & 0xC0) != 0x80) return 0;
    code = (code << 6) | (at[i] & 0x3F);
  }
  // `min` rejects overlong forms such as E0 80 80. Refusing surrogates keeps path escapes
  // unambiguous: ED B2 80 would decode to U+DC80 and be turned back into the single byte 0x80, so
  // its three bytes are escaped one by one.
  if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  return length;
}

}  // namespace

std::wstring PathBytesToWide(BinaryStringView bytes) {
  std::wstring text;
  text.reserve(bytes.size());
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  for (std::size_t i = 0; i < bytes.size();) {
    char32_t code = 0;
    const std::size_t length = ValidUtf8At(data + i, bytes.size() - i, code);
    if (length == 0) {
      // Only one byte is consumed, and the search resumes at the next, so valid text after a bad
      // byte is still decoded. "A\xE2\x82" gives A, U+DCE2, U+DC82. The byte is at least 0x80
      // here, since a smaller one is a valid sequence of length 1.
      text.push_back(static_cast<wchar_t>(kEscapedByteBase + data[i]));
      ++i;
    } else {
      // The cast keeps the whole code point only because wchar_t is 32 bits wide on Linux.
      text.push_back(static_cast<wchar_t>(code));
      i += length;
    }
  }
  return text;
}

std::string WideToPathBytes(StringView text) {
  std::string bytes;
  bytes.reserve(text.size());
  std::size_t run = 0;  // start of the characters not yet written
  // The loop goes one step past the end so that the last run is written too; the index is
  // therefore tested before each read of text[i].
  for (std::size_t i = 0; i <= text.size(); ++i) {
    const bool escaped = i < text.size() && text[i] >= kEscapedFirst && text[i] <= kEscapedLast;
    if (!escaped && i < text.size()) continue;
    // Escapes are kept out of the runs because ToUtf8 would write them as '?'. For a, U+DCFF, b,
    // the first flush writes "a", then the byte 0xFF follows, and the final step writes "b".
    // Neighbouring escapes leave an empty run between them.
    bytes += ToUtf8(StringView(text.data() + run, i - run));
    if (escaped) bytes.push_back(static_cast<char>(text[i] - kEscapedByteBase));
    run = i + 1;
  }
  return bytes;
}

std::wstring PathForDisplay(StringView text) {
  // The replacement is made in a copy and cannot be undone, as different bytes all become U+FFFD.
  // To open the path, use the original text with WideToPathBytes.
  std::wstring shown(text.data(), text.size());
  for (wchar_t& c : shown) {
    if (c >= kEscapedFirst && c <= kEscapedLast) c = L'\xFFFD';
  }
  return shown;
}

std::wstring WidenAscii(const char* text) {
  const std::size_t length = std::strlen(text);
  std::wstring result(length, L'\0');
  for (std::size_t i = 0; i < length; ++i) {
    // Plain char may be signed, and then 0xC3 would be negative and pass the test below as ASCII.
    const auto byte = static_cast<unsigned char>(text[i]);
    result[i] = byte < 0x80 ? static_cast<wchar_t>(byte) : L'\xFFFD';
  }
  return result;
}

}  // namespace quor
