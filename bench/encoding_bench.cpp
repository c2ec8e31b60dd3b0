// Throughput of the string encoder against glibc's iconv called directly on the same input: the
// platform's own codecs (UTF-8, UTF-16LE, UTF-16BE and the single-byte pages) both ways, into a
// fixed buffer and into a new string, and a Windows-1251 round trip. <..>/OwnOverIconv runs both
// into fixed buffers in turns and reports the ratio counter.
//   Names: <codec><Decode|Encode>/<Own|Iconv>[ToString]/<0: Russian text, 1: plain ASCII>
#include <benchmark/benchmark.h>
#include <iconv.h>

#include <string>
#include <type_traits>
#include <vector>

#include "bench/yardstick_ratio.h"
#include "core/text/allocator.h"
#include "core/text/encoding.h"

namespace {

using quor::Encoding;

// About 64 KiB of text: Russian prose with ASCII punctuation and digits, or plain ASCII.
std::wstring SampleText(bool ascii_only) {
  const std::wstring piece = ascii_only
                                 ? L"The quick brown fox jumps over the lazy dog 0123456789. "
                                 : L"Съешь же ещё этих мягких французских булок, да выпей чаю. 42 ";
  std::wstring text;
  while (text.size() < 64 * 1024) text += piece;
  return text;
}

// A window over a fixed buffer large enough for every run, so only the conversion is measured.
template <class C>
struct FixedWindow {
  explicit FixedWindow(std::size_t size) : storage(size), window(storage.data(), size) {}
  std::vector<C> storage;
  quor::StaticAllocator<C> window;
};

// Runs iconv over the whole input from a fresh shift state; returns the bytes written.
std::size_t IconvInto(iconv_t descriptor, const void* input, std::size_t input_size, void* output,
                      std::size_t output_size) {
  iconv(descriptor, nullptr, nullptr, nullptr, nullptr);
  char* in = const_cast<char*>(static_cast<const char*>(input));
  char* out = static_cast<char*>(output);
  std::size_t out_left = output_size;
  iconv(descriptor, &in, &input_size, &out, &out_left);
  return output_size - out_left;
}

// iconv's name for the byte side of a codec, and the fewest bytes one wide character takes.
constexpr const char* IconvName(Encoding::Type type) {
  switch (type) {
    case Encoding::Utf8:
      return "UTF-8";
    case Encoding::Utf16Le:
      return "UTF-16LE";
    case Encoding::Utf16Be:
      return "UTF-16BE";
    case Encoding::Windows1251:
      return "CP1251";
    case Encoding::Cp866:
      return "CP866";
    case Encoding::Koi8R:
      return "KOI8-R";
    case Encoding::Iso8859_5:
      return "ISO-8859-5";
    default:
      return nullptr;
  }
}
template <Encoding::Type T>
struct ByteSide {
  static constexpr const char* kName = IconvName(T);
  static constexpr std::size_t kMinBytes = T == Encoding::Utf16Le || T == Encoding::Utf16Be ? 2 : 1;
};

// One direction of codec T over the sample: the input in its own form, the most output units
// valid input can give (wide characters when decoding, bytes when encoding: four per character
// at most) and the room the own codec asks for (when decoding, one character per byte, which
// the replacing policy can give).
template <Encoding::Type T, bool Decoding>
struct Direction {
  using In = std::conditional_t<Decoding, char, wchar_t>;
  using Out = std::conditional_t<Decoding, wchar_t, char>;

  explicit Direction(bool ascii_only) : text(SampleText(ascii_only)) {
    const std::string bytes = quor::EncodeToString<T>(text, quor::ExceptionThrowPolicy{});
    byte_count = bytes.size();
    if constexpr (Decoding) {
      input = bytes;
      worst = bytes.size() / ByteSide<T>::kMinBytes;
      room = bytes.size();
    } else {
      input = text;
      worst = room = 4 * text.size();
    }
  }

  auto Own(quor::Allocator<Out>& window) const {
    if constexpr (Decoding) {
      return quor::DecodeText<T>(window, input, quor::ExceptionThrowPolicy{});
    } else {
      return quor::EncodeText<T>(window, input, quor::ExceptionThrowPolicy{});
    }
  }
  std::basic_string<Out> OwnToString() const {
    if constexpr (Decoding) {
      return quor::DecodeToString<T>(input, quor::ExceptionThrowPolicy{});
    } else {
      return quor::EncodeToString<T>(input, quor::ExceptionThrowPolicy{});
    }
  }
  iconv_t OpenIconv() const {
    return Decoding ? iconv_open("UTF-32LE", ByteSide<T>::kName)
                    : iconv_open(ByteSide<T>::kName, "UTF-32LE");
  }
  // iconv's counterpart of OwnToString: a string of the most it can need, cut to what it got.
  std::basic_string<Out> IconvToString(iconv_t descriptor) const {
    std::basic_string<Out> result(worst, Out());
    const std::size_t written = IconvInto(descriptor, input.data(), input.size() * sizeof(In),
                                          result.data(), result.size() * sizeof(Out));
    result.resize(written / sizeof(Out));
    return result;
  }

  std::wstring text;
  std::basic_string<In> input;
  std::size_t byte_count = 0;  // the byte side's size, which the throughput counts
  std::size_t worst = 0;
  std::size_t room = 0;
};

template <class D>
void Own(benchmark::State& state) {
  const D d(state.range(0) != 0);
  FixedWindow<typename D::Out> fixed(d.room);
  for (auto _ : state) benchmark::DoNotOptimize(d.Own(fixed.window).data());
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(d.byte_count));
}

template <class D>
void OwnToString(benchmark::State& state) {
  const D d(state.range(0) != 0);
  for (auto _ : state) benchmark::DoNotOptimize(d.OwnToString().data());
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(d.byte_count));
}

template <class D>
void Iconv(benchmark::State& state) {
  const D d(state.range(0) != 0);
  const iconv_t descriptor = d.OpenIconv();
  std::vector<typename D::Out> output(d.worst);
  for (auto _ : state) {
    benchmark::DoNotOptimize(IconvInto(descriptor, d.input.data(),
                                       d.input.size() * sizeof(typename D::In), output.data(),
                                       output.size() * sizeof(typename D::Out)));
  }
  iconv_close(descriptor);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(d.byte_count));
}

template <class D>
void IconvToString(benchmark::State& state) {
  const D d(state.range(0) != 0);
  const iconv_t descriptor = d.OpenIconv();
  for (auto _ : state) benchmark::DoNotOptimize(d.IconvToString(descriptor).data());
  iconv_close(descriptor);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(d.byte_count));
}

// Runs of each side per timed call, so that the clock's cost stays small beside them.
constexpr int kRuns = 8;

template <class D>
void OwnOverIconv(benchmark::State& state) {
  const D d(state.range(0) != 0);
  FixedWindow<typename D::Out> fixed(d.room);
  const iconv_t descriptor = d.OpenIconv();
  std::vector<typename D::Out> output(d.worst);
  quor::bench::MeasureAgainstYardstick(
      state,
      [&] {
        for (int k = 0; k < kRuns; ++k) benchmark::DoNotOptimize(d.Own(fixed.window).data());
      },
      [&] {
        for (int k = 0; k < kRuns; ++k) {
          benchmark::DoNotOptimize(IconvInto(descriptor, d.input.data(),
                                             d.input.size() * sizeof(typename D::In), output.data(),
                                             output.size() * sizeof(typename D::Out)));
        }
      });
  iconv_close(descriptor);
  state.SetBytesProcessed(state.iterations() * kRuns * static_cast<int64_t>(d.byte_count));
}

template <class D>
void RegisterDirection(const std::string& name) {
  benchmark::RegisterBenchmark((name + "/Own").c_str(), &Own<D>)->Arg(0)->Arg(1);
  benchmark::RegisterBenchmark((name + "/Iconv").c_str(), &Iconv<D>)->Arg(0)->Arg(1);
  benchmark::RegisterBenchmark((name + "/OwnToString").c_str(), &OwnToString<D>)->Arg(0)->Arg(1);
  benchmark::RegisterBenchmark((name + "/IconvToString").c_str(), &IconvToString<D>)
      ->Arg(0)
      ->Arg(1);
  benchmark::RegisterBenchmark((name + "/OwnOverIconv").c_str(), &OwnOverIconv<D>)
      ->Arg(0)
      ->Arg(1)
      ->UseManualTime();
}

[[maybe_unused]] const bool kRegistered = [] {
  RegisterDirection<Direction<Encoding::Utf8, true>>("Utf8Decode");
  RegisterDirection<Direction<Encoding::Utf8, false>>("Utf8Encode");
  RegisterDirection<Direction<Encoding::Utf16Le, true>>("Utf16LeDecode");
  RegisterDirection<Direction<Encoding::Utf16Le, false>>("Utf16LeEncode");
  RegisterDirection<Direction<Encoding::Utf16Be, true>>("Utf16BeDecode");
  RegisterDirection<Direction<Encoding::Utf16Be, false>>("Utf16BeEncode");
  RegisterDirection<Direction<Encoding::Windows1251, true>>("Cp1251Decode");
  RegisterDirection<Direction<Encoding::Windows1251, false>>("Cp1251Encode");
  RegisterDirection<Direction<Encoding::Cp866, true>>("Cp866Decode");
  RegisterDirection<Direction<Encoding::Cp866, false>>("Cp866Encode");
  RegisterDirection<Direction<Encoding::Koi8R, true>>("Koi8RDecode");
  RegisterDirection<Direction<Encoding::Koi8R, false>>("Koi8REncode");
  RegisterDirection<Direction<Encoding::Iso8859_5, true>>("Iso8859_5Decode");
  RegisterDirection<Direction<Encoding::Iso8859_5, false>>("Iso8859_5Encode");
  return true;
}();

// Wide text to Windows-1251 and back; bytes processed count the single-byte side.
void BM_Cp1251RoundTrip_Own(benchmark::State& state) {
  const std::wstring text = SampleText(false);
  FixedWindow<char> narrow(text.size());
  FixedWindow<wchar_t> wide(text.size());
  for (auto _ : state) {
    const quor::BinaryStringView bytes =
        quor::StringEncoder::EncodeCp1251(narrow.window, text.data(), text.size());
    benchmark::DoNotOptimize(
        quor::StringEncoder::DecodeCp1251(wide.window, bytes.data(), bytes.size()).data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}

void BM_Cp1251RoundTrip_Iconv(benchmark::State& state) {
  const std::wstring text = SampleText(false);
  iconv_t to_bytes = iconv_open("CP1251", "UTF-32LE");
  iconv_t to_wide = iconv_open("UTF-32LE", "CP1251");
  std::vector<char> bytes(text.size());
  std::vector<wchar_t> wide(text.size());
  for (auto _ : state) {
    const std::size_t narrow =
        IconvInto(to_bytes, text.data(), text.size() * sizeof(wchar_t), bytes.data(), bytes.size());
    benchmark::DoNotOptimize(
        IconvInto(to_wide, bytes.data(), narrow, wide.data(), wide.size() * sizeof(wchar_t)));
  }
  iconv_close(to_bytes);
  iconv_close(to_wide);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}

BENCHMARK(BM_Cp1251RoundTrip_Own);
BENCHMARK(BM_Cp1251RoundTrip_Iconv);

}  // namespace
