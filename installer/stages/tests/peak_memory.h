// The growth of this process's peak resident memory over a call, for the tests that a hostile
// answer leaves memory bounded.
//   const PeakMemory memory;
//   ASSERT_TRUE(memory.Reset());
//   Download(...);
//   EXPECT_LT(memory.GrowthKb(), kGrowthLimitKb);
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

namespace quor::shared::setup::web::testing {

// A field of /proc/self/status in kB ("VmHWM", "VmRSS").
inline std::uint64_t StatusKb(const std::string& field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field + ":", 0) == 0)
      return std::strtoull(line.c_str() + field.size() + 1, nullptr, 10);
  }
  return 0;
}

// The growth of this process's peak resident memory from the moment it is made.
class PeakMemory {
 public:
  PeakMemory() {
    // "5" resets the peak to the present size (Linux 4.0 and later).
    const int fd = ::open("/proc/self/clear_refs", O_WRONLY | O_CLOEXEC);
    if (fd >= 0) {
      reset_ = ::write(fd, "5", 1) == 1;
      ::close(fd);
    }
    start_ = StatusKb("VmRSS");
  }
  bool Reset() const { return reset_; }
  std::uint64_t GrowthKb() const {
    const std::uint64_t peak = StatusKb("VmHWM");
    return peak > start_ ? peak - start_ : 0;
  }

 private:
  bool reset_ = false;
  std::uint64_t start_ = 0;
};

inline constexpr std::uint64_t kGrowthLimitKb = 64 * 1024;

}  // namespace quor::shared::setup::web::testing
