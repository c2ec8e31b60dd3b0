// ".sha256" and ".md5" side files of the update server as the published-hash check reads them:
// the digest is the text's first token, a prefix of the text with no space in it, followed by a
// space or by nothing but white space.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.h"
#include "installer/stages/server_texts.h"

namespace quor::fuzz::hash_side_file {

int TestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(Bytes(data, size));
  const std::string digest = shared::setup::web::SideFileDigest(text);
  if (text.compare(0, digest.size(), digest) != 0) __builtin_trap();
  if (digest.find(' ') != std::string::npos) __builtin_trap();
  // The digest was cut at a space, or only trailing white space followed it (leading white space
  // stays, so a digest may be white space itself when a space follows it).
  const std::string rest = text.substr(digest.size());
  const char* const white = " \t\n\v\f\r";
  if (!rest.empty() && rest[0] != ' ' && rest.find_first_not_of(white) != std::string::npos) {
    __builtin_trap();
  }
  if ((rest.empty() || rest[0] != ' ') && !digest.empty() &&
      std::string(white).find(digest.back()) != std::string::npos) {
    __builtin_trap();
  }
  return 0;
}

}  // namespace quor::fuzz::hash_side_file
