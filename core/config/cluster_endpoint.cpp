// Reading, comparing and writing cluster endpoint descriptions.
#include "core/config/cluster_endpoint.h"

#include <utility>

#include "core/config/mask_secrets.h"
#include "core/text/allocator.h"
#include "core/text/format.h"
#include "core/text/internal_error_format.h"
#include "core/text/trim.h"
#include "core/values/any_value.h"
#include "core/values/hash_table.h"

namespace quor {
namespace {

constexpr wchar_t kNodeMessage[] =
    L"Node with index \"%1%\" and value \"%2%\" has unexpected value: %3%";

bool IsNonEmptyText(const AnyValue* value) {
  return value && value->Type() == AnyValue::ValueType::Text && !value->GetText().empty();
}

// The message about element `index`, or empty when the element is a usable node.
std::wstring CheckNode(const AnyValue& node) {
  if (node.Type() != AnyValue::ValueType::Object) {
    return Format(L"JSON-object expected, got [%1%]", static_cast<long>(node.Type()));
  }
  const HashTable& object = node.GetObject();
  const AnyValue* master = object.TryGet(L"master");
  const AnyValue* slaves = object.TryGet(L"slaves");
  if (!master && !slaves) return L"\"master\" key is not found";
  if (master && master->Type() != AnyValue::ValueType::Text) {
    return Format(L"\"master\" key type [%1%] differs from \"Text\"",
                  static_cast<long>(master->Type()));
  }
  if (slaves && slaves->Type() != AnyValue::ValueType::Array) {
    return Format(L"\"slaves\" key type [%1%] differs from \"JSON-array\"",
                  static_cast<long>(slaves->Type()));
  }
  if (!IsNonEmptyText(master) && (!slaves || slaves->GetArray().Size() == 0)) {
    return L"cluster node has no master and no slaves";
  }
  return {};
}

}  // namespace

ClusterEndpoint::ClusterEndpoint(StringView description) {
  if (description.empty()) return;
  std::vector<std::wstring> errors;
  if (!TryParse(description, &errors, this)) {
    std::wstring joined;
    for (const std::wstring& e : errors) {
      if (!joined.empty()) joined += L";\n";
      joined += e;
    }
    ThrowInternalErrorFormat(L"Cluster endpoint description has invalid format:\n%1%", joined);
  }
}

bool ClusterEndpoint::TryParse(StringView text, std::vector<std::wstring>* errors,
                               ClusterEndpoint* result) {
  const StringView trimmed = Trim(text);
  if (trimmed.empty()) {
    if (result) result->nodes_ = MixedArray();
    return true;
  }
  if (trimmed[0] != L'[') {
    if (errors) errors->emplace_back(L"JSON-array expected");
    return false;
  }
  MixedArray nodes;
  bool failed = false;
  const std::size_t last = nodes.Parse(trimmed.data(), trimmed.size(), [&](const std::wstring& e) {
    failed = true;
    if (errors) errors->push_back(e);
  });
  if (failed || last == ParseFailedPosition) return false;
  if (!Trim(trimmed.substr(last + 1)).empty()) {
    if (errors) errors->emplace_back(L"JSON-array expected");
    return false;
  }
  bool ok = true;
  long index = 0;
  for (const AnyValue& node : nodes) {
    std::wstring problem = CheckNode(node);
    if (!problem.empty()) {
      ok = false;
      if (errors) errors->push_back(Format(kNodeMessage, index, MaskSecrets(node), problem));
    }
    ++index;
  }
  if (ok && result) result->nodes_ = std::move(nodes);
  return ok;
}

void ToString(const ClusterEndpoint& endpoint, Allocator<wchar_t>& out) {
  endpoint.Nodes().WriteJson(out);
}

}  // namespace quor
