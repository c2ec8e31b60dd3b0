// The Base64 encoder and the tolerant decoder with their exact error texts.
#include "core/values/base64.h"

#include <ostream>

#include "core/text/error_log.h"
#include "core/text/format.h"
#include "core/text/internal_error_core.h"
#include "core/text/translate.h"

namespace quor {
namespace {

// Turns bytes into Base64 text and back. The encoding calls meet in one template that works on
// groups of three bytes, and EncodedSize follows the same line rule, so a buffer can be sized
// before it is filled. The decoding calls meet in a second template that hands its bytes to a
// small writer object, so buffer and stream output share the same checks. Bad characters and bad
// lengths go through ThrowError, which logs the text before it throws.
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::size_t kGroupsPerLine = 18;  // 72 characters
constexpr wchar_t kBadInput[] = L"Неправильные входные данные";
constexpr wchar_t kStreamFailed[] = L"Ошибка при попытке записи данных в поток";
// %1% takes the character code, %2% its zero-based index in the text, with white space counted.
constexpr wchar_t kNotAscii[] =
    L"Некорректный Base64: переданный символ с кодом %1% и смещением от начала %2% не является "
    L"частью ASCII";
constexpr wchar_t kNotAlphabet[] =
    L"Некорректный Base64: переданный символ с кодом %1% и смещением от начала %2% не является "
    L"валидным символом для кодировки base64";
constexpr wchar_t kBadLength[] =
    L"Некорректный Base64: длина кодированной последовательности без учета пробельных символов не "
    L"является кратной четырем.";

// Byte value to alphabet value; -1 for bytes outside the alphabet. '=' reads as 0.
struct DecodeTable {
  // Explicitly signed: where plain char is unsigned, -1 would be stored as 255 and the decoder's
  // test for a negative value would never fire.
  signed char values[256];
  constexpr DecodeTable() : values() {
    // The fill must come first, since the steps below overwrite the valid entries.
    for (int i = 0; i < 256; ++i) values[i] = -1;
    for (int i = 0; i < 64; ++i)
      values[static_cast<unsigned char>(kAlphabet[i])] = static_cast<signed char>(i);
    values[static_cast<unsigned char>('=')] = 0;
  }
};
constexpr DecodeTable kDecode{};

constexpr bool IsCSpace(int b) {
  return b == ' ' || b == '\t' || b == '\n' || b == '\v' || b == '\f' || b == '\r';
}

// Splits 24 bits into four 6-bit indexes: "Man" is 0x4D616E, giving 19, 22, 5, 46, or "TWFu". The
// output is not bounds-checked and gets no terminating zero; out must have room for EncodedSize
// characters.
template <class C>
std::size_t Encode(C* out, const char* bytes, std::size_t n, bool line_breaks) {
  // Tested before the pointers, so empty input may come with null ones.
  if (n == 0) return 0;
  if (out == nullptr || bytes == nullptr) Base64::ThrowError(kBadInput);
  // Unsigned, so that a byte of 0x80 or more cannot sign-extend into its neighbours' bits.
  const auto* in = reinterpret_cast<const unsigned char*>(bytes);
  C* p = out;
  std::size_t i = 0;
  std::size_t groups = 0;
  for (; i + 3 <= n; i += 3) {
    const std::uint32_t v =
        (std::uint32_t{in[i]} << 16) | (std::uint32_t{in[i + 1]} << 8) | in[i + 2];
    p[0] = static_cast<C>(kAlphabet[v >> 18]);
    p[1] = static_cast<C>(kAlphabet[(v >> 12) & 0x3F]);
    p[2] = static_cast<C>(kAlphabet[(v >> 6) & 0x3F]);
    p[3] = static_cast<C>(kAlphabet[v & 0x3F]);
    p += 4;
    // A line feed only between lines: never after the last group.
    if (line_breaks && ++groups == kGroupsPerLine && i + 3 < n) {
      *p++ = static_cast<C>('\n');
      groups = 0;
    }
  }
  const std::size_t rest = n - i;
  // One byte left fills two characters, the second padded with zero bits: "M" becomes "TQ==".
  if (rest == 1) {
    const std::uint32_t v = std::uint32_t{in[i]} << 16;
    p[0] = static_cast<C>(kAlphabet[v >> 18]);
    p[1] = static_cast<C>(kAlphabet[(v >> 12) & 0x3F]);
    p[2] = static_cast<C>('=');
    p[3] = static_cast<C>('=');
    p += 4;
  } else if (rest == 2) {
    // Two bytes left fill three characters: "Ma" becomes "TWE=".
    const std::uint32_t v = (std::uint32_t{in[i]} << 16) | (std::uint32_t{in[i + 1]} << 8);
    p[0] = static_cast<C>(kAlphabet[v >> 18]);
    p[1] = static_cast<C>(kAlphabet[(v >> 12) & 0x3F]);
    p[2] = static_cast<C>(kAlphabet[(v >> 6) & 0x3F]);
    p[3] = static_cast<C>('=');
    p += 4;
  }
  return static_cast<std::size_t>(p - out);
}

// Decoder outputs: a caller's buffer (sized by the caller) or a stream.
class BufferWriter {
 public:
  explicit BufferWriter(char* out) : p_(out) {}
  // No bounds check: the buffer needs up to three bytes for each four non-space characters.
  void Put(unsigned char byte) { *p_++ = static_cast<char>(byte); }

 private:
  char* p_;
};

class StreamWriter {
 public:
  explicit StreamWriter(std::ostream& out) : out_(out) {}
  void Put(unsigned char byte) {
    out_.put(static_cast<char>(byte));
    // Checked after each byte, so a failing stream stops the decoding at once.
    if (out_.fail()) Base64::ThrowError(kStreamFailed);
  }

 private:
  std::ostream& out_;
};

// Groups are written as soon as they are complete, so an error further on leaves the earlier bytes
// in the output.
template <class Writer>
std::size_t Decode(Writer& writer, const wchar_t* text, std::size_t length) {
  if (text == nullptr) Base64::ThrowError(kBadInput);
  std::size_t written = 0;
  std::size_t counted = 0;
  unsigned values[4] = {};
  bool padding[4] = {};
  for (std::size_t i = 0; i < length; ++i) {
    const wchar_t c = text[i];
    // Must precede the table lookup: it keeps the index within the table, also where wchar_t is
    // signed. The cast below passes the code as an integer, not a character.
    if (c < 0 || c > 0x7F) {
      Base64::ThrowError(Format(StringView(kNotAscii), static_cast<long>(c), i));
    }
    // Skipped before counting, so a group may continue across a line break.
    if (IsCSpace(c)) continue;
    const int value = kDecode.values[c];
    if (value < 0) Base64::ThrowError(Format(StringView(kNotAlphabet), static_cast<int>(c), i));
    const std::size_t slot = counted++ & 3;
    values[slot] = static_cast<unsigned>(value);
    // '=' and 'A' both read as 0; this flag tells them apart. "TWE=" gives 'M' and 'a', and the
    // flag in slot 3 suppresses a third byte.
    padding[slot] = c == L'=';
    if (slot == 3) {
      writer.Put(static_cast<unsigned char>(((values[0] << 2) | (values[1] >> 4)) & 0xFF));
      ++written;
      if (!padding[2]) {
        writer.Put(static_cast<unsigned char>(((values[1] << 4) | (values[2] >> 2)) & 0xFF));
        ++written;
      }
      if (!padding[3]) {
        writer.Put(static_cast<unsigned char>(((values[2] << 6) | values[3]) & 0xFF));
        ++written;
      }
    }
  }
  // One to three characters left over never formed a group and produced no output.
  if (counted % 4 != 0) Base64::ThrowError(kBadLength);
  return written;
}

}  // namespace

Base64Exception::Base64Exception(int code, std::wstring&& details, std::wstring&& message)
    : Exception(code, std::move(details), std::move(message)) {}

std::vector<const std::type_info*> Base64Exception::TypeHierarchy() const {
  return AppendType<Base64Exception>(Exception::TypeHierarchy());
}

void Base64::ThrowError(const std::wstring& text) {
  LogError(text);
  // The specific text becomes the details, while the message is the translated general internal
  // error. The copy is needed because the constructor takes an rvalue.
  throw Base64Exception(-1, std::wstring(text), lang::Translate(StringView(kInternalErrorMessage)));
}

std::size_t Base64::EncodedSize(std::size_t n, bool line_breaks) {
  const std::size_t length = 4 * ((n + 2) / 3);
  // Without this exit an empty input would wrap below zero in the next formula.
  if (!line_breaks || length < 72) return length;
  // Adds one line feed between lines and none at the end: 54 bytes give 72 characters, 55 give 76
  // + 147 / 72 - 1 = 77.
  return length + (length + 71) / 72 - 1;
}

std::size_t Base64::EncodeBlock(wchar_t* out, const char* bytes, std::size_t n, bool line_breaks) {
  // Qualified because plain Encode would find the class's own members and hide the template.
  return quor::Encode(out, bytes, n, line_breaks);
}

std::size_t Base64::EncodeBlock(char* out, const char* bytes, std::size_t n, bool line_breaks) {
  return quor::Encode(out, bytes, n, line_breaks);
}

std::wstring Base64::Encode(BinaryStringView bytes, bool line_breaks) {
  std::wstring text(EncodedSize(bytes.size(), line_breaks), L'\0');
  text.resize(EncodeBlock(text.data(), bytes.data(), bytes.size(), line_breaks));
  return text;
}

std::wstring Base64::Encode(StringView text, Encoding::Type encoding, bool line_breaks) {
  std::string bytes;
  StlContainerAllocator<std::string> window(bytes, 0);
  {
    // The inner block destroys the hold before bytes is read.
    AllocatorHold hold(&window);
    StringEncoder::Encode(window, text.data(), text.size(), encoding, "?");
  }
  return Encode(BinaryStringView(bytes), line_breaks);
}

std::size_t Base64::DecodeBlock(char* out, const wchar_t* text) {
  // Needed here as well, because the length scan reads through the pointer.
  if (text == nullptr) ThrowError(kBadInput);
  std::size_t length = 0;
  while (text[length]) ++length;
  return DecodeBlock(out, text, length);
}

std::size_t Base64::DecodeBlock(char* out, const wchar_t* text, std::size_t length) {
  BufferWriter writer(out);
  return quor::Decode(writer, text, length);
}

std::size_t Base64::DecodeBlock(std::ostream& out, const wchar_t* text, std::size_t length) {
  StreamWriter writer(out);
  return quor::Decode(writer, text, length);
}

std::string Base64::Decode(const wchar_t* text, std::size_t length) {
  // Returns before the null check and the empty-result check, so empty text decodes to an empty
  // string.
  if (length == 0) return {};
  // The text length is a sufficient upper bound, as four characters yield at most three bytes; the
  // resize then trims to the count written.
  std::string bytes(length, '\0');
  bytes.resize(DecodeBlock(bytes.data(), text, length));
  // Reached with no bytes only when the text is all white space, since a complete group yields at
  // least one.
  if (bytes.empty()) ThrowInternalError(StringView(L"Ошибка конвертации Base64"), -1);
  return bytes;
}

std::string Base64::Decode(const std::wstring& text) { return Decode(text.data(), text.size()); }

std::wstring Base64::DecodeText(const std::wstring& text, Encoding::Type encoding) {
  const std::string bytes = Decode(text);
  std::wstring decoded;
  StlContainerAllocator<std::wstring> window(decoded, 0);
  {
    AllocatorHold hold(&window);
    const wchar_t replacement = L'\uFFFD';
    StringEncoder::Decode(window, bytes.data(), bytes.size(), encoding, &replacement);
  }
  return decoded;
}

}  // namespace quor
