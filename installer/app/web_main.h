// The installer's main sequence, called by the process entry with the command line.
//   int main(int argc, char** argv) { quor::QuickExit(web::Main(argc, argv)); }
#pragma once

#include <memory>
#include <string>

namespace web {

// Runs the installer's whole main sequence on the calling thread and returns the process exit
// code: 2 for a command line that cannot be parsed, 1 when the configuration cannot be had or
// used or start-up failed, 0 for the other early exits (another instance runs, no update
// required), else the application's code. Call it before the process starts any thread: it sets
// the C library's locale first.
int Main(int argc, char** argv);
int MainImpl(int argc, char** argv);

// What keeps a crash handler installed; nothing installs one on this platform.
class CrashHandler {
 public:
  virtual ~CrashHandler() = default;
};

// Always empty here: crash dumps are not written on Linux.
std::unique_ptr<CrashHandler> CreateCrashHandler(const std::string& dumpDirectory, int maxDumps,
                                                 bool enabled);

}  // namespace web
