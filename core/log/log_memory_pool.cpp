// The log memory pool: block carving, per-allocation headers and the spare-block queue.
#include "core/log/log_memory_pool.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace quor::log {

namespace {

// Every allocation is preceded by one word: odd = heap allocation (its size + 1), even = the
// address of the block it was carved from.
constexpr std::size_t kHeader = 8;

std::atomic<std::int64_t>& Count(void* block) noexcept {
  return *static_cast<std::atomic<std::int64_t>*>(block);
}

std::uintptr_t& HeaderOf(const void* pointer) noexcept {
  return *reinterpret_cast<std::uintptr_t*>(static_cast<char*>(const_cast<void*>(pointer)) -
                                            kHeader);
}

// Bounded lock-free store of idle blocks: a slot is claimed by compare-and-swap from null and
// emptied by exchange, so a block is never handed out twice and no counter tags are needed.
class SpareBlockQueue {
 public:
  bool Push(void* block) noexcept {
    for (auto& slot : slots_) {
      void* expected = nullptr;
      if (slot.compare_exchange_strong(expected, block, std::memory_order_release,
                                       std::memory_order_relaxed)) {
        return true;
      }
    }
    return false;
  }
  void* Pop() noexcept {
    for (auto& slot : slots_) {
      if (slot.load(std::memory_order_relaxed) == nullptr) continue;
      if (void* block = slot.exchange(nullptr, std::memory_order_acquire)) return block;
    }
    return nullptr;
  }
  std::size_t Size() const noexcept {
    std::size_t n = 0;
    for (const auto& slot : slots_) n += slot.load(std::memory_order_relaxed) != nullptr;
    return n;
  }

 private:
  std::atomic<void*> slots_[LogMemoryPool::kSpareBlocks] = {};
};

// Constant-initialised: usable from any static constructor or exit handler, never destroyed
// in a way that frees blocks still referenced.
SpareBlockQueue g_spare;

struct Carver {
  std::mutex mutex;
  void* block = nullptr;
  std::size_t used = 0;
};

Carver& TheCarver() {
  static Carver* carver = new Carver;  // lives for the whole process
  return *carver;
}

}  // namespace

void* LogMemoryPool::AcquireBlock() {
  if (void* block = g_spare.Pop()) {
    Count(block).store(1, std::memory_order_relaxed);
    return block;
  }
  void* block = std::calloc(1, kBlockSize);
  if (block == nullptr) throw std::bad_alloc();
  new (block) std::atomic<std::int64_t>(1);
  return block;
}

void LogMemoryPool::ReleaseBlock(void* block) noexcept {
  if (Count(block).fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  if (!g_spare.Push(block)) std::free(block);
}

void* LogMemoryPool::Allocate(std::size_t n) {
  if (n > kBlockSize) {
    if (n > std::numeric_limits<std::size_t>::max() - 16) throw std::bad_alloc();
  }
  const std::size_t size = (n + 15) & ~std::size_t{7};
  if (size > kLargestPooled) {
    void* memory = std::malloc(size);
    if (memory == nullptr) throw std::bad_alloc();
    *static_cast<std::uintptr_t*>(memory) = size + 1;
    return static_cast<char*>(memory) + kHeader;
  }
  Carver& carver = TheCarver();
  std::lock_guard lock(carver.mutex);
  if (carver.block == nullptr) {
    carver.block = AcquireBlock();
    carver.used = 0;
  } else if (carver.used + size > kBlockPayload) {
    void* fresh = AcquireBlock();
    ReleaseBlock(carver.block);
    carver.block = fresh;
    carver.used = 0;
  }
  char* at = static_cast<char*>(carver.block) + 8 + carver.used;
  carver.used += size;
  Count(carver.block).fetch_add(1, std::memory_order_relaxed);
  *reinterpret_cast<std::uintptr_t*>(at) = reinterpret_cast<std::uintptr_t>(carver.block);
  return at + kHeader;
}

void LogMemoryPool::Free(void* pointer) noexcept {
  if (pointer == nullptr) return;
  std::uintptr_t& header = HeaderOf(pointer);
  if (header & 1) {
    std::free(static_cast<char*>(pointer) - kHeader);
    return;
  }
  void* block = reinterpret_cast<void*>(header);
  header = 0;
  ReleaseBlock(block);
}

bool LogMemoryPool::IsHeapAllocation(const void* pointer) noexcept {
  return (HeaderOf(pointer) & 1) != 0;
}

void* LogMemoryPool::BlockOf(const void* pointer) noexcept {
  const std::uintptr_t header = HeaderOf(pointer);
  return (header & 1) ? nullptr : reinterpret_cast<void*>(header);
}

std::int64_t LogMemoryPool::BlockReferences(const void* block) noexcept {
  return Count(const_cast<void*>(block)).load(std::memory_order_acquire);
}

std::size_t LogMemoryPool::SpareBlockCount() noexcept { return g_spare.Size(); }

}  // namespace quor::log
