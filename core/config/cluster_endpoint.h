// ClusterEndpoint: the nodes of a clustered service (a master URI, replicas, credentials and
// connection settings per node), read from and written as a JSON array of node objects:
//   [{"master":"amqp://a","slaves":["amqp://b"],"timeout":5}]
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/text/string_view.h"
#include "core/values/any_value.h"

namespace quor {

template <class C>
class Allocator;

enum class ReplicationScheme { MasterReplica = 0, Multimaster = 1 };

// One node. A node that has been made has a master URI or at least one slave.
class ClusterNode {
 public:
  struct Credentials {
    // Both texts are trimmed.
    Credentials(std::wstring login, std::wstring password);
    std::wstring login;
    std::wstring password;
    bool operator==(const Credentials& other) const {
      return login == other.login && password == other.password;
    }
  };

  // Trims the id, the master URI and each slave's URI and id; slaves whose URI trims to nothing
  // are dropped, and of two with one trimmed URI the first (in untrimmed order) stays. Throws the
  // internal error "Cluster node master URI is empty and there are no slaves" when nothing is left.
  ClusterNode(std::wstring id, std::wstring master,
              const std::map<std::wstring, std::wstring>& raw_slaves);

  std::wstring id;
  std::wstring master;
  std::wstring slave_dns;
  std::map<std::wstring, std::wstring> slaves;  // URI to id
  std::optional<std::uint64_t> group;
  std::optional<std::int64_t> timeout;
  std::optional<std::wstring> login;
  std::optional<std::wstring> password;
  std::optional<std::wstring> protocol;
  std::optional<ReplicationScheme> replication_scheme;
  AnyValue params;
  std::map<std::wstring, Credentials> credentials;

  // The set order: by master URI, then by id.
  bool operator<(const ClusterNode& other) const;
  bool operator==(const ClusterNode& other) const;
  bool operator!=(const ClusterNode& other) const { return !(*this == other); }
};

class ClusterEndpoint {
 public:
  using Nodes = std::set<ClusterNode>;

  // No nodes.
  ClusterEndpoint() = default;
  // Reads a description; an empty view reads nothing. An invalid description throws the internal
  // error "Cluster endpoint description has invalid format:\n<messages joined by ";\n">".
  explicit ClusterEndpoint(StringView description);

  // Validates a description and, on success, replaces *result's nodes when result is given (no
  // node is built without one). Each problem appends a message to *errors when errors is given.
  // White space only: no nodes.
  //   TryParse(L"[{\"master\":\"a\"}]", nullptr, &e) == true;  TryParse(L"{}", ...) == false
  static bool TryParse(StringView text, std::vector<std::wstring>* errors, ClusterEndpoint* result);

  Nodes::const_iterator begin() const noexcept { return nodes_.begin(); }
  Nodes::const_iterator end() const noexcept { return nodes_.end(); }
  std::size_t Size() const noexcept { return nodes_.size(); }
  bool Empty() const noexcept { return nodes_.empty(); }

  friend bool operator==(const ClusterEndpoint& a, const ClusterEndpoint& b) {
    return a.nodes_ == b.nodes_;
  }
  friend bool operator!=(const ClusterEndpoint& a, const ClusterEndpoint& b) { return !(a == b); }

 private:
  Nodes nodes_;
};

// The JSON text forms (compact, members in name order).
void ToString(const ClusterNode::Credentials& credentials, Allocator<wchar_t>& out);
void ToString(const ClusterNode& node, Allocator<wchar_t>& out);
// "[" the nodes' objects separated by "," "]".
void ToString(const ClusterEndpoint& endpoint, Allocator<wchar_t>& out);

}  // namespace quor
