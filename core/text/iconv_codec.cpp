// Conversions through the C library's iconv for the encodings the platform does not convert
// itself, with one cached descriptor per thread and direction so that no lock is ever taken.
#include "core/text/detail/iconv_codec.h"

#include <cerrno>
#include <cstdint>

#include "core/text/detail/encoding_codec.h"
#include "core/text/error_context.h"
#include "core/text/scoped_c_locale.h"

namespace quor {
namespace {

// The wide side of every conversion: the layout of wchar_t here.
constexpr char kWideName[] = "UTF-32LE";

enum Slot : int {
  kFsDecode,
  kFsEncode,
  kCp1251Decode,
  kCp1251Encode,
  kCp866Decode,
  kCp866Encode,
  kUtf16BeDecode,
  kUtf16BeEncode,
  kKoi8RDecode,
  kKoi8REncode,
  kIso8859_5Decode,
  kIso8859_5Encode,
  kSlotCount
};

struct Direction {
  const char* to;
  const char* from;
  Encoding::Type type;
};

constexpr Direction kDirections[kSlotCount] = {
    {kWideName, "UTF-8", Encoding::FileSystem},     {"UTF-8", kWideName, Encoding::FileSystem},
    {kWideName, "CP1251", Encoding::Windows1251},   {"CP1251", kWideName, Encoding::Windows1251},
    {kWideName, "CP866", Encoding::Cp866},          {"CP866", kWideName, Encoding::Cp866},
    {kWideName, "UTF-16BE", Encoding::Utf16Be},     {"UTF-16BE", kWideName, Encoding::Utf16Be},
    {kWideName, "KOI8-R", Encoding::Koi8R},         {"KOI8-R", kWideName, Encoding::Koi8R},
    {kWideName, "ISO-8859-5", Encoding::Iso8859_5}, {"ISO-8859-5", kWideName, Encoding::Iso8859_5},
};

const iconv_t kNoDescriptor = reinterpret_cast<iconv_t>(-1);

// The calling thread's descriptors. Each is opened by the thread's first conversion of its
// direction and closed when the thread ends; nothing else ever touches them.
class ThreadDescriptors {
 public:
  ThreadDescriptors() {
    for (auto& d : descriptors_) d = kNoDescriptor;
  }
  ThreadDescriptors(const ThreadDescriptors&) = delete;
  ThreadDescriptors& operator=(const ThreadDescriptors&) = delete;
  ~ThreadDescriptors() {
    for (auto d : descriptors_) {
      if (d != kNoDescriptor) iconv_close(d);
    }
  }

  iconv_t Get(Slot slot) {
    iconv_t& d = descriptors_[slot];
    if (d == kNoDescriptor) {
      // A failed open leaves the slot empty, so the thread's next conversion tries again.
      const Direction& direction = kDirections[slot];
      d = detail::OpenIconvDescriptor(direction.to, direction.from, direction.type);
      ++open_count_;
    }
    return d;
  }

  int OpenCount() const noexcept { return open_count_; }

 private:
  iconv_t descriptors_[kSlotCount];
  int open_count_ = 0;
};

ThreadDescriptors& Descriptors() {
  thread_local ThreadDescriptors descriptors;
  return descriptors;
}

// Drives iconv over the whole input into the window. Capacities count output units (wide
// characters or bytes); `input_unit` is how many input bytes one replacement skips. A null
// replacement throws on the first failure.
template <class Out>
BasicStringView<Out> Convert(Allocator<Out>& window, Slot slot, const char* input,
                             std::size_t input_size, std::size_t input_unit, std::size_t estimate,
                             const Out* replacement) {
  const iconv_t descriptor = Descriptors().Get(slot);
  if (input_size == 0) return {};
  std::size_t capacity = estimate > 0 ? estimate : 1;
  Out* base = detail::AllocateUnits(window, capacity);
  iconv(descriptor, nullptr, nullptr, nullptr, nullptr);  // a fresh shift state

  char* in = const_cast<char*>(input);  // iconv's interface is not const-correct
  std::size_t in_left = input_size;
  std::size_t written = 0;  // bytes
  while (in_left > 0) {
    char* out = reinterpret_cast<char*>(base) + written;
    std::size_t out_left = capacity * sizeof(Out) - written;
    const std::size_t result = iconv(descriptor, &in, &in_left, &out, &out_left);
    written = capacity * sizeof(Out) - out_left;
    if (result != static_cast<std::size_t>(-1)) continue;
    const int error = errno;
    if (error == E2BIG) {
      capacity *= 2;
      base = detail::AllocateUnits(window, capacity);
      continue;
    }
    if (replacement == nullptr) detail::ThrowIconvError(error, written / sizeof(Out));
    // Every failure, an incomplete sequence at the end included, costs one input unit.
    if (written / sizeof(Out) == capacity) {
      capacity *= 2;
      base = detail::AllocateUnits(window, capacity);
    }
    base[written / sizeof(Out)] = *replacement;
    written += sizeof(Out);
    const std::size_t skip = in_left < input_unit ? in_left : input_unit;
    in += skip;
    in_left -= skip;
  }
  const std::size_t units = written / sizeof(Out);
  base = detail::AllocateUnits(window, units);
  return {base, units};
}

StringView IconvDecode(Allocator<wchar_t>& window, Slot slot, const char* bytes, std::size_t count,
                       std::size_t estimate, const wchar_t* replacement) {
  return Convert<wchar_t>(window, slot, bytes, count, 1, estimate, replacement);
}

BinaryStringView IconvEncode(Allocator<char>& window, Slot slot, const wchar_t* text,
                             std::size_t count, std::size_t estimate, const char* replacement) {
  return Convert<char>(window, slot, reinterpret_cast<const char*>(text), count * sizeof(wchar_t),
                       sizeof(wchar_t), estimate, replacement);
}

}  // namespace

namespace detail {

iconv_t OpenIconvDescriptor(const char* to, const char* from, Encoding::Type type) {
  iconv_t descriptor;
  int error = 0;
  {
    ScopedCLocale c_locale("C");
    descriptor = iconv_open(to, from);
    if (descriptor == kNoDescriptor) error = errno;
  }
  if (descriptor != kNoDescriptor) return descriptor;
  if (error == EINVAL) ThrowUnsupportedEncoding(type);
  throw Exception(DescribeActions(SystemErrorText(error)));
}

int OpenIconvDescriptorCount() noexcept { return Descriptors().OpenCount(); }

}  // namespace detail

#define QUOR_ICONV_FUNCTIONS(DecodeName, EncodeName, DecodeSlot, EncodeSlot, DecodeEstimate, \
                             EncodeEstimate)                                                 \
  StringView StringEncoder::DecodeName(Allocator<wchar_t>& window, const char* bytes,        \
                                       std::size_t n) {                                      \
    return IconvDecode(window, DecodeSlot, bytes, n, DecodeEstimate, nullptr);               \
  }                                                                                          \
  StringView StringEncoder::DecodeName(Allocator<wchar_t>& window, const char* bytes,        \
                                       std::size_t n, const wchar_t* replacement) {          \
    return IconvDecode(window, DecodeSlot, bytes, n, DecodeEstimate, replacement);           \
  }                                                                                          \
  BinaryStringView StringEncoder::EncodeName(Allocator<char>& window, const wchar_t* text,   \
                                             std::size_t n) {                                \
    return IconvEncode(window, EncodeSlot, text, n, EncodeEstimate, nullptr);                \
  }                                                                                          \
  BinaryStringView StringEncoder::EncodeName(Allocator<char>& window, const wchar_t* text,   \
                                             std::size_t n, const char* replacement) {       \
    return IconvEncode(window, EncodeSlot, text, n, EncodeEstimate, replacement);            \
  }

// Estimates: one character per byte (half that for UTF-16), one byte per character for the
// single-byte pages and two for UTF-8 and UTF-16; ordinary text then needs one iconv call.
QUOR_ICONV_FUNCTIONS(DecodeUtf8Iconv, EncodeFsIconv, kFsDecode, kFsEncode, n, 2 * n)
QUOR_ICONV_FUNCTIONS(DecodeCp1251, EncodeCp1251, kCp1251Decode, kCp1251Encode, n, n)
QUOR_ICONV_FUNCTIONS(DecodeCp866, EncodeCp866, kCp866Decode, kCp866Encode, n, n)
QUOR_ICONV_FUNCTIONS(DecodeUtf16Be, EncodeUtf16Be, kUtf16BeDecode, kUtf16BeEncode, n / 2, 2 * n)
QUOR_ICONV_FUNCTIONS(DecodeKoi8R, EncodeKoi8R, kKoi8RDecode, kKoi8REncode, n, n)
QUOR_ICONV_FUNCTIONS(DecodeIso8859_5, EncodeIso8859_5, kIso8859_5Decode, kIso8859_5Encode, n, n)
#undef QUOR_ICONV_FUNCTIONS

}  // namespace quor
