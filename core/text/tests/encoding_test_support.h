// Helpers shared by the encoding tests: byte and text literals from hex, recording windows and
// running an outside program over a file.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "core/text/allocator.h"
#include "core/text/encoding.h"
#include "core/text/tests/support/temp_dir.h"

namespace quor::testing {

// "41 E0 A0" -> the three bytes.
inline std::string Bytes(const char* hex) {
  std::string out;
  for (const char* p = hex; *p;) {
    if (*p == ' ') {
      ++p;
      continue;
    }
    out.push_back(static_cast<char>(std::strtoul(std::string(p, 2).c_str(), nullptr, 16)));
    p += 2;
  }
  return out;
}

// "41 42" as uppercase hex bytes separated by blanks, for readable failures.
inline std::string Hex(const std::string& bytes) {
  std::string out;
  char buffer[4];
  for (unsigned char b : bytes) {
    std::snprintf(buffer, sizeof buffer, out.empty() ? "%02X" : " %02X", b);
    out += buffer;
  }
  return out;
}

// A window over a string of C that records every size it is asked for.
template <class C>
class RecordingWindow : public Allocator<C> {
 public:
  C* Resize(std::size_t n) override {
    sizes.push_back(n);
    text.resize(n);
    return text.data();
  }
  std::basic_string<C> text;
  std::vector<std::size_t> sizes;
};

// A temporary file holding the given bytes, removed with the object.
class TempFile {
 public:
  explicit TempFile(const std::string& content) {
    std::string path = ::quor::testing_support::ScratchPattern("quor-encoding");
    const int fd = mkstemp(path.data());
    if (fd >= 0) {
      path_ = path;
      FILE* file = fdopen(fd, "wb");
      std::fwrite(content.data(), 1, content.size(), file);
      std::fclose(file);
    }
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile() {
    if (!path_.empty()) std::remove(path_.c_str());
  }
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

// What a shell command writes to standard output (empty when it cannot run).
inline std::string RunCommand(const std::string& command) {
  std::string output;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[65536];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
    pclose(pipe);
  }
  return output;
}

}  // namespace quor::testing
