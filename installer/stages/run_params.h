// The run parameters: the user's choices and what the stages add to them, as ordered
// (key, value) pairs, both UTF-8.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace quor::shared::setup::web {

using RunParams = std::vector<std::pair<std::string, std::string>>;

// A yes-or-no choice as a run parameter's value: "1" or "0".
inline std::string RunParamFlag(bool on) { return on ? "1" : "0"; }

}  // namespace quor::shared::setup::web
