// Whole-file UTF-8 reading.
#include "core/text/text_file.h"

#include <fstream>
#include <iterator>

#include "core/text/encoding.h"

namespace quor {

std::wstring ReadUtf8TextFile(const std::wstring& path) {
  std::ifstream stream(ToUtf8(path), std::ios::binary);
  if (!stream.is_open()) return std::wstring();
  const std::string bytes((std::istreambuf_iterator<char>(stream)),
                          std::istreambuf_iterator<char>());
  BinaryStringView content(bytes);
  if (bytes.size() > 2 && bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) content = content.substr(3);
  return DecodeToString<Encoding::Utf8>(content, ExceptionThrowPolicy{});
}

}  // namespace quor
