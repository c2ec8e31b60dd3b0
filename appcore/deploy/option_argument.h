// One option of the installer as text, and a list of them turned into a command line: the form
// in which options reach the options log and the elevated re-launch.
//   std::vector<OptionArgument> list = {{L"silent", L"bool", L"true", OptionKind::Switch, true}};
//   ToCommandLineArguments(list) == {L"--silent"}
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quor::appcore {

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
  // A secret (a proxy credential): never logged, never put on a command line by the elevation.
  bool hidden = false;
};

// The arguments of a new command line (without the program path); options not given are left out.
// A switch is one argument ("--K" or "--no-K"), any other option two ("--K", value), so that an
// empty value survives: the parser refuses "--K=" with nothing after it.
std::vector<std::wstring> ToCommandLineArguments(const std::vector<OptionArgument>& arguments);

}  // namespace quor::appcore
