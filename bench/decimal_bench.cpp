// Exact decimals next to raw GMP integers: parsing, printing and adding the same numbers.
#include <benchmark/benchmark.h>
#include <gmp.h>

#include <string>
#include <vector>

#include "core/values/decimal.h"

namespace {

const std::vector<std::wstring>& WideTexts() {
  static const std::vector<std::wstring> texts = {
      L"12345.67", L"-0.005", L"98765432109876543210.123456", L"1.5", L"-4200.10"};
  return texts;
}

std::vector<std::string> NarrowDigits() {
  return {"1234567", "-5", "98765432109876543210123456", "15", "-420010"};
}

void BM_DecimalParse(benchmark::State& state) {
  const auto& texts = WideTexts();
  std::size_t i = 0;
  for (auto _ : state) {
    quor::Decimal d;
    d.FromString(texts[i++ % texts.size()]);
    benchmark::DoNotOptimize(d);
  }
}
BENCHMARK(BM_DecimalParse);

void BM_GmpParse(benchmark::State& state) {
  const auto texts = NarrowDigits();
  std::size_t i = 0;
  mpz_t z;
  mpz_init(z);
  for (auto _ : state) {
    mpz_set_str(z, texts[i++ % texts.size()].c_str(), 10);
    benchmark::DoNotOptimize(z);
  }
  mpz_clear(z);
}
BENCHMARK(BM_GmpParse);

void BM_DecimalFormat(benchmark::State& state) {
  quor::Decimal d;
  d.FromString(L"98765432109876543210.123456");
  std::wstring out;
  for (auto _ : state) {
    out.clear();
    quor::StlContainerAllocator<std::wstring> window(out, 0);
    d.ToString(window);
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_DecimalFormat);

void BM_GmpFormat(benchmark::State& state) {
  mpz_t z;
  mpz_init_set_str(z, "98765432109876543210123456", 10);
  char buffer[64];
  for (auto _ : state) {
    mpz_get_str(buffer, 10, z);
    benchmark::DoNotOptimize(buffer);
  }
  mpz_clear(z);
}
BENCHMARK(BM_GmpFormat);

void BM_DecimalAdd(benchmark::State& state) {
  // Decimal has no addition of its own: the sum of two aligned decimals is the sum of their
  // unscaled values, which is what callers compute through the big integers.
  quor::Decimal a;
  a.FromString(L"12345.67");
  quor::Decimal b;
  b.FromString(L"-4200.10");
  for (auto _ : state) {
    quor::BigInteger sum = a.Value() + b.Value();
    benchmark::DoNotOptimize(sum);
  }
}
BENCHMARK(BM_DecimalAdd);

void BM_GmpAdd(benchmark::State& state) {
  mpz_t a, b, sum;
  mpz_init_set_si(a, 1234567);
  mpz_init_set_si(b, -420010);
  mpz_init(sum);
  for (auto _ : state) {
    mpz_add(sum, a, b);
    benchmark::DoNotOptimize(sum);
  }
  mpz_clears(a, b, sum, nullptr);
}
BENCHMARK(BM_GmpAdd);

}  // namespace
