// An application's version as the deployers compare versions: four unsigned parts, ordered part
// by part from the first, read from and printed as dotted text.
//   ApplicationVersion{{26, 5100, 73, 0}} < ApplicationVersion{{26, 5101, 0, 0}}
//   ApplicationVersionToText(ParseVersion4("26.5100.73")) == L"26.5100.73.0"
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <string>

namespace quor::appcore {

struct ApplicationVersion {
  std::array<std::uint64_t, 4> parts{};

  friend auto operator<=>(const ApplicationVersion&, const ApplicationVersion&) = default;
};

// The parts read with the scanf pattern "%zu.%zu.%zu.%zu" from a NUL-terminated text: reading
// stops at the first mismatch and the parts not read stay 0 ("1.x.3" gives 1.0.0.0, "v1" 0.0.0.0).
ApplicationVersion ParseVersion4(const char* text);

// The four parts in decimal joined by ".".
std::wstring ApplicationVersionToText(const ApplicationVersion& version);

}  // namespace quor::appcore
