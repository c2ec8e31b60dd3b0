// What a registry lookup allocates, counted by a replaced global operator new. This executable
// holds nothing else, so the replacement affects no other test.
#include <cstdlib>
#include <new>
#include <string>

#include "gtest/gtest.h"
#include "rpc/server/func_list.h"

namespace {

// Counted only while armed, on the thread that armed them.
thread_local bool armed = false;
thread_local long allocations = 0;

void* Allocate(std::size_t size) {
  if (armed) ++allocations;
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}

class AnyMethodSource final : public quor::IFuncListSource {
 public:
  bool TryGetEntry(quor::StringView name, std::uint64_t, quor::FuncListEntryInfo& info) override {
    info.name = name.str();
    return true;
  }
};

TEST(FuncListAllocation, ACacheHitAllocatesNothing) {
  quor::FuncList registry;
  registry.AddSource(L"any", std::make_shared<AnyMethodSource>());
  // Long names: a copy of one could not hide in a short-string buffer.
  const std::wstring name = L"Configuration.SomeRatherLongMethodNameForTheCache";
  const std::wstring other = L"Configuration.AnotherRatherLongMethodNameForTheCache";
  const auto entry = registry.FindEntry(name, 1);
  ASSERT_NE(entry, nullptr);
  ASSERT_NE(registry.FindEntry(other, 1), nullptr);

  allocations = 0;
  armed = true;
  const auto again = registry.FindEntry(name, 1);
  const bool contains = registry.Contains(other, 1);
  armed = false;
  EXPECT_EQ(allocations, 0);
  EXPECT_EQ(again, entry);
  EXPECT_TRUE(contains);

  // The counter does count: a miss makes an entry.
  allocations = 0;
  armed = true;
  const auto fresh = registry.FindEntry(name, 2);
  armed = false;
  EXPECT_GT(allocations, 0);
  EXPECT_NE(fresh, entry);
}

}  // namespace

void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return Allocate(size);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept {
  return operator new(size, tag);
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
