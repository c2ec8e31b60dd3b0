// Test support: a scratch folder for the files a window test gives the installer, open to every
// user (a test run as root runs the installer as nobody) under a root every user can pass through
// (SharedScratchRoot); removed with its files at the end.
//   ReadableFolder folder("quor-notice-pages");
//   const std::string config = folder.Write("config.json", text);  // readable by all
#pragma once

#include <sys/stat.h>

#include <string>
#include <string_view>

#include "core/text/tests/support/temp_dir.h"

namespace quor::testing {

class ReadableFolder : public testing_support::TempDir {
 public:
  explicit ReadableFolder(std::string_view prefix)
      : TempDir(prefix, testing_support::SharedScratchRoot()) {
    ::chmod(Path().c_str(), 0755);
  }

  // Writes the file byte for byte, readable by all; returns its path.
  std::string Write(std::string_view name, std::string_view bytes) const {
    const std::string file = TempDir::Write(name, bytes);
    ::chmod(file.c_str(), 0644);
    return file;
  }
};

}  // namespace quor::testing
