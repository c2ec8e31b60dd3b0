// Names and mask bits of the configuration layers and parameter types.
#include "core/config/config_types.h"

#include <algorithm>
#include <iterator>

#include "core/text/allocator.h"
#include "core/text/format.h"
#include "core/text/string_view.h"

namespace quor {
namespace {

// Gives configuration layers and parameter types their printed names, and types their mask bits.
// Type numbers have gaps, so CloudConfigTypeBit and the type's ToString search kTypes through
// FindType, while layers run from 0 without gaps and index kLayerNames directly. A number missing
// from its table is printed in brackets after the enumeration's name.
struct TypeEntry {
  std::int32_t value;
  const wchar_t* name;
  std::uint64_t bit;
};

// Sorted by value: searched by binary search.
constexpr TypeEntry kTypes[] = {
    {0, L"String", 1},           {1, L"Number", 2},
    {2, L"Boolean", 4},          {3, L"Password", 8},
    {5, L"Multiline", 16},       {6, L"Enumerable", 32},
    {7, L"DateTime", 64},        {8, L"Date", 128},
    {9, L"Time", 256},           {99, L"AnyValue", 512},
    {100, L"ArrayString", 1024}, {101, L"ArrayNumber", 2048},
    {102, L"PasswordMap", 4096}, {103, L"ClusterEndpoint", 8192},
    {666, L"Unknown", 0},
};

// Indexed by the layer's number, so the order must match ConfigLayer.
constexpr const wchar_t* kLayerNames[] = {L"Application", L"ApplicationCustom", L"Common",
                                          L"Pool",        L"PoolCustom",        L"Runtime"};

const TypeEntry* FindType(CloudConfigType type) noexcept {
  const auto value = static_cast<std::int32_t>(type);
  const auto* it = std::lower_bound(std::begin(kTypes), std::end(kTypes), value,
                                    [](const TypeEntry& e, std::int32_t v) { return e.value < v; });
  // The search stops at the first entry not below the value, so equality must be tested: 4 lands
  // on the entry for 5 and gives null.
  return it != std::end(kTypes) && it->value == value ? it : nullptr;
}

}  // namespace

std::uint64_t CloudConfigTypeBit(CloudConfigType type) noexcept {
  const TypeEntry* entry = FindType(type);
  return entry ? entry->bit : 0;
}

void ToString(ConfigLayer layer, Allocator<wchar_t>& out) {
  const auto value = static_cast<std::int32_t>(layer);
  // The lower bound matters because the underlying type is signed and a cast can yield a negative
  // layer.
  if (value >= 0 && value < static_cast<std::int32_t>(std::size(kLayerNames))) {
    ToString(StringView(kLayerNames[value]), out);
    return;
  }
  ToString(StringView(Format(L"ConfigLayer(%1%)", static_cast<long>(value))), out);
}

void ToString(CloudConfigType type, Allocator<wchar_t>& out) {
  if (const TypeEntry* entry = FindType(type)) {
    ToString(StringView(entry->name), out);
    return;
  }
  ToString(StringView(Format(L"CloudConfigType(%1%)", static_cast<long>(type))), out);
}

}  // namespace quor
