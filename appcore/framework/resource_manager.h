// Named bytes of the application (pictures, fonts), served from wherever the application keeps
// them. The bytes stay valid for the whole process; an empty span means nothing was found.
#pragma once

#include <span>
#include <string_view>

namespace quor::appcore {

class IResourceManager {
 public:
  virtual ~IResourceManager() = default;
  virtual std::span<const unsigned char> GetData(std::wstring_view name) = 0;
};

}  // namespace quor::appcore
