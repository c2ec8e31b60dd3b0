// ClusterEndpoint: the nodes of a clustered service as a parameter value, written as a JSON array
// of node objects ("[{\"master\":\"amqp://a\"}]"). This is the least form the configuration store
// needs (read, compare, print); building typed node records is left to the endpoint's own users.
#pragma once

#include <string>
#include <vector>

#include "core/text/string_view.h"
#include "core/values/mixed_array.h"

namespace quor {

template <class C>
class Allocator;

class ClusterEndpoint {
 public:
  // No nodes.
  ClusterEndpoint() = default;
  // Reads a description; an empty view reads nothing. An invalid description throws the internal
  // error "Cluster endpoint description has invalid format:\n<messages joined by ";\n">".
  explicit ClusterEndpoint(StringView description);

  // Validates a description and, on success, replaces *result's nodes when result is given. Each
  // problem appends a message to *errors when errors is given. White space only: no nodes.
  //   TryParse(L"[{\"master\":\"a\"}]", nullptr, &e) == true;  TryParse(L"{}", ...) == false
  static bool TryParse(StringView text, std::vector<std::wstring>* errors, ClusterEndpoint* result);

  // The node objects in the order of the description.
  const MixedArray& Nodes() const noexcept { return nodes_; }
  bool Empty() const noexcept { return nodes_.Size() == 0; }

  friend bool operator==(const ClusterEndpoint& a, const ClusterEndpoint& b) {
    return a.nodes_ == b.nodes_;
  }
  friend bool operator!=(const ClusterEndpoint& a, const ClusterEndpoint& b) { return !(a == b); }

 private:
  MixedArray nodes_;
};

// The JSON array text: "[" the nodes' JSON objects separated by "," "]".
void ToString(const ClusterEndpoint& endpoint, Allocator<wchar_t>& out);

}  // namespace quor
