// An application's version as the deployers compare versions: four unsigned parts, ordered part
// by part from the first.
//   ApplicationVersion{{26, 5100, 73, 0}} < ApplicationVersion{{26, 5101, 0, 0}}
#pragma once

#include <array>
#include <compare>
#include <cstdint>

namespace quor::appcore {

struct ApplicationVersion {
  std::array<std::uint64_t, 4> parts{};

  friend auto operator<=>(const ApplicationVersion&, const ApplicationVersion&) = default;
};

}  // namespace quor::appcore
