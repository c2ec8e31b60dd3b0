// Opening a web link or a file in the desktop's default application: "gio open <target>" when
// the system has gio (asked once per process through "which gio"), else "xdg-open <target>". A
// root process opens it as the desktop user (run_as_user.h); any other opens it directly. Only
// http and https links and absolute paths are opened: anything else (file: and javascript:
// links, a text starting with "-" that the opener would read as an option) is refused. The
// program gets this process's environment with the run's mark (detail/process_tree.h), so that
// nothing it starts, the browser included, is ever taken for a package's process by a stop.
//   OpenUrl("https://example.org/help");  // OpenResult::kStarted
#pragma once

#include <cstdint>
#include <string_view>

namespace quor::appcore {

enum class OpenResult : std::int32_t {
  kStarted = 0,  // handed to the opener (which may still fail on its own)
  kRefused = 1,  // not a target this process opens: nothing was started
};

struct Opener {
  // An http(s) link or an absolute path, taken up to its first NUL character. Logs DEBUG
  // "<target> -> <result>"; a refusal logs an ERROR line. A program that cannot be started
  // ("which", "gio", "xdg-open", "runuser") throws as Process::Start does.
  static OpenResult OpenWithResult(std::wstring_view target);
};

// An http(s) link as NUL-terminated UTF-8 ('?' for invalid bytes), each double quote replaced by
// "%22"; other links are refused.
OpenResult OpenUrl(const char* url);

}  // namespace quor::appcore
