// Teardown of shared-memory segments, serialised between processes by a named mutex.
#include "core/runtime/shared_memory.h"

#include <sys/file.h>
#include <sys/mman.h>
#include <sys/shm.h>
#include <unistd.h>

#include "core/runtime/named_mutex.h"

namespace quor {

SharedMemorySegment::~SharedMemorySegment() {
  try {
    auto mutex = NamedMutex::Create(L"__QUOR_SHARED_MEMORY_MUTEX__" + wide_name);
    if (descriptor >= 0 && ::flock(descriptor, LOCK_EX | LOCK_NB) == 0) {
      // Nobody else marks the segment as used: it can go.
      const std::string unlink_name = !name.empty() && name[0] == '/' ? name : "/" + name;
      ::shm_unlink(unlink_name.c_str());
    }
  } catch (...) {
  }
  if (base) {
    if (system_v)
      ::shmdt(base);
    else
      ::munmap(static_cast<char*>(base) - page_offset, size + page_offset);
  }
  if (descriptor >= 0) ::close(descriptor);
}

}  // namespace quor
