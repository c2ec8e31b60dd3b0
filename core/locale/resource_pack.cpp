// The table of embedded resources; the bytes come from the generated assembler file, the names
// from the generated table, both made from resources/resource_pack.txt.
#include "core/locale/resource_pack.h"

#include <stdexcept>
#include <string_view>
#include <unordered_map>

// Reads one generated list twice under two meanings of QUOR_RESOURCE: first to declare the begin
// and end symbols of each resource, then to fill the entry table. The first look-up turns that
// table into a hash map, and GetBytes relies on FindBytes, turning a miss into an exception.
#define QUOR_RESOURCE(name, n)                                \
  extern "C" const unsigned char quor_resource_##n##_begin[]; \
  extern "C" const unsigned char quor_resource_##n##_end[];
#include "resource_pack_table.inc"
#undef QUOR_RESOURCE

namespace bin_res_pack {
namespace {

struct Entry {
  std::wstring_view name;
  const unsigned char* begin;
  const unsigned char* end;
};

constexpr Entry kEntries[] = {
#define QUOR_RESOURCE(name, n) {name, quor_resource_##n##_begin, quor_resource_##n##_end},
#include "resource_pack_table.inc"
#undef QUOR_RESOURCE
};

}  // namespace

std::optional<Bytes> FindBytes(const std::wstring& name) {
  // The language runs this initialiser once even with concurrent first callers; afterwards the map
  // is only read.
  static const std::unordered_map<std::wstring_view, Bytes> table = [] {
    std::unordered_map<std::wstring_view, Bytes> made;
    for (const Entry& e : kEntries) {
      // The end symbol lies one past the last byte, so the difference is the size.
      made.emplace(e.name, Bytes{e.begin, static_cast<std::uint64_t>(e.end - e.begin)});
    }
    return made;
  }();
  const auto found = table.find(name);
  if (found == table.end()) return std::nullopt;
  return found->second;
}

Bytes GetBytes(const std::wstring& name) {
  const std::optional<Bytes> found = FindBytes(name);
  if (!found) throw std::runtime_error("[bin_res_pack::GetBytes] There is no such resource");
  return *found;
}

}  // namespace bin_res_pack
