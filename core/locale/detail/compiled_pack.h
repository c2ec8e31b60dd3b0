// Packing of the generated locale tables at compile time. The generator writes readable tables
// of wide literals; a table of pointers would have to be relocated, page by page, by the dynamic
// loader at every start. The compiler instead copies every text into one character array (each
// text followed by a terminator) and the packed tables name texts by offset, so they hold no
// pointer at all and stay in read-only pages that are only read when looked at.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/text/string_view.h"

namespace quor::lang::detail {

// A text of a pack: where it starts in the characters and how long it is.
struct PackedText {
  std::uint32_t offset = 0;
  std::uint32_t size = 0;
};

// The characters of a pack, and the view of one of its texts (a terminator follows each).
struct PackedChars {
  const wchar_t* chars = nullptr;
  StringView operator()(PackedText text) const noexcept {
    return StringView(chars + text.offset, text.size);
  }
};

// The number of characters the texts take in a pack, terminators included.
template <class... Texts>
constexpr std::size_t PackedSize(const Texts&... texts) {
  return ((texts.size() + 1) + ...);
}

// Appends texts to a character array of a known size, at compile time.
template <std::size_t Size>
struct CharacterPack {
  wchar_t chars[Size] = {};
  std::size_t used = 0;

  constexpr PackedText Add(StringView text) {
    const PackedText packed{static_cast<std::uint32_t>(used),
                            static_cast<std::uint32_t>(text.size())};
    for (std::size_t i = 0; i < text.size(); ++i) chars[used++] = text.data()[i];
    chars[used++] = L'\0';
    return packed;
  }
};

}  // namespace quor::lang::detail
