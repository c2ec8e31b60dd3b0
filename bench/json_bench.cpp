// JSON text of dynamic values: parsing and writing a 5 MB installer-like configuration (with
// Base64 images inside) and a 100 KB one, against RapidJSON's DOM on the same documents. The
// parse's yardstick is RapidJSON_Parse_Utf8ThenWide: RapidJSON's DOM plus every key and string
// built as a std::wstring, the strings the platform's values end up holding.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <rapidjson/document.h>
#include <rapidjson/encodings.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <random>
#include <string>
#include <vector>

#include "core/text/encoding.h"
#include "core/values/any_value.h"
#include "core/values/base64.h"
#include "core/values/hash_table.h"
#include "core/values/mixed_array.h"

namespace {

using quor::AnyValue;
using quor::HashTable;
using quor::MixedArray;

// glibc raises its mmap threshold as large blocks are freed and trims the heap above another, so
// whether a write's 20 MB text or a parse's strings land on memory mapped afresh (faulted in page
// by page) would depend on which benchmark ran before. Fixed thresholds give every repetition,
// ours and RapidJSON's, the same heap.
const bool kSteadyHeap = [] {
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 256 << 20);
  return true;
}();

// A configuration in the installer's shape: named sections of settings, lists of packages with
// versions and sizes, localised Russian and English texts, and embedded PNG-sized Base64 images.
AnyValue MakeConfiguration(std::size_t target_bytes, std::size_t image_bytes) {
  std::mt19937 random(2026);
  HashTable root;
  MixedArray packages;
  MixedArray images;
  std::size_t approx = 0;
  int n = 0;
  while (approx < target_bytes) {
    HashTable package;
    package.Set(L"name", 4, AnyValue(L"component-" + std::to_wstring(n)));
    package.Set(L"version", 7,
                AnyValue(std::to_wstring(random() % 10) + L"." + std::to_wstring(random() % 100) +
                         L"." + std::to_wstring(random() % 1000)));
    package.Set(L"size", 4, AnyValue(static_cast<long>(random())));
    package.Set(L"ratio", 5, AnyValue(static_cast<double>(random() % 100000) / 1000.0));
    package.Set(L"required", 8, AnyValue(random() % 2 == 0));
    package.Set(L"title", 5, AnyValue(L"Компонент платформы номер " + std::to_wstring(n)));
    package.Set(L"description", 11,
                AnyValue(L"Installs the \"component\" with its files\\settings\nand shortcuts"));
    MixedArray depends;
    for (int d = 0; d < 3; ++d) depends.AddText(L"component-" + std::to_wstring(random() % 500));
    package.Set(std::wstring(L"depends"), AnyValue(std::move(depends)));
    packages.Add(AnyValue(std::move(package)));
    approx += 400;
    ++n;
    if (image_bytes != 0 && n % 400 == 0) {
      std::string png(image_bytes, '\0');
      for (char& b : png) b = static_cast<char>(random());
      HashTable image;
      image.Set(L"id", 2, AnyValue(L"image-" + std::to_wstring(n)));
      image.Set(L"data", 4, AnyValue(quor::Base64::Encode(png, false)));
      images.Add(AnyValue(std::move(image)));
      approx += image_bytes * 4 / 3;
    }
  }
  root.Set(std::wstring(L"packages"), AnyValue(std::move(packages)));
  root.Set(std::wstring(L"images"), AnyValue(std::move(images)));
  root.Set(std::wstring(L"product"), AnyValue(L"Веб-установщик"));
  return AnyValue(std::move(root));
}

struct Document {
  std::wstring wide;
  std::string utf8;
};

const Document& Large() {
  static const Document document = [] {
    const std::wstring wide = MakeConfiguration(6'200'000, 60'000).ToString();
    return Document{wide,
                    quor::EncodeToString<quor::Encoding::Utf8>(wide, quor::ExceptionThrowPolicy{})};
  }();
  return document;
}

const Document& Small() {
  static const Document document = [] {
    const std::wstring wide = MakeConfiguration(140'000, 0).ToString();
    return Document{wide,
                    quor::EncodeToString<quor::Encoding::Utf8>(wide, quor::ExceptionThrowPolicy{})};
  }();
  return document;
}

void ParseWide(benchmark::State& state, const Document& document) {
  for (auto _ : state) {
    AnyValue value = AnyValue::FromString(document.wide);
    benchmark::DoNotOptimize(value);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * document.utf8.size()));
  state.counters["KiB"] = static_cast<double>(document.utf8.size()) / 1024;
}

void ParseUtf8(benchmark::State& state, const Document& document) {
  for (auto _ : state) {
    AnyValue value;
    value.Parse(document.utf8, quor::Encoding::Utf8);
    benchmark::DoNotOptimize(value);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * document.utf8.size()));
}

void BM_Quor_Parse_Wide_5MB(benchmark::State& state) { ParseWide(state, Large()); }
void BM_Quor_Parse_Utf8_5MB(benchmark::State& state) { ParseUtf8(state, Large()); }
void BM_Quor_Parse_Wide_100KB(benchmark::State& state) { ParseWide(state, Small()); }
void BM_Quor_Parse_Utf8_100KB(benchmark::State& state) { ParseUtf8(state, Small()); }

void BM_Quor_Write_5MB(benchmark::State& state) {
  const AnyValue value = AnyValue::FromString(Large().wide);
  for (auto _ : state) {
    std::wstring text = value.ToString();
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * Large().utf8.size()));
}

void BM_RapidJson_Parse_Utf8_5MB(benchmark::State& state) {
  for (auto _ : state) {
    rapidjson::Document document;
    document.Parse(Large().utf8.c_str());
    benchmark::DoNotOptimize(document);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * Large().utf8.size()));
}

// RapidJSON reading UTF-8 into a DOM of UTF-32 wide strings, kept in its own pool.
void BM_RapidJson_Parse_Utf8IntoWide_5MB(benchmark::State& state) {
  using WideDocument = rapidjson::GenericDocument<rapidjson::UTF32<wchar_t>>;
  for (auto _ : state) {
    WideDocument document;
    document.Parse<0, rapidjson::UTF8<>>(Large().utf8.c_str());
    benchmark::DoNotOptimize(document);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * Large().utf8.size()));
}

// A RapidJSON string as a new wide string: ASCII copied, the rest decoded by RapidJSON's own
// UTF-8 reader.
std::wstring Widen(const rapidjson::Value& text) {
  const char* bytes = text.GetString();
  const std::size_t length = text.GetStringLength();
  std::wstring wide(length, L'\0');
  std::size_t count = 0;
  for (std::size_t i = 0; i < length;) {
    if (static_cast<unsigned char>(bytes[i]) < 0x80) {
      wide[count++] = static_cast<wchar_t>(bytes[i++]);
      continue;
    }
    rapidjson::MemoryStream in(bytes + i, length - i);
    unsigned code_point = 0;
    rapidjson::UTF8<>::Decode(in, &code_point);
    wide[count++] = static_cast<wchar_t>(code_point);
    i += in.Tell();
  }
  wide.resize(count);
  return wide;
}

// Every key and string of the DOM as a std::wstring of its own, as the platform's values hold them.
void WidenStrings(const rapidjson::Value& value, std::vector<std::wstring>& strings) {
  if (value.IsString()) {
    strings.push_back(Widen(value));
  } else if (value.IsArray()) {
    for (const rapidjson::Value& item : value.GetArray()) WidenStrings(item, strings);
  } else if (value.IsObject()) {
    for (const auto& member : value.GetObject()) {
      strings.push_back(Widen(member.name));
      WidenStrings(member.value, strings);
    }
  }
}

// The yardstick of the platform's parse: RapidJSON's DOM of the UTF-8 text, then every key and
// string built as a wide string, so that both sides end with the same wide strings.
void RapidJsonParseThenWiden(benchmark::State& state, const Document& source) {
  for (auto _ : state) {
    rapidjson::Document document;
    document.Parse(source.utf8.c_str());
    std::vector<std::wstring> strings;
    WidenStrings(document, strings);
    benchmark::DoNotOptimize(document);
    benchmark::DoNotOptimize(strings);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * source.utf8.size()));
}

void BM_RapidJson_Parse_Utf8ThenWide_5MB(benchmark::State& state) {
  RapidJsonParseThenWiden(state, Large());
}
void BM_RapidJson_Parse_Utf8ThenWide_100KB(benchmark::State& state) {
  RapidJsonParseThenWiden(state, Small());
}

void BM_RapidJson_Parse_Utf8_100KB(benchmark::State& state) {
  for (auto _ : state) {
    rapidjson::Document document;
    document.Parse(Small().utf8.c_str());
    benchmark::DoNotOptimize(document);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * Small().utf8.size()));
}

void BM_RapidJson_Write_5MB(benchmark::State& state) {
  rapidjson::Document document;
  document.Parse(Large().utf8.c_str());
  for (auto _ : state) {
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    document.Accept(writer);
    benchmark::DoNotOptimize(buffer.GetString());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * Large().utf8.size()));
}

// The installer decodes its embedded images after reading the configuration.
void BM_Quor_Base64_DecodeImages_5MB(benchmark::State& state) {
  const AnyValue value = AnyValue::FromString(Large().wide);
  std::size_t bytes = 0;
  for (const AnyValue& image : value.At(L"images").GetArray()) {
    bytes += image.At(L"data").GetText().size();
  }
  for (auto _ : state) {
    for (const AnyValue& image : value.At(L"images").GetArray()) {
      std::string png = quor::Base64::Decode(image.At(L"data").GetText());
      benchmark::DoNotOptimize(png);
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

BENCHMARK(BM_Quor_Parse_Wide_5MB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Quor_Parse_Utf8_5MB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RapidJson_Parse_Utf8_5MB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RapidJson_Parse_Utf8IntoWide_5MB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RapidJson_Parse_Utf8ThenWide_5MB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Quor_Write_5MB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RapidJson_Write_5MB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Quor_Parse_Wide_100KB)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Quor_Parse_Utf8_100KB)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RapidJson_Parse_Utf8_100KB)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RapidJson_Parse_Utf8ThenWide_100KB)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Quor_Base64_DecodeImages_5MB)->Unit(benchmark::kMillisecond);

}  // namespace
