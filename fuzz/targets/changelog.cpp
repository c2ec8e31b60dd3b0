// Changelog files of the update server: the versions newer than the installed one, with their
// added, changed and removed lines.
#include "installer/stages/changelog.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace quor::fuzz::changelog {

int TestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  try {
    (void)shared::setup::web::GetChangelog::ParseChangelog(text, appcore::ParseVersion4("1.2.0.0"));
  } catch (const std::exception&) {
  }
  return 0;
}

}  // namespace quor::fuzz::changelog
