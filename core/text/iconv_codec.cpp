// Conversions through the C library's iconv for the file-system encoding, with one cached
// descriptor per thread and direction so that no lock is ever taken.
#include "core/text/detail/iconv_codec.h"

#include <cerrno>
#include <cstdint>
#include <type_traits>

#include "core/text/detail/encoding_codec.h"
#include "core/text/error_context.h"
#include "core/text/scoped_c_locale.h"

namespace quor {
namespace {

// The wide side of every conversion: the layout of wchar_t here.
constexpr char kWideName[] = "UTF-32LE";

enum Direction : int { kDecode, kEncode };

// iconv's name and output estimates for each encoding by number, null for those the platform
// converts itself. Estimates: one character per byte, two bytes per character; ordinary text then
// needs one iconv call.
struct IconvEncoding {
  const char* name;
  std::size_t bytes_per_character;  // decoding: the fewest input bytes one character takes
  std::size_t encode_estimate;      // encoding: output bytes per character first asked for
};

constexpr IconvEncoding kIconvEncodings[] = {
    {"UTF-8", 1, 2},  // FileSystem
    {nullptr, 0, 0},  // Windows1251
    {nullptr, 0, 0},  // Cp866
    {nullptr, 0, 0},  // Utf8
    {nullptr, 0, 0},  // Utf16Le
    {nullptr, 0, 0},  // Utf16Be
    {nullptr, 0, 0},  // Ascii
    {nullptr, 0, 0},  // Koi8R
    {nullptr, 0, 0},  // Iso8859_5
};
constexpr int kEncodingCount = sizeof kIconvEncodings / sizeof kIconvEncodings[0];

const iconv_t kNoDescriptor = reinterpret_cast<iconv_t>(-1);

// The calling thread's descriptors. Each is opened by the thread's first conversion of its
// direction and closed when the thread ends; nothing else ever touches them.
class ThreadDescriptors {
 public:
  ThreadDescriptors() {
    for (auto& pair : descriptors_) pair[kDecode] = pair[kEncode] = kNoDescriptor;
  }
  ThreadDescriptors(const ThreadDescriptors&) = delete;
  ThreadDescriptors& operator=(const ThreadDescriptors&) = delete;
  ~ThreadDescriptors() {
    for (auto& pair : descriptors_) {
      for (auto d : pair) {
        if (d != kNoDescriptor) iconv_close(d);
      }
    }
  }

  iconv_t Get(Encoding::Type type, Direction direction) {
    iconv_t& d = descriptors_[type][direction];
    if (d == kNoDescriptor) {
      // A failed open leaves the slot empty, so the thread's next conversion tries again.
      const char* name = kIconvEncodings[type].name;
      d = direction == kDecode ? detail::OpenIconvDescriptor(kWideName, name, type)
                               : detail::OpenIconvDescriptor(name, kWideName, type);
      ++open_count_;
    }
    return d;
  }

  int OpenCount() const noexcept { return open_count_; }

 private:
  iconv_t descriptors_[kEncodingCount][2];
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
BasicStringView<Out> Convert(Allocator<Out>& window, iconv_t descriptor, const char* input,
                             std::size_t input_size, std::size_t input_unit, std::size_t estimate,
                             const Out* replacement) {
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

namespace {

// UTF-8 text that is all ASCII converts one to one; iconv (and loading its UTF-32 module) is
// spared for it.
template <Encoding::Type T, class In>
bool IsPlainAscii(const In* text, std::size_t count) {
  if constexpr (T != Encoding::FileSystem) {
    return false;
  } else {
    for (std::size_t i = 0; i < count; ++i) {
      if (static_cast<std::make_unsigned_t<In>>(text[i]) >= 0x80) return false;
    }
    return count > 0;
  }
}

template <class Out, class In>
BasicStringView<Out> CopyAscii(Allocator<Out>& window, const In* text, std::size_t count) {
  Out* base = detail::AllocateUnits(window, count);
  for (std::size_t i = 0; i < count; ++i) base[i] = static_cast<Out>(text[i]);
  return {base, count};
}

}  // namespace

template <Encoding::Type T>
StringView Codec<T>::Decode(Allocator<wchar_t>& window, const char* bytes, std::size_t count,
                            const wchar_t* replacement) {
  if (IsPlainAscii<T>(bytes, count)) return CopyAscii(window, bytes, count);
  const iconv_t descriptor = Descriptors().Get(T, kDecode);
  return Convert<wchar_t>(window, descriptor, bytes, count, 1,
                          count / kIconvEncodings[T].bytes_per_character, replacement);
}

template <Encoding::Type T>
BinaryStringView Codec<T>::Encode(Allocator<char>& window, const wchar_t* text, std::size_t count,
                                  const char* replacement) {
  if (IsPlainAscii<T>(text, count)) return CopyAscii(window, text, count);
  const iconv_t descriptor = Descriptors().Get(T, kEncode);
  return Convert<char>(window, descriptor, reinterpret_cast<const char*>(text),
                       count * sizeof(wchar_t), sizeof(wchar_t),
                       count * kIconvEncodings[T].encode_estimate, replacement);
}

template struct Codec<Encoding::FileSystem>;

}  // namespace detail
}  // namespace quor
