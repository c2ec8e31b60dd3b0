// The byte encodings the platform knows, the two error policies of every conversion, the string
// encoder that converts between wide text and bytes, and the two encoding errors.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

#include "core/text/allocator.h"
#include "core/text/exception.h"
#include "core/text/string_view.h"

namespace quor {

// The byte encodings, by the numbers stored in configuration and requests.
//   Encoding::GetName(Encoding::Utf16Be) == L"UTF-16BE"
struct Encoding {
  enum Type : int {
    FileSystem = 0,  // UTF-8, converted by iconv (it refuses what UTF-8 cannot carry)
    Windows1251 = 1,
    Cp866 = 2,
    Utf8 = 3,
    Utf16Le = 4,
    Utf16Be = 5,
    Ascii = 6,
    Koi8R = 7,
    Iso8859_5 = 8,
  };

  // The display name; "неизвестная кодировка" for any value outside 0..8. Never fails.
  static StringView GetName(Type type) noexcept;
};

// Invalid input during a conversion. The position, when present, counts the output units (wide
// characters when decoding, bytes when encoding) written before the failing input.
class EncodeException : public Exception {
 public:
  explicit EncodeException(std::wstring&& details);
  EncodeException(std::wstring&& details, std::wstring&& message);
  EncodeException(std::wstring&& details, std::size_t position);

  bool HasPosition() const noexcept { return has_position_; }
  std::size_t Position() const noexcept { return position_; }

 private:
  std::size_t position_ = 0;
  bool has_position_ = false;
};

// An encoding number outside the known set reached a conversion.
class UnsupportedEncodingException : public Exception {
 public:
  UnsupportedEncodingException(int code, std::wstring&& details, std::wstring&& message);
  std::vector<const std::type_info*> TypeHierarchy() const override;
};

// Error policy: the first invalid input unit stops the conversion with EncodeException.
struct ExceptionThrowPolicy {};

namespace detail {
// Error policy: every invalid input unit becomes `replacement` and the conversion goes on.
// C is the output's character type: wchar_t when decoding, char when encoding.
template <class C>
struct BaseReplacePolicy {
  constexpr explicit BaseReplacePolicy(C r) noexcept : replacement(r) {}
  C replacement;
};

// One direction of a codec, for both error policies: a null replacement throws EncodeException at
// the first invalid input unit, any other stands in for every invalid unit.
using DecodeFunction = StringView(Allocator<wchar_t>& window, const char* bytes, std::size_t count,
                                  const wchar_t* replacement);
using EncodeFunction = BinaryStringView(Allocator<char>& window, const wchar_t* text,
                                        std::size_t count, const char* replacement);

// The two conversions of encoding T: all that a codec defines. Every entry point below forwards
// to them. The platform's own codecs define theirs in codec_*.cpp; iconv_codec.cpp makes those
// of the file-system encoding.
template <Encoding::Type T>
struct Codec {
  static_assert(T >= Encoding::FileSystem && T <= Encoding::Iso8859_5, "unknown encoding");
  static DecodeFunction Decode;
  static EncodeFunction Encode;
};
#define QUOR_OWN_CODEC(T)          \
  template <>                      \
  DecodeFunction Codec<T>::Decode; \
  template <>                      \
  EncodeFunction Codec<T>::Encode;
QUOR_OWN_CODEC(Encoding::Utf8)
QUOR_OWN_CODEC(Encoding::Utf16Le)
QUOR_OWN_CODEC(Encoding::Utf16Be)
QUOR_OWN_CODEC(Encoding::Ascii)
QUOR_OWN_CODEC(Encoding::Windows1251)
QUOR_OWN_CODEC(Encoding::Cp866)
QUOR_OWN_CODEC(Encoding::Koi8R)
QUOR_OWN_CODEC(Encoding::Iso8859_5)
#undef QUOR_OWN_CODEC
extern template struct Codec<Encoding::FileSystem>;

// New strings through a window over them.
std::wstring DecodeToString(BinaryStringView bytes, DecodeFunction* decode,
                            const wchar_t* replacement);
std::string EncodeToString(StringView text, EncodeFunction* encode, const char* replacement);
}  // namespace detail

// Converts between wide text and the bytes of an encoding. The static members write at a
// window's start, leave its end after the last unit written and return a view of what they wrote;
// the forms with a replacement pointer replace invalid input, the others throw EncodeException.
// An object holds one encoding chosen at run time.
//   StringEncoder(Encoding::Windows1251).Encode(L"Да") == "\xC4\xE0"
class StringEncoder {
 public:
  // One encoding's conversions, all with the throwing policy.
  class IImplEncoder {
   public:
    virtual ~IImplEncoder() = default;
    virtual std::string Encode(const wchar_t* text, std::size_t count) const = 0;
    virtual BinaryStringView Encode(Allocator<char>& window, const wchar_t* text,
                                    std::size_t count) const = 0;
    virtual std::wstring Decode(const char* bytes, std::size_t count) const = 0;
    virtual StringView Decode(Allocator<wchar_t>& window, const char* bytes,
                              std::size_t count) const = 0;
    virtual Encoding::Type GetType() const = 0;
    virtual std::unique_ptr<IImplEncoder> Clone() const = 0;
  };
  template <Encoding::Type T>
  class ImplEncoder;

  // Throws std::logic_error "Unknown encoding" for a type outside 0..8.
  explicit StringEncoder(Encoding::Type type);
  StringEncoder(const StringEncoder& other);
  StringEncoder& operator=(const StringEncoder& other);
  StringEncoder(StringEncoder&&) noexcept = default;
  StringEncoder& operator=(StringEncoder&&) noexcept = default;
  ~StringEncoder();

  // The first `count` characters of the text (all of them for npos or more) in this encoding; a
  // view whose size is npos is read up to its terminating NUL. Throws EncodeException.
  std::string Encode(StringView text, std::size_t count = std::wstring::npos) const;
  Encoding::Type GetType() const;

  // Clears `target`, then stores the implementation of the type; std::logic_error for others.
  static void CreateImpl(Encoding::Type type, std::unique_ptr<IImplEncoder>& target);

  // Run-time-typed entry points; a type outside 0..8 throws UnsupportedEncodingException.
  static BinaryStringView Encode(Allocator<char>& window, const wchar_t* text, std::size_t count,
                                 Encoding::Type type);
  static BinaryStringView Encode(Allocator<char>& window, const wchar_t* text, std::size_t count,
                                 Encoding::Type type, const char* replacement);
  static StringView Decode(Allocator<wchar_t>& window, const char* bytes, std::size_t count,
                           Encoding::Type type);
  static StringView Decode(Allocator<wchar_t>& window, const char* bytes, std::size_t count,
                           Encoding::Type type, const wchar_t* replacement);

#define QUOR_ENCODING_FUNCTIONS(T, DecodeName, EncodeName)                                         \
  static StringView DecodeName(Allocator<wchar_t>& window, const char* bytes, std::size_t count) { \
    return detail::Codec<T>::Decode(window, bytes, count, nullptr);                                \
  }                                                                                                \
  static StringView DecodeName(Allocator<wchar_t>& window, const char* bytes, std::size_t count,   \
                               const wchar_t* replacement) {                                       \
    return detail::Codec<T>::Decode(window, bytes, count, replacement);                            \
  }                                                                                                \
  static BinaryStringView EncodeName(Allocator<char>& window, const wchar_t* text,                 \
                                     std::size_t count) {                                          \
    return detail::Codec<T>::Encode(window, text, count, nullptr);                                 \
  }                                                                                                \
  static BinaryStringView EncodeName(Allocator<char>& window, const wchar_t* text,                 \
                                     std::size_t count, const char* replacement) {                 \
    return detail::Codec<T>::Encode(window, text, count, replacement);                             \
  }

  // Per-encoding functions, one pair of names per type; both policies share each name.
  QUOR_ENCODING_FUNCTIONS(Encoding::FileSystem, DecodeUtf8Iconv, EncodeFsIconv)
  QUOR_ENCODING_FUNCTIONS(Encoding::Windows1251, DecodeCp1251, EncodeCp1251)
  QUOR_ENCODING_FUNCTIONS(Encoding::Cp866, DecodeCp866, EncodeCp866)
  QUOR_ENCODING_FUNCTIONS(Encoding::Utf8, DecodeUtf8, EncodeUtf8)
  QUOR_ENCODING_FUNCTIONS(Encoding::Utf16Le, DecodeUtf16Le, EncodeUtf16Le)
  QUOR_ENCODING_FUNCTIONS(Encoding::Utf16Be, DecodeUtf16Be, EncodeUtf16Be)
  QUOR_ENCODING_FUNCTIONS(Encoding::Ascii, DecodeAscii, EncodeAscii)
  QUOR_ENCODING_FUNCTIONS(Encoding::Koi8R, DecodeKoi8R, EncodeKoi8R)
  QUOR_ENCODING_FUNCTIONS(Encoding::Iso8859_5, DecodeIso8859_5, EncodeIso8859_5)
#undef QUOR_ENCODING_FUNCTIONS

 private:
  std::unique_ptr<IImplEncoder> impl_;
};

// Forwarders for callers that know the encoding when the program is built; the policy object
// picks the throwing or the replacing form.
//   DecodeText<Encoding::Utf8>(window, bytes, detail::BaseReplacePolicy<wchar_t>(L'?'))
template <Encoding::Type T>
StringView DecodeText(Allocator<wchar_t>& window, BinaryStringView bytes, ExceptionThrowPolicy) {
  return detail::Codec<T>::Decode(window, bytes.data(), bytes.size(), nullptr);
}
template <Encoding::Type T>
StringView DecodeText(Allocator<wchar_t>& window, BinaryStringView bytes,
                      const detail::BaseReplacePolicy<wchar_t>& policy) {
  return detail::Codec<T>::Decode(window, bytes.data(), bytes.size(), &policy.replacement);
}
template <Encoding::Type T>
BinaryStringView EncodeText(Allocator<char>& window, StringView text, ExceptionThrowPolicy) {
  return detail::Codec<T>::Encode(window, text.data(), text.size(), nullptr);
}
template <Encoding::Type T>
BinaryStringView EncodeText(Allocator<char>& window, StringView text,
                            const detail::BaseReplacePolicy<char>& policy) {
  return detail::Codec<T>::Encode(window, text.data(), text.size(), &policy.replacement);
}

// The same into new strings.
//   EncodeToString<Encoding::Ascii>(L"Да!", detail::BaseReplacePolicy<char>('?')) == "??!"
template <Encoding::Type T>
std::wstring DecodeToString(BinaryStringView bytes, ExceptionThrowPolicy) {
  return detail::DecodeToString(bytes, &detail::Codec<T>::Decode, nullptr);
}
template <Encoding::Type T>
std::wstring DecodeToString(BinaryStringView bytes,
                            const detail::BaseReplacePolicy<wchar_t>& policy) {
  return detail::DecodeToString(bytes, &detail::Codec<T>::Decode, &policy.replacement);
}
template <Encoding::Type T>
std::string EncodeToString(StringView text, ExceptionThrowPolicy) {
  return detail::EncodeToString(text, &detail::Codec<T>::Encode, nullptr);
}
template <Encoding::Type T>
std::string EncodeToString(StringView text, const detail::BaseReplacePolicy<char>& policy) {
  return detail::EncodeToString(text, &detail::Codec<T>::Encode, &policy.replacement);
}

// The bytes as UTF-8, every invalid sequence replaced by U+FFFD.
//   FromUtf8("A\xFF") == L"A\uFFFD"
std::wstring FromUtf8(BinaryStringView bytes);
StringView FromUtf8(Allocator<wchar_t>& window, BinaryStringView bytes);

// The text as UTF-8, every character UTF-8 cannot carry (surrogates, values above U+10FFFF)
// written as '?'.
//   ToUtf8(L"Да") == "\xD0\x94\xD0\xB0"
std::string ToUtf8(StringView text);

// Paths are bytes. A path's bytes as wide text that gives exactly these bytes back: valid UTF-8
// is decoded, and each byte of a sequence that is not valid UTF-8 becomes U+DC80 + (byte - 0x80),
// a lone surrogate that no decoded text holds.
//   PathBytesToWide("/srv/logs-\xFF") == L"/srv/logs-\xDCFF"
std::wstring PathBytesToWide(BinaryStringView bytes);
// The bytes back: U+DC80..U+DCFF become their byte again, everything else UTF-8 ('?' for what
// UTF-8 cannot carry, as ToUtf8 writes it).
std::string WideToPathBytes(StringView text);
// A path as text to show (logs, messages): U+FFFD for each byte that is not UTF-8.
std::wstring PathForDisplay(StringView text);

// A NUL-terminated narrow text widened byte by byte: bytes below 0x80 unchanged, others U+FFFD.
//   WidenAscii("A\xC3\xA9") == L"A\uFFFD\uFFFD"
std::wstring WidenAscii(const char* text);

}  // namespace quor
