// Reading a whole text file named by a file-system path.
//   std::wstring text = quor::ReadTextFile("/opt/app/config.json");
#pragma once

#include <cstdint>
#include <string>

namespace quor {

// A text file holds at most this much: more is no text file of ours, and is not read.
inline constexpr std::uint64_t kTextFileBound = 16u << 20;

// The file's UTF-8 content as wide text, without a leading byte-order mark (EF BB BF); empty when
// the file cannot be opened or read, is not a regular file (a FIFO, a device or a folder is
// refused without a wait) or holds more than `bound` bytes. Content that is not UTF-8 throws
// quor::EncodeException; so does a path that is not UTF-8.
std::wstring ReadTextFile(const std::string& path, std::uint64_t bound = kTextFileBound);

// The same for a wide path, which is encoded as UTF-8.
std::wstring ReadUtf8TextFile(const std::wstring& path, std::uint64_t bound = kTextFileBound);

}  // namespace quor
