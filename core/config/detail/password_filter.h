// The compiled form of password filters; included only by the .cpp files that apply them, since
// it brings in Boost.Regex.
#pragma once

#include <boost/regex.hpp>
#include <cstdint>
#include <optional>
#include <vector>

#include "core/config/password_filter.h"

namespace quor {

struct PasswordFilter {
  std::optional<boost::wregex> filter;  // what part of the value to hide
  std::uint64_t types = 0;              // CloudConfigTypeBit of the selected types; 0: none
  std::optional<boost::wregex> name;    // matched against the whole parameter name
  bool and_op = false;                  // with types and name: both must select
};

struct PasswordFilterList {
  std::vector<PasswordFilter> filters;
};

}  // namespace quor
