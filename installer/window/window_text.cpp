// The product's name as the window shows it.
#include "installer/window/window_text.h"

#include <cctype>
#include <string_view>

#include "installer/startup/installer_paths.h"

namespace quor::shared::setup::web::installer {

namespace {

bool StartsWithWordIgnoringCase(std::string_view text, std::string_view word) {
  if (word.empty() || text.size() < word.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i) {
    // The cast keeps bytes above 0x7F, which a signed char holds as negatives, inside the range
    // tolower accepts.
    const auto lower = [](char c) { return std::tolower(static_cast<unsigned char>(c)); };
    if (lower(text[i]) != lower(word[i])) return false;
  }
  return true;
}

}  // namespace

std::string ShownProductName(const AppSettings& app) {
  if (app.IsHideName.value_or(false)) return {};
  std::string name = Utf8FromWide(app.InternalName);
  const std::string brand = ProductWord();
  if (StartsWithWordIgnoringCase(name, brand)) {
    const std::string rest = name.substr(brand.size());
    // The brand is cut only where its word ends: "KavroDesktop" leaves "Desktop" and "Kavro" alone
    // leaves nothing, but "Kavrology" goes on with a small letter and keeps its whole name.
    const bool word_ends = rest.empty() || rest.front() == ' ' ||
                           std::isupper(static_cast<unsigned char>(rest.front())) != 0;
    const std::size_t start = rest.find_first_not_of(' ');
    if (word_ends) name = start == std::string::npos ? std::string() : rest.substr(start);
  }
  // Only a to z are raised, by plain arithmetic, so the first byte of a multi-byte UTF-8 letter
  // stays as it is.
  if (!name.empty() && name[0] >= 'a' && name[0] <= 'z') {
    name[0] = static_cast<char>(name[0] - 'a' + 'A');
  }
  return name;
}

}  // namespace quor::shared::setup::web::installer
