/*
 * Sizes the string up front, then fills it in place.
 */
#include "core/text/hex.h"

namespace quor {

std::string LowerHex(const void* bytes, std::size_t size) {
  std::string text(2 * size, '0');
  WriteLowerHex(bytes, size, text.data());
  return text;
}

}  // namespace quor
