// Scalar number reads and writes on a built field allocate nothing. The replaced global
// operator new counts every allocation of this executable, so it lives alone here.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "data/records/field.h"
#include "data/records/field_format.h"

namespace {
std::atomic<long> g_allocations{0};
}  // namespace

// GCC pairs the inlined free() with the new-expression's operator new and warns, not knowing both
// are the replacements below.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t size) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace quor {
namespace {

TEST(FieldAllocationsTest, ScalarNumberReadsAndWritesAllocateNothing) {
  FldFormat int_format(nullptr, L"i", FieldType::Int32, 0, nullptr, nullptr);
  FldFormat double_format(nullptr, L"d", FieldType::Double, 0, nullptr, nullptr);
  FldFormat bool_format(nullptr, L"b", FieldType::Boolean, 0, nullptr, nullptr);
  FldFormat enum_format(nullptr, L"e", FieldType::Enum, 0, nullptr, nullptr);
  enum_format.AddDictionaryEntry(1, L"one");
  Field integer(&int_format, nullptr, nullptr);
  Field real(&double_format, nullptr, nullptr);
  Field flag(&bool_format, nullptr, nullptr);
  Field enumeration(&enum_format, nullptr, nullptr);
  Field link(FieldType::Link, nullptr, nullptr);

  const long before = g_allocations.load();
  long sum = 0;
  double total = 0;
  for (int i = 0; i < 100; ++i) {
    integer.SetInt8(static_cast<signed char>(i));
    integer.SetInt16(static_cast<short>(i));
    integer.SetInt32(i);
    integer.SetInt64(i);
    integer.SetDouble(i + 0.5);
    integer.SetFloat(i + 0.5f);
    integer.SetBool(i % 2 == 0);
    sum += integer.GetInt8() + integer.GetInt16() + integer.GetInt32() + integer.GetInt64();
    total += integer.GetDouble() + integer.GetFloat() + integer.ToDouble();
    real.SetDouble(i * 0.25);
    real.SetInt32(i);
    real.SetFloat(1.5f);
    total += real.GetDouble() + real.GetFloat();
    sum += real.GetInt32() + real.ToInt64() + real.ToInt16();
    flag.SetBool(true);
    flag.SetInt32(i);
    sum += flag.GetBool() + flag.ToInt32();
    enumeration.SetInt32(1);
    sum += enumeration.GetInt32();
    link.SetInt64(i);
    link.SetLink(i);
    sum += link.GetInt64() + link.GetInt8();
  }
  EXPECT_EQ(g_allocations.load() - before, 0);
  // The counter sees allocations: a text write into the integer field's String sibling does.
  FldFormat text_format(nullptr, L"t", FieldType::String, 0, nullptr, nullptr);
  Field text(&text_format, nullptr, nullptr);
  const long before_text = g_allocations.load();
  text.SetInt64(1234567890123456789L);
  EXPECT_GT(g_allocations.load() - before_text, 0);
  EXPECT_GT(sum, 0);
  EXPECT_GT(total, 0);
}

}  // namespace
}  // namespace quor
