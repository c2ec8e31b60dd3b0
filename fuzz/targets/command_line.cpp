// The installer's command line: the input's NUL-separated pieces as argv[1...], parsed into the
// options record (a refused line says why), then turned back into arguments as the elevated copy
// is started with them.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "installer/startup/command_line_parser.h"
#include "installer/startup/option_arguments.h"

namespace quor::fuzz::command_line {

int TestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> pieces{"web-installer"};
  std::string_view rest = Bytes(data, size);
  while (!rest.empty() && pieces.size() < 4096) {
    const std::size_t end = rest.find('\0');
    pieces.emplace_back(rest.substr(0, end));
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
  }
  std::vector<char*> argv;
  for (std::string& piece : pieces) argv.push_back(piece.data());
  argv.push_back(nullptr);
  const shared::setup::web::BoostCommandLineParser parser(static_cast<int>(pieces.size()),
                                                          argv.data());
  if (parser.Error().empty()) (void)shared::setup::web::ToArguments(parser.Options());
  return 0;
}

}  // namespace quor::fuzz::command_line
