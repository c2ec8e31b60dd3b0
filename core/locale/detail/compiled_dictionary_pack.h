// The compiled dictionaries as the generator writes them (see compiled_pack.h): the languages in
// their order, the codes' texts first, then each language's full table and its fallback table,
// handed out through CompiledDictionaryPack(); the loader looks keys up in the pack.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/locale/compiled_dictionary_loader.h"
#include "core/locale/detail/compiled_pack.h"

namespace quor::lang::detail {

struct PackedEntry {
  PackedText text;
  PackedText context;
  PackedText translation;
  bool plural = false;
};

// A language: its code and its two tables, each a range of the pack's entries in key order.
struct PackedLanguage {
  PackedText code;
  std::uint32_t full = 0;
  std::uint32_t full_size = 0;
  std::uint32_t fallback = 0;
  std::uint32_t fallback_size = 0;
};

struct DictionaryPackView {
  PackedChars text;
  ArrayView<const PackedEntry> entries;
  ArrayView<const PackedLanguage> languages;
};

// The program's compiled dictionaries (defined in the generated file).
const DictionaryPackView& CompiledDictionaryPack() noexcept;

}  // namespace quor::lang::detail
