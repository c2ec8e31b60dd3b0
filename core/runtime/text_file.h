// Reading a whole text file named by a file-system path.
//   std::wstring text = quor::ReadTextFile("/opt/app/config.json");
#pragma once

#include <string>

namespace quor {

// The file's UTF-8 content as wide text, without a leading byte-order mark (EF BB BF); empty when
// the file cannot be opened or read (a directory, for one). Content that is not UTF-8 throws
// quor::EncodeException.
std::wstring ReadTextFile(const std::string& path);

}  // namespace quor
