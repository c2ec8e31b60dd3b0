// Holders of POSIX shared-memory segments. Only their teardown is part of the platform: the last
// user, found under a named mutex, unlinks the segment.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

namespace quor {

// One mapped segment. Whoever opens segments fills the fields; destruction never throws.
class SharedMemorySegment {
 public:
  SharedMemorySegment() = default;
  SharedMemorySegment(const SharedMemorySegment&) = delete;
  SharedMemorySegment& operator=(const SharedMemorySegment&) = delete;
  // Under the mutex "__QUOR_SHARED_MEMORY_MUTEX__" + wide name: unlinks the segment when no other
  // open description holds a lock on it; then unmaps (or detaches) and closes it.
  ~SharedMemorySegment();

  int descriptor = -1;
  std::string name;  // narrow name, a leading '/' is added when missing
  bool name_is_wide = false;
  void* base = nullptr;  // mapped address (after the page offset)
  std::size_t size = 0;
  std::size_t page_offset = 0;
  bool system_v = false;  // attached with shmat rather than mapped
  std::wstring wide_name;
};

// A name paired with the segment it holds; releases the segment first.
struct SharedMemoryHolder {
  std::wstring name;
  std::unique_ptr<SharedMemorySegment> segment;

  SharedMemoryHolder() = default;
  SharedMemoryHolder(SharedMemoryHolder&&) noexcept = default;
  SharedMemoryHolder& operator=(SharedMemoryHolder&&) noexcept = default;
  ~SharedMemoryHolder() { segment.reset(); }
};

}  // namespace quor
