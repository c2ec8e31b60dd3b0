// Modification times of files as quor::DateTime values, in the process's local time.
#pragma once

#include "core/runtime/filesystem.h"
#include "core/values/date_time.h"

namespace quor::filesystem {

// The file's modification time (whole seconds) plus the local offset. A missing file raises the
// internal error "Попытка получить дату изменения несуществующего файла <path>".
DateTime GetLastWriteTime(const Path& path);
// Sets whole seconds: (value - epoch - local offset) truncated toward zero. A missing file raises
// "Попытка задать дату изменения несуществующему файлу <path>".
void SetLastWriteTime(const Path& path, DateTime value);

}  // namespace quor::filesystem
