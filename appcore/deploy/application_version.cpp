/*
 * Turns dotted version text into four numbers and back, filling the parts the text lacks with
 * zeros.
 */
#include "appcore/deploy/application_version.h"

#include <cstdio>

namespace quor::appcore {

ApplicationVersion ParseVersion4(const char* text) {
  ApplicationVersion version;
  if (text == nullptr) return version;
  // %zu writes a std::size_t, so the numbers are read here first and then copied into the uint64
  // parts.
  std::size_t parts[4] = {};
  std::sscanf(text, "%zu.%zu.%zu.%zu", &parts[0], &parts[1], &parts[2], &parts[3]);
  for (std::size_t i = 0; i < 4; ++i) version.parts[i] = parts[i];
  return version;
}

std::wstring ApplicationVersionToText(const ApplicationVersion& version) {
  std::wstring text;
  for (const std::uint64_t part : version.parts) {
    if (!text.empty()) text += L'.';
    text += std::to_wstring(part);
  }
  return text;
}

}  // namespace quor::appcore
