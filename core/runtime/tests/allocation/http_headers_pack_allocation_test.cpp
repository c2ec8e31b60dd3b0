// What the headers pack allocates, counted by a replaced global operator new. This executable
// holds nothing else, so the replacement affects no other test.
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "core/runtime/http_headers_pack.h"
#include "gtest/gtest.h"

namespace {

// Counted only while armed, on the thread that armed them.
thread_local bool armed = false;
thread_local long allocations = 0;
thread_local long deallocations = 0;

void* Allocate(std::size_t size) {
  if (armed) ++allocations;
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}

void Deallocate(void* p) noexcept {
  if (armed && p) ++deallocations;
  std::free(p);
}

// Counts what the body allocates and frees.
struct Counts {
  long allocated;
  long freed;
};
template <class Body>
Counts Count(Body body) {
  allocations = deallocations = 0;
  armed = true;
  body();
  armed = false;
  return {allocations, deallocations};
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
void operator delete(void* p) noexcept { Deallocate(p); }
void operator delete[](void* p) noexcept { Deallocate(p); }
void operator delete(void* p, std::size_t) noexcept { Deallocate(p); }
void operator delete[](void* p, std::size_t) noexcept { Deallocate(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { Deallocate(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { Deallocate(p); }

namespace {

using quor::HttpHeadersPack;

TEST(HttpHeadersPackAllocation, SixtyFourShortHeadersTakeOnlyTheStorage) {
  std::vector<std::wstring> names;
  for (int i = 0; i < 65; ++i) names.push_back(L"X-" + std::to_wstring(i));
  const std::wstring value = L"v";
  HttpHeadersPack().Add(L"Warm-Up", value);  // the platform's character tables are made once

  HttpHeadersPack* pack = nullptr;
  EXPECT_EQ(Count([&] { pack = new HttpHeadersPack; }).allocated, 2);  // the pack and its storage

  const Counts adding = Count([&] {
    for (int i = 0; i < 64; ++i) pack->Add(names[static_cast<std::size_t>(i)], value);
  });
  EXPECT_EQ(adding.allocated, 0);
  const Counts reading = Count([&] {
    EXPECT_TRUE(pack->Contains(names[63]));
    EXPECT_EQ(pack->Find(L"x-0")->str().size(), 1u);  // str() allocates nothing for one character
    EXPECT_FALSE(pack->AddIfAbsent(names[5], value));
    pack->FindLowerCased(names[7]);
  });
  EXPECT_EQ(reading.allocated, 0);
  EXPECT_EQ(pack->Count(), 64u);

  // The 65th entry opens the first further block.
  EXPECT_EQ(Count([&] { pack->Add(names[64], value); }).allocated, 1);
  EXPECT_EQ(Count([&] { delete pack; }).freed, 3);
}

TEST(HttpHeadersPackAllocation, LongNamesUseAHeapBufferFreedBeforeReturning) {
  HttpHeadersPack pack;
  pack.Add(L"Warm-Up", L"");
  const std::wstring short_name(199, L'a');
  const std::wstring long_name(200, L'b');
  const std::wstring longer_name(5000, L'c');
  pack.Add(long_name, L"1");

  const Counts short_lookup = Count([&] { pack.Find(short_name); });
  EXPECT_EQ(short_lookup.allocated, 0);
  EXPECT_EQ(short_lookup.freed, 0);
  for (const std::wstring* name : {&long_name, &longer_name}) {
    const Counts lookup = Count([&] { pack.Contains(*name); });
    EXPECT_EQ(lookup.allocated, 1);
    EXPECT_EQ(lookup.freed, 1);
  }
  const Counts found = Count([&] { EXPECT_TRUE(pack.Find(long_name)); });
  EXPECT_EQ(found.allocated, found.freed);
}

}  // namespace
