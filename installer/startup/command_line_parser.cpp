// The command-line parser: Boost.Program_options with long options only, every option optional.
#include "installer/startup/command_line_parser.h"

#include <algorithm>
#include <boost/lexical_cast.hpp>
#include <boost/program_options.hpp>
#include <cstdint>
#include <exception>
#include <map>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/config/mask_secrets.h"
#include "core/text/encoding.h"
#include "core/text/format.h"
#include "core/text/trim.h"

namespace quor::shared::setup::web {

namespace {

namespace po = boost::program_options;
using appcore::elevation::ElevationState;

// Long options only, their values after "=" or in the next argument.
constexpr int kStyle = po::command_line_style::allow_long |
                       po::command_line_style::long_allow_adjacent |
                       po::command_line_style::long_allow_next;

// An unsigned 16-bit option value. The library's own conversion accepts "-1" and wraps it to
// 65535; here a value outside 0..65535 is refused like any other value that does not convert.
struct Unsigned16 {
  std::uint16_t value;
};

// Found by the library through argument-dependent lookup.
void validate(boost::any& out, const std::vector<std::string>& tokens, Unsigned16*, int) {
  po::validators::check_first_occurrence(out);
  const std::string& text = po::validators::get_single_string(tokens);
  std::int64_t number = -1;
  try {
    number = boost::lexical_cast<std::int64_t>(text);
  } catch (const boost::bad_lexical_cast&) {
    throw po::invalid_option_value(text);
  }
  if (number < 0 || number > 0xFFFF) throw po::invalid_option_value(text);
  out = Unsigned16{static_cast<std::uint16_t>(number)};
}

// A number carried as text (proxy_port, pid): decimal digits only, within [Min, Max]; the text is
// kept as it was written.
template <std::int64_t Min, std::int64_t Max>
struct NumberText {
  std::string text;
};
using PortText = NumberText<0, 0xFFFF>;
using ProcessIdText = NumberText<1, 0x7FFFFFFF>;

template <std::int64_t Min, std::int64_t Max>
void validate(boost::any& out, const std::vector<std::string>& tokens, NumberText<Min, Max>*, int) {
  po::validators::check_first_occurrence(out);
  const std::string& text = po::validators::get_single_string(tokens);
  // At most 10 digits: anything longer is past every range here, and cannot overflow below.
  if (text.empty() || text.size() > 10 ||
      text.find_first_not_of("0123456789") != std::string::npos) {
    throw po::invalid_option_value(text);
  }
  const std::int64_t number = std::stoll(text);
  if (number < Min || number > Max) throw po::invalid_option_value(text);
  out = NumberText<Min, Max>{text};
}

// The package format of an offline archive: "rpm" or "deb", exactly. Any other word would make
// an archive of a format nobody asked for.
struct PackageTypeText {
  std::string text;
};

void validate(boost::any& out, const std::vector<std::string>& tokens, PackageTypeText*, int) {
  po::validators::check_first_occurrence(out);
  const std::string& text = po::validators::get_single_string(tokens);
  if (text != "rpm" && text != "deb") throw po::invalid_option_value(text);
  out = PackageTypeText{text};
}

std::wstring DecodeUtf8(std::string_view bytes) {
  return DecodeToString<Encoding::Utf8>(BinaryStringView(bytes.data(), bytes.size()),
                                        quor::detail::BaseReplacePolicy<wchar_t>(L'?'));
}

std::wstring TrimAndDecode(std::string_view bytes) {
  const BinaryStringView trimmed = Trim(BinaryStringView(bytes.data(), bytes.size()));
  return DecodeUtf8(std::string_view(trimmed.data(), trimmed.size()));
}

// Pieces between commas; a text without commas, the empty one included, is one piece.
std::vector<std::string_view> SplitAtCommas(std::string_view text) {
  std::vector<std::string_view> pieces;
  for (;;) {
    const std::size_t comma = text.find(',');
    pieces.push_back(text.substr(0, comma));
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return pieces;
}

OptionList ParseList(std::string_view text) {
  OptionList list;
  for (const std::string_view piece : SplitAtCommas(text)) list.push_back(TrimAndDecode(piece));
  return list;
}

// "k=v" pieces; a piece without "=" is a key with an empty value, and the first of equal keys wins.
OptionMap ParseMap(std::string_view text) {
  OptionMap map;
  for (const std::string_view piece : SplitAtCommas(text)) {
    const std::size_t equals = piece.find('=');
    if (equals == std::string_view::npos) {
      map.emplace(TrimAndDecode(piece), std::wstring());
    } else {
      map.emplace(TrimAndDecode(piece.substr(0, equals)), TrimAndDecode(piece.substr(equals + 1)));
    }
  }
  return map;
}

std::string OptionName(const std::wstring& key) { return quor::ToUtf8(key); }

// Text options that name files or folders.
bool IsPathKey(const std::wstring& key) {
  static constexpr const wchar_t* kPathKeys[] = {L"log_path",        L"config_path",
                                                 L"install_path",    L"analyze_log_path",
                                                 L"offline_archive", L"create_offline_archive"};
  return std::find(std::begin(kPathKeys), std::end(kPathKeys), key) != std::end(kPathKeys);
}

// Text options that hold numbers.
constexpr wchar_t kProxyPortKey[] = L"proxy_port";
constexpr wchar_t kPidKey[] = L"pid";
constexpr wchar_t kPackageTypeKey[] = L"offline_package_type";

template <class T>
void Register(po::options_description& description, const ProgramOption<T>& option) {
  const std::string name = OptionName(option.name);
  if constexpr (std::is_same_v<T, bool>) {
    const std::string negated = "no-" + name;
    description.add_options()(name.c_str(), "")(negated.c_str(), "");
  } else if constexpr (std::is_same_v<T, std::uint16_t>) {
    description.add_options()(name.c_str(), po::value<Unsigned16>());
  } else if constexpr (std::is_same_v<T, std::int64_t>) {
    description.add_options()(name.c_str(), po::value<std::int64_t>());
  } else if constexpr (std::is_same_v<T, std::int32_t> || std::is_same_v<T, ElevationState>) {
    description.add_options()(name.c_str(), po::value<std::int32_t>());
  } else if constexpr (std::is_same_v<T, std::wstring>) {
    if (option.name == kProxyPortKey) {
      description.add_options()(name.c_str(), po::value<PortText>());
    } else if (option.name == kPidKey) {
      description.add_options()(name.c_str(), po::value<ProcessIdText>());
    } else if (option.name == kPackageTypeKey) {
      description.add_options()(name.c_str(), po::value<PackageTypeText>());
    } else {
      description.add_options()(name.c_str(), po::value<std::string>());
    }
  } else {
    static_assert(std::is_same_v<T, OptionList> || std::is_same_v<T, OptionMap>);
    description.add_options()(name.c_str(), po::value<std::string>());
  }
}

template <class T>
void ReadBack(const po::variables_map& map, ProgramOption<T>& option) {
  const std::string name = OptionName(option.name);
  if constexpr (std::is_same_v<T, bool>) {
    // The "no-" form wins when both forms are given.
    if (map.count("no-" + name) != 0) {
      option.value = false;
    } else if (map.count(name) != 0) {
      option.value = true;
    }
    return;
  } else {
    if (map.count(name) == 0) return;
    const po::variable_value& found = map[name];
    if constexpr (std::is_same_v<T, std::uint16_t>) {
      option.value = found.as<Unsigned16>().value;
    } else if constexpr (std::is_same_v<T, std::int64_t>) {
      option.value = found.as<std::int64_t>();
    } else if constexpr (std::is_same_v<T, std::int32_t>) {
      option.value = found.as<std::int32_t>();
    } else if constexpr (std::is_same_v<T, ElevationState>) {
      option.value = static_cast<ElevationState>(found.as<std::int32_t>());
    } else if constexpr (std::is_same_v<T, std::wstring>) {
      if (option.name == kProxyPortKey) {
        option.value = DecodeUtf8(found.as<PortText>().text);
      } else if (option.name == kPidKey) {
        option.value = DecodeUtf8(found.as<ProcessIdText>().text);
      } else if (option.name == kPackageTypeKey) {
        option.value = DecodeUtf8(found.as<PackageTypeText>().text);
      } else if (IsPathKey(option.name)) {
        // Paths are bytes: each one reaches the file system as it was given.
        option.value = PathBytesToWide(found.as<std::string>());
      } else {
        option.value = DecodeUtf8(found.as<std::string>());
      }
    } else if constexpr (std::is_same_v<T, OptionList>) {
      option.value = ParseList(found.as<std::string>());
    } else {
      option.value = ParseMap(found.as<std::string>());
    }
  }
}

// Boost.ProgramOptions makes its message by replacing each "%name%" of the template with the
// quoted text until none is left, so a value holding its own placeholder ("%value%") would never
// end. Every '%' of a quoted text is written "%25" before the message is made.
struct QuotedTexts : po::error_with_option_name {
  static std::map<std::string, std::string>& Of(po::error_with_option_name& error) {
    return error.*&QuotedTexts::m_substitutions;
  }
};

void EscapePlaceholders(po::error_with_option_name& error) {
  for (auto& [name, text] : QuotedTexts::Of(error)) {
    std::string escaped;
    for (const char c : text) {
      if (c == '%') {
        escaped += "%25";
      } else {
        escaped += c;
      }
    }
    text = std::move(escaped);
  }
}

// Whether a refused line still names the elevated copy's switch (in any form, "=1" included),
// read by the library's own tokenizer with every option taken as unknown, so that no value can
// make it fail. The "no-" form wins, as it does on a line that is taken.
bool NamesElevatedCopy(const std::vector<std::string>& arguments, const std::string& key) {
  try {
    const po::options_description nothing;
    const po::parsed_options parsed = po::command_line_parser(arguments)
                                          .options(nothing)
                                          .style(kStyle)
                                          .allow_unregistered()
                                          .run();
    bool named = false;
    for (const po::option& option : parsed.options) {
      if (option.string_key == "no-" + key) return false;
      if (option.string_key == key) named = true;
    }
    return named;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace

BoostCommandLineParser::BoostCommandLineParser(int argc, char** argv) {
  std::vector<std::string> arguments;
  for (int i = 1; argv != nullptr && i < argc; ++i) {
    if (argv[i] != nullptr) arguments.emplace_back(argv[i]);
  }
  const auto refuse = [this, &arguments](std::string_view reason) {
    // Nothing of a refused line is kept: a member read before the fault may be wrong too.
    options_ = ProgramOptions();
    error_ = MaskSecretText({}, Format(L"Unable to parse options: %1%", reason));
    elevatedCopy_ = NamesElevatedCopy(arguments, OptionName(options_.force_use_uac_privilege.name));
  };
  try {
    po::options_description description;
    ForEachOption(options_, [&](const auto& option) { Register(description, option); });

    const po::parsed_options parsed = po::command_line_parser(arguments)
                                          .options(description)
                                          .style(kStyle)
                                          .allow_unregistered()
                                          .run();
    // Unregistered options and positional arguments are not stored: they are ignored.
    po::variables_map map;
    po::store(parsed, map);

    ForEachOption(options_, [&](auto& option) { ReadBack(map, option); });
    elevatedCopy_ = IsSet(options_.force_use_uac_privilege);
  } catch (po::error_with_option_name& e) {
    EscapePlaceholders(e);
    refuse(e.what());
  } catch (const std::exception& e) {
    refuse(e.what());
  }
}

}  // namespace quor::shared::setup::web
