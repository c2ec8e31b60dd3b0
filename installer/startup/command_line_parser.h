// Parses the installer's command line into the options record. A line that cannot be parsed is
// logged ("Unable to parse options: ...") and start-up goes on with the options read so far.
//   BoostCommandLineParser parser(argc, argv);
//   ProgramOptions options = parser.Options();
#pragma once

#include "installer/startup/program_options.h"

namespace quor::shared::setup::web {

class BoostCommandLineParser {
 public:
  // Reads argv[1] to argv[argc - 1]; never throws for a bad command line.
  BoostCommandLineParser(int argc, char** argv);
  const ProgramOptions& Options() const noexcept { return options_; }

 private:
  ProgramOptions options_;
};

}  // namespace quor::shared::setup::web
