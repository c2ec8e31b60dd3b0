// Reading a whole UTF-8 text file into wide text.
#pragma once

#include <string>

namespace quor {

// The file's text without a leading UTF-8 byte-order mark; empty when the file cannot be opened
// or read, or is not a regular file (a FIFO, a device or a folder is refused without a wait).
// Content that is not UTF-8 throws quor::EncodeException.
std::wstring ReadUtf8TextFile(const std::wstring& path);

}  // namespace quor
