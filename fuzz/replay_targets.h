// The fuzz targets as the replay test sees them: each target's name and its entry function.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace quor::fuzz {

struct ReplayTarget {
  const char* name;
  int (*test_one_input)(const std::uint8_t* data, std::size_t size);
};

// Every target of fuzz/CMakeLists.txt, in its order.
const std::vector<ReplayTarget>& ReplayTargets();

}  // namespace quor::fuzz
