// The JSON object reader: JsonParseUtf8 of a 1 MB Cyrillic-heavy message plus a full walk through
// the reader interface (every member and element visited, every scalar read into its type),
// against RapidJSON's UTF-8 DOM parse of the same bytes plus the same walk over its values.
// The counter heap_per_walk counts the allocations of the walk alone: readers of members and
// elements are made on the stack, so only the text target ever grows.
#include <benchmark/benchmark.h>
#include <rapidjson/document.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <random>
#include <string>

#include "core/runtime/object_reader.h"
#include "data/serialization/json_object_reader.h"

namespace {
std::atomic<long> g_allocations{0};
}  // namespace

void* operator new(std::size_t size) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
  throw std::bad_alloc();
}
void operator delete(void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }

namespace {

// A message in the shape of a remote call's answer: records of Cyrillic texts with numbers, flags,
// nulls and small nested lists, about 1 MB of UTF-8.
const std::string& Message() {
  static const std::string text = [] {
    static const char* const kWords[] = {"Компонент", "платформы", "установка", "обновление",
                                         "пользователь", "настройки", "версия", "сервер",
                                         "Файл", "отчёт", "ёлка", "Данные"};
    std::mt19937 random(2026);
    std::string out = "{\"jsonrpc\":\"2.0\",\"protocol\":6,\"result\":[";
    for (int row = 0; out.size() < 1'000'000; ++row) {
      if (row != 0) out += ',';
      out += "{\"Ид\":" + std::to_string(random()) + ",\"Название\":\"";
      for (int w = 0; w < 6; ++w) out += std::string(kWords[random() % 12]) + ' ';
      out += "\",\"Описание\":\"";
      for (int w = 0; w < 12; ++w) out += std::string(kWords[random() % 12]) + ' ';
      out += "\\n\\\"кавычки\\\"\",\"Сумма\":" + std::to_string(random() % 100000) + '.' +
             std::to_string(random() % 100) + ",\"Активна\":" +
             (random() % 2 ? "true" : "false") + ",\"Родитель\":null,\"Теги\":[\"" +
             kWords[random() % 12] + "\",\"" + kWords[random() % 12] + "\"]}";
    }
    out += "],\"id\":1}";
    return out;
  }();
  return text;
}

struct Totals {
  std::size_t characters = 0;
  std::int64_t integers = 0;
  double doubles = 0;
  std::size_t values = 0;
};

// The walk through the reader interface, reading each scalar into its own type.
void Walk(quor::IObjectReader& reader, Totals& totals, std::wstring& text) {
  ++totals.values;
  switch (reader.ValueKind()) {
    case quor::IObjectReader::kObject:
      reader.DoIterateObject([&](quor::StringView name, quor::IObjectReader& member) {
        totals.characters += name.size();
        Walk(member, totals, text);
      });
      return;
    case quor::IObjectReader::kArray:
      reader.DoIterateArray([&](quor::IObjectReader& element) { Walk(element, totals, text); });
      return;
    case quor::IObjectReader::kNull:
      return;
    default:
      break;
  }
  switch (reader.ScalarKind()) {
    case quor::IObjectReader::kString:
      reader.Read(text);
      totals.characters += text.size();
      return;
    case quor::IObjectReader::kInteger: {
      std::int64_t number = 0;
      reader.Read(number);
      totals.integers += number;
      return;
    }
    case quor::IObjectReader::kDouble: {
      double number = 0;
      reader.Read(number);
      totals.doubles += number;
      return;
    }
    default: {
      bool flag = false;
      reader.Read(flag);
      totals.integers += flag;
    }
  }
}

// The same walk over RapidJSON's values, each text read into the caller's string.
void Walk(const rapidjson::Value& value, Totals& totals, std::string& text) {
  ++totals.values;
  if (value.IsObject()) {
    for (auto it = value.MemberBegin(); it != value.MemberEnd(); ++it) {
      totals.characters += it->name.GetStringLength();
      Walk(it->value, totals, text);
    }
  } else if (value.IsArray()) {
    for (const rapidjson::Value& element : value.GetArray()) Walk(element, totals, text);
  } else if (value.IsString()) {
    text.assign(value.GetString(), value.GetStringLength());
    totals.characters += text.size();
  } else if (value.IsInt64()) {
    totals.integers += value.GetInt64();
  } else if (value.IsDouble()) {
    totals.doubles += value.GetDouble();
  } else if (value.IsBool()) {
    totals.integers += value.GetBool();
  }
}

void BM_Quor_JsonParseUtf8AndWalk_1MB(benchmark::State& state) {
  const std::string& message = Message();
  long walk_allocations = 0;
  for (auto _ : state) {
    auto root = quor::rpc::JsonParseUtf8(message.data(), message.size(), 0);
    Totals totals;
    std::wstring text;
    const long before = g_allocations.load(std::memory_order_relaxed);
    Walk(*root, totals, text);
    walk_allocations = g_allocations.load(std::memory_order_relaxed) - before;
    benchmark::DoNotOptimize(totals);
  }
  state.counters["heap_per_walk"] = static_cast<double>(walk_allocations);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * message.size()));
}

void BM_RapidJson_Utf8DomAndWalk_1MB(benchmark::State& state) {
  const std::string& message = Message();
  for (auto _ : state) {
    rapidjson::Document document;
    document.Parse(message.data(), message.size());
    if (document.HasParseError()) state.SkipWithError("parse");
    Totals totals;
    std::string text;
    Walk(static_cast<const rapidjson::Value&>(document), totals, text);
    benchmark::DoNotOptimize(totals);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * message.size()));
}

BENCHMARK(BM_Quor_JsonParseUtf8AndWalk_1MB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RapidJson_Utf8DomAndWalk_1MB)->Unit(benchmark::kMillisecond);

}  // namespace
