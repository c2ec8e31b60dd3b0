// The configuration layers (a higher layer hides a lower one) and the parameter types of the
// configuration store, with their names as message arguments.
#pragma once

#include <cstdint>

namespace quor {

template <class C>
class Allocator;

enum class ConfigLayer : std::int32_t {
  Application = 0,
  ApplicationCustom = 1,
  Common = 2,
  Pool = 3,
  PoolCustom = 4,
  Runtime = 5,
};

// The type a parameter's value is declared with; password filters select parameters by it.
enum class CloudConfigType : std::int32_t {
  String = 0,
  Number = 1,
  Boolean = 2,
  Password = 3,
  Multiline = 5,
  Enumerable = 6,
  DateTime = 7,
  Date = 8,
  Time = 9,
  AnyValue = 99,
  ArrayString = 100,
  ArrayNumber = 101,
  PasswordMap = 102,
  ClusterEndpoint = 103,
  Unknown = 666,
};

// The bit of a type in a password filter's type mask; 0 for Unknown and for numbers outside the
// enumeration.
//   CloudConfigTypeBit(CloudConfigType::Password) == 8;  CloudConfigTypeBit(CloudConfigType(4)) ==
//   0
std::uint64_t CloudConfigTypeBit(CloudConfigType type) noexcept;

// Message arguments: the enumerator's name, or "ConfigLayer(7)" / "CloudConfigType(4)" for a
// number without one.
void ToString(ConfigLayer layer, Allocator<wchar_t>& out);
void ToString(CloudConfigType type, Allocator<wchar_t>& out);

}  // namespace quor
