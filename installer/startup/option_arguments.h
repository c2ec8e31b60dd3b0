// The options record as a list of texts: for the options log and for the command line of an
// elevated re-launch.
//   auto args = ProgramOptions::ToArguments(options);   // ToArguments(options) below
//   OptionsLogger::Log(args);                            // "Program options: " + 54 lines
//   std::vector<std::wstring> argv = ToCommandLineArguments(args);
#pragma once

#include <string>
#include <vector>

#include "appcore/deploy/option_argument.h"
#include "installer/startup/program_options.h"

namespace quor::shared::setup::web {

// The record and the command-line flattening live with the elevation, which re-launches with them.
using appcore::OptionArgument;
using appcore::OptionKind;
using appcore::ToCommandLineArguments;

// One record per member, in key order.
std::vector<OptionArgument> ToArguments(const ProgramOptions& options);

namespace OptionsLogger {
// "Program options: " and one INFO line per option; hidden ones show "HIDDEN", the others their
// value masked by quor::MaskSecretText (a secret name shows "***", URL credentials "***@"),
// switches their true or false.
void Log(const std::vector<OptionArgument>& arguments);
}  // namespace OptionsLogger

}  // namespace quor::shared::setup::web
