// Multipart bodies of answers: the content type on the first line (its boundary), the body after
// it, read through the root multipart reader and walked to every value and file part.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/text/encoding.h"
#include "data/serialization/multipart_object_reader.h"
#include "fuzz/fuzz_support.h"

namespace quor::fuzz::multipart {

int TestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view body = Bytes(data, size);
  const std::size_t end = body.find('\n');
  if (end == std::string_view::npos) return 0;
  const std::string_view type = body.substr(0, end);
  body.remove_prefix(end + 1);
  try {
    const std::wstring content_type = DecodeToString<Encoding::Utf8>(
        BinaryStringView(type.data(), type.size()), detail::BaseReplacePolicy<wchar_t>(L'\uFFFD'));
    rpc::RootJsonMultipartObjectReader root(content_type, body);
    Walk(root);
  } catch (const std::exception&) {
  }
  return 0;
}

}  // namespace quor::fuzz::multipart
