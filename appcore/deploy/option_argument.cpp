// Options as command-line arguments.
#include "appcore/deploy/option_argument.h"

namespace quor::appcore {

std::vector<std::wstring> ToCommandLineArguments(const std::vector<OptionArgument>& arguments) {
  std::vector<std::wstring> line;
  for (const OptionArgument& argument : arguments) {
    if (!argument.hasValue) continue;
    if (argument.kind == OptionKind::Switch) {
      line.push_back((argument.valueText == L"true" ? L"--" : L"--no-") + argument.name);
    } else {
      // Always the two-argument form: the parser refuses an empty value after "=".
      line.push_back(L"--" + argument.name);
      line.push_back(argument.valueText);
    }
  }
  return line;
}

}  // namespace quor::appcore
