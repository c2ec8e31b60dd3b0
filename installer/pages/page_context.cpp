// The page fields' helpers.
#include "installer/pages/page_context.h"

#include <string.h>

#include <algorithm>

namespace quor::shared::setup::web::installer::pages {

void PageFields::SetPathText(std::string_view text) noexcept {
  std::size_t length = std::min(text.size(), kPathCapacity);
  // Back to the start of a character when the cut falls inside one.
  if (length < text.size()) {
    while (length > 0 && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80) --length;
  }
  std::copy_n(text.data(), length, PathEditBuffer.data());
  PathEditBuffer[length] = '\0';
  PathEditLength = static_cast<std::uint16_t>(length);
}

PageFields::~PageFields() {
  // explicit_bzero: a plain clear of memory about to be freed may be left out by the compiler.
  explicit_bzero(ProxyBuffers.data(), sizeof ProxyBuffers);
}

ImVec2 PageFields::MeasuredSize(std::string_view name) const {
  const auto found = MeasuredSizes.find(name);
  return found == MeasuredSizes.end() ? ImVec2(0, 0) : found->second;
}

}  // namespace quor::shared::setup::web::installer::pages
