// Whole-file reading for narrow (file-system) paths.
#include "core/runtime/text_file.h"

#include <ios>

#include "core/text/encoding.h"
#include "core/text/text_file.h"

namespace quor {

// The file system's encoding is UTF-8: a path that is not UTF-8 throws rather than silently
// naming another file. A name that opens but cannot be read (a directory, an I/O error) has no
// text, like one that does not open.
std::wstring ReadTextFile(const std::string& path) {
  const std::wstring name = DecodeToString<Encoding::Utf8>(path, ExceptionThrowPolicy{});
  try {
    return ReadUtf8TextFile(name);
  } catch (const std::ios_base::failure&) {
    return std::wstring();
  }
}

}  // namespace quor
