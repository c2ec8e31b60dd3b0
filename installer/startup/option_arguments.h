// The options record as a list of texts: for the options log and for the command line of an
// elevated re-launch.
//   auto args = ProgramOptions::ToArguments(options);   // ToArguments(options) below
//   OptionsLogger::Log(args);                            // "Program options: " + 54 lines
//   std::vector<std::wstring> argv = ToCommandLineArguments(args);
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "installer/startup/program_options.h"

namespace quor::shared::setup::web {

enum class OptionKind : std::int32_t {
  Other = 0,
  Switch = 1,
  Text = 2,
};

struct OptionArgument {
  std::wstring name;
  std::wstring typeName;
  // "null" when the option was not given.
  std::wstring valueText;
  OptionKind kind = OptionKind::Other;
  bool hasValue = false;
  bool hidden = false;
};

// One record per member, in key order.
std::vector<OptionArgument> ToArguments(const ProgramOptions& options);
// The arguments of a new command line (without the program path); options not given are left out.
// A switch is one argument ("--K" or "--no-K"), any other option two ("--K", value), so that an
// empty value survives: the parser refuses "--K=" with nothing after it.
std::vector<std::wstring> ToCommandLineArguments(const std::vector<OptionArgument>& arguments);

namespace OptionsLogger {
// "Program options: " and one INFO line per option; hidden ones show "HIDDEN", the others their
// value masked by quor::MaskSecretText (a secret name shows "***", URL credentials "***@"),
// switches their true or false.
void Log(const std::vector<OptionArgument>& arguments);
}  // namespace OptionsLogger

}  // namespace quor::shared::setup::web
