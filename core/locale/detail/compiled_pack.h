// The layout of the generated locale tables. A table of pointers would have to be relocated, page
// by page, by the dynamic loader at every start. The generator instead writes every text once
// into one character array (each text followed by a terminator) and tables that name texts by
// offset, so they hold no pointer at all and stay in read-only pages that are only read when
// looked at. It writes them finished, as plain data: no compiler computes them, so no limit of
// its constant evaluation decides whether the project builds, however large the data grows.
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

}  // namespace quor::lang::detail
