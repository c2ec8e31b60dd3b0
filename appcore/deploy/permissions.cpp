#include "appcore/deploy/permissions.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "appcore/framework/generic_log.h"
#include "core/text/encoding.h"

namespace quor::appcore {

namespace {

// The mode for the file type and the owner's execute bit.
mode_t ReadableByAll(mode_t current) {
  const bool runnable = S_ISDIR(current) || (S_ISREG(current) && (current & S_IXUSR) != 0);
  return runnable ? 0755 : 0644;
}

// 0, or the errno of the failure. The path is opened without following a final link and the
// mode set through the descriptor's /proc entry, so a link swapped in meanwhile changes nothing.
int SetMode(const std::string& path) {
  const int fd = ::open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return errno;
  struct stat st {};
  int error = 0;
  if (::fstat(fd, &st) != 0) {
    error = errno;
  } else if (S_ISLNK(st.st_mode)) {
    error = ELOOP;
  } else if (::chmod(("/proc/self/fd/" + std::to_string(fd)).c_str(), ReadableByAll(st.st_mode)) !=
             0) {
    error = errno;
  }
  ::close(fd);
  return error;
}

}  // namespace

bool PermissionsPosix::SetAllPermissions(const std::string& path) {
  const int error = SetMode(path);
  if (error == 0) return true;
  generic::logging::LogFormatted(
      generic::logging::GenericLogLevel::kError, "PermissionsPosix::SetAllPermissions",
      L"Set permissions to %1% error %2%",
      DecodeToString<Encoding::FileSystem>(path, detail::BaseReplacePolicy<wchar_t>(L'?')),
      FromUtf8(std::system_category().message(error)));
  return false;
}

std::unique_ptr<IPermissions> CreatePermissions() { return std::make_unique<PermissionsPosix>(); }

}  // namespace quor::appcore
