// Whole-file reading for narrow (file-system) paths.
#include "core/runtime/text_file.h"

#include "core/text/encoding.h"
#include "core/text/text_file.h"

namespace quor {

// The file system's encoding is UTF-8: a path that is not UTF-8 throws rather than silently
// naming another file. Anything but a regular file (a directory, a FIFO, a device) and a read
// error give no text, like a file that does not open.
std::wstring ReadTextFile(const std::string& path) {
  return ReadUtf8TextFile(DecodeToString<Encoding::Utf8>(path, ExceptionThrowPolicy{}));
}

}  // namespace quor
