// Lines for the user on standard error.
#include "installer/app/report_to_stderr.h"

#include <unistd.h>

#include <cerrno>
#include <string>

#include "core/text/encoding.h"

namespace web {

void ReportToStderr(quor::StringView line) noexcept {
  try {
    const std::string bytes = quor::ToUtf8(line) + "\n";
    std::size_t written = 0;
    while (written < bytes.size()) {
      const ssize_t n = ::write(STDERR_FILENO, bytes.data() + written, bytes.size() - written);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      written += static_cast<std::size_t>(n);
    }
  } catch (...) {
  }
}

}  // namespace web
