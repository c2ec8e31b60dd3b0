// The executable's entry: hands the command line to the installer's main sequence and ends the
// process through the exit routine, so only the quick-exit handlers run and no static destructor.
#include <csignal>

#include "core/runtime/quick_exit.h"
#include "installer/app/web_main.h"

int main(int argc, char** argv) {
  // A peer that resets a connection must end a transfer with EPIPE, never the process: ignored
  // here, before any thread exists, so every thread inherits it; children get the default back.
  std::signal(SIGPIPE, SIG_IGN);
  quor::QuickExit(web::Main(argc, argv));
}
