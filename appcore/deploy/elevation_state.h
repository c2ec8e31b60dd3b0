// The state of an elevated re-launch of the installer, carried on its command line as a number.
#pragma once

#include <cstdint>

namespace quor::appcore::elevation {

// Only the number is carried here; the privilege elevation gives the values their meaning.
enum class ElevationState : std::int32_t {};

}  // namespace quor::appcore::elevation
