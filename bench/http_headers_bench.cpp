// The headers pack against a vector of wide-string pairs with an ASCII case-insensitive search,
// on the same request: fill a dozen typical headers, then look each up in another spelling.
#include <benchmark/benchmark.h>

#include <string>
#include <utility>
#include <vector>

#include "core/runtime/http_headers_pack.h"

namespace {

// The name and value fill a container; the lookup spelling is used only for searching it.
struct Header {
  std::wstring name;
  std::wstring value;
  std::wstring lookup;  // the same name in other letter cases
};

const std::vector<Header>& Request() {
  // Prepared on the first call, which both benchmarks make before timing, so they share one list
  // and neither measures its construction.
  static const std::vector<Header> headers = [] {
    const std::pair<const wchar_t*, const wchar_t*> pairs[] = {
        {L"Host", L"updates.example.org"},
        {L"User-Agent", L"web-installer/1.0 (Linux x86_64)"},
        {L"Accept", L"application/json"},
        {L"Accept-Encoding", L"gzip, deflate"},
        {L"Accept-Language", L"ru-RU,ru;q=0.9,en;q=0.8"},
        {L"Content-Type", L"application/json; charset=utf-8"},
        {L"Content-Length", L"1834"},
        {L"Connection", L"keep-alive"},
        {L"X-QUORSessionID", L"0f6c6a8e-6b1d-4a55-9a11-5d8b1c1c2f10"},
        {L"X-CID", L"4211"},
        {L"Cookie", L"sid=abc; theme=dark"},
        {L"Cache-Control", L"no-cache"},
    };
    std::vector<Header> result;
    for (const auto& [name, value] : pairs) {
      std::wstring lookup = name;
      // Swaps the case of each ASCII letter and leaves digits and hyphens alone: "Host" becomes
      // "hOST" and "X-CID" becomes "x-cid". Since each name contains letters, no lookup equals its
      // name exactly, and a case-sensitive search would find nothing.
      for (auto& c : lookup) {
        if (c >= L'a' && c <= L'z') {
          c = static_cast<wchar_t>(c - L'a' + L'A');
        } else if (c >= L'A' && c <= L'Z') {
          c = static_cast<wchar_t>(c - L'A' + L'a');
        }
      }
      result.push_back({name, value, lookup});
    }
    return result;
  }();
  return headers;
}

// Compares lengths first, then folds a to z to upper case on both sides, so "Host" and "hOST" both
// compare as "HOST". Characters outside ASCII letters must match exactly.
bool EqualsAsciiNoCase(const std::wstring& a, const std::wstring& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    wchar_t x = a[i];
    wchar_t y = b[i];
    if (x >= L'a' && x <= L'z') x = static_cast<wchar_t>(x - L'a' + L'A');
    if (y >= L'a' && y <= L'z') y = static_cast<wchar_t>(y - L'a' + L'A');
    if (x != y) return false;
  }
  return true;
}

void BM_HeadersPackFillAndFind(benchmark::State& state) {
  const auto& request = Request();
  for (auto _ : state) {
    // A new pack per iteration, so its construction and destruction are timed along with the
    // filling and the searches, as they are for the vector below.
    quor::HttpHeadersPack pack;
    for (const auto& header : request) pack.Add(header.name, header.value);
    std::size_t found = 0;
    // The result is dereferenced without a check, which relies on each lookup being a respelling
    // of a name added just above. A header whose lookup does not match its name would break this.
    for (const auto& header : request) found += pack.Find(header.lookup)->size();
    benchmark::DoNotOptimize(found);
  }
}
BENCHMARK(BM_HeadersPackFillAndFind);

// The yardstick: the plainest container of the same pairs.
void BM_VectorOfPairsFillAndFind(benchmark::State& state) {
  const auto& request = Request();
  for (auto _ : state) {
    std::vector<std::pair<std::wstring, std::wstring>> pairs;
    for (const auto& header : request) pairs.emplace_back(header.name, header.value);
    std::size_t found = 0;
    for (const auto& header : request) {
      // A linear scan from the front: the header at position k takes k comparisons, so one
      // iteration makes 1 + 2 + ... + 12 = 78. Many end at the length check.
      for (const auto& [name, value] : pairs) {
        if (EqualsAsciiNoCase(name, header.lookup)) {
          found += value.size();
          // The first match wins; the names in the request are distinct, so no later pair is
          // missed.
          break;
        }
      }
    }
    benchmark::DoNotOptimize(found);
  }
}
BENCHMARK(BM_VectorOfPairsFillAndFind);

}  // namespace
