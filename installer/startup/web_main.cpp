// The installer's main sequence.
#include "installer/startup/web_main.h"

namespace web {

// Stand-in until the real main sequence (options, logging, configuration, single-instance check,
// locale, application start) lands: it takes the early-exit road and reports success.
int Main(int /*argc*/, char** /*argv*/) { return 0; }

}  // namespace web
