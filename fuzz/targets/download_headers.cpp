// The length headers of a download's answer: a Content-Length value is taken only as 1 to 18
// decimal digits, and a Content-Range start only from "bytes N-...", as the text's own number.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

#include "fuzz/fuzz_support.h"
#include "installer/stages/server_texts.h"

namespace quor::fuzz::download_headers {

int TestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(Bytes(data, size));
  const std::optional<std::int64_t> length = shared::setup::web::ParseContentLength(text);
  if (length) {
    if (text.empty() || text.size() > 18 ||
        text.find_first_not_of("0123456789") != std::string::npos ||
        *length != std::strtoll(text.c_str(), nullptr, 10)) {
      __builtin_trap();
    }
  }
  const long long start = shared::setup::web::ContentRangeStart(&text);
  if (start != -1 &&
      (text.rfind("bytes ", 0) != 0 || start != std::strtoll(text.c_str() + 6, nullptr, 10))) {
    __builtin_trap();
  }
  return 0;
}

}  // namespace quor::fuzz::download_headers
