// The test seams of the package tools, behind one lock: tests set them on their own thread while
// no install runs, installs read them once per tool start.
#include "appcore/deploy/test_seams.h"

#include <mutex>

namespace quor::remotehelper::deployers::testing {

namespace {

struct Seams {
  std::mutex mutex;
  std::string root;
  std::vector<std::wstring> tool_folders;
};

Seams& GetSeams() {
  static Seams* const seams = new Seams;  // lives for the whole process, pump threads included
  return *seams;
}

}  // namespace

void SetPackageRoot(std::string root) {
  Seams& seams = GetSeams();
  std::lock_guard lock(seams.mutex);
  seams.root = std::move(root);
}

std::string PackageRoot() {
  Seams& seams = GetSeams();
  std::lock_guard lock(seams.mutex);
  return seams.root;
}

void SetToolFolders(std::vector<std::wstring> folders) {
  Seams& seams = GetSeams();
  std::lock_guard lock(seams.mutex);
  seams.tool_folders = std::move(folders);
}

std::vector<std::wstring> ToolFolders() {
  Seams& seams = GetSeams();
  std::lock_guard lock(seams.mutex);
  return seams.tool_folders;
}

}  // namespace quor::remotehelper::deployers::testing
