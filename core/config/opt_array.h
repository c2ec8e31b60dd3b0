// OptArray<T>: a list whose items may each be absent; the text-array and number-array values of
// configuration parameters ("[\"a\",null]").
#pragma once

#include <optional>
#include <utility>
#include <vector>

namespace quor {

// A vector of optional items. A class rather than an alias, so that it has a name of its own in
// messages about the requested type.
//   OptArray<long> a{1L, std::nullopt};  a.size() == 2, !a[1]
template <class T>
class OptArray : public std::vector<std::optional<T>> {
 public:
  using Base = std::vector<std::optional<T>>;
  using Base::Base;
  OptArray() = default;
  explicit OptArray(Base items) : Base(std::move(items)) {}
};

}  // namespace quor
