// ".sha256" and ".md5" side files of the update server as the published-hash check reads them:
// the digest is the text's first token, a prefix of the text with no space in it and no white
// space at its end.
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
  if (!digest.empty() && std::string(" \t\n\v\f\r").find(digest.back()) != std::string::npos) {
    __builtin_trap();
  }
  return 0;
}

}  // namespace quor::fuzz::hash_side_file
