// HarfBuzz's own command-line shaper as the reference for the project's shaping: the same font
// file, size, features, script, language and direction, one run a call.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/text/tests/support/temp_dir.h"

namespace quor::appcore::testing {

inline const std::string kInterRegular =
    std::string(QUOR_SOURCE_DIR) + "/resources/fonts/Inter-Regular.otf";
inline const std::string kDejaVuSans = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct OracleGlyph {
  int glyph = 0;
  int x_advance = 0;
  int y_advance = 0;
  int x_offset = 0;
  int y_offset = 0;
};

// The glyphs hb-shape gives for one line of text at the HarfBuzz scale `scale` (1/64 pixel),
// positions in 1/64 pixel. `features` empty: the tool's defaults.
inline std::vector<OracleGlyph> HbShape(const std::string& font_path, int scale,
                                        const std::string& utf8,
                                        const std::string& features = "kern=1,liga=0,clig=0,calt=0",
                                        const std::string& script = "Cyrl") {
  const testing_support::TempDir dir("quor-hb-shape");
  const std::string path = dir.Write("text.txt", utf8);
  std::string command =
      "hb-shape --font-funcs=ot --direction=ltr --script=" + script +
      " --language=ru --output-format=json --no-glyph-names --font-size=" + std::to_string(scale) +
      " --text-file='" + path + "' '" + font_path + "'";
  if (!features.empty()) command += " --features=" + features;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) throw std::runtime_error("cannot start hb-shape");
  std::string output;
  char chunk[4096];
  std::size_t got = 0;
  while ((got = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) output.append(chunk, got);
  if (::pclose(pipe) != 0) throw std::runtime_error("hb-shape failed: " + command);
  static const std::regex kGlyph(
      R"re(\{"g":(-?\d+),"cl":-?\d+,"dx":(-?\d+),"dy":(-?\d+),"ax":(-?\d+),"ay":(-?\d+)\})re");
  std::vector<OracleGlyph> glyphs;
  for (auto it = std::sregex_iterator(output.begin(), output.end(), kGlyph);
       it != std::sregex_iterator(); ++it) {
    const std::smatch& m = *it;
    glyphs.push_back(
        {std::stoi(m[1]), std::stoi(m[4]), std::stoi(m[5]), std::stoi(m[2]), std::stoi(m[3])});
  }
  return glyphs;
}

}  // namespace quor::appcore::testing
