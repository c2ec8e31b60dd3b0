// The run parameters: the user's choices and what the stages add to them, as ordered
// (key, value) pairs, both UTF-8.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace quor::shared::setup::web {

using RunParams = std::vector<std::pair<std::string, std::string>>;

}  // namespace quor::shared::setup::web
