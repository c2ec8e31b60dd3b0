// The compiled dictionaries packed at compile time without pointers (see compiled_pack.h): the
// generated file packs its tables with PackDictionaries and hands them out through
// CompiledDictionaryPack(); the loader looks keys up in the pack.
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

template <std::size_t Chars, std::size_t Entries, std::size_t Languages>
struct DictionaryPack {
  CharacterPack<Chars> characters;
  PackedEntry entries[Entries] = {};
  PackedLanguage languages[Languages] = {};

  constexpr DictionaryPackView View() const {
    return {{characters.chars}, {entries, Entries}, {languages, Languages}};
  }
};

template <std::size_t L>
constexpr std::size_t DictionaryChars(const CompiledLanguage (&languages)[L]) {
  std::size_t size = 0;
  for (const CompiledLanguage& language : languages) {
    size += PackedSize(language.code);
    for (const auto& table : {language.full, language.fallback}) {
      for (const CompiledDictionaryEntry& e : table) {
        size += PackedSize(e.text, e.context, e.translation);
      }
    }
  }
  return size;
}

template <std::size_t L>
constexpr std::size_t DictionaryEntries(const CompiledLanguage (&languages)[L]) {
  std::size_t count = 0;
  for (const CompiledLanguage& language : languages) {
    count += language.full.size() + language.fallback.size();
  }
  return count;
}

// Packs the languages, in their order, each with its full table and then its fallback table. The
// codes come first, so choosing the tables reads one page rather than one per language.
template <std::size_t Chars, std::size_t Entries, std::size_t L>
constexpr DictionaryPack<Chars, Entries, L> PackDictionaries(
    const CompiledLanguage (&languages)[L]) {
  DictionaryPack<Chars, Entries, L> pack;
  std::uint32_t next = 0;
  const auto add = [&](ArrayView<const CompiledDictionaryEntry> table, std::uint32_t& begin,
                       std::uint32_t& size) {
    begin = next;
    size = static_cast<std::uint32_t>(table.size());
    for (const CompiledDictionaryEntry& e : table) {
      PackedEntry& packed = pack.entries[next++];
      packed.text = pack.characters.Add(e.text);
      packed.context = pack.characters.Add(e.context);
      packed.translation = pack.characters.Add(e.translation);
      packed.plural = e.plural;
    }
  };
  for (std::size_t i = 0; i < L; ++i) {
    pack.languages[i].code = pack.characters.Add(languages[i].code);
  }
  for (std::size_t i = 0; i < L; ++i) {
    PackedLanguage& language = pack.languages[i];
    add(languages[i].full, language.full, language.full_size);
    add(languages[i].fallback, language.fallback, language.fallback_size);
  }
  return pack;
}

// The program's compiled dictionaries (defined in the generated file).
const DictionaryPackView& CompiledDictionaryPack() noexcept;

}  // namespace quor::lang::detail
