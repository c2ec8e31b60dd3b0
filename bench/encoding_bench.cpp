// Both sides convert the same 64 KiB sample between wide text and a codec's bytes in one call:
// ours through the string encoder's per-encoding functions, the yardstick through one iconv() call
// on a descriptor opened once with "WCHAR_T", glibc's own form of wchar_t and its fastest wide
// side; every run first checks that both give the same output. The platform's own codecs (UTF-8,
// UTF-16LE, UTF-16BE and the single-byte pages) run both ways, into a fixed buffer and into a new
// string, and a Windows-1251 round trip; <..>/OwnOverIconv runs both into fixed buffers in turns
// and reports the ratio counter.
//   Names: <codec><Decode|Encode>/<Own|Iconv>[ToString]/<0: Russian text, 1: plain ASCII>
#include <benchmark/benchmark.h>
#include <iconv.h>

#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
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

// glibc's name for wchar_t in its own layout: the yardstick's wide side.
constexpr char kWide[] = "WCHAR_T";

// The yardstick's failure: a descriptor that did not open, or a call that stopped short.
constexpr std::size_t kIconvFailed = static_cast<std::size_t>(-1);

// Runs iconv over the whole input from a fresh shift state; returns the bytes written, or
// kIconvFailed when iconv refused the input or ran out of room.
std::size_t IconvInto(iconv_t descriptor, const void* input, std::size_t input_size, void* output,
                      std::size_t output_size) {
  iconv(descriptor, nullptr, nullptr, nullptr, nullptr);
  char* in = const_cast<char*>(static_cast<const char*>(input));
  char* out = static_cast<char*>(output);
  std::size_t out_left = output_size;
  if (iconv(descriptor, &in, &input_size, &out, &out_left) == kIconvFailed) return kIconvFailed;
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
  const char* IconvTo() const { return Decoding ? kWide : ByteSide<T>::kName; }
  const char* IconvFrom() const { return Decoding ? ByteSide<T>::kName : kWide; }
  // iconv's output into room for `capacity` units: the units written, or kIconvFailed.
  std::size_t IconvUnits(iconv_t descriptor, Out* output, std::size_t capacity) const {
    const std::size_t written = IconvInto(descriptor, input.data(), input.size() * sizeof(In),
                                          output, capacity * sizeof(Out));
    return written == kIconvFailed ? kIconvFailed : written / sizeof(Out);
  }
  // iconv's counterpart of OwnToString: a string of the most it can need, cut to what it got.
  bool IconvToString(iconv_t descriptor, std::basic_string<Out>& result) const {
    result.assign(worst, Out());
    const std::size_t units = IconvUnits(descriptor, result.data(), result.size());
    if (units == kIconvFailed) return false;
    result.resize(units);
    return true;
  }

  std::wstring text;
  std::basic_string<In> input;
  std::size_t byte_count = 0;  // the byte side's size, which the throughput counts
  std::size_t worst = 0;
  std::size_t room = 0;
};

// The yardstick's descriptor for one run.
class IconvDescriptor {
 public:
  IconvDescriptor(const char* to, const char* from) : descriptor_(iconv_open(to, from)) {}
  IconvDescriptor(const IconvDescriptor&) = delete;
  IconvDescriptor& operator=(const IconvDescriptor&) = delete;
  ~IconvDescriptor() {
    if (Opened()) iconv_close(descriptor_);
  }
  bool Opened() const { return descriptor_ != reinterpret_cast<iconv_t>(-1); }
  iconv_t Get() const { return descriptor_; }

 private:
  iconv_t descriptor_;
};

// Once per run: iconv converts the sample without an error and gives exactly `ours`. Otherwise
// the run ends with an error instead of a time.
template <class D, class View>
bool SameAsIconv(benchmark::State& state, const D& d, const IconvDescriptor& descriptor,
                 const View& ours) {
  std::basic_string<typename D::Out> theirs;
  if (!descriptor.Opened() || !d.IconvToString(descriptor.Get(), theirs)) {
    state.SkipWithError("the yardstick failed");
    return false;
  }
  if (theirs != std::basic_string_view<typename D::Out>(ours.data(), ours.size())) {
    state.SkipWithError("the two sides give different output");
    return false;
  }
  return true;
}

template <class D>
void Own(benchmark::State& state) {
  const D d(state.range(0) != 0);
  FixedWindow<typename D::Out> fixed(d.room);
  const IconvDescriptor descriptor(d.IconvTo(), d.IconvFrom());
  if (!SameAsIconv(state, d, descriptor, d.Own(fixed.window))) return;
  for (auto _ : state) benchmark::DoNotOptimize(d.Own(fixed.window).data());
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(d.byte_count));
}

template <class D>
void OwnToString(benchmark::State& state) {
  const D d(state.range(0) != 0);
  const IconvDescriptor descriptor(d.IconvTo(), d.IconvFrom());
  if (!SameAsIconv(state, d, descriptor, d.OwnToString())) return;
  for (auto _ : state) benchmark::DoNotOptimize(d.OwnToString().data());
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(d.byte_count));
}

template <class D>
void Iconv(benchmark::State& state) {
  const D d(state.range(0) != 0);
  const IconvDescriptor descriptor(d.IconvTo(), d.IconvFrom());
  if (!SameAsIconv(state, d, descriptor, d.OwnToString())) return;
  std::vector<typename D::Out> output(d.worst);
  for (auto _ : state) {
    const std::size_t units = d.IconvUnits(descriptor.Get(), output.data(), output.size());
    if (units == kIconvFailed) {
      state.SkipWithError("the yardstick failed");
      break;
    }
    benchmark::DoNotOptimize(units);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(d.byte_count));
}

template <class D>
void IconvToString(benchmark::State& state) {
  const D d(state.range(0) != 0);
  const IconvDescriptor descriptor(d.IconvTo(), d.IconvFrom());
  if (!SameAsIconv(state, d, descriptor, d.OwnToString())) return;
  std::basic_string<typename D::Out> result;
  for (auto _ : state) {
    if (!d.IconvToString(descriptor.Get(), result)) {
      state.SkipWithError("the yardstick failed");
      break;
    }
    benchmark::DoNotOptimize(result.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(d.byte_count));
}

// Runs of each side per timed call, so that the clock's cost stays small beside them.
constexpr int kRuns = 8;

template <class D>
void OwnOverIconv(benchmark::State& state) {
  const D d(state.range(0) != 0);
  FixedWindow<typename D::Out> fixed(d.room);
  const IconvDescriptor descriptor(d.IconvTo(), d.IconvFrom());
  if (!SameAsIconv(state, d, descriptor, d.Own(fixed.window))) return;
  std::vector<typename D::Out> output(d.worst);
  quor::bench::MeasureAgainstYardstick(
      state,
      [&] {
        for (int k = 0; k < kRuns; ++k) benchmark::DoNotOptimize(d.Own(fixed.window).data());
      },
      [&] {
        for (int k = 0; k < kRuns; ++k) {
          const std::size_t units = d.IconvUnits(descriptor.Get(), output.data(), output.size());
          if (units == kIconvFailed) return false;
          benchmark::DoNotOptimize(units);
        }
        return true;
      });
  state.SetBytesProcessed(state.iterations() * kRuns * static_cast<int64_t>(d.byte_count));
}

// Every row is stable within a twentieth of a second per repetition, which keeps a run of five
// interleaved repetitions of the whole benchmark within a few minutes.
constexpr double kMinTime = 0.05;

template <class D>
void RegisterDirection(const std::string& name) {
  for (const auto& [side, run] : {std::pair{"/Own", &Own<D>}, std::pair{"/Iconv", &Iconv<D>},
                                  std::pair{"/OwnToString", &OwnToString<D>},
                                  std::pair{"/IconvToString", &IconvToString<D>}}) {
    benchmark::RegisterBenchmark((name + side).c_str(), run)->Arg(0)->Arg(1)->MinTime(kMinTime);
  }
  benchmark::RegisterBenchmark((name + "/OwnOverIconv").c_str(), &OwnOverIconv<D>)
      ->Arg(0)
      ->Arg(1)
      ->MinTime(kMinTime)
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

// Wide text to Windows-1251 and back; bytes processed count the single-byte side. Both sides
// must give back the text they started from.
void BM_Cp1251RoundTrip_Own(benchmark::State& state) {
  const std::wstring text = SampleText(false);
  FixedWindow<char> narrow(text.size());
  FixedWindow<wchar_t> wide(text.size());
  const auto round_trip = [&] {
    const quor::BinaryStringView bytes =
        quor::StringEncoder::EncodeCp1251(narrow.window, text.data(), text.size());
    return quor::StringEncoder::DecodeCp1251(wide.window, bytes.data(), bytes.size());
  };
  if (round_trip() != quor::StringView(text)) {
    state.SkipWithError("the text came back changed");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(round_trip().data());
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}

void BM_Cp1251RoundTrip_Iconv(benchmark::State& state) {
  const std::wstring text = SampleText(false);
  const IconvDescriptor to_bytes("CP1251", kWide);
  const IconvDescriptor to_wide(kWide, "CP1251");
  std::vector<char> bytes(text.size());
  std::vector<wchar_t> wide(text.size());
  // The characters it gave back, or kIconvFailed.
  const auto round_trip = [&] {
    if (!to_bytes.Opened() || !to_wide.Opened()) return kIconvFailed;
    const std::size_t narrow = IconvInto(to_bytes.Get(), text.data(), text.size() * sizeof(wchar_t),
                                         bytes.data(), bytes.size());
    if (narrow == kIconvFailed) return kIconvFailed;
    const std::size_t written =
        IconvInto(to_wide.Get(), bytes.data(), narrow, wide.data(), wide.size() * sizeof(wchar_t));
    return written == kIconvFailed ? kIconvFailed : written / sizeof(wchar_t);
  };
  const std::size_t first = round_trip();
  if (first == kIconvFailed || std::wstring_view(wide.data(), first) != text) {
    state.SkipWithError("the yardstick failed");
    return;
  }
  for (auto _ : state) {
    const std::size_t units = round_trip();
    if (units == kIconvFailed) {
      state.SkipWithError("the yardstick failed");
      break;
    }
    benchmark::DoNotOptimize(units);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}

BENCHMARK(BM_Cp1251RoundTrip_Own)->MinTime(kMinTime);
BENCHMARK(BM_Cp1251RoundTrip_Iconv)->MinTime(kMinTime);

}  // namespace
