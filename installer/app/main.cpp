// The executable's entry: hands the command line to the installer's main sequence and ends the
// process through the exit routine, so only the quick-exit handlers run and no static destructor.
#include "core/runtime/quick_exit.h"
#include "installer/app/web_main.h"

int main(int argc, char** argv) { quor::QuickExit(web::Main(argc, argv)); }
