// What the inspection side tells about one window: its facts and its rectangle as two corners.
#pragma once

#include <cstdint>
#include <string>

namespace quor::appcore {

struct WindowInfoRecord {
  bool Success = false;
  std::string Title;  // UTF-8
  std::string AppId;  // UTF-8
  std::int32_t State = 0;
  float X1 = 0;  // left
  float Y1 = 0;  // top
  float X2 = 0;  // left + width
  float Y2 = 0;  // top + height
};

}  // namespace quor::appcore
