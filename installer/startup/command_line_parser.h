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
  // True when the line gives force_use_uac_privilege, that is, this process is the elevated
  // copy; on a refused line, when the line names it at all (with or without a value) and not in
  // its "no-" form, so that such a copy can still answer its launching instance.
  bool ElevatedCopy() const noexcept { return elevatedCopy_; }

 private:
  ProgramOptions options_;
  std::wstring error_;
  bool elevatedCopy_ = false;
};

}  // namespace quor::shared::setup::web
