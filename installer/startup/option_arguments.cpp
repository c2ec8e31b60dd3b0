// The options record as a list of texts, the re-launch command line and the options log.
#include "installer/startup/option_arguments.h"

#include <type_traits>

#include "appcore/framework/generic_log.h"
#include "core/config/mask_secrets.h"
#include "core/text/encoding.h"
#include "core/text/format.h"

namespace quor::shared::setup::web {

namespace {

using appcore::elevation::ElevationState;
using appcore::generic::logging::GenericLogLevel;

// Turns a ProgramOptions record into a flat list of text records and writes that list to the log.
// ToArguments visits the options through ForEachOption, and the C++ type of each value picks its
// type name, text and kind at compile time. OptionsLogger::Log works from those records alone, so
// the hidden, kind and hasValue members filled in earlier decide what it prints.
constexpr char kLogScope[] = "OptionsLogger::Log";

// The names are spelled out by hand, so the text does not depend on the compiler's own type names.
// The last branch asserts ElevationState: an option with a new value type stops the build until it
// has a branch here and in ValueText.
template <class T>
const wchar_t* TypeName() {
  if constexpr (std::is_same_v<T, bool>) {
    return L"bool";
  } else if constexpr (std::is_same_v<T, std::uint16_t>) {
    return L"unsigned short";
  } else if constexpr (std::is_same_v<T, std::wstring>) {
    return L"std::basic_string<wchar_t>";
  } else if constexpr (std::is_same_v<T, std::int64_t>) {
    return L"long";
  } else if constexpr (std::is_same_v<T, OptionList>) {
    return L"std::vector<std::basic_string<wchar_t>>";
  } else if constexpr (std::is_same_v<T, OptionMap>) {
    return L"std::map<std::basic_string<wchar_t>, std::basic_string<wchar_t>>";
  } else if constexpr (std::is_same_v<T, std::int32_t>) {
    return L"int";
  } else {
    static_assert(std::is_same_v<T, ElevationState>);
    return L"quor::appcore::elevation::ElevationState";
  }
}

// Unlike TypeName this has no assertion: numbers, lists, maps and ElevationState all become Other,
// and so would a new type. Log relies on Switch to print a value without masking.
template <class T>
OptionKind KindOf() {
  if constexpr (std::is_same_v<T, bool>) {
    return OptionKind::Switch;
  } else if constexpr (std::is_same_v<T, std::wstring>) {
    return OptionKind::Text;
  } else {
    return OptionKind::Other;
  }
}

// The value as the parser reads it back: lists and maps joined with "," and nothing else.
template <class T>
std::wstring ValueText(const T& value) {
  if constexpr (std::is_same_v<T, bool> || std::is_same_v<T, std::uint16_t> ||
                std::is_same_v<T, std::int64_t> || std::is_same_v<T, std::int32_t>) {
    return Format(L"%1%", value);
  } else if constexpr (std::is_same_v<T, ElevationState>) {
    return Format(L"%1%", static_cast<std::int32_t>(value));
  } else if constexpr (std::is_same_v<T, std::wstring>) {
    return value;
  } else if constexpr (std::is_same_v<T, OptionList>) {
    std::wstring text;
    bool first = true;
    for (const std::wstring& item : value) {
      // The flag, not an empty text, decides on the comma, so an empty first item keeps its place:
      // the items "" and "a" give ",a".
      if (!first) text += L',';
      first = false;
      text += item;
    }
    return text;
  } else {
    static_assert(std::is_same_v<T, OptionMap>);
    std::wstring text;
    bool first = true;
    for (const auto& [key, item] : value) {
      if (!first) text += L',';
      first = false;
      text += key;
      // The pairs a to 1 and b to 2 give "a=1,b=2"; a key with an empty value keeps its "=".
      text += L'=';
      text += item;
    }
    return text;
  }
}

}  // namespace

std::vector<OptionArgument> ToArguments(const ProgramOptions& options) {
  std::vector<OptionArgument> arguments;
  arguments.reserve(54);
  ForEachOption(options, [&](const auto& option) {
    using T = typename std::decay_t<decltype(option.value)>::value_type;
    OptionArgument argument;
    argument.name = option.name;
    argument.typeName = TypeName<T>();
    // An option not given and a text option whose value is "null" get the same text here; only
    // hasValue tells them apart.
    argument.valueText = option.value ? ValueText(*option.value) : std::wstring(L"null");
    argument.kind = KindOf<T>();
    argument.hasValue = option.value.has_value();
    argument.hidden = option.hidden;
    arguments.push_back(std::move(argument));
  });
  return arguments;
}

namespace OptionsLogger {

void Log(const std::vector<OptionArgument>& arguments) {
  appcore::generic::logging::Log(GenericLogLevel::kInfo, L"Program options: ", kLogScope);
  for (const OptionArgument& argument : arguments) {
    // Hidden options show nothing of their value, the others show it without its secrets; a
    // switch's true or false, or "null" for an option not given, holds none.
    const bool plain = !argument.hasValue || argument.kind == OptionKind::Switch;
    // Hidden is tested first, so a hidden option that was not given also prints HIDDEN, and the
    // log does not tell whether it was set.
    const std::wstring value = argument.hidden ? std::wstring(L"HIDDEN")
                               : plain         ? argument.valueText
                                               : MaskSecretText(argument.name, argument.valueText);
    // A path's bytes that are not UTF-8 are shown as U+FFFD.
    appcore::generic::logging::LogFormatted(GenericLogLevel::kInfo, kLogScope, L"\"%1%\": %2%",
                                            argument.name, PathForDisplay(value));
  }
}

}  // namespace OptionsLogger

}  // namespace quor::shared::setup::web
