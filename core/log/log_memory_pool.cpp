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

// The carver of threads that are ending (their own one is gone).
Carver& SharedCarver() {
  static Carver* carver = new Carver;  // lives for the whole process
  return *carver;
}

// Cuts size bytes (header included) from the block, which has room for them; the caller
// accounts for the reference.
void* CarveFrom(void* block, std::size_t& used, std::size_t size) noexcept {
  char* at = static_cast<char*>(block) + 8 + used;
  used += size;
  *reinterpret_cast<std::uintptr_t*>(at) = reinterpret_cast<std::uintptr_t>(block);
  return at + kHeader;
}

// Each thread carves a block of its own, so that logging threads neither wait for one another
// nor share the cache line of a block's count. The references the thread makes and drops in its
// own block are counted here, without atomic operations, and settled with the block's count when
// the thread lets the block go; until then the count carries a bias far above any number of
// allocations, so that frees on other threads never bring it to zero. Plain data, so that
// reaching it costs no check.
constexpr std::int64_t kOwnerBias = std::int64_t{1} << 40;

struct ThreadCarver {
  void* block = nullptr;
  std::size_t used = 0;
  std::int64_t carved = 0;  // allocations cut from the block
  std::int64_t freed = 0;   // of those, freed on this thread
  bool ended = false;

  // The block's references as the count will show them once settled.
  std::int64_t References() const noexcept {
    return Count(block).load(std::memory_order_acquire) - kOwnerBias + carved - freed;
  }

  // Drops the thread's own reference and settles what was counted here.
  void LetGo() noexcept {
    if (block == nullptr) return;
    const std::int64_t settle = kOwnerBias - carved + freed + 1;
    if (Count(block).fetch_sub(settle, std::memory_order_acq_rel) == settle) {
      // Nothing else refers to it: queued as spare or freed, as the last release does.
      if (!g_spare.Push(block)) std::free(block);
    }
    block = nullptr;
    used = 0;
    carved = freed = 0;
  }

  void Take(void* fresh) noexcept {
    Count(fresh).fetch_add(kOwnerBias, std::memory_order_relaxed);
    block = fresh;
  }
};

constinit thread_local ThreadCarver t_carver;

// Gives the thread's block back when the thread ends; armed when the thread takes its first.
struct ThreadCarverRelease {
  ~ThreadCarverRelease() {
    t_carver.ended = true;
    t_carver.LetGo();
  }
  bool armed = false;
};

thread_local ThreadCarverRelease t_carver_release;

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
  ThreadCarver& own = t_carver;
  if (!own.ended) {
    if (own.block == nullptr || own.used + size > kBlockPayload) {
      void* fresh = AcquireBlock();
      if (own.block == nullptr) t_carver_release.armed = true;
      own.LetGo();
      own.Take(fresh);
    }
    ++own.carved;
    return CarveFrom(own.block, own.used, size);
  }
  Carver& shared = SharedCarver();
  std::lock_guard lock(shared.mutex);
  if (shared.block == nullptr || shared.used + size > kBlockPayload) {
    void* fresh = AcquireBlock();
    if (shared.block != nullptr) ReleaseBlock(shared.block);
    shared.block = fresh;
    shared.used = 0;
  }
  Count(shared.block).fetch_add(1, std::memory_order_relaxed);
  return CarveFrom(shared.block, shared.used, size);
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
  ThreadCarver& own = t_carver;
  if (block == own.block) {
    ++own.freed;  // settled when the thread lets the block go
    // Everything cut from the block was freed here, so nothing refers into it: carving starts
    // again at its beginning, and a thread that logs line by line keeps writing the same few
    // pages rather than touching a fresh one every few lines.
    if (own.freed == own.carved) {
      own.used = 0;
      own.carved = own.freed = 0;
    }
    return;
  }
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
  const ThreadCarver& own = t_carver;
  if (block == own.block) return own.References();
  return Count(const_cast<void*>(block)).load(std::memory_order_acquire);
}

std::size_t LogMemoryPool::SpareBlockCount() noexcept { return g_spare.Size(); }

}  // namespace quor::log
