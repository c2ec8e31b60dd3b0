// The installer's main sequence, called by the process entry with the command line.
#pragma once

namespace web {

// Runs the installer's whole main sequence on the calling thread and returns the process exit code.
int Main(int argc, char** argv);

}  // namespace web
