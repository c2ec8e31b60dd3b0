// Parses the installer's command line into the options record. A line that cannot be parsed (a
// bad number, a missing or empty value, a repeated option) leaves every option not given and
// says why; options it does not know are ignored.
//   BoostCommandLineParser parser(argc, argv);
//   if (!parser.Error().empty()) { ...set up the log, log the error...; return 2; }
//   ProgramOptions options = parser.Options();
#pragma once

#include <string>

#include "installer/startup/program_options.h"

namespace quor::shared::setup::web {

class BoostCommandLineParser {
 public:
  // Reads argv[1] to argv[argc - 1]; never throws for a bad command line.
  BoostCommandLineParser(int argc, char** argv);
  const ProgramOptions& Options() const noexcept { return options_; }
  // "Unable to parse options: <the library's reason>" for a refused line; empty otherwise. The
  // caller logs it (scope "BoostCommandLineParser::BoostCommandLineParser", level ERROR) once it
  // has set the log up.
  const std::wstring& Error() const noexcept { return error_; }

 private:
  ProgramOptions options_;
  std::wstring error_;
};

}  // namespace quor::shared::setup::web
