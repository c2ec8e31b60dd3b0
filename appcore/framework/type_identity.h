// Build-time identity of a type: its fully qualified name and a 64-bit hash of that name. Event
// types, stage types and dependency-table entries are keyed by it; the name is for log texts.
//   TypeName<quor::appcore::Events::System::Exit>() == "quor::appcore::Events::System::Exit"
//   static_assert(TypeId<A>() != TypeId<B>());
#pragma once

#include <cstdint>
#include <string_view>

namespace quor::appcore {

namespace detail {

// FNV-1a over the bytes of the name, with a chosen starting value.
constexpr std::uint64_t HashName(std::string_view name, std::uint64_t basis) noexcept {
  std::uint64_t hash = basis;
  for (const char c : name) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 0x100000001b3ULL;
  }
  return hash;
}

inline constexpr std::uint64_t kPrimaryBasis = 0xcbf29ce484222325ULL;
// A second basis for the alternative identity of the dependency table.
inline constexpr std::uint64_t kAlternativeBasis = 0x84222325cbf29ce4ULL;

// The compiler spells the template argument inside its own function signature:
// "constexpr std::string_view quor::appcore::detail::RawTypeName() [with T = a::B; ...]".
template <class T>
constexpr std::string_view RawTypeName() noexcept {
  return __PRETTY_FUNCTION__;
}

template <class T>
constexpr std::string_view ExtractTypeName() noexcept {
  constexpr std::string_view raw = RawTypeName<T>();
  constexpr std::string_view marker = "T = ";
  constexpr std::size_t begin = raw.find(marker) + marker.size();
  constexpr std::size_t end = raw.find_first_of(";]", begin);
  return raw.substr(begin, end - begin);
}

}  // namespace detail

// The fully qualified name of T, without a terminating NUL.
template <class T>
constexpr std::string_view TypeName() noexcept {
  constexpr std::string_view name = detail::ExtractTypeName<T>();
  return name;
}

// The 64-bit identity of T: a hash of its name, the same in every translation unit.
template <class T>
constexpr std::uint64_t TypeId() noexcept {
  constexpr std::uint64_t id = detail::HashName(TypeName<T>(), detail::kPrimaryBasis);
  return id;
}

// A second, different identity of T (the dependency table looks a type up under both).
template <class T>
constexpr std::uint64_t AlternativeTypeId() noexcept {
  constexpr std::uint64_t id = detail::HashName(TypeName<T>(), detail::kAlternativeBasis);
  return id;
}

}  // namespace quor::appcore
