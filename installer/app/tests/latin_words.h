// The Latin words a failure line holds outside its values: an address, a path, and the names the
// caller gives ("SOCKS5", "ZIP"). A line of a Cyrillic language has none.
//   LatinWords("Офлайн-архив /tmp/a.zip отклонён: архив повреждён", {}) is empty
#pragma once

#include <regex>
#include <string>
#include <vector>

inline std::vector<std::string> LatinWords(std::string line,
                                           const std::vector<std::string>& names) {
  line = std::regex_replace(line, std::regex("[a-z]+://[^ ]+|(^|[ '\"(])/[^ ]*"), " ");
  for (const std::string& name : names) {
    for (std::size_t at; (at = line.find(name)) != std::string::npos;)
      line.replace(at, name.size(), " ");
  }
  std::vector<std::string> words;
  const std::regex word("[A-Za-z]+");
  for (std::sregex_iterator it(line.begin(), line.end(), word), end; it != end; ++it) {
    words.push_back(it->str());
  }
  return words;
}
