// Splitting a 50 MB multipart body of a few large binary parts into its parts (the delimiter
// found at line starts without regard to case, part headers read, the request part decoded),
// against a plain memmem scan of the same body for the delimiter.
#include <benchmark/benchmark.h>
#include <string.h>

#include <random>
#include <string>

#include "data/serialization/multipart_object_reader.h"

namespace {

constexpr char kBoundary[] = "----QuorBoundary7MA4YWxkTrZu0gW";

const std::string& Body() {
  static const std::string body = [] {
    std::mt19937_64 random(7);
    std::string out = std::string("--") + kBoundary +
                      "\r\nContent-Disposition: form-data; name=\"Запрос\"\r\n"
                      "Content-Type: application/json; charset=utf-8\r\n\r\n"
                      "{\"method\":\"Файл.Записать\",\"params\":{\"files\":[]}}\r\n";
    for (int part = 1; part <= 5; ++part) {
      out += std::string("--") + kBoundary + "\r\nContent-Disposition: form-data; name=" +
             std::to_string(part) + "; filename=\"part" + std::to_string(part) +
             ".bin\"\r\nContent-Type: application/octet-stream\r\n\r\n";
      const std::size_t size = 10'000'000;
      const std::size_t start = out.size();
      out.resize(start + size);
      for (std::size_t i = 0; i + 8 <= size; i += 8) {
        const std::uint64_t word = random();
        memcpy(out.data() + start + i, &word, 8);
      }
      out += "\r\n";
    }
    out += std::string("--") + kBoundary + "--\r\n";
    return out;
  }();
  return body;
}

void BM_MultipartSplit(benchmark::State& state) {
  const std::string& body = Body();
  for (auto _ : state) {
    quor::rpc::MultipartBody split(L"----QuorBoundary7MA4YWxkTrZu0gW");
    if (!split.Parse(body) || split.Parts().size() != 6) state.SkipWithError("split failed");
    benchmark::DoNotOptimize(split.Parts().data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_MultipartSplit)->Unit(benchmark::kMillisecond);

// The yardstick: every occurrence of the delimiter, found with memmem.
void BM_MemmemDelimiterScan(benchmark::State& state) {
  const std::string& body = Body();
  const std::string delimiter = std::string("--") + kBoundary;
  for (auto _ : state) {
    std::size_t count = 0;
    const char* at = body.data();
    const char* const end = body.data() + body.size();
    while (const void* found = memmem(at, end - at, delimiter.data(), delimiter.size())) {
      ++count;
      at = static_cast<const char*>(found) + delimiter.size();
    }
    if (count != 7) state.SkipWithError("scan failed");
    benchmark::DoNotOptimize(count);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_MemmemDelimiterScan)->Unit(benchmark::kMillisecond);

}  // namespace
