// Whole-file reading of UTF-8 text through the checked open.
#include "core/runtime/text_file.h"

#include <fcntl.h>

#include "core/runtime/checked_file.h"
#include "core/text/encoding.h"

namespace quor {

std::wstring ReadUtf8TextFile(const std::wstring& path, std::uint64_t bound) {
  const WholeFile file = ReadRegularFile(AT_FDCWD, ToUtf8(path), bound);
  if (file.status != OpenStatus::Opened) return std::wstring();
  BinaryStringView content(file.bytes);
  if (file.bytes.size() > 2 && file.bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) {
    content = content.substr(3);
  }
  return DecodeToString<Encoding::Utf8>(content, ExceptionThrowPolicy{});
}

// The file system's encoding is UTF-8: a path that is not UTF-8 throws rather than silently
// naming another file.
std::wstring ReadTextFile(const std::string& path, std::uint64_t bound) {
  return ReadUtf8TextFile(DecodeToString<Encoding::Utf8>(path, ExceptionThrowPolicy{}), bound);
}

}  // namespace quor
