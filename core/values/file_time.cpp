// Modification times of files as DateTime values: the file layer's tick counts plus the offset.
#include "core/values/file_time.h"

namespace quor::filesystem {

DateTime GetLastWriteTime(const Path& path) {
  return DateTime(
      detail::AddTicks(GetLastWriteTimeTicks(path), DateTime::LocalOffset().Microseconds()));
}

void SetLastWriteTime(const Path& path, DateTime value) {
  if (path.empty() || !Exists(path))
    ThrowPathError(L"Попытка задать дату изменения несуществующему файлу %1%", path);
  const std::int64_t micro = (value - DateTime(kUnixEpochTicks)).TotalMicroseconds() -
                             DateTime::LocalOffset().Microseconds();
  SetLastWriteTimeTicks(path, kUnixEpochTicks + micro / 1'000'000 * 1'000'000);
}

}  // namespace quor::filesystem
