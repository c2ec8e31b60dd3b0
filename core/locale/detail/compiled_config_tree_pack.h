// The compiled configuration tree packed at compile time without pointers (see compiled_pack.h):
// the generated file packs its steps with PackConfigTree and hands them out through
// internal::CompiledConfigTree().
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/locale/compiled_localization_configs.h"
#include "core/locale/detail/compiled_pack.h"

namespace quor::lang::detail {

template <std::size_t Chars, std::size_t Steps>
struct ConfigTreePack {
  CharacterPack<Chars> characters;
  internal::PackedStep steps[Steps] = {};

  constexpr internal::PackedConfigTree View() const { return {{characters.chars}, {steps, Steps}}; }
};

template <std::size_t N>
constexpr std::size_t ConfigTreeChars(const internal::ConfigTreeStep (&steps)[N]) {
  std::size_t size = 0;
  for (const internal::ConfigTreeStep& step : steps) size += PackedSize(step.key, step.text);
  return size;
}

template <std::size_t Chars, std::size_t N>
constexpr ConfigTreePack<Chars, N> PackConfigTree(const internal::ConfigTreeStep (&steps)[N]) {
  ConfigTreePack<Chars, N> pack;
  for (std::size_t i = 0; i < N; ++i) {
    pack.steps[i].kind = steps[i].kind;
    pack.steps[i].key = pack.characters.Add(steps[i].key);
    pack.steps[i].text = pack.characters.Add(steps[i].text);
    pack.steps[i].number = steps[i].number;
  }
  return pack;
}

}  // namespace quor::lang::detail
