// What several fuzz targets share: the input as text, a private scratch folder for entry points
// that read files, and a walk over a parsed message that reads every value it holds.
#pragma once

#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "core/runtime/object_reader.h"
#include "core/values/rpc_file.h"

namespace quor::fuzz {

inline std::string_view Bytes(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// A folder of this process's own under the temporary directory, removed at exit.
class ScratchFolder {
 public:
  static const std::filesystem::path& Path() {
    static ScratchFolder folder;
    return folder.path_;
  }

 private:
  ScratchFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "quor-fuzz-XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~ScratchFolder() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  std::filesystem::path path_;
};

// Writes the bytes into the scratch folder under the name and returns the file's path.
inline std::string WriteScratchFile(const std::string& name, std::string_view bytes) {
  const std::filesystem::path path = ScratchFolder::Path() / name;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return path.string();
}

// Reads every member, element and scalar of the message the reader stands on, as a consumer that
// looks at everything would; a value that cannot be read as text is passed over.
inline void Walk(IObjectReader& reader, int depth = 0) {
  if (depth > 200) return;
  switch (reader.ValueKind()) {
    case IObjectReader::kObject:
      reader.DoIterateObject([&](StringView, IObjectReader& member) { Walk(member, depth + 1); });
      break;
    case IObjectReader::kArray:
      reader.DoIterateArray([&](IObjectReader& element) { Walk(element, depth + 1); });
      break;
    case IObjectReader::kScalar:
      try {
        if (reader.ScalarKind() == IObjectReader::kFile) {
          RpcFile file;
          reader.Read(file);
        } else {
          std::wstring text;
          reader.Read(text);
        }
      } catch (const std::exception&) {
      }
      break;
    default:
      break;
  }
}

}  // namespace quor::fuzz
