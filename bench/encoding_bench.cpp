// Throughput of the string encoder against plain iconv on the same input: UTF-8 decoding and
// encoding by the platform's own codec, and a Windows-1251 round trip through cached descriptors.
#include <benchmark/benchmark.h>
#include <iconv.h>

#include <string>
#include <vector>

#include "core/text/allocator.h"
#include "core/text/encoding.h"

namespace {

// About 64 KiB of text: Russian prose with ASCII punctuation and digits, or plain ASCII.
std::wstring SampleText(bool ascii_only) {
  const std::wstring piece = ascii_only
                                 ? L"The quick brown fox jumps over the lazy dog 0123456789. "
                                 : L"Съешь же ещё этих мягких французских булок, да выпей чаю. 42 ";
  std::wstring text;
  while (text.size() < 64 * 1024) text += piece;
  return text;
}

std::string Utf8Of(const std::wstring& text) {
  return quor::EncodeToString<quor::Encoding::Utf8>(text, quor::ExceptionThrowPolicy{});
}

// A window over a fixed buffer large enough for every run, so only the conversion is measured.
template <class C>
struct FixedWindow {
  explicit FixedWindow(std::size_t size) : storage(size), window(storage.data(), size) {}
  std::vector<C> storage;
  quor::StaticAllocator<C> window;
};

void RunIconv(benchmark::State& state, const char* to, const char* from, const std::string& input,
              std::size_t output_size) {
  iconv_t descriptor = iconv_open(to, from);
  std::vector<char> output(output_size);
  for (auto _ : state) {
    iconv(descriptor, nullptr, nullptr, nullptr, nullptr);
    char* in = const_cast<char*>(input.data());
    std::size_t in_left = input.size();
    char* out = output.data();
    std::size_t out_left = output.size();
    iconv(descriptor, &in, &in_left, &out, &out_left);
    benchmark::DoNotOptimize(out);
  }
  iconv_close(descriptor);
}

void BM_Utf8Decode_Own(benchmark::State& state) {
  const std::string input = Utf8Of(SampleText(state.range(0) != 0));
  FixedWindow<wchar_t> fixed(input.size());
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        quor::StringEncoder::DecodeUtf8(fixed.window, input.data(), input.size()).data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(input.size()));
}

void BM_Utf8Decode_OwnToString(benchmark::State& state) {
  const std::string input = Utf8Of(SampleText(state.range(0) != 0));
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        quor::DecodeToString<quor::Encoding::Utf8>(input, quor::ExceptionThrowPolicy{}));
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(input.size()));
}

void BM_Utf8Decode_Iconv(benchmark::State& state) {
  const std::string input = Utf8Of(SampleText(state.range(0) != 0));
  RunIconv(state, "UTF-32LE", "UTF-8", input, input.size() * 4);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(input.size()));
}

void BM_Utf8Encode_Own(benchmark::State& state) {
  const std::wstring text = SampleText(state.range(0) != 0);
  const std::size_t bytes = Utf8Of(text).size();
  FixedWindow<char> fixed(text.size() * 4);
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        quor::StringEncoder::EncodeUtf8(fixed.window, text.data(), text.size()).data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes));
}

void BM_Utf8Encode_Iconv(benchmark::State& state) {
  const std::wstring text = SampleText(state.range(0) != 0);
  const std::size_t bytes = Utf8Of(text).size();
  const std::string input(reinterpret_cast<const char*>(text.data()), text.size() * 4);
  RunIconv(state, "UTF-8", "UTF-32LE", input, text.size() * 4);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes));
}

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
  std::vector<char> wide(text.size() * 4);
  for (auto _ : state) {
    char* in = const_cast<char*>(reinterpret_cast<const char*>(text.data()));
    std::size_t in_left = text.size() * 4;
    char* out = bytes.data();
    std::size_t out_left = bytes.size();
    iconv(to_bytes, &in, &in_left, &out, &out_left);
    in = bytes.data();
    in_left = bytes.size() - out_left;
    out = wide.data();
    out_left = wide.size();
    iconv(to_wide, &in, &in_left, &out, &out_left);
    benchmark::DoNotOptimize(out);
  }
  iconv_close(to_bytes);
  iconv_close(to_wide);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}

// Argument: 0 for Russian text, 1 for plain ASCII.
BENCHMARK(BM_Utf8Decode_Own)->Arg(0)->Arg(1);
BENCHMARK(BM_Utf8Decode_OwnToString)->Arg(0)->Arg(1);
BENCHMARK(BM_Utf8Decode_Iconv)->Arg(0)->Arg(1);
BENCHMARK(BM_Utf8Encode_Own)->Arg(0)->Arg(1);
BENCHMARK(BM_Utf8Encode_Iconv)->Arg(0)->Arg(1);
BENCHMARK(BM_Cp1251RoundTrip_Own);
BENCHMARK(BM_Cp1251RoundTrip_Iconv);

}  // namespace
